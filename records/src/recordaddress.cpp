/*
 * Turns the text of a record address into a RecordAddress and writes it back out as text.
 * parseRecordAddress decides by the scheme: two or more letters before a colon must name
 * postgresql or postgres, any other scheme is refused, and text without a scheme is taken as a
 * SQLite file made absolute. PostgreSQL text goes through parsePostgres, which looks for a
 * password before QUrl reads the text, then keeps user, host, port, database and only query
 * parameters from the allowed list. canonical writes every field with the parameters sorted, and
 * description writes the fields without parameters.
 */
#include <halvik/records/recordaddress.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <array>

namespace halvik::records {

namespace {

/// The connection parameters of libpq that a record address may carry. Those that hold a
/// secret (password, sslpassword) are left out on purpose: secrets come from PGPASSWORD or a
/// password file.
constexpr std::array<const char*, 19> knownParameters{"application_name",
                                                      "channel_binding",
                                                      "connect_timeout",
                                                      "gssencmode",
                                                      "keepalives",
                                                      "keepalives_count",
                                                      "keepalives_idle",
                                                      "keepalives_interval",
                                                      "krbsrvname",
                                                      "options",
                                                      "passfile",
                                                      "requirepeer",
                                                      "sslcert",
                                                      "sslcompression",
                                                      "sslcrl",
                                                      "sslkey",
                                                      "sslmode",
                                                      "sslrootcert",
                                                      "target_session_attrs"};

// Puts the reason into error when the caller asked for one and always returns false, so each check
// can end with return refuse(...).
bool refuse(std::string* error, const std::string& reason)
{
    if (error) {
        *error = reason;
    }
    return false;
}

bool parsePostgres(QString text, RecordAddress& a, std::string* error)
{
    const QString usage = QStringLiteral("postgresql://USER@HOST:PORT/DBNAME");
    // The caller comes here only after a scheme matched, so a colon is always found, and the two
    // characters after it must be //.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (!text.mid(colon + 1).startsWith(QStringLiteral("//"))) {
        return refuse(error, "a PostgreSQL record address starts with postgresql:// (" +
                                 usage.toStdString() + ")");
    }
    // The user part is looked at before anything else can echo it.
    const QString rest = text.mid(colon + 3);
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    const QString authority = end < 0 ? rest : rest.left(end);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0 && authority.left(at).contains(QLatin1Char(':'))) {
        return refuse(error, "a password does not go in the record address: give it in "
                             "PGPASSWORD or a password file (~/.pgpass, PGPASSFILE)");
    }
    // Any spelling of the scheme, such as POSTGRES: or postgres:, is rewritten as postgresql
    // before QUrl reads it.
    text = QStringLiteral("postgresql") + text.mid(colon);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return refuse(error, "not a PostgreSQL record address (" + usage.toStdString() + ")");
    }
    if (url.userName().isEmpty()) {
        return refuse(error,
                      "the PostgreSQL record address names no user (" + usage.toStdString() + ")");
    }
    if (url.host().isEmpty()) {
        return refuse(error,
                      "the PostgreSQL record address names no host (" + usage.toStdString() + ")");
    }
    const QString path = url.path();
    // The path must be one slash and one name: /db passes, while an empty path, / alone or /a/b is
    // refused.
    if (path.size() < 2 || path.indexOf(QLatin1Char('/'), 1) >= 0) {
        return refuse(error, "the PostgreSQL record address names no database, or more than "
                             "one (" +
                                 usage.toStdString() + ")");
    }
    if (!url.fragment().isEmpty()) {
        return refuse(error, "a PostgreSQL record address has no #fragment");
    }
    // QUrl gives -1 when no port is written, so only an explicit :0 lands here.
    if (url.port() == 0) {
        return refuse(error, "the PostgreSQL record address's port is not 1 to 65535");
    }
    a.kind = RecordAddress::Kind::PostgreSQL;
    a.user = url.userName().toStdString();
    a.host = url.host().toStdString();
    // Without a port in the text, 5432, the PostgreSQL default, is kept.
    a.port = url.port(5432);
    a.database = path.mid(1).toStdString();
    const QUrlQuery query(url);
    // Keys and values are checked fully decoded, so a percent-encoded space or quote is still
    // caught below.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        const std::string k = key.toStdString();
        // The keys that hold secrets get the password message rather than the unknown-parameter
        // one.
        if (k == "password" || k == "sslpassword") {
            return refuse(error, "a password does not go in the record address: give it in "
                                 "PGPASSWORD or a password file (~/.pgpass, PGPASSFILE)");
        }
        if (std::find_if(knownParameters.begin(), knownParameters.end(),
                         [&](const char* p) { return k == p; }) == knownParameters.end()) {
            return refuse(error, "the PostgreSQL record address has a parameter libpq does not "
                                 "take: " +
                                     k);
        }
        // Qt hands the parameters to libpq as KEY=VALUE words separated by spaces.
        if (value.isEmpty() ||
            value.contains(QRegularExpression(QStringLiteral("[\\s;'\"\\\\]")))) {
            return refuse(error, "the value of " + k +
                                     " in the PostgreSQL record address is empty or holds a "
                                     "space, quote, backslash or semicolon");
        }
        // A repeated key is refused rather than letting one value win; accepted keys keep the
        // order they were given in.
        if (std::any_of(a.parameters.begin(), a.parameters.end(),
                        [&](const auto& p) { return p.first == k; })) {
            return refuse(error, "the PostgreSQL record address gives " + k + " twice");
        }
        a.parameters.emplace_back(k, value.toStdString());
    }
    return true;
}

} // namespace

std::string RecordAddress::canonical() const
{
    if (kind == Kind::SQLite) {
        return file;
    }
    std::vector<std::pair<std::string, std::string>> sorted = parameters;
    std::sort(sorted.begin(), sorted.end());
    std::string text =
        "postgresql://" + user + "@" + host + ":" + std::to_string(port) + "/" + database;
    char separator = '?';
    for (const auto& [key, value] : sorted) {
        text += separator + key + "=" + value;
        separator = '&';
    }
    return text;
}

// Parameters are left out, and a SQLite file is shown with the platform's separators.
std::string RecordAddress::description() const
{
    if (kind == Kind::SQLite) {
        return "SQLite " + QDir::toNativeSeparators(QString::fromStdString(file)).toStdString();
    }
    return "PostgreSQL " + user + "@" + host + ":" + std::to_string(port) + "/" + database;
}

bool parseRecordAddress(const std::string& text, RecordAddress& address, std::string* error)
{
    // Starts from a default address so fields from an earlier parse into the same object do not
    // carry over.
    address = RecordAddress();
    const QString t = QString::fromStdString(text);
    // Text made only of spaces counts as empty; any other text is used untrimmed.
    if (t.trimmed().isEmpty()) {
        return refuse(error, "the record address is empty");
    }
    // A scheme is two letters or more before a colon: one letter and a colon is a Windows
    // drive (C:\records.sqlite).
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):"));
    const QRegularExpressionMatch match = scheme.match(t);
    if (match.hasMatch()) {
        // The scheme is lowered so that POSTGRESQL: and Postgres: match too.
        const QString name = match.captured(1).toLower();
        if (name == QStringLiteral("postgresql") || name == QStringLiteral("postgres")) {
            return parsePostgres(t, address, error);
        }
        return refuse(error, "the record address has a scheme this tool set does not know (" +
                                 name.toStdString() +
                                 ":); give a SQLite file or postgresql://USER@HOST:PORT/DBNAME "
                                 "(a file whose name has a colon: ./NAME)");
    }
    address.kind = RecordAddress::Kind::SQLite;
    // A relative name is resolved against the working directory and cleaned, so
    // ./data/../records.sqlite run from /home/op becomes /home/op/records.sqlite; the file is
    // neither checked nor made here.
    address.file = QDir::cleanPath(QFileInfo(t).absoluteFilePath()).toStdString();
    return true;
}

} // namespace halvik::records

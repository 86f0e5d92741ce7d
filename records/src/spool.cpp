/*
 * Keeps the run writes that could not reach the record in a local SQLite file, one per record
 * address, and forwards them later in the order they were written. Spool opens its file lazily
 * through SpoolPrivate on a connection of its own and creates the file only when appending. The
 * read calls report nothing waiting when there is no file. forwardSpool replays entries through
 * applySpoolEntry and removes each one once the record has taken it. Once a write of a run fails,
 * it holds back that run's later writes so their order is kept. A process-wide mutex and a lock
 * file beside the spool keep two forwards from running at once.
 */
#include "runwrites.h"

#include <halvik/records/spool.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <atomic>
#include <mutex>
#include <set>

namespace halvik::records {

namespace {

/// How long a spool writer waits for another thread's or program's write to the same file.
constexpr int spoolBusyTimeoutMs = 30000;

// QSqlDatabase registers connections globally by name, so each Spool needs its own name. The
// atomic counter keeps names distinct across threads, giving halvik-spool-1, halvik-spool-2, and
// so on.
QString newConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("halvik-spool-%1").arg(++counter);
}

/// One forward at a time in this process; QLockFile takes the other processes in turn.
std::mutex forwarding;

} // namespace

class Spool::SpoolPrivate
{
public:
    // The database handle lives in its own block so it is destroyed before removeDatabase is
    // called, as Qt needs to drop a named connection.
    ~SpoolPrivate()
    {
        if (!connection.isEmpty()) {
            {
                QSqlDatabase db = QSqlDatabase::database(connection, false);
                db.close();
            }
            QSqlDatabase::removeDatabase(connection);
        }
    }

    // Looks the connection up by name without opening it; callers use it only after open has
    // returned true.
    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

    /// Opens the file; makes it first only when `create`. False when there is none (nothing
    /// waits) or it cannot be used.
    bool open(bool create, std::string* error)
    {
        // Once a connection is made it stays for the Spool's life, so every later call reuses it.
        if (!connection.isEmpty()) {
            return true;
        }
        const QFileInfo info(QString::fromStdString(file));
        // Every caller except append passes create as false, so a spool that was never written
        // reports nothing waiting instead of making an empty file.
        if (!create && !info.exists()) {
            return false;
        }
        if (create && !QDir().mkpath(info.absolutePath())) {
            if (error) {
                *error = "cannot make the folder " + info.absolutePath().toStdString();
            }
            return false;
        }
        const QString name = newConnectionName();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(file));
            // With the busy timeout, a write to a file held by another connection waits up to 30 s
            // before failing.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(spoolBusyTimeoutMs));
            QSqlQuery query(db);
            // WAL mode lets readers go on while another connection writes. AUTOINCREMENT never
            // reuses a sequence number, even after deletions, so sequence order stays the order of
            // appending.
            if (!db.open() || !query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
                !query.exec(QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS spool (sequence INTEGER PRIMARY KEY "
                    "AUTOINCREMENT, run_uuid TEXT NOT NULL, kind TEXT NOT NULL, body TEXT NOT "
                    "NULL)"))) {
                if (error) {
                    *error = "cannot use the spool " + file + ": " +
                             (db.lastError().isValid() ? db.lastError() : query.lastError())
                                 .text()
                                 .toStdString();
                }
                // On failure the connection is taken apart and connection stays empty, so the next
                // call tries again with a fresh name.
                query.finish();
                db.close();
                QSqlDatabase::removeDatabase(name);
                return false;
            }
        }
        connection = name;
        return true;
    }

    std::string file;
    QString connection;
};

Spool::Spool(std::string file)
    : d(std::make_unique<SpoolPrivate>())
{
    d->file = std::move(file);
}

Spool::~Spool() = default;

std::string Spool::folder()
{
    return QDir(QString::fromStdString(Record::dataFolder()))
        .filePath(QStringLiteral("spool"))
        .toStdString();
}

// The file is named by the first 16 hex digits of the SHA-256 of the address's canonical text, so
// every writer for one record address shares one spool file.
std::string Spool::locationFor(const RecordAddress& address)
{
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(address.canonical()),
                                                     QCryptographicHash::Sha256);
    return QDir(QString::fromStdString(folder()))
        .filePath(QString::fromLatin1(hash.toHex().left(16)) + QStringLiteral(".sqlite"))
        .toStdString();
}

const std::string& Spool::file() const
{
    return d->file;
}

// The only call that creates the spool file and its folder.
bool Spool::append(const std::string& runUuid, const std::string& kind, const std::string& body,
                   std::string* error)
{
    if (!d->open(true, error)) {
        return false;
    }
    QSqlQuery query(d->db());
    query.prepare(QStringLiteral("INSERT INTO spool (run_uuid, kind, body) VALUES (?, ?, ?)"));
    query.addBindValue(QString::fromStdString(runUuid));
    query.addBindValue(QString::fromStdString(kind));
    query.addBindValue(QString::fromStdString(body));
    if (!query.exec()) {
        if (error) {
            *error =
                "cannot write the spool " + d->file + ": " + query.lastError().text().toStdString();
        }
        return false;
    }
    return true;
}

// False both when there is no file and when the query fails, so a failed read counts as nothing
// waiting.
bool Spool::hasEntriesFor(const std::string& runUuid)
{
    if (!d->open(false, nullptr)) {
        return false;
    }
    QSqlQuery query(d->db());
    query.prepare(QStringLiteral("SELECT 1 FROM spool WHERE run_uuid = ? LIMIT 1"));
    query.addBindValue(QString::fromStdString(runUuid));
    return query.exec() && query.next();
}

// Entries come in sequence order, the order they were appended. The list is empty when there is no
// file or the query fails.
std::vector<SpoolEntry> Spool::entries()
{
    std::vector<SpoolEntry> list;
    if (!d->open(false, nullptr)) {
        return list;
    }
    QSqlQuery query(d->db());
    query.setForwardOnly(true);
    if (query.exec(
            QStringLiteral("SELECT sequence, run_uuid, kind, body FROM spool ORDER BY sequence"))) {
        while (query.next()) {
            list.push_back({query.value(0).toLongLong(), query.value(1).toString().toStdString(),
                            query.value(2).toString().toStdString(),
                            query.value(3).toString().toStdString()});
        }
    }
    return list;
}

// With no file, open returns false without filling error, so this returns false with error
// untouched.
bool Spool::remove(long long sequence, std::string* error)
{
    if (!d->open(false, error)) {
        return false;
    }
    QSqlQuery query(d->db());
    query.prepare(QStringLiteral("DELETE FROM spool WHERE sequence = ?"));
    query.addBindValue(sequence);
    if (!query.exec()) {
        if (error) {
            *error = query.lastError().text().toStdString();
        }
        return false;
    }
    return true;
}

long long Spool::count()
{
    if (!d->open(false, nullptr)) {
        return 0;
    }
    QSqlQuery query(d->db());
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM spool")) && query.next()
               ? query.value(0).toLongLong()
               : 0;
}

// Counts only end_test entries, one per test whose result still waits.
long long Spool::testsWaiting()
{
    if (!d->open(false, nullptr)) {
        return 0;
    }
    QSqlQuery query(d->db());
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM spool WHERE kind = 'end_test'")) &&
                   query.next()
               ? query.value(0).toLongLong()
               : 0;
}

// Lists runs whose start_run still waits. A run whose start already reached the record is not
// listed, even if its later writes wait.
std::vector<RunRow> Spool::runs()
{
    std::vector<RunRow> list;
    for (const SpoolEntry& e : entries()) {
        if (e.kind == "start_run") {
            list.push_back(spooledRun(e.body));
        }
    }
    return list;
}

ForwardResult forwardSpool(Spool& spool, Record& record)
{
    ForwardResult result;
    // try_to_lock makes a second forward in this process return the count at once instead of
    // waiting.
    const std::unique_lock<std::mutex> inProcess(forwarding, std::try_to_lock);
    if (!inProcess.owns_lock()) {
        result.waiting = spool.count();
        return result;
    }
    if (spool.count() == 0) {
        return result;
    }
    QLockFile lock(QString::fromStdString(spool.file()) + QStringLiteral(".forwarding"));
    // A forward holds it seconds at most; one left by a program that died is taken over.
    lock.setStaleLockTime(0);
    // tryLock(0) does not wait, so when another program is forwarding, this one only reports what
    // waits.
    if (!lock.tryLock(0)) {
        result.waiting = spool.count();
        return result;
    }
    // Once a write of a run fails, that run's later writes are skipped for the rest of this pass
    // so none is applied ahead of it; other runs still go forward.
    std::set<std::string> heldBack;
    bool reopened = false;
    for (const SpoolEntry& entry : spool.entries()) {
        if (heldBack.count(entry.runUuid) != 0) {
            continue;
        }
        std::string error;
        bool applied = applySpoolEntry(record, entry, &error);
        // The reopen is tried at most once per pass, on the first failure; later failures are
        // taken as they come.
        if (!applied && !reopened) {
            // The connection may be one the server dropped when it went away.
            reopened = true;
            std::string reason;
            if (!record.reopen(&reason)) {
                result.error = reason;
                // When the record cannot be reopened, the pass stops and everything from this
                // entry on stays in the spool.
                break;
            }
            applied = applySpoolEntry(record, entry, &error);
        }
        if (!applied) {
            // result.error keeps only the latest failure of the pass.
            result.error = error;
            heldBack.insert(entry.runUuid);
            continue;
        }
        ++result.forwarded;
        // Taken out once the record holds it: a failure here forwards it again later, and the
        // record takes it once.
        spool.remove(entry.sequence, nullptr);
    }
    // Counted after the pass, so it includes held-back runs and anything appended meanwhile.
    result.waiting = spool.count();
    return result;
}

// Uses the spool of the record's own address, the same file that a RecordRunSink for that address
// writes.
ForwardResult forwardSpoolOf(Record& record)
{
    Spool spool(Spool::locationFor(record.address()));
    return forwardSpool(spool, record);
}

} // namespace halvik::records

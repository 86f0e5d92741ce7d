/*
 * Turns each of the four run writes (start_run, start_test, end_test, finish_run) into a compact
 * JSON body for the spool, and turns a spooled body back into the matching call on a Record. The
 * *Body functions build the JSON, and testJson nests a TestResult with its measurements and
 * attachments. applySpoolEntry parses a body, picks the Record call by the entry's kind, and
 * rebuilds its arguments with testFrom and spooledRun. The keys written by the *Body functions and
 * testJson must match the keys read back here, so both sides change together. A missing key reads
 * back as an empty string, 0, false or nullopt, so it does not fail a replay.
 */
#include "runwrites.h"

#include <halvik/records/spool.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace halvik::records {

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string s(const QJsonValue& value)
{
    return value.toString().toStdString();
}

// An absent optional becomes JSON null, so a missing value or limit stays distinct from zero after
// the round trip; optionalNumber reads null, or any non-number, back as nullopt.
QJsonValue number(const std::optional<double>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

std::optional<double> optionalNumber(const QJsonValue& v)
{
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

// Compact output keeps each body on one line with no spacing; the spool stores it as TEXT.
std::string text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The outcome is stored by its station::outcomeName text rather than its enum number. Attachment
// content is stored as base64, because its bytes need not be valid text for a JSON string.
QJsonObject testJson(const station::TestResult& t)
{
    QJsonArray measurements;
    for (const station::Measurement& m : t.measurements) {
        measurements.append(QJsonObject{
            {QStringLiteral("test"), q(m.test)},
            {QStringLiteral("name"), q(m.name)},
            {QStringLiteral("value"), number(m.value)},
            {QStringLiteral("unit"), q(m.unit)},
            {QStringLiteral("min"), number(m.limits.min)},
            {QStringLiteral("max"), number(m.limits.max)},
            {QStringLiteral("marginalMin"), number(m.limits.marginalMin)},
            {QStringLiteral("marginalMax"), number(m.limits.marginalMax)},
            {QStringLiteral("outcome"), QString::fromLatin1(station::outcomeName(m.outcome))}});
    }
    QJsonArray attachments;
    for (const station::Attachment& a : t.attachments) {
        // toBase64 gives only ASCII, so fromLatin1 carries it into the JSON string unchanged, and
        // testFrom reverses it with toLatin1 and fromBase64.
        attachments.append(
            QJsonObject{{QStringLiteral("test"), q(a.test)},
                        {QStringLiteral("name"), q(a.name)},
                        {QStringLiteral("mediaType"), q(a.mediaType)},
                        {QStringLiteral("content"),
                         QString::fromLatin1(QByteArray::fromStdString(a.content).toBase64())}});
    }
    return QJsonObject{{QStringLiteral("test"), q(t.test)},
                       {QStringLiteral("kind"), q(t.kind)},
                       {QStringLiteral("completed"), t.completed},
                       {QStringLiteral("status"), t.status},
                       {QStringLiteral("reason"), q(t.reason)},
                       {QStringLiteral("aborted"), t.aborted},
                       {QStringLiteral("measurements"), measurements},
                       {QStringLiteral("attachments"), attachments}};
}

// Inverse of testJson; a measurement or attachment array that is missing gives an empty vector.
station::TestResult testFrom(const QJsonObject& o)
{
    station::TestResult t;
    t.test = s(o[QStringLiteral("test")]);
    t.kind = s(o[QStringLiteral("kind")]);
    t.completed = o[QStringLiteral("completed")].toBool();
    t.status = o[QStringLiteral("status")].toInt();
    t.reason = s(o[QStringLiteral("reason")]);
    t.aborted = o[QStringLiteral("aborted")].toBool();
    for (const QJsonValue& v : o[QStringLiteral("measurements")].toArray()) {
        const QJsonObject m = v.toObject();
        station::Measurement x;
        x.test = s(m[QStringLiteral("test")]);
        x.name = s(m[QStringLiteral("name")]);
        x.value = optionalNumber(m[QStringLiteral("value")]);
        x.unit = s(m[QStringLiteral("unit")]);
        x.limits.min = optionalNumber(m[QStringLiteral("min")]);
        x.limits.max = optionalNumber(m[QStringLiteral("max")]);
        x.limits.marginalMin = optionalNumber(m[QStringLiteral("marginalMin")]);
        x.limits.marginalMax = optionalNumber(m[QStringLiteral("marginalMax")]);
        // An outcome name that outcomeFromName does not know, or a missing one, becomes
        // Outcome::Unset instead of failing the replay.
        x.outcome = station::outcomeFromName(s(m[QStringLiteral("outcome")]))
                        .value_or(station::Outcome::Unset);
        t.measurements.push_back(x);
    }
    for (const QJsonValue& v : o[QStringLiteral("attachments")].toArray()) {
        const QJsonObject a = v.toObject();
        station::Attachment x;
        x.test = s(a[QStringLiteral("test")]);
        x.name = s(a[QStringLiteral("name")]);
        x.mediaType = s(a[QStringLiteral("mediaType")]);
        x.content = QByteArray::fromBase64(a[QStringLiteral("content")].toString().toLatin1())
                        .toStdString();
        t.attachments.push_back(x);
    }
    return t;
}

} // namespace

// Holds every RunRow field that spooledRun reads back, plus the plan's tests by position. The
// outcome and spooled flag are left out because spooledRun sets them itself.
std::string startRunBody(const RunRow& r, const std::vector<TestRow>& tests)
{
    QJsonArray list;
    for (const TestRow& t : tests) {
        list.append(QJsonObject{{QStringLiteral("position"), t.position},
                                {QStringLiteral("name"), q(t.name)},
                                {QStringLiteral("kind"), q(t.kind)}});
    }
    return text(QJsonObject{{QStringLiteral("uuid"), q(r.uuid)},
                            {QStringLiteral("serial"), q(r.serial)},
                            {QStringLiteral("address"), q(r.address)},
                            {QStringLiteral("station"), q(r.station)},
                            {QStringLiteral("operator"), q(r.operatorName)},
                            {QStringLiteral("planName"), q(r.planName)},
                            {QStringLiteral("planVersion"), q(r.planVersion)},
                            {QStringLiteral("planSha256"), q(r.planSha256)},
                            {QStringLiteral("softwareVersion"), q(r.softwareVersion)},
                            {QStringLiteral("startedUtc"), q(r.startedUtc)},
                            {QStringLiteral("tests"), list}});
}

// Like the other non-start bodies, this carries no run uuid: the spool keeps it in its own column,
// and applySpoolEntry takes it from entry.runUuid.
std::string startTestBody(int position, const std::string& utc)
{
    return text(
        QJsonObject{{QStringLiteral("position"), position}, {QStringLiteral("utc"), q(utc)}});
}

std::string endTestBody(int position, const station::TestResult& test, const std::string& utc)
{
    return text(QJsonObject{{QStringLiteral("position"), position},
                            {QStringLiteral("utc"), q(utc)},
                            {QStringLiteral("result"), testJson(test)}});
}

// The outcome goes by its runOutcomeName text, which applySpoolEntry turns back with
// runOutcomeFromName.
std::string finishRunBody(station::RunOutcome outcome, const std::string& reason,
                          const std::string& utc)
{
    return text(QJsonObject{
        {QStringLiteral("outcome"), QString::fromLatin1(station::runOutcomeName(outcome))},
        {QStringLiteral("reason"), q(reason)},
        {QStringLiteral("utc"), q(utc)}});
}

// Builds a run known only from the spool, so outcome is the fixed text RUNNING and spooled is set.
// A body that does not parse yields an empty object, so every field comes back empty instead of
// failing.
RunRow spooledRun(const std::string& body)
{
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    RunRow r;
    r.uuid = s(o[QStringLiteral("uuid")]);
    r.serial = s(o[QStringLiteral("serial")]);
    r.address = s(o[QStringLiteral("address")]);
    r.station = s(o[QStringLiteral("station")]);
    r.operatorName = s(o[QStringLiteral("operator")]);
    r.planName = s(o[QStringLiteral("planName")]);
    r.planVersion = s(o[QStringLiteral("planVersion")]);
    r.planSha256 = s(o[QStringLiteral("planSha256")]);
    r.softwareVersion = s(o[QStringLiteral("softwareVersion")]);
    r.startedUtc = s(o[QStringLiteral("startedUtc")]);
    r.outcome = "RUNNING";
    r.spooled = true;
    return r;
}

// Replays one spooled write into the record and returns what the Record call returns. It returns
// false and fills error for a body that does not parse or a kind it does not handle.
bool applySpoolEntry(Record& record, const SpoolEntry& entry, std::string* error)
{
    QJsonParseError parse;
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray::fromStdString(entry.body), &parse).object();
    // The parse check comes first, so no Record call is ever made from a damaged body.
    if (parse.error != QJsonParseError::NoError) {
        if (error) {
            *error = "spooled write " + std::to_string(entry.sequence) +
                     " cannot be read: " + parse.errorString().toStdString();
        }
        return false;
    }
    // Read for every kind, even though start_run has no utc key and finish_run has no position
    // key. In those cases they come out empty and 0 and go unused.
    const std::string utc = s(o[QStringLiteral("utc")]);
    const int position = o[QStringLiteral("position")].toInt();
    if (entry.kind == "start_run") {
        std::vector<TestRow> tests;
        for (const QJsonValue& v : o[QStringLiteral("tests")].toArray()) {
            TestRow t;
            t.position = v[QStringLiteral("position")].toInt();
            t.name = s(v[QStringLiteral("name")]);
            t.kind = s(v[QStringLiteral("kind")]);
            tests.push_back(t);
        }
        // The row comes from spooledRun, so the record gets this run with outcome RUNNING and
        // spooled set.
        return record.startRun(spooledRun(entry.body), tests, error);
    }
    if (entry.kind == "start_test") {
        return record.startTest(entry.runUuid, position, utc, error);
    }
    if (entry.kind == "end_test") {
        return record.endTest(entry.runUuid, position,
                              testFrom(o[QStringLiteral("result")].toObject()), utc, error);
    }
    if (entry.kind == "finish_run") {
        const auto outcome = station::runOutcomeFromName(s(o[QStringLiteral("outcome")]));
        // An outcome name that does not parse falls through to the error below, and the write is
        // not applied.
        if (outcome) {
            return record.finishRun(entry.runUuid, *outcome, s(o[QStringLiteral("reason")]), utc,
                                    error);
        }
    }
    if (error) {
        *error = "spooled write " + std::to_string(entry.sequence) +
                 " of an unknown kind: " + entry.kind;
    }
    return false;
}

} // namespace halvik::records

#include <halvik/records/record.h>
#include <halvik/records/recordaddress.h>
#include <halvik/records/spool.h>

#ifdef HALVIK_RECORDS_POSTGRES
#include "pgcluster.h"
#endif

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <set>

using namespace halvik::records;
using namespace halvik::station;

namespace {

#ifdef HALVIK_RECORDS_POSTGRES
std::unique_ptr<test::PostgresCluster> cluster;
#endif
std::unique_ptr<QTemporaryDir> folder;
int databases = 0;

/// A new, empty record of the backend under test.
std::string freshTarget()
{
    ++databases;
#ifdef HALVIK_RECORDS_POSTGRES
    return cluster->newDatabase("record" + std::to_string(databases));
#else
    return folder->filePath(QStringLiteral("record%1.sqlite").arg(databases)).toStdString();
#endif
}

/// A statement run on the record directly, as a person with a SQL shell would.
void rawExec(const std::string& target, const QString& sql)
{
    const QString name = QStringLiteral("raw");
    {
        const QUrl url(QString::fromStdString(target));
        const bool postgres = url.scheme().startsWith(QStringLiteral("postgres"));
        QSqlDatabase db = QSqlDatabase::addDatabase(
            postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (postgres) {
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
        } else {
            db.setDatabaseName(QString::fromStdString(target));
        }
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

RunRow runOf(const std::string& serial)
{
    RunRow r;
    r.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    r.serial = serial;
    r.address = "127.32.2.1";
    r.station = "bench-1";
    r.operatorName = "Ada";
    r.planName = "Vantor acceptance";
    r.planVersion = "1.0";
    r.planSha256 = std::string(64, 'a');
    r.softwareVersion = "0.1.0";
    r.startedUtc = utcNow();
    return r;
}

TestResult testOf(const std::string& name, const std::vector<std::optional<double>>& values)
{
    TestResult t;
    t.test = name;
    t.kind = "accuracy";
    t.completed = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
        Measurement m;
        m.test = name;
        m.name = "figure" + std::to_string(i);
        m.value = values[i];
        m.unit = "deg";
        m.limits.max = 0.5;
        m.limits.marginalMax = 0.4;
        m.outcome = judge(m.value, m.limits);
        t.measurements.push_back(m);
    }
    return t;
}

/// The plan's tests as a run lists them when it starts.
std::vector<TestRow> testsOf(const std::vector<std::string>& names)
{
    std::vector<TestRow> list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        TestRow t;
        t.position = static_cast<int>(i);
        t.name = names[i];
        t.kind = "accuracy";
        list.push_back(t);
    }
    return list;
}

/// A run written whole: started, one test ended, finished; its id.
long long writeRun(Record& record, const RunRow& run, const TestResult& test, RunOutcome outcome)
{
    std::string error;
    EXPECT_TRUE(record.startRun(run, testsOf({test.test}), &error)) << error;
    EXPECT_TRUE(record.endTest(run.uuid, 0, test, utcNow(), &error)) << error;
    EXPECT_TRUE(record.finishRun(run.uuid, outcome, "", utcNow(), &error)) << error;
    return record.runId(run.uuid).value_or(0);
}

/// Helper modes of this binary, run as child processes by the tests.
int childMain(const std::vector<std::string>& args)
{
    Record record;
    std::string error;
    if (!record.open(args[1], &error)) {
        std::cerr << error << std::endl;
        return 2;
    }
    // --write-runs TARGET N SERIAL
    const int count = std::stoi(args[2]);
    for (int i = 0; i < count; ++i) {
        const RunRow run = runOf(args[3]);
        if (!record.startRun(run, testsOf({"t"}), &error) ||
            !record.endTest(run.uuid, 0, testOf("t", {0.1, 0.2, 0.3}), utcNow(), &error) ||
            !record.finishRun(run.uuid, RunOutcome::Pass, "", utcNow(), &error)) {
            std::cerr << error << std::endl;
            return 3;
        }
    }
    return 0;
}

QStringList childArgs(const std::vector<std::string>& args)
{
    QStringList list;
    for (const std::string& a : args) {
        list << QString::fromStdString(a);
    }
    return list;
}

} // namespace

class RecordTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<QTemporaryDir>();
#ifdef HALVIK_RECORDS_POSTGRES
        qputenv("PGPASSWORD", test::PostgresCluster::password);
        cluster = std::make_unique<test::PostgresCluster>();
#endif
    }
    static void TearDownTestSuite()
    {
#ifdef HALVIK_RECORDS_POSTGRES
        cluster.reset();
#endif
        folder.reset();
    }
    void SetUp() override
    {
#ifdef HALVIK_RECORDS_POSTGRES
        if (!cluster->problem().empty()) {
            GTEST_SKIP() << cluster->problem();
        }
#endif
    }
};

TEST_F(RecordTest, ARunReadsBackAsItWasWrittenByteForByte)
{
    const std::string target = freshTarget();
    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    const RunRow run = runOf("VNT0001");
    ASSERT_TRUE(record.startRun(run, testsOf({"azimuth accuracy", "sky"}), &error)) << error;
    const auto id = record.runId(run.uuid);
    ASSERT_TRUE(id) << error;
    EXPECT_EQ(record.run(*id)->outcome, "RUNNING");
    EXPECT_EQ(record.run(*id)->endedUtc, "");
    EXPECT_EQ(record.run(*id)->uuid, run.uuid);
    ASSERT_EQ(record.tests(*id).size(), 2u);
    EXPECT_EQ(record.tests(*id)[1].state, TestState::NotRun);
    EXPECT_EQ(record.tests(*id)[1].name, "sky");
    ASSERT_TRUE(record.startTest(run.uuid, 0, utcNow(), &error)) << error;

    TestResult t = testOf("azimuth accuracy", {0.05, 0.45, 0.9, std::nullopt});
    // Every byte value that text handling could lose: line ends, NUL, bytes that are no UTF-8.
    static const char raw[] = "line\r\n\0\xff\x80 end";
    const std::string bytes(raw, sizeof raw - 1);
    t.attachments.push_back({"azimuth accuracy", "accuracy.csv", "text/csv", bytes});
    ASSERT_TRUE(record.endTest(run.uuid, 0, t, utcNow(), &error)) << error;
    ASSERT_TRUE(record.finishRun(run.uuid, RunOutcome::Fail, "", utcNow(), &error)) << error;
    const std::vector<TestRow> tests = record.tests(*id);
    EXPECT_EQ(tests[0].state, TestState::Failed);
    EXPECT_FALSE(tests[0].startedUtc.empty());
    EXPECT_FALSE(tests[0].endedUtc.empty());
    EXPECT_EQ(tests[1].state, TestState::NotRun);
    EXPECT_TRUE(tests[1].startedUtc.empty());

    const RunRow back = *record.run(*id);
    const RunRow written = runOf("VNT0001");
    EXPECT_EQ(back.serial, "VNT0001");
    EXPECT_EQ(back.operatorName, "Ada");
    EXPECT_EQ(back.planSha256, written.planSha256);
    EXPECT_EQ(back.outcome, "FAIL");
    EXPECT_FALSE(back.endedUtc.empty());

    const std::vector<Measurement> ms = record.measurements(*id);
    ASSERT_EQ(ms.size(), 4u);
    for (std::size_t i = 0; i < ms.size(); ++i) {
        EXPECT_EQ(ms[i].name, t.measurements[i].name);
        EXPECT_EQ(ms[i].value, t.measurements[i].value);
        EXPECT_EQ(ms[i].outcome, t.measurements[i].outcome);
        EXPECT_EQ(ms[i].limits.max, 0.5);
        EXPECT_EQ(ms[i].limits.marginalMax, 0.4);
        EXPECT_FALSE(ms[i].limits.min);
    }
    EXPECT_EQ(ms[1].outcome, Outcome::Marginal);
    EXPECT_EQ(ms[3].outcome, Outcome::Unset);

    const std::vector<AttachmentRow> files = record.attachments(*id);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].attachment.content, bytes);
    EXPECT_EQ(files[0].sha256.size(), 64u);
}

TEST_F(RecordTest, EveryWriteRepeatedLandsOnce)
{
    // What a forward from the spool does when the record took a write whose answer was lost.
    const std::string target = freshTarget();
    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    const RunRow run = runOf("TWICE");
    const TestResult t = testOf("t", {0.1, 0.2});
    for (int again = 0; again < 2; ++again) {
        ASSERT_TRUE(record.startRun(run, testsOf({"t", "u"}), &error)) << error;
        ASSERT_TRUE(record.startTest(run.uuid, 0, utcNow(), &error)) << error;
        ASSERT_TRUE(record.endTest(run.uuid, 0, t, utcNow(), &error)) << error;
    }
    ASSERT_TRUE(record.finishRun(run.uuid, RunOutcome::Pass, "", utcNow(), &error)) << error;
    // A later, different end does not overwrite the first.
    ASSERT_TRUE(record.finishRun(run.uuid, RunOutcome::Error, "late", utcNow(), &error)) << error;
    ASSERT_TRUE(record.endTest(run.uuid, 0, testOf("t", {9.0}), utcNow(), &error)) << error;

    ASSERT_EQ(record.runs({}).size(), 1u);
    const long long id = *record.runId(run.uuid);
    EXPECT_EQ(record.run(id)->outcome, "PASS");
    EXPECT_EQ(record.tests(id).size(), 2u);
    ASSERT_EQ(record.measurements(id).size(), 2u);
    EXPECT_EQ(record.measurements(id)[0].value, 0.1);
    // A write for a run the record does not hold is refused, not dropped silently.
    EXPECT_FALSE(record.endTest("no-such-run", 0, t, utcNow(), &error));
}

TEST_F(RecordTest, ARunningRunWithoutWordForThirtySecondsReadsAbortedAndItsRowIsLeftAlone)
{
    const std::string target = freshTarget();
    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    RunRow stale = runOf("STALE");
    stale.startedUtc = "2026-01-01T10:00:00.000Z";
    ASSERT_TRUE(record.startRun(stale, testsOf({"t"}), &error)) << error;
    const RunRow fresh = runOf("FRESH");
    ASSERT_TRUE(record.startRun(fresh, testsOf({"t"}), &error)) << error;

    const RunRow staleRead = *record.run(*record.runId(stale.uuid));
    EXPECT_EQ(staleRead.outcome, "ABORTED");
    EXPECT_EQ(staleRead.reason, "no word from station bench-1 since 2026-01-01T10:00:00.000Z");
    EXPECT_EQ(record.run(*record.runId(fresh.uuid))->outcome, "RUNNING");
    // Readers only read: the row still says RUNNING, and a renewal brings it back.
    {
        RunFilter filter;
        filter.serial = "STALE";
        ASSERT_EQ(record.runs(filter).size(), 1u);
        EXPECT_EQ(record.runs(filter)[0].outcome, "ABORTED");
    }
    rawExec(target, QStringLiteral("UPDATE runs SET reason = outcome WHERE serial = 'STALE'"));
    ASSERT_TRUE(record.renewLeases({stale.uuid}, utcNow(), &error)) << error;
    const RunRow renewed = *record.run(*record.runId(stale.uuid));
    EXPECT_EQ(renewed.outcome, "RUNNING");
    EXPECT_EQ(renewed.reason, "RUNNING");

    // The grace itself, against a reader's clock.
    const QDateTime last =
        QDateTime::fromString(QStringLiteral("2026-12-13T10:00:00.000Z"), Qt::ISODateWithMs);
    RunRow r = runOf("X");
    r.outcome = "RUNNING";
    r.heartbeatUtc = "2026-12-13T10:00:00.000Z";
    EXPECT_EQ(asSeenAt(r, last.addSecs(leaseGraceSeconds)).outcome, "RUNNING");
    EXPECT_EQ(asSeenAt(r, last.addSecs(leaseGraceSeconds + 1)).outcome, "ABORTED");
    r.outcome = "PASS";
    EXPECT_EQ(asSeenAt(r, last.addSecs(3600)).outcome, "PASS");
}

TEST_F(RecordTest, TwoProcessesWritingOneRecordAtOnceBothLandEveryRun)
{
    const std::string target = freshTarget();
    {
        // The schema exists before they race: making it is covered by each one's open.
        Record record;
        std::string error;
        ASSERT_TRUE(record.open(target, &error)) << error;
    }
    constexpr int perProcess = 40;
    QProcess a;
    QProcess b;
    a.start(QCoreApplication::applicationFilePath(),
            childArgs({"--write-runs", target, std::to_string(perProcess), "A"}));
    b.start(QCoreApplication::applicationFilePath(),
            childArgs({"--write-runs", target, std::to_string(perProcess), "B"}));
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();

    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    for (const char* serial : {"A", "B"}) {
        RunFilter filter;
        filter.serial = serial;
        const std::vector<RunRow> runs = record.runs(filter);
        ASSERT_EQ(runs.size(), static_cast<std::size_t>(perProcess)) << serial;
        for (const RunRow& r : runs) {
            EXPECT_EQ(r.outcome, "PASS");
            EXPECT_EQ(record.measurements(r.id).size(), 3u);
        }
    }
}

TEST_F(RecordTest, FigureStatisticsAreComputedOverTheSelectedValues)
{
    const std::string target = freshTarget();
    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    for (const std::optional<double> v :
         {std::optional<double>(1.0), std::optional<double>(2.0), std::optional<double>(3.0),
          std::optional<double>(4.0), std::optional<double>(10.0), std::optional<double>()}) {
        writeRun(record, runOf("S"), testOf("t", {v}), RunOutcome::Pass);
    }
    RunRow other = runOf("S");
    other.planName = "other plan";
    writeRun(record, other, testOf("t", {100.0}), RunOutcome::Pass);

    const FigureStatistics f = record.figureStatistics("t", "figure0", "Vantor acceptance", 3);
    EXPECT_EQ(f.count, 5);
    EXPECT_DOUBLE_EQ(*f.mean, 4.0);
    EXPECT_NEAR(*f.standardDeviation, std::sqrt(12.5), 1e-12);
    EXPECT_EQ(*f.min, 1.0);
    EXPECT_EQ(*f.max, 10.0);
    EXPECT_EQ(f.histogram, (std::vector<long long>{3, 1, 1}));
    EXPECT_EQ(f.limits.max, 0.5);
    EXPECT_EQ(f.unit, "deg");
    EXPECT_EQ(record.figureStatistics("t", "figure0", "", 3).count, 6);
    EXPECT_EQ(record.figureStatistics("t", "nothing", "", 3).count, 0);

    // A spread small beside the mean keeps its digits: sum-of-squares arithmetic gives 0 here.
    RunRow big = runOf("S");
    big.planName = "big";
    for (const double v : {1e8 + 0.01, 1e8 + 0.02, 1e8 + 0.03, 1e8 + 0.04}) {
        big.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        writeRun(record, big, testOf("t", {v}), RunOutcome::Pass);
    }
    const FigureStatistics b = record.figureStatistics("t", "figure0", "big", 4);
    EXPECT_NEAR(*b.mean, 1e8 + 0.025, 1e-7);
    EXPECT_NEAR(*b.standardDeviation, 0.0129099, 1e-6);
    EXPECT_EQ(b.histogram, (std::vector<long long>{1, 1, 1, 1}));
}

TEST_F(RecordTest, ARecordOfANewerSchemaIsRefused)
{
    const std::string target = freshTarget();
    {
        Record record;
        std::string error;
        ASSERT_TRUE(record.open(target, &error)) << error;
    }
    rawExec(target, QStringLiteral("UPDATE schema_version SET version = 99"));
    Record record;
    std::string error;
    EXPECT_FALSE(record.open(target, &error));
    EXPECT_NE(error.find("schema version 99"), std::string::npos) << error;
}

TEST_F(RecordTest, ADatabaseThatCannotBeOpenedOrWrittenIsRefusedWithItsReason)
{
#ifdef HALVIK_RECORDS_POSTGRES
    const std::string fresh = freshTarget();
    const std::string port = std::to_string(cluster->port());
    const std::vector<std::pair<std::string, std::string>> cases{
        {"postgresql://postgres:secret@127.0.0.1:" + port + "/x", "password"},
        {"postgresql://postgres@127.0.0.1:1/x", "cannot open"},
        {"postgresql://postgres@127.0.0.1:" + port + "/nosuchdatabase", "does not exist"},
        {"postgresql://127.0.0.1/x", "names no user"},
    };
    // A wrong password from the environment is refused too.
    qputenv("PGPASSWORD", "wrong");
    {
        Record record;
        std::string error;
        EXPECT_FALSE(record.open(fresh, &error));
        EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    }
    qputenv("PGPASSWORD", test::PostgresCluster::password);
#else
    QFile garbage(folder->filePath(QStringLiteral("garbage.sqlite")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    QFile plain(folder->filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::vector<std::pair<std::string, std::string>> cases{
        {garbage.fileName().toStdString(), "cannot use"},
        {plain.fileName().toStdString() + "/under/a/file.sqlite", "cannot make the folder"},
        {folder->path().toStdString(), "cannot"},
    };
#endif
    for (const auto& [target, says] : cases) {
        Record record;
        std::string error;
        EXPECT_FALSE(record.open(target, &error)) << target;
        EXPECT_NE(error.find(says), std::string::npos) << target << ": " << error;
    }
}

TEST_F(RecordTest, ARecordOfThePreviousReleaseIsUpgradedInPlace)
{
    // Written by the previous release (tests/records/fixtures/make-v1-record.sh): a passing, a
    // failing and a silent device's runs, and one whose process was killed while it ran.
    const QString fixtures = QStringLiteral(HALVIK_RECORD_FIXTURES);
#ifdef HALVIK_RECORDS_POSTGRES
    ++databases;
    const std::string name = "upgrade" + std::to_string(databases);
    const std::string target = cluster->newDatabase(name);
    ASSERT_TRUE(cluster->loadFile(name, fixtures + QStringLiteral("/record-v1.sql")))
        << cluster->output();
#else
    const std::string target = folder->filePath(QStringLiteral("v1.sqlite")).toStdString();
    ASSERT_TRUE(QFile::copy(fixtures + QStringLiteral("/record-v1.sqlite"),
                            QString::fromStdString(target)));
    QFile::setPermissions(QString::fromStdString(target), QFile::ReadOwner | QFile::WriteOwner);
#endif
    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error, Record::Access::Existing)) << error;
    const std::vector<RunRow> runs = record.runs({});
    ASSERT_EQ(runs.size(), 4u);
    std::map<std::string, RunRow> bySerial;
    std::set<std::string> uuids;
    for (const RunRow& r : runs) {
        bySerial[r.serial] = r;
        EXPECT_EQ(r.uuid.size(), 36u);
        uuids.insert(r.uuid);
    }
    EXPECT_EQ(uuids.size(), 4u);
    EXPECT_EQ(bySerial["GOOD0001"].outcome, "PASS");
    EXPECT_EQ(bySerial["BAD0001"].outcome, "FAIL");
    EXPECT_EQ(bySerial[""].outcome, "ERROR");
    // Its process is long gone: no word since it started.
    EXPECT_EQ(bySerial["SLOW0001"].outcome, "ABORTED");
    EXPECT_EQ(bySerial["SLOW0001"].reason,
              "no word from station bench-2 since " + bySerial["SLOW0001"].startedUtc);

    const auto states = [&](const std::string& serial) {
        std::vector<std::string> list;
        for (const TestRow& t : record.tests(bySerial[serial].id)) {
            list.push_back(t.name + " " + t.kind + " " + testStateName(t.state));
        }
        return list;
    };
    EXPECT_EQ(states("GOOD0001"), (std::vector<std::string>{"azimuth accuracy accuracy PASSED",
                                                            "sky pointing PASSED"}));
    EXPECT_EQ(states("BAD0001"), (std::vector<std::string>{"azimuth accuracy accuracy FAILED",
                                                           "sky pointing PASSED"}));
    EXPECT_EQ(states(""), (std::vector<std::string>{"azimuth accuracy accuracy ERROR"}));
    EXPECT_EQ(record.tests(bySerial[""].id)[0].reason, bySerial[""].reason);
    EXPECT_TRUE(states("SLOW0001").empty());
    EXPECT_EQ(record.measurements(bySerial["BAD0001"].id).size(), 30u);
    EXPECT_EQ(record.attachments(bySerial["BAD0001"].id).size(), 2u);

    // Upgraded once: opened again it is version 2 as it is, and takes new runs.
    Record again;
    ASSERT_TRUE(again.open(target, &error)) << error;
    EXPECT_NE(writeRun(again, runOf("NEW"), testOf("t", {0.1}), RunOutcome::Pass), 0);
    EXPECT_EQ(again.runs({}).size(), 5u);
}

TEST_F(RecordTest, ReadersNeverMakeARecord)
{
#ifdef HALVIK_RECORDS_POSTGRES
    // A database that exists but holds no record, and one that does not exist.
    const std::vector<std::string> targets{
        freshTarget(),
        "postgresql://postgres@127.0.0.1:" + std::to_string(cluster->port()) + "/nowhere"};
#else
    const std::vector<std::string> targets{
        folder->filePath(QStringLiteral("missing/record.sqlite")).toStdString()};
#endif
    for (const std::string& target : targets) {
        Record record;
        std::string error;
        EXPECT_FALSE(record.open(target, &error, Record::Access::Existing)) << target;
        EXPECT_EQ(record.openFailure(), Record::OpenFailure::Missing) << target << ": " << error;
    }
#ifndef HALVIK_RECORDS_POSTGRES
    EXPECT_FALSE(QFileInfo::exists(folder->filePath(QStringLiteral("missing"))));
#else
    Record record;
    std::string error;
    EXPECT_FALSE(record.open(targets[0], &error, Record::Access::Existing));
    ASSERT_TRUE(record.open(targets[0], &error, Record::Access::Create)) << error;
#endif
}

TEST_F(RecordTest, TheSpoolForwardsInOrderAndEachWriteOnce)
{
    const std::string target = freshTarget();
    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    const QString spoolFile = folder->filePath(QStringLiteral("spool%1.sqlite").arg(databases));
    Spool spool(spoolFile.toStdString());
    EXPECT_EQ(spool.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(spoolFile)) << "a reader made the spool";

    // What a run writes while the record is away, as the station writes it.
    const RunRow run = runOf("SPOOLED");
    const TestResult t = testOf("t", {0.2});
    ASSERT_TRUE(spool.append(run.uuid, "start_run",
                             R"({"uuid":")" + run.uuid +
                                 R"(","serial":"SPOOLED","address":"127.0.0.9","station":"s",)"
                                 R"("operator":"o","planName":"p","planVersion":"1",)"
                                 R"("planSha256":"x","softwareVersion":"v",)"
                                 R"("startedUtc":"2026-12-13T10:00:00.000Z",)"
                                 R"("tests":[{"position":0,"name":"t","kind":"accuracy"}]})",
                             &error))
        << error;
    ASSERT_TRUE(spool.append(run.uuid, "end_test",
                             R"({"position":0,"utc":"2026-12-13T10:00:01.000Z","result":)"
                             R"({"test":"t","kind":"accuracy","completed":true,"status":0,)"
                             R"("reason":"","aborted":false,"attachments":[],"measurements":)"
                             R"([{"test":"t","name":"figure0","value":0.2,"unit":"deg",)"
                             R"("min":null,"max":0.5,"marginalMin":null,"marginalMax":0.4,)"
                             R"("outcome":"PASS"}]}})",
                             &error))
        << error;
    ASSERT_TRUE(spool.append(run.uuid, "finish_run",
                             R"({"outcome":"PASS","reason":"","utc":"2026-12-13T10:00:02.000Z"})",
                             &error))
        << error;
    EXPECT_EQ(spool.count(), 3);
    EXPECT_EQ(spool.testsWaiting(), 1);
    ASSERT_EQ(spool.runs().size(), 1u);
    EXPECT_TRUE(spool.runs()[0].spooled);
    EXPECT_TRUE(spool.hasEntriesFor(run.uuid));

    // Forwarded once; the same writes forwarded again (a forward cut short before it took them
    // out) land nothing twice.
    const std::vector<SpoolEntry> entries = spool.entries();
    const ForwardResult first = forwardSpool(spool, record);
    EXPECT_EQ(first.forwarded, 3);
    EXPECT_EQ(first.waiting, 0);
    EXPECT_TRUE(first.error.empty()) << first.error;
    for (const SpoolEntry& e : entries) {
        ASSERT_TRUE(applySpoolEntry(record, e, &error)) << error;
    }
    const long long id = *record.runId(run.uuid);
    EXPECT_EQ(record.run(id)->outcome, "PASS");
    EXPECT_EQ(record.run(id)->serial, "SPOOLED");
    EXPECT_EQ(record.measurements(id).size(), 1u);
    EXPECT_EQ(record.tests(id)[0].state, TestState::Passed);
    EXPECT_EQ(record.runs({}).size(), 1u);

    // A run whose start never reached the spool holds back its own writes, not the others'.
    ASSERT_TRUE(spool.append("lost-run", "finish_run",
                             R"({"outcome":"PASS","reason":"","utc":"2026-12-13T10:00:02.000Z"})",
                             &error));
    const RunRow next = runOf("NEXT");
    ASSERT_TRUE(spool.append(next.uuid, "start_run",
                             R"({"uuid":")" + next.uuid +
                                 R"(","serial":"NEXT","startedUtc":"2026-12-13T10:00:00.000Z",)"
                                 R"("tests":[]})",
                             &error));
    const ForwardResult held = forwardSpool(spool, record);
    EXPECT_EQ(held.forwarded, 1);
    EXPECT_EQ(held.waiting, 1);
    EXPECT_NE(held.error.find("no run lost-run"), std::string::npos) << held.error;
    EXPECT_TRUE(record.runId(next.uuid));
}

TEST(RecordAddress, IsReadWithoutSurprisesAndNeverEchoesAPassword)
{
    const struct
    {
        const char* text;
        /// Empty: accepted, with this canonical form in `says`.
        bool accepted;
        const char* says;
    } cases[] = {
        {"postgresql://ada@db.lab:5433/station", true, "postgresql://ada@db.lab:5433/station"},
        {"POSTGRESQL://ada@db.lab/station", true, "postgresql://ada@db.lab:5432/station"},
        {"Postgres://ada@db.lab/station", true, "postgresql://ada@db.lab:5432/station"},
        {"postgresql://ada@db.lab/station?sslmode=require&connect_timeout=3", true,
         "postgresql://ada@db.lab:5432/station?connect_timeout=3&sslmode=require"},
        {"postgresql://ada@db.lab/station?application_name=bench-1", true,
         "postgresql://ada@db.lab:5432/station?application_name=bench-1"},
        {"postgresql:/x", false, "starts with postgresql://"},
        {"postgresql:ada@db.lab/station", false, "starts with postgresql://"},
        {"postgresql://ada:s3cret@db.lab/station", false, "password does not go"},
        {"postgresql://ada:s3cret@db.lab", false, "password does not go"},
        {"postgresql://ada@db.lab/station?password=s3cret", false, "password does not go"},
        {"postgresql://ada@db.lab/station?sslmod=require", false, "does not take: sslmod"},
        {"postgresql://ada@db.lab/station?sslmode=re%20quire", false, "holds a space"},
        {"postgresql://db.lab/station", false, "names no user"},
        {"postgresql://ada@db.lab/", false, "names no database"},
        {"postgresql://ada@db.lab/a/b", false, "names no database"},
        {"mysql://ada@db.lab/station", false, "does not know (mysql:)"},
        {"sqlite:records.sqlite", false, "does not know (sqlite:)"},
        {"", false, "empty"},
    };
    for (const auto& c : cases) {
        RecordAddress address;
        std::string error;
        const bool accepted = parseRecordAddress(c.text, address, &error);
        EXPECT_EQ(accepted, c.accepted) << c.text << ": " << error;
        if (accepted) {
            EXPECT_EQ(address.kind, RecordAddress::Kind::PostgreSQL) << c.text;
            EXPECT_EQ(address.canonical(), c.says) << c.text;
        } else {
            EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
            EXPECT_EQ(error.find("s3cret"), std::string::npos) << c.text << ": " << error;
        }
    }
    // A file, with or without a Windows drive letter, is a SQLite record.
    RecordAddress file;
    ASSERT_TRUE(parseRecordAddress("C:/records/station.sqlite", file, nullptr));
    EXPECT_EQ(file.kind, RecordAddress::Kind::SQLite);
    ASSERT_TRUE(parseRecordAddress("records.sqlite", file, nullptr));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(file.file)).isAbsolute());
}

TEST(RecordLocation, IsVantorctlsWhicheverProgramAsksAndLeavesItsNamesAlone)
{
    std::string first;
    for (const char* program : {"vantorctl", "vantor_manager", "records_tests"}) {
        QCoreApplication::setOrganizationName(QStringLiteral("Someone"));
        QCoreApplication::setApplicationName(QString::fromLatin1(program));
        const std::string location = Record::defaultLocation();
        EXPECT_EQ(QCoreApplication::applicationName(), QString::fromLatin1(program));
        EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Someone"));
        if (first.empty()) {
            first = location;
        }
        EXPECT_EQ(location, first) << program;
        EXPECT_TRUE(QString::fromStdString(location).endsWith(
            QStringLiteral("/Halvik/vantorctl/records.sqlite")))
            << location;
    }
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--write-runs") {
        return childMain(args);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

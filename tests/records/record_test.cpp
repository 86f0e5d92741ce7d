#include <halvik/records/record.h>

#ifdef HALVIK_RECORDS_POSTGRES
#include "pgcluster.h"
#endif

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>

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

/// Helper modes of this binary, run as child processes by the tests.
int childMain(const std::vector<std::string>& args)
{
    Record record;
    std::string error;
    if (!record.open(args[1], &error)) {
        std::cerr << error << std::endl;
        return 2;
    }
    if (args[0] == "--start-run") {
        // Starts a run and dies without finishing it.
        const auto id = record.startRun(runOf("DEAD"), &error);
        record.addTest(*id, testOf("ended", {0.1}), &error);
        std::cout << *id << std::endl;
        return 0;
    }
    // --write-runs TARGET N SERIAL
    const int count = std::stoi(args[2]);
    for (int i = 0; i < count; ++i) {
        const auto id = record.startRun(runOf(args[3]), &error);
        if (!id || !record.addTest(*id, testOf("t", {0.1, 0.2, 0.3}), &error) ||
            !record.finishRun(*id, RunOutcome::Pass, "", &error)) {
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
    const auto id = record.startRun(runOf("VNT0001"), &error);
    ASSERT_TRUE(id) << error;
    EXPECT_EQ(record.run(*id)->outcome, "RUNNING");
    EXPECT_EQ(record.run(*id)->endedUtc, "");

    TestResult t = testOf("azimuth accuracy", {0.05, 0.45, 0.9, std::nullopt});
    // Every byte value that text handling could lose: line ends, NUL, bytes that are no UTF-8.
    static const char raw[] = "line\r\n\0\xff\x80 end";
    const std::string bytes(raw, sizeof raw - 1);
    t.attachments.push_back({"azimuth accuracy", "accuracy.csv", "text/csv", bytes});
    ASSERT_TRUE(record.addTest(*id, t, &error)) << error;
    ASSERT_TRUE(record.finishRun(*id, RunOutcome::Fail, "", &error)) << error;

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

TEST_F(RecordTest, ARunLeftRunningByADeadProcessReadsAbortedAndKeepsItsEndedTests)
{
    const std::string target = freshTarget();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), childArgs({"--start-run", target}));
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const long long id = child.readAllStandardOutput().trimmed().toLongLong();

    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    // This process's own run, still going, stays RUNNING.
    const auto own = record.startRun(runOf("ALIVE"), &error);
    const RunRow dead = *record.run(id);
    EXPECT_EQ(dead.outcome, "ABORTED");
    EXPECT_NE(dead.reason.find("ended"), std::string::npos);
    EXPECT_EQ(record.measurements(id).size(), 1u);
    EXPECT_EQ(record.run(*own)->outcome, "RUNNING");
    const std::vector<RunRow> listed = record.runs({});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].outcome, "ABORTED");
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

TEST_F(RecordTest, FigureStatisticsAreComputedByTheDatabase)
{
    const std::string target = freshTarget();
    Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    for (const std::optional<double> v :
         {std::optional<double>(1.0), std::optional<double>(2.0), std::optional<double>(3.0),
          std::optional<double>(4.0), std::optional<double>(10.0), std::optional<double>()}) {
        const auto id = record.startRun(runOf("S"), &error);
        ASSERT_TRUE(record.addTest(*id, testOf("t", {v}), &error)) << error;
    }
    RunRow other = runOf("S");
    other.planName = "other plan";
    const auto id = record.startRun(other, &error);
    ASSERT_TRUE(record.addTest(*id, testOf("t", {100.0}), &error)) << error;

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
        {"postgresql://postgres@127.0.0.1:" + port + "/nosuchdatabase", "cannot open"},
        {"postgresql://127.0.0.1/x", "USER@HOST"},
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
    if (!args.empty() && (args[0] == "--start-run" || args[0] == "--write-runs")) {
        return childMain(args);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "ctlfixture.h"

#include <halvik/numbers.h>
#ifdef __linux__
#include "../records/pgcluster.h"
#endif
#include <halvik/records/record.h>
#include <halvik/simulateddevice.h>
#include <halvik/simulator.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QXmlStreamReader>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>

#include <gtest/gtest.h>

#include <memory>

using halvik::sim::DeviceOptions;
using halvik::sim::SimulatedDevice;
using halvik::vantorctl::test::CtlTest;
using halvik::vantorctl::test::vantorctl;

namespace {

/// 127.32.4.n:4365, each test on its own n; read-back noise as the simulator's default.
DeviceOptions stationDevice(int n, const std::string& serial)
{
    DeviceOptions options;
    options.address = "127.32.4." + std::to_string(n);
    options.port = 4365;
    options.serial = serial;
    return options;
}

const std::string header = "name = \"acceptance\"\nversion = \"2.1\"\n";

/// Three targets, two cycles, both ways: about half a second on a simulated device.
std::string accuracyTest(const std::string& name, int cycles, const std::string& limits)
{
    return "\n[[test]]\nname = \"" + name +
           "\"\nkind = \"accuracy\"\naxis = \"az\"\ntargets = [40, 80, 120]\ncycles = " +
           std::to_string(cycles) + "\novershoot = 2\nhold = 10\nspeed = 30\ndwellMs = 20\n" +
           limits;
}

class StationTest : public CtlTest
{
protected:
    std::string writePlan(const char* name, const std::string& text)
    {
        QFile file(workDir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(text));
        return file.fileName().toStdString();
    }
    std::string db() const { return inWorkDir("record.sqlite"); }

    static QJsonObject json(const halvik::vantorctl::test::Outcome& o)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
    }
};

/// vantorctl itself, as a process of its own.
std::unique_ptr<QProcess> startVantorctl(const QStringList& args)
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral(VANTORCTL_BINARY), args);
    EXPECT_TRUE(process->waitForStarted());
    return process;
}

/// Waits until the process wrote `text` to standard error; all it wrote so far.
std::string waitForError(QProcess& process, const std::string& text)
{
    std::string seen;
    while (seen.find(text) == std::string::npos && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        seen += process.readAllStandardError().toStdString();
    }
    return seen;
}

} // namespace

TEST_F(StationTest, BadPlansAreRefusedWithFileLineAndKeyBeforeAnythingIsSent)
{
    SimulatedDevice device(stationDevice(2, "STN2"));
    const struct
    {
        std::string body;
        const char* where;
    } cases[] = {
        {"colour = \"red\"\n" + accuracyTest("t", 2, ""), ":3: colour: unknown key"},
        {"\n[[test]]\nname = \"t\"\nkind = \"wobble\"\n", ":6: test \"t\".kind: unknown kind"},
        {accuracyTest("t", 2, "limits.reversal = { min = 0.3, max = 0.1 }\n"),
         ":14: test \"t\".limits.reversal: min 0.3 is above max 0.1"},
        {accuracyTest("t", 2, "limits.wobble = { max = 1 }\n"),
         ":14: test \"t\".limits.wobble: unknown figure"},
        {accuracyTest("t", 2, "accel = 1e9\n"), ":14: test \"t\".accel: must be from"},
    };
    for (const auto& c : cases) {
        const std::string plan = writePlan("bad.toml", header + c.body);
        const auto o = vantorctl({"test", plan, "127.32.4.2", "--db", db()});
        EXPECT_EQ(o.exit, 66) << o.err;
        EXPECT_NE(o.err.find("bad.toml" + std::string(c.where)), std::string::npos) << o.err;
    }
    EXPECT_TRUE(device.requests().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(db())));

    // One device given twice would run two runs on it at once; a record address that cannot be
    // read is a usage error, and its password is never repeated.
    const std::string plan = writePlan("good.toml", header + accuracyTest("t", 1, ""));
    const auto twice = vantorctl({"test", plan, "127.32.4.2", "127.32.4.2", "--db", db()});
    EXPECT_EQ(twice.exit, 64) << twice.err;
    EXPECT_NE(twice.err.find("127.32.4.2 is given twice"), std::string::npos) << twice.err;
    for (const char* address : {"POSTGRESQL:/x", "postgresql://ada:s3cret@db.lab/station",
                                "mysql://ada@db.lab/station"}) {
        const auto bad = vantorctl({"test", plan, "127.32.4.2", "--db", address});
        EXPECT_EQ(bad.exit, 64) << address << ": " << bad.err;
        EXPECT_EQ(bad.err.find("s3cret"), std::string::npos) << bad.err;
    }
    EXPECT_TRUE(device.requests().empty());
    // Readers never make a record: a mistyped file is an error, and stays missing.
    const std::string typo = inWorkDir("recrod.sqlite");
    EXPECT_EQ(vantorctl({"history", "--db", typo}).exit, 66);
    EXPECT_EQ(vantorctl({"report", "1", "-o", inWorkDir("r.html"), "--db", typo}).exit, 66);
    EXPECT_EQ(vantorctl({"record", "sync", "--db", typo}).exit, 66);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(typo)));
}

TEST_F(StationTest, OffsetAndBacklashFailAReversalOfAtMost01AndPassOneOfAtMost03)
{
    DeviceOptions options = stationDevice(3, "STN3");
    options.offset = {0.3, 0.0};
    options.backlash = 0.2;
    SimulatedDevice device(options);

    const auto strict =
        vantorctl({"test",
                   writePlan("strict.toml",
                             header + accuracyTest("az", 2, "limits.reversal = { max = 0.1 }\n")),
                   "127.32.4.3", "--db", db(), "--json"});
    EXPECT_EQ(strict.exit, 80) << strict.err;
    const QJsonObject failed = json(strict)["devices"].toArray()[0].toObject();
    EXPECT_EQ(failed["outcome"].toString(), "FAIL");
    EXPECT_EQ(failed["serial"].toString(), "STN3");
    EXPECT_NE(strict.err.find("[STN3 127.32.4.3] az: FAIL (reversal 0.2"), std::string::npos)
        << strict.err;

    const auto loose =
        vantorctl({"test",
                   writePlan("loose.toml",
                             header + accuracyTest("az", 2, "limits.reversal = { max = 0.3 }\n")),
                   "127.32.4.3", "--db", db(), "--json"});
    EXPECT_EQ(loose.exit, 0) << loose.err;
    const QJsonArray measurements = json(loose)["devices"]
                                        .toArray()[0]
                                        .toObject()["tests"]
                                        .toArray()[0]
                                        .toObject()["measurements"]
                                        .toArray();
    for (const QJsonValue& m : measurements) {
        if (m["name"] == "reversal") {
            EXPECT_NEAR(m["value"].toDouble(), 0.2, 0.04);
            EXPECT_EQ(m["outcome"].toString(), "PASS");
        }
        if (m["name"] == "bias") {
            EXPECT_NEAR(m["value"].toDouble(), 0.3, 0.02);
            EXPECT_EQ(m["outcome"].toString(), "INFO");
        }
    }
}

TEST_F(StationTest, ASilentDeviceIsAnErrorWhileTheOthersOfTheRunPassEachWithItsRecord)
{
    SimulatedDevice a(stationDevice(4, "STNA"));
    SimulatedDevice b(stationDevice(5, "STNB"));
    DeviceOptions silent = stationDevice(6, "STNC");
    silent.faults.silent = true;
    SimulatedDevice c(silent);

    const auto o = vantorctl(
        {"test",
         writePlan("plan.toml", header + accuracyTest("az", 2,
                                                      "limits.reversal = { max = 0.1 }\n"
                                                      "limits.accuracy = { max = 0.2 }\n")),
         "127.32.4.4", "127.32.4.5", "127.32.4.6", "--db", db(), "--json", "--operator", "Ada",
         "--station", "bench-7"});
    EXPECT_EQ(o.exit, 254) << o.err;
    const QJsonArray devices = json(o)["devices"].toArray();
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0]["outcome"].toString(), "PASS");
    EXPECT_EQ(devices[1]["outcome"].toString(), "PASS");
    EXPECT_EQ(devices[2]["outcome"].toString(), "ERROR");
    EXPECT_EQ(devices[2]["serial"].toString(), "");
    EXPECT_NE(devices[2]["reason"].toString().indexOf("GetApertureAngles"), -1);
    EXPECT_NE(o.err.find("(no serial)  127.32.4.6  ERROR"), std::string::npos) << o.err;

    // The record, read back with SQL, holds exactly what the run printed.
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        sql.setDatabaseName(QString::fromStdString(db()));
        ASSERT_TRUE(sql.open());
        for (const QJsonValue& device : devices) {
            QSqlQuery run(sql);
            run.prepare("SELECT serial, address, outcome, reason, operator, station, plan_name, "
                        "plan_version, ended_utc FROM runs WHERE id = ?");
            run.addBindValue(device["runId"].toInteger());
            ASSERT_TRUE(run.exec() && run.next());
            EXPECT_EQ(run.value(0).toString(), device["serial"].toString());
            EXPECT_EQ(run.value(1).toString(), device["address"].toString());
            EXPECT_EQ(run.value(2).toString(), device["outcome"].toString());
            EXPECT_EQ(run.value(3).toString(), device["reason"].toString());
            EXPECT_EQ(run.value(4).toString(), "Ada");
            EXPECT_EQ(run.value(5).toString(), "bench-7");
            EXPECT_EQ(run.value(6).toString(), "acceptance");
            EXPECT_EQ(run.value(7).toString(), "2.1");
            EXPECT_FALSE(run.value(8).isNull());

            QSqlQuery m(sql);
            m.prepare("SELECT name, value, high, outcome FROM measurements WHERE run_id = ? "
                      "ORDER BY rowid");
            m.addBindValue(device["runId"].toInteger());
            ASSERT_TRUE(m.exec());
            const QJsonArray printed =
                device["tests"].toArray().isEmpty()
                    ? QJsonArray()
                    : device["tests"].toArray()[0].toObject()["measurements"].toArray();
            int rows = 0;
            while (m.next()) {
                ASSERT_LT(rows, printed.size());
                const QJsonValue p = printed[rows++];
                EXPECT_EQ(m.value(0).toString(), p["name"].toString());
                EXPECT_EQ(m.value(1).toDouble(), p["value"].toDouble());
                EXPECT_EQ(m.value(2).isNull(), p["max"].isNull());
                EXPECT_EQ(m.value(3).toString(), p["outcome"].toString());
            }
            EXPECT_EQ(rows, printed.size());
        }
        sql.close();
    }
    QSqlDatabase::removeDatabase("check");
}

TEST_F(StationTest, AnUnusableRecordStopsTheRunBeforeTheFirstCommand)
{
    SimulatedDevice device(stationDevice(7, "STN7"));
    QFile garbage(workDir.filePath("garbage.sqlite"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    const auto o = vantorctl({"test", writePlan("plan.toml", header + accuracyTest("az", 2, "")),
                              "127.32.4.7", "--db", garbage.fileName().toStdString()});
    EXPECT_EQ(o.exit, 73) << o.err;
    EXPECT_NE(o.err.find("the record"), std::string::npos) << o.err;
    EXPECT_TRUE(device.requests().empty());

#ifdef __linux__
    // A record that opens but cannot be written: an immutable file, which even root cannot
    // write (the test runs as root in CI, where permissions would not stop it).
    {
        halvik::records::Record made;
        std::string error;
        ASSERT_TRUE(made.open(db(), &error)) << error;
    }
    QProcess chattr;
    chattr.start("chattr", {"+i", QString::fromStdString(db())});
    if (!chattr.waitForFinished() || chattr.exitCode() != 0) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    const auto readOnly =
        vantorctl({"test", writePlan("plan.toml", header + accuracyTest("az", 2, "")), "127.32.4.7",
                   "--db", db()});
    QProcess::execute("chattr", {"-i", QString::fromStdString(db())});
    EXPECT_EQ(readOnly.exit, 73) << readOnly.err;
    EXPECT_NE(readOnly.err.find("cannot be written"), std::string::npos) << readOnly.err;
    EXPECT_TRUE(device.requests().empty());
#endif
}

TEST_F(StationTest, EveryDeviceTheDiscoveryFindsIsTestedWithItsOwnSerial)
{
    halvik::sim::SimulatorOptions options;
    options.devices = 2;
    options.firstAddress = "127.32.5.2";
    options.port = 0;
    options.serialPrefix = "ALL";
    halvik::sim::Simulator simulator(options);
    const std::string port = std::to_string(simulator.port());
    const auto o =
        vantorctl({"test", writePlan("plan.toml", header + accuracyTest("az", 1, "")), "--all",
                   "--broadcast", "127.255.255.255", "--port", port, "--db", db(), "--json"});
    EXPECT_EQ(o.exit, 0) << o.err;
    const QJsonArray devices = json(o)["devices"].toArray();
    ASSERT_EQ(devices.size(), 2);
    QStringList serials{devices[0]["serial"].toString(), devices[1]["serial"].toString()};
    serials.sort();
    EXPECT_EQ(serials, (QStringList{"ALL0001", "ALL0002"}));
    EXPECT_NE(devices[0]["runId"], devices[1]["runId"]);
}

TEST_F(StationTest, TwoRunsWritingOneSqliteFileAtOnceBothLand)
{
    SimulatedDevice a(stationDevice(8, "STN8"));
    SimulatedDevice b(stationDevice(9, "STN9"));
    const QString plan =
        QString::fromStdString(writePlan("plan.toml", header + accuracyTest("az", 2, "")));
    const QString record = QString::fromStdString(db());
    auto first = startVantorctl({"test", plan, "127.32.4.8", "--db", record});
    auto second = startVantorctl({"test", plan, "127.32.4.9", "--db", record});
    ASSERT_TRUE(first->waitForFinished(60000));
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();

    halvik::records::Record r;
    std::string error;
    ASSERT_TRUE(r.open(db(), &error)) << error;
    const auto runs = r.runs({});
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) {
        EXPECT_EQ(run.outcome, "PASS");
        EXPECT_EQ(r.measurements(run.id).size(), 10u);
        EXPECT_EQ(r.attachments(run.id).size(), 1u);
    }
}

TEST_F(StationTest, ALiveRunReadsRunningFromAnywhereAndAKilledOneAbortedOnceItsLeaseRunsOut)
{
    SimulatedDevice device(stationDevice(10, "STN10"));
    const QString plan = QString::fromStdString(writePlan(
        "plan.toml", header + accuracyTest("short", 1, "") + accuracyTest("long", 500, "")));
    QStringList args{"test", plan, "127.32.4.10", "--db", QString::fromStdString(db())};
    std::unique_ptr<QProcess> run;
#ifdef __linux__
    // In a PID namespace of its own, with a temporary folder of its own: nothing of the reader's
    // machine tells whether it lives, only the record does.
    QTemporaryDir otherTemp;
    run = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", otherTemp.path());
    run->setProcessEnvironment(environment);
    run->start("unshare", QStringList{"--pid", "--fork", "--kill-child", VANTORCTL_BINARY} + args);
    ASSERT_TRUE(run->waitForStarted());
#else
    run = startVantorctl(args);
#endif
    const std::string progress = waitForError(*run, "short: PASS");
    ASSERT_NE(progress.find("short: PASS"), std::string::npos) << progress;

    const auto readRun = [&] {
        halvik::records::Record r;
        std::string error;
        EXPECT_TRUE(r.open(db(), &error)) << error;
        const auto runs = r.runs({});
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? halvik::records::RunRow() : runs[0];
    };
    const auto history = vantorctl({"history", "--db", db(), "--json"});
    ASSERT_EQ(history.exit, 0) << history.err;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(history.out))
                  .array()
                  .at(0)["outcome"]
                  .toString(),
              "RUNNING")
        << history.out;
    EXPECT_EQ(readRun().outcome, "RUNNING");

    run->kill();
    ASSERT_TRUE(run->waitForFinished(10000));
    // Readers call it ABORTED once the lease is older than its grace, and never write that.
    QElapsedTimer waited;
    waited.start();
    halvik::records::RunRow seen = readRun();
    while (seen.outcome == "RUNNING" && waited.elapsed() < 40000) {
        QThread::msleep(500);
        seen = readRun();
    }
    EXPECT_EQ(seen.outcome, "ABORTED");
    EXPECT_EQ(seen.reason.rfind("no word from station ", 0), 0u) << seen.reason;
    EXPECT_GE(waited.elapsed(), 20000) << "read aborted long before its lease ran out";
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "lease");
        sql.setDatabaseName(QString::fromStdString(db()));
        ASSERT_TRUE(sql.open());
        QSqlQuery row(sql);
        ASSERT_TRUE(row.exec("SELECT outcome, ended_utc FROM runs") && row.next());
        EXPECT_EQ(row.value(0).toString(), "RUNNING");
        EXPECT_TRUE(row.value(1).isNull());
        QSqlQuery tests(sql);
        ASSERT_TRUE(tests.exec("SELECT name, state, started_utc IS NOT NULL FROM tests ORDER BY "
                               "position"));
        ASSERT_TRUE(tests.next());
        EXPECT_EQ(tests.value(1).toString(), "PASSED");
        ASSERT_TRUE(tests.next());
        EXPECT_EQ(tests.value(0).toString(), "long");
        EXPECT_EQ(tests.value(1).toString(), "NOT_RUN");
        EXPECT_TRUE(tests.value(2).toBool()) << "the long test had begun";
        sql.close();
    }
    QSqlDatabase::removeDatabase("lease");

    // What ended is kept, and the report says where the run stopped.
    halvik::records::Record r;
    std::string error;
    ASSERT_TRUE(r.open(db(), &error)) << error;
    const auto kept = r.measurements(seen.id);
    ASSERT_EQ(kept.size(), 10u);
    for (const auto& m : kept) {
        EXPECT_EQ(m.test, "short");
    }
    const std::string junit = inWorkDir("killed.xml");
    const std::string html = inWorkDir("killed.html");
    ASSERT_EQ(vantorctl({"report", std::to_string(seen.id), "-o", html, "--db", db()}).exit, 0);
    QFile page(QString::fromStdString(html));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray text = page.readAll();
    EXPECT_NE(text.indexOf("ABORTED"), -1);
    EXPECT_NE(text.indexOf("long"), -1);
}

#ifndef _WIN32
TEST_F(StationTest, SigtermEndsTheRunAbortedWithItsReason)
{
    SimulatedDevice device(stationDevice(11, "STN11"));
    const QString plan = QString::fromStdString(writePlan(
        "plan.toml", header + accuracyTest("short", 1, "") + accuracyTest("long", 500, "")));
    auto run = startVantorctl({"test", plan, "127.32.4.11", "--db", QString::fromStdString(db())});
    waitForError(*run, "short: PASS");
    run->terminate();
    ASSERT_TRUE(run->waitForFinished(10000));
    EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run->exitCode(), 130);
    const std::string err = run->readAllStandardError().toStdString();
    EXPECT_NE(err.find("long: ABORTED"), std::string::npos) << err;

    halvik::records::Record r;
    std::string error;
    ASSERT_TRUE(r.open(db(), &error)) << error;
    const auto runs = r.runs({});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, "ABORTED");
    EXPECT_NE(runs[0].reason.find("interrupted"), std::string::npos);
    EXPECT_FALSE(runs[0].endedUtc.empty());
}
#endif

namespace {

/// A well-formed XML document's elements, table rows (each cell's text) and text; the parser's
/// complaint when it is not well-formed.
struct ParsedXml
{
    QString error;
    QString text;
    QList<QStringList> rows;
    QMap<QString, int> elements;
    QMultiMap<QString, QXmlStreamAttributes> found;
    QList<QXmlStreamAttributes> attributes(const QString& name) const { return found.values(name); }
    /// The row whose first cell is `first`.
    QStringList row(const QString& first) const
    {
        for (const QStringList& r : rows) {
            if (!r.isEmpty() && r.front() == first) {
                return r;
            }
        }
        return {};
    }
};

ParsedXml parseXml(const QByteArray& bytes)
{
    ParsedXml p;
    QXmlStreamReader xml(bytes);
    int cellDepth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            ++p.elements[name];
            p.found.insert(name, xml.attributes());
            if (name == "tr") {
                p.rows.append(QStringList());
            } else if ((name == "td" || name == "th") && !p.rows.isEmpty()) {
                p.rows.back().append(QString());
                ++cellDepth;
            }
        } else if (xml.isEndElement() && (xml.name() == u"td" || xml.name() == u"th")) {
            --cellDepth;
        } else if (xml.isCharacters()) {
            p.text += xml.text();
            if (cellDepth > 0) {
                p.rows.back().back() += xml.text().trimmed();
            }
        }
    }
    if (xml.hasError()) {
        p.error = xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber());
    }
    return p;
}

} // namespace

TEST_F(StationTest, ReportsShowEveryMeasurementLimitAndVerdictAndJunitCountsTheFailures)
{
    DeviceOptions good = stationDevice(12, "STN12");
    DeviceOptions bad = stationDevice(13, "STN13");
    bad.backlash = 0.2;
    SimulatedDevice a(good);
    SimulatedDevice b(bad);
    const std::string plan = writePlan(
        "plan.toml", header +
                         accuracyTest("az", 2,
                                      "limits.reversal = { max = 0.1, marginalMax = 0.08 }\n"
                                      "limits.bias = { min = -0.05, max = 0.05 }\n") +
                         "\n[[test]]\nname = \"sky\"\nkind = \"pointing\"\n"
                         "targets = [[100, 10], [120, -10]]\ndwellMs = 10\n"
                         "limits.skyMax = { max = 0.5 }\n");
    const std::string reports = inWorkDir("reports");
    const std::string junit = inWorkDir("junit.xml");
    const auto o = vantorctl({"test", plan, "127.32.4.12", "127.32.4.13", "--db", db(), "--report",
                              reports, "--junit", junit, "--json"});
    EXPECT_EQ(o.exit, 80) << o.err;
    const QJsonArray devices = json(o)["devices"].toArray();
    ASSERT_EQ(devices.size(), 2);

    for (const QJsonValue& device : devices) {
        const QString name = QStringLiteral("report-%1-%2.html")
                                 .arg(device["serial"].toString())
                                 .arg(device["runId"].toInteger());
        QFile file(QDir(QString::fromStdString(reports)).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray html = file.readAll();
        EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
        const ParsedXml parsed = parseXml(html);
        ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.elements.value("script"), 0);
        EXPECT_EQ(parsed.elements.value("link"), 0);
        EXPECT_EQ(parsed.elements.value("img"), 0);
        EXPECT_EQ(parsed.elements.value("svg"), 2) << "accuracy and sky pictures";
        EXPECT_TRUE(parsed.row("Serial").contains(device["serial"].toString()));
        EXPECT_TRUE(parsed.row("Outcome").value(1).startsWith(device["outcome"].toString()));
        EXPECT_NE(parsed.row("Reference").join(' ').indexOf("read-back"), -1);
        const auto cell = [](const QJsonValue& v) {
            return v.isNull() ? QString()
                              : QString::fromStdString(halvik::fixedText(v.toDouble(), 4));
        };
        for (const QJsonValue& test : device["tests"].toArray()) {
            EXPECT_NE(parsed.text.indexOf(test["name"].toString()), -1);
            for (const QJsonValue& m : test["measurements"].toArray()) {
                // Figure, value, unit, min, max, marginal min, marginal max, verdict.
                const QStringList expected{m["name"].toString(),   cell(m["value"]),
                                           m["unit"].toString(),   cell(m["min"]),
                                           cell(m["max"]),         cell(m["marginalMin"]),
                                           cell(m["marginalMax"]), m["outcome"].toString()};
                EXPECT_EQ(parsed.row(m["name"].toString()), expected);
            }
        }
        // The same page from the record alone.
        const std::string again = inWorkDir("again.html");
        const auto report = vantorctl(
            {"report", std::to_string(device["runId"].toInteger()), "-o", again, "--db", db()});
        ASSERT_EQ(report.exit, 0) << report.err;
        QFile againFile(QString::fromStdString(again));
        ASSERT_TRUE(againFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(againFile.readAll(), html);
    }

    QFile junitFile(QString::fromStdString(junit));
    ASSERT_TRUE(junitFile.open(QIODevice::ReadOnly));
    const ParsedXml x = parseXml(junitFile.readAll());
    ASSERT_TRUE(x.error.isEmpty()) << x.error.toStdString();
    EXPECT_EQ(x.elements.value("testsuite"), 2);
    EXPECT_EQ(x.elements.value("testcase"), 4);
    const QXmlStreamAttributes all = x.attributes("testsuites").front();
    EXPECT_EQ(all.value("tests").toString(), "4");
    EXPECT_EQ(all.value("failures").toString(), "1");
    EXPECT_EQ(all.value("errors").toString(), "0");
    const QList<QXmlStreamAttributes> failures = x.attributes("failure");
    EXPECT_EQ(x.elements.value("failure"), 1);
    ASSERT_EQ(failures.size(), 1);
    const QString message = failures.front().value("message").toString();
    EXPECT_TRUE(message.startsWith("reversal 0.")) << message.toStdString();
    EXPECT_NE(message.indexOf("max 0.1"), -1) << message.toStdString();

    // A report of a run the record does not hold, and one that cannot be written.
    EXPECT_EQ(vantorctl({"report", "999", "-o", inWorkDir("x.html"), "--db", db()}).exit, 66);
    EXPECT_EQ(
        vantorctl({"report", "1", "-o", inWorkDir("no/such/folder/x.html"), "--db", db()}).exit,
        73);
}

TEST_F(StationTest, HistoryListsRunsNewestFirstAndGivesAFiguresSpreadAndCpk)
{
    {
        halvik::records::Record record;
        std::string error;
        ASSERT_TRUE(record.open(db(), &error)) << error;
        // Reversals 0.02, 0.04, 0.06, 0.08, 0.12 against max 0.1: the last one fails.
        const double values[] = {0.02, 0.04, 0.06, 0.08, 0.12};
        for (int i = 0; i < 5; ++i) {
            halvik::records::RunRow run;
            run.serial = "H" + std::to_string(i);
            run.address = "127.32.6.1";
            run.planName = i == 4 ? "other" : "acceptance";
            run.startedUtc = "2026-01-0" + std::to_string(i + 1) + "T00:00:00.000Z";
            run.uuid = "history-run-" + std::to_string(i);
            halvik::station::TestResult t;
            t.test = "az accuracy";
            halvik::station::Measurement m;
            m.test = t.test;
            m.name = "reversal";
            m.value = values[i];
            m.unit = "deg";
            m.limits.max = 0.1;
            m.outcome = halvik::station::judge(m.value, m.limits);
            t.measurements.push_back(m);
            ASSERT_TRUE(record.startRun(run, {{0, t.test, "accuracy", {}, {}, {}, {}}}, &error));
            ASSERT_TRUE(record.endTest(run.uuid, 0, t, run.startedUtc, &error)) << error;
            ASSERT_TRUE(record.finishRun(run.uuid,
                                         i == 4 ? halvik::station::RunOutcome::Fail
                                                : halvik::station::RunOutcome::Pass,
                                         "", run.startedUtc, &error));
        }
    }
    const auto list = vantorctl({"history", "--db", db()});
    ASSERT_EQ(list.exit, 0) << list.err;
    const auto lines = list.outLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].rfind("5   2026-01-05T00:00:00.000Z  H4", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("FAIL     az accuracy.reversal"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[5].rfind("1 ", 0), 0u);

    const auto one = vantorctl({"history", "H2", "--db", db(), "--json"});
    const QJsonArray runs = QJsonDocument::fromJson(QByteArray::fromStdString(one.out)).array();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].toObject()["serial"].toString(), "H2");

    // Four runs of the plan: mean 0.05, sd 0.0258, Cpk (0.1 - 0.05) / (3 sd) = 0.6455.
    const std::string svg = inWorkDir("reversal.svg");
    const auto figure = vantorctl({"history", "--measurement", "az accuracy.reversal", "--plan",
                                   "acceptance", "--db", db(), "--json", "-o", svg});
    ASSERT_EQ(figure.exit, 0) << figure.err;
    const QJsonObject f = QJsonDocument::fromJson(QByteArray::fromStdString(figure.out)).object();
    EXPECT_EQ(f["count"].toInt(), 4);
    EXPECT_NEAR(f["mean"].toDouble(), 0.05, 1e-12);
    const double sd = std::sqrt(0.002 / 3.0);
    EXPECT_NEAR(f["standardDeviation"].toDouble(), sd, 1e-9);
    EXPECT_NEAR(f["min"].toDouble(), 0.02, 1e-12);
    EXPECT_NEAR(f["max"].toDouble(), 0.08, 1e-12);
    EXPECT_NEAR(f["cpk"].toDouble(), 0.05 / (3 * sd), 1e-9);
    QFile picture(QString::fromStdString(svg));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    const ParsedXml parsed = parseXml(picture.readAll());
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_NE(parsed.text.indexOf("max"), -1) << "the limit is drawn";
    EXPECT_EQ(vantorctl({"history", "--measurement", "nodot", "--db", db()}).exit, 64);
#ifdef HALVIK_HAS_SVG
    const std::string png = inWorkDir("reversal.png");
    ASSERT_EQ(
        vantorctl({"history", "--measurement", "az accuracy.reversal", "--db", db(), "-o", png})
            .exit,
        0);
    EXPECT_TRUE(halvik::test::readFile(QString::fromStdString(png)).startsWith("\x89PNG"));
#endif
}

TEST_F(StationTest, TestsThatCouldNotCompleteAreJunitErrorsAndTheRestSkippedNeverGreen)
{
    DeviceOptions silent = stationDevice(14, "STN14");
    silent.faults.silent = true;
    DeviceOptions refusing = stationDevice(15, "STN15");
    // Refuses every move with the device's status 4 until it is homed.
    refusing.requireHome = true;
    SimulatedDevice a(silent);
    SimulatedDevice b(refusing);
    const std::string plan =
        writePlan("plan.toml", header + accuracyTest("az", 1, "limits.reversal = { max = 0.1 }\n") +
                                   accuracyTest("again", 1, "") +
                                   "\n[[test]]\nname = \"sky\"\nkind = \"pointing\"\n"
                                   "targets = [[100, 10]]\ndwellMs = 10\n");
    const std::string junit = inWorkDir("junit.xml");
    const std::string reports = inWorkDir("reports");
    const auto o = vantorctl({"test", plan, "127.32.4.14", "127.32.4.15", "--db", db(), "--junit",
                              junit, "--report", reports, "--json"});
    EXPECT_EQ(o.exit, 254) << o.err;
    QFile file(QString::fromStdString(junit));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ParsedXml x = parseXml(file.readAll());
    ASSERT_TRUE(x.error.isEmpty()) << x.error.toStdString();
    const QXmlStreamAttributes all = x.attributes("testsuites").front();
    EXPECT_EQ(all.value("tests").toString(), "6");
    EXPECT_EQ(all.value("errors").toString(), "2");
    EXPECT_EQ(all.value("skipped").toString(), "4");
    EXPECT_EQ(all.value("failures").toString(), "0");
    for (const QXmlStreamAttributes& suite : x.attributes("testsuite")) {
        EXPECT_EQ(suite.value("tests").toString(), "3");
        EXPECT_EQ(suite.value("errors").toString(), "1");
        EXPECT_EQ(suite.value("skipped").toString(), "2");
    }
    const QList<QXmlStreamAttributes> errors = x.attributes("error");
    ASSERT_EQ(errors.size(), 2);
    QStringList messages;
    for (const QXmlStreamAttributes& e : errors) {
        messages << e.value("message").toString();
        EXPECT_EQ(e.value("type").toString(), "ERROR");
    }
    messages.sort();
    EXPECT_NE(messages.join('|').indexOf("Error 0x04"), -1) << messages.join('|').toStdString();
    EXPECT_NE(messages.join('|').indexOf("Error 0xfe"), -1) << messages.join('|').toStdString();
    for (const QXmlStreamAttributes& s : x.attributes("skipped")) {
        EXPECT_EQ(s.value("message").toString(), "not run: az could not complete");
    }

    // Each device's page lists every test of the plan with its state.
    for (const QJsonValue& device : json(o)["devices"].toArray()) {
        EXPECT_EQ(device["outcome"].toString(), "ERROR");
        QDir folder(QString::fromStdString(reports));
        const QStringList pages =
            folder.entryList({QStringLiteral("report-*-%1.html").arg(device["runId"].toInteger())});
        ASSERT_EQ(pages.size(), 1);
        QFile page(folder.filePath(pages.front()));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const ParsedXml p = parseXml(page.readAll());
        ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
        for (const char* name : {"az", "again", "sky"}) {
            EXPECT_NE(p.text.indexOf(QString::fromLatin1(name)), -1) << name;
        }
        EXPECT_EQ(p.text.count("NOT RUN"), 2) << p.text.toStdString();
    }
}

#ifdef __linux__
namespace {

/// Four accuracy tests of about two seconds each on a simulated device.
std::string slowPlan()
{
    std::string text = header;
    for (const char* name : {"t1", "t2", "t3", "t4"}) {
        text += std::string("\n[[test]]\nname = \"") + name +
                "\"\nkind = \"accuracy\"\naxis = \"az\"\ntargets = [40, 80, 120]\ncycles = 2\n"
                "overshoot = 2\nhold = 10\nspeed = 30\ndwellMs = 150\n";
    }
    return text;
}

} // namespace

TEST_F(StationTest, ARecordServerThatGoesAwayLosesNothingAndLandsEveryTestOnce)
{
    halvik::records::test::PostgresCluster cluster;
    if (!cluster.problem().empty()) {
        GTEST_SKIP() << cluster.problem();
    }
    qputenv("PGPASSWORD", halvik::records::test::PostgresCluster::password);
    SimulatedDevice device(stationDevice(16, "STN16"));
    const QString plan = QString::fromStdString(writePlan("slow.toml", slowPlan()));
    const std::string target = cluster.newDatabase("blink");
    const auto countOf = [&](const char* sql) {
        halvik::records::Record r;
        std::string error;
        EXPECT_TRUE(r.open(target, &error)) << error;
        long long n = 0;
        for (const auto& run : r.runs({})) {
            n += std::string(sql) == "runs" ? 1
                                            : static_cast<long long>(r.measurements(run.id).size());
        }
        return n;
    };

    // Away for four seconds in the middle of the run.
    {
        auto run =
            startVantorctl({"test", plan, "127.32.4.16", "--db", QString::fromStdString(target)});
        waitForError(*run, "t1: PASS");
        ASSERT_TRUE(cluster.stop()) << cluster.output();
        QThread::msleep(4000);
        ASSERT_TRUE(cluster.start()) << cluster.output();
        ASSERT_TRUE(run->waitForFinished(60000));
        const std::string err = run->readAllStandardError().toStdString();
        EXPECT_EQ(run->exitCode(), 0) << err;
        EXPECT_EQ(err.find("wait in the spool"), std::string::npos) << err;
    }
    halvik::records::Record record;
    std::string error;
    ASSERT_TRUE(record.open(target, &error)) << error;
    ASSERT_EQ(record.runs({}).size(), 1u);
    const auto first = record.runs({})[0];
    EXPECT_EQ(first.outcome, "PASS");
    EXPECT_FALSE(first.endedUtc.empty());
    for (const auto& t : record.tests(first.id)) {
        EXPECT_EQ(t.state, halvik::station::TestState::Passed) << t.name;
    }
    EXPECT_EQ(record.measurements(first.id).size(), 40u);

    // Away until after the run: the verdict stands, the writes wait, and the next history lands
    // them once; a sync after it has nothing left to do.
    {
        auto run = startVantorctl({"test", plan, "127.32.4.16", "--db",
                                   QString::fromStdString(target), "--record-wait", "1"});
        waitForError(*run, "t1: PASS");
        ASSERT_TRUE(cluster.stop()) << cluster.output();
        ASSERT_TRUE(run->waitForFinished(60000));
        const std::string err = run->readAllStandardError().toStdString();
        EXPECT_EQ(run->exitCode(), 0) << err;
        EXPECT_NE(err.find("tests) in time; they wait in the spool"), std::string::npos) << err;
    }
    EXPECT_EQ(vantorctl({"history", "--db", target}).exit, 66) << "the server is away";
    ASSERT_TRUE(cluster.start()) << cluster.output();
    const auto history = vantorctl({"history", "--db", target, "--json"});
    ASSERT_EQ(history.exit, 0) << history.err;
    EXPECT_NE(history.err.find("forwarded to the record"), std::string::npos) << history.err;
    const QJsonArray runs = QJsonDocument::fromJson(QByteArray::fromStdString(history.out)).array();
    ASSERT_EQ(runs.size(), 2) << history.out;
    EXPECT_EQ(runs.at(0)["outcome"].toString(), "PASS");
    EXPECT_FALSE(runs.at(0)["spooled"].toBool());
    const auto sync = vantorctl({"record", "sync", "--db", target});
    EXPECT_EQ(sync.exit, 0) << sync.err;
    EXPECT_NE(sync.out.find("nothing waits"), std::string::npos) << sync.out;
    EXPECT_EQ(countOf("runs"), 2);
    EXPECT_EQ(countOf("measurements"), 80);
}
#endif

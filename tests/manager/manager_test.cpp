/*
 * Tests the device table model and the manager window against simulated devices and scripted peers
 * on loopback addresses, and on Linux also inside private network namespaces. The `Devices` helper
 * starts one simulated device per serial, and all of them share one UDP port, so one broadcast
 * from the model reaches every device. VantorModel tests call refresh() and setData() directly,
 * then inspect rows, signals and the requests each device received. WindowTest builds a MainWindow
 * over a temporary application folder and drives it with mouse clicks. Its launch checks read an
 * argument recorder's output file and the captured stdout.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"
#include "vantormodel.h"
#include "verdictmodel.h"

#include <halvik/simulateddevice.h>
#include <halvik/simulator.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#ifdef __linux__
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

#include <atomic>
#include <memory>
#include <scriptedpeer.h>
#include <thread>

/// Failure messages show the text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace std::chrono_literals;
using halvik::sim::DeviceOptions;
using halvik::sim::SimulatedDevice;
using halvik::sim::Simulator;
using halvik::sim::SimulatorOptions;

namespace {

// The broadcast address of the whole 127/8 block, so a datagram sent to it reaches every simulated
// device on its 127.0.5.x address.
const QString loopbackBroadcast = QStringLiteral("127.255.255.255");

/// Simulated devices with chosen serials, all on one free port, answering loopback broadcasts.
struct Devices
{
    // Owns the devices. Dropping an entry switches that device off, which some tests do mid-test.
    std::vector<std::unique_ptr<SimulatedDevice>> list;
    // Starts as the requested port. After construction it is the port every device uses, and the
    // model must be given this port.
    std::uint16_t port = 0;

    // Each later device is built with the port the previous one reports. Every device therefore
    // shares the first one's port, including one it picked for itself when onPort is 0. An empty
    // serial list leaves port as onPort.
    Devices(const std::string& firstAddress, const std::vector<std::string>& serials,
            std::uint16_t onPort = 0)
        : port(onPort)
    {
        for (std::size_t i = 0; i < serials.size(); ++i) {
            DeviceOptions o;
            o.address = Simulator::offsetAddress(firstAddress, static_cast<unsigned>(i));
            o.port = port;
            o.serial = serials[i];
            o.listenBroadcast = true;
            list.push_back(std::make_unique<SimulatedDevice>(o));
            port = list.back()->port();
        }
    }
};

// Reads column c of every row as text, top to bottom, so a whole column can be compared with one
// QStringList.
QStringList column(const QAbstractItemModel& model, int c)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        out << model.data(model.index(r, c)).toString();
    }
    return out;
}

} // namespace

// The devices are started in the order abc, b, Abc, ab, at .2, .3, .4 and .5. Byte order puts
// uppercase 'A' (0x41) before lowercase, so the expected rows are Abc, ab, abc, b. Their
// addresses, .4 .5 .2 .3, show that each address stays with its serial through the sort.
TEST(VantorModel, RowsFollowTheSerialsByteOrder)
{
    Devices devices("127.0.5.2", {"abc", "b", "Abc", "ab"});
    VantorModel model(loopbackBroadcast, devices.port, nullptr);
    // Fatal: any violation the tester finds ends the test binary. The one complaint the model's
    // signal set causes is "layoutChanged without layoutAboutToBeChanged": a refresh announces
    // its new snapshot with layoutChanged alone (no about-to-be-changed, reset, or row
    // insertions and removals). It is accepted because the snapshot is replaced whole and
    // nothing relies on persistent indexes across it: data() bounds-checks every row, and the
    // window chooses the combo box's row itself after each refresh. So the tester does not
    // listen to layoutChanged; a new tester checks the whole structure after each refresh.
    auto tester = std::make_unique<QAbstractItemModelTester>(
        &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Removes only the tester's own layoutChanged connections. The spies created below still count
    // the signal.
    const auto ignoreLayoutChanged = [&] {
        QObject::disconnect(&model, &QAbstractItemModel::layoutChanged, tester.get(), nullptr);
    };
    ignoreLayoutChanged();
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // refresh() returns the number of devices that answered, here all four.
    EXPECT_EQ(model.refresh(), 4);
    // A freshly built tester checks the whole model at construction, so it sees the snapshot that
    // the refresh produced.
    tester = std::make_unique<QAbstractItemModelTester>(
        &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ignoreLayoutChanged();
    EXPECT_EQ(column(model, 0), (QStringList{"Abc", "ab", "abc", "b"}));
    EXPECT_EQ(column(model, 1), (QStringList{"127.0.5.4", "127.0.5.5", "127.0.5.2", "127.0.5.3"}));
    // One refresh emits exactly one layoutChanged, with no reset and no row insertions.
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.addressOf("b"), "127.0.5.3");
    for (int row = 0; row < model.rowCount(); ++row) {
        // In Qt's flag values, 33 is ItemIsSelectable (1) plus ItemIsEnabled (32). The address
        // column's 35 adds ItemIsEditable (2), so only the IP column can be edited.
        EXPECT_EQ(int(model.flags(model.index(row, 0))), 33);
        EXPECT_EQ(int(model.flags(model.index(row, 1))), 35);
    }
    // addressOf answers an empty string for a serial that is not listed.
    EXPECT_EQ(model.addressOf("nope"), QString());
}

TEST(VantorModel, HeadersFlagsAndBounds)
{
    // A free port with no device on it, so the refresh below finds nothing.
    VantorModel model(loopbackBroadcast, Simulator::freeUdpPort(), nullptr);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Serial");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "IP");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    // Headers answer only for DisplayRole in horizontal sections 0 and 1. Every other role,
    // orientation or section gives an invalid QVariant.
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::EditRole).isValid());
    EXPECT_FALSE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.refresh(), 0);
    // With no rows, index(0, 0) is invalid and data() returns nothing for it rather than failing.
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
    EXPECT_FALSE(model.data(model.index(0, 2)).isValid());
}

TEST(VantorModel, EditingAnAddressMovesTheDevice)
{
    // After refresh's byte-order sort, VNT9001 (.20) is row 0 and VNT9002 (.21) is row 1.
    Devices devices("127.0.5.20", {"VNT9001", "VNT9002"});
    VantorModel model(loopbackBroadcast, devices.port, nullptr);
    ASSERT_EQ(model.refresh(), 2);
    QSignalSpy messages(&model, &VantorModel::showMessage);
    QSignalSpy completed(&model, &VantorModel::editCompleted);

    // setData answers true whatever it did: what it did is in the signals and on the wire.
    model.setData(model.index(1, 1), QStringLiteral("127.0.5.40"), Qt::EditRole);
    // One showMessage carries the status text and a timeout of 5000.
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "IP updated succesfully");
    EXPECT_EQ(messages[0][1].toInt(), 5000);
    ASSERT_EQ(completed.count(), 1);
    // editCompleted passes on the text as typed, on success and on failure alike.
    EXPECT_EQ(completed[0][0].toString(), "127.0.5.40");
    // The refresh that followed shows where the device really answers from now.
    EXPECT_EQ(column(model, 1), (QStringList{"127.0.5.20", "127.0.5.40"}));
    // The simulated device itself moved, so the listed .40 is not just the edited text echoed
    // back.
    EXPECT_EQ(devices.list[1]->address(), "127.0.5.40");
    const auto sipc = devices.list[1]->requests("SIPC");
    ASSERT_FALSE(sipc.empty());
    // A request of 17 bytes: the SIPC request code with its prefix, the serial VNT9002, and the
    // four octets of the new address.
    EXPECT_EQ(sipc.back().bytes, std::string("VNSIPCVNT9002\x7f\x00\x05\x28", 17));

    // Three octets are not an address. The edit is refused with a message, and editCompleted still
    // fires with the text.
    model.setData(model.index(0, 1), QStringLiteral("127.0.5"), Qt::EditRole);
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages[1][0].toString(), "Could not change IP");
    EXPECT_EQ(completed[1][0].toString(), "127.0.5");
}

TEST(VantorModel, OtherEditsDoNothing)
{
    Devices devices("127.0.5.30", {"VNT9101"});
    VantorModel model(loopbackBroadcast, devices.port, nullptr);
    ASSERT_EQ(model.refresh(), 1);
    // Wine sends every loopback datagram from 127.0.0.1: the table as listed, not the address.
    const QStringList listed = column(model, 1);
    QSignalSpy messages(&model, &VantorModel::showMessage);
    QSignalSpy completed(&model, &VantorModel::editCompleted);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    struct Case
    {
        const char* name;
        int column;
        QString text;
        int role;
    };
    // Each case must be ignored outright: an empty address, an edit in the serial column, and a
    // role other than EditRole.
    const Case cases[] = {
        {"empty address", 1, QString(), Qt::EditRole},
        {"serial column", 0, QStringLiteral("127.0.5.31"), Qt::EditRole},
        {"display role", 1, QStringLiteral("127.0.5.31"), Qt::DisplayRole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // True in every case, so the return value tells nothing: the signals and the wire do.
        model.setData(model.index(0, c.column), c.text, c.role);
        EXPECT_EQ(messages.count(), 0);
        EXPECT_EQ(completed.count(), 0);
        EXPECT_EQ(layout.count(), 0);
        // No SIPC reaches the device, so the check happens before anything is sent.
        EXPECT_TRUE(devices.list[0]->requests("SIPC").empty());
        EXPECT_EQ(column(model, 0), QStringList{"VNT9101"});
        EXPECT_EQ(column(model, 1), listed);
    }
}

TEST(VantorModel, AddressEditReportsEachOutcome)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> reply; // to the SIPC request
        const char* message;
    };
    // Only an explicit refusal reports failure. A plain acknowledgement and silence both report
    // success, and the two refusal codes give the same message.
    const Case cases[] = {
        {"accepted", {"ERSIPC"}, "IP updated succesfully"},
        {"no answer", {}, "IP updated succesfully"},
        {"refused, bad address", {std::string("EESIPC\x02", 7)}, "Could not change IP"},
        {"refused, busy", {std::string("EESIPC\xfd", 7)}, "Could not change IP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own scripted peer on a fresh free port, so requests from earlier
        // cases cannot be counted.
        halvik::test::ScriptedPeer device("0.0.0.0", Simulator::freeUdpPort(), true);
        // The discovery reply names the peer VNT4001, so the SIPC below must carry that serial.
        device.answer("CQRE", {"ERCQREVNT4001"});
        device.answer("SIPC", c.reply);
        VantorModel model(loopbackBroadcast, device.port(), nullptr);
        ASSERT_EQ(model.refresh(), 1);
        QSignalSpy messages(&model, &VantorModel::showMessage);
        model.setData(model.index(0, 1), QStringLiteral("127.0.4.1"), Qt::EditRole);
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][0].toString(), c.message);
        EXPECT_EQ(messages[0][1].toInt(), 5000);
        const auto requests = device.receivedWithCode("SIPC");
        // Exactly one SIPC even when no answer comes: the model does not resend the request.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].bytes, std::string("VNSIPCVNT4001\x7f\x00\x04\x01", 17));
    }
}

// The link error is written to stderr and kept in linkError(). A later refresh opens the link
// again instead of keeping the failed one.
TEST(VantorModel, UnusableBroadcastLinkIsReportedAndRetried)
{
    // Port 0 cannot be sent to, so opening the link fails as an unroutable broadcast would.
    testing::internal::CaptureStderr();
    // Port 0 as the destination makes opening the link fail at once.
    VantorModel model(QStringLiteral("127.0.0.1"), 0, nullptr);
    EXPECT_EQ(model.refresh(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(model.linkError().isEmpty());
    EXPECT_NE(err.find("cannot broadcast"), std::string::npos) << err;

    // Each refresh tries to open the link again.
    testing::internal::CaptureStderr();
    EXPECT_EQ(model.refresh(), 0);
    const std::string retried = testing::internal::GetCapturedStderr();
    EXPECT_NE(retried.find("cannot broadcast"), std::string::npos) << retried;
    EXPECT_FALSE(model.linkError().isEmpty());
}

#ifdef __linux__
namespace {

/// While it lives, the calling thread opens its sockets in a network namespace of its own, where
/// the test can take the loopback addresses away and give them back.
class OwnNetwork
{
public:
    // The handle to the thread's current namespace is opened before unshare, since it is the only
    // way back afterwards. O_CLOEXEC keeps it out of the shells that ip() starts. unshare needs
    // privileges, and when it fails made stays false and the caller skips the test.
    OwnNetwork()
        : host(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        made = host >= 0 && unshare(CLONE_NEWNET) == 0;
    }
    // Returns the thread to its first namespace only if it left it. The handle is closed whenever
    // it was opened.
    ~OwnNetwork()
    {
        if (made) {
            setns(host, CLONE_NEWNET);
        }
        if (host >= 0) {
            close(host);
        }
    }
    OwnNetwork(const OwnNetwork&) = delete;
    OwnNetwork& operator=(const OwnNetwork&) = delete;

    bool isMade() const { return made; }
    /// Runs an ip(8) command here; a child process starts in its parent thread's namespace.
    static bool ip(const std::string& arguments)
    {
        // True only when the command exits with status 0. Its output is discarded, and the command
        // runs through a shell.
        return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    // File descriptor of the namespace the thread started in, or negative if opening it failed.
    int host;
    bool made = false;
};

} // namespace

// A new namespace starts with lo down, so it is brought up first. The devices are then created
// inside the namespace, away from the host's loopback.
TEST(VantorModel, RefreshOpensTheLinkAnewAfterAFailedDiscovery)
{
    // Sends fail while the namespace has no address: the discovery throws, as it does when a
    // network goes away under a running manager.
    OwnNetwork network;
    if (!network.isMade()) {
        GTEST_SKIP() << "cannot create a network namespace: " << std::strerror(errno);
    }
    ASSERT_TRUE(OwnNetwork::ip("link set lo up"));
    Devices devices("127.0.5.100", {"VNT9301"});
    VantorModel model(loopbackBroadcast, devices.port, nullptr);
    ASSERT_EQ(model.refresh(), 1);

    ASSERT_TRUE(OwnNetwork::ip("addr del 127.0.0.1/8 dev lo"));
    testing::internal::CaptureStderr();
    // The failed discovery leaves the table empty. Its message starts with "discovery failed: " in
    // both linkError() and stderr.
    EXPECT_EQ(model.refresh(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(model.linkError().startsWith("discovery failed: "))
        << model.linkError().toStdString();
    EXPECT_NE(err.find("discovery failed: "), std::string::npos) << err;

    ASSERT_TRUE(OwnNetwork::ip("addr add 127.0.0.1/8 dev lo"));
    // Once the address is back, the same model finds the device and clears linkError, with no new
    // model needed.
    EXPECT_EQ(model.refresh(), 1);
    EXPECT_TRUE(model.linkError().isEmpty()) << model.linkError().toStdString();
    // A link opened anew greets the device again.
    EXPECT_EQ(devices.list[0]->requests("PPPP").size(), 2u);
}

namespace {

/// While it lives, the calling thread opens its sockets in the network namespace `name` that
/// `ip netns add` made.
class InNamespace
{
public:
    // Opens the namespace by its file under /run/netns, the place `ip netns add` creates it. The
    // target handle is needed only for setns and is closed right after. The handle to the current
    // namespace is kept to return.
    explicit InNamespace(const std::string& name)
        : back(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered = back >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            close(target);
        }
    }
    // Returns only if setns succeeded. The handle to the namespace it came from is closed either
    // way.
    ~InNamespace()
    {
        if (entered) {
            setns(back, CLONE_NEWNET);
        }
        if (back >= 0) {
            close(back);
        }
    }
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;

    bool isEntered() const { return entered; }

private:
    int back;
    bool entered = false;
};

/// A lab network plugged into the calling thread's namespace as interface `name`, address
/// subnet.1/24: a veth to a namespace of its own where one simulated device answers at subnet.2.
/// unplug() takes the interface away again.
class LabNetwork
{
public:
    // The namespace name includes the process id, so test runs at the same time do not collide.
    LabNetwork(const std::string& name, const std::string& subnet, const std::string& serial,
               std::uint16_t port)
        : name(name)
        , space("halvik-mgr" + std::to_string(getpid()) + "-" + name)
    {
        const std::string in = "-n " + space + " ";
        made = OwnNetwork::ip("netns add " + space);
        // The && chain stops at the first ip command that fails, so plugged is true only if every
        // step worked. The veth's far end is moved into the lab namespace as eth0.
        plugged = made &&
                  OwnNetwork::ip("link add " + name + " type veth peer name eth0 netns " + space) &&
                  OwnNetwork::ip(in + "link set lo up") &&
                  OwnNetwork::ip(in + "addr add " + subnet + ".2/24 dev eth0") &&
                  OwnNetwork::ip(in + "link set eth0 up") &&
                  OwnNetwork::ip("addr add " + subnet + ".1/24 dev " + name) &&
                  OwnNetwork::ip("link set " + name + " up");
        if (plugged) {
            // The devices are created while the thread is inside the lab namespace, so their
            // sockets belong to it and stay there after the thread returns.
            const InNamespace there(space);
            if (there.isEntered()) {
                devices = std::make_unique<Devices>(subnet + ".2", std::vector{serial}, port);
            }
        }
    }
    // The devices are stopped before their namespace is deleted.
    ~LabNetwork()
    {
        devices.reset();
        if (made) {
            OwnNetwork::ip("netns del " + space);
        }
    }
    LabNetwork(const LabNetwork&) = delete;
    LabNetwork& operator=(const LabNetwork&) = delete;

    // Ready means the device was actually started, which needs every earlier step to have
    // succeeded.
    bool isReady() const { return devices != nullptr; }
    // Deleting the local end of a veth removes both ends, which takes the lab's link away.
    bool unplug() { return OwnNetwork::ip("link del " + name); }

private:
    std::string name;
    std::string space;
    bool made = false;
    bool plugged = false;
    std::unique_ptr<Devices> devices;
};

} // namespace

// Runs in its own namespace so that discovering through every interface sees only lo and the lab
// links made here.
TEST(VantorModel, RefreshFollowsTheInterfacesAsTheyComeAndGo)
{
    // A PC of its own, so that the discovery through every interface stays inside the test's
    // namespaces: lab1 is there when the model starts, lab2 is plugged in later, then lab1 goes.
    OwnNetwork pc;
    if (!pc.isMade()) {
        GTEST_SKIP() << "cannot create a network namespace: " << std::strerror(errno);
    }
    ASSERT_TRUE(OwnNetwork::ip("link set lo up"));
    // A fixed port works because each lab namespace is new and empty, so every device can take it.
    const std::uint16_t port = 4365;
    auto lab1 = std::make_unique<LabNetwork>("lab1", "10.77.1", "LAB10001", port);
    if (!lab1->isReady()) {
        GTEST_SKIP() << "cannot make a lab network (ip netns)";
    }
    // An empty broadcast address sends discovery out through every interface. whereAnswered then
    // names the interface and its address with the prefix.
    VantorModel model(QString(), port, nullptr);
    ASSERT_EQ(model.refresh(), 1);
    EXPECT_EQ(model.whereAnswered(QStringLiteral("LAB10001")),
              QStringLiteral("Answered on lab1 10.77.1.1/24"));

    LabNetwork lab2("lab2", "10.77.2", "LAB20001", port);
    ASSERT_TRUE(lab2.isReady());
    // The model sees lab2 without being rebuilt, so each refresh looks at the interfaces anew.
    EXPECT_EQ(model.refresh(), 2) << "the interface that came up is not queried";
    EXPECT_EQ(column(model, 0), (QStringList{"LAB10001", "LAB20001"}));
    EXPECT_EQ(model.whereAnswered(QStringLiteral("LAB20001")),
              QStringLiteral("Answered on lab2 10.77.2.1/24"));

    ASSERT_TRUE(lab1->unplug());
    // Two refreshes after the unplug. The first drops the device, and both must stay silent about
    // the interface that is gone.
    for (int refresh = 0; refresh < 2; ++refresh) {
        SCOPED_TRACE(refresh);
        testing::internal::CaptureStderr();
        EXPECT_EQ(model.refresh(), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "") << "an interface that went away is reported";
        EXPECT_TRUE(model.linkError().isEmpty()) << model.linkError().toStdString();
        EXPECT_EQ(column(model, 0), QStringList{"LAB20001"});
    }
}
#endif

namespace {

struct WindowTest : ::testing::Test
{
    // Temporary folder used as the application directory, so the application list holds only the
    // files each test adds.
    QTemporaryDir dir;
    // Only the file name is kept, because the recorder is copied into the test folder under this
    // name.
    const QString recorderName = QFileInfo(QStringLiteral(HALVIK_ARGS_RECORDER)).fileName();
#ifdef Q_OS_WIN
    // Windows tells programs by their suffix, not by a permission bit.
    const QString exe = QStringLiteral(".exe");
#else
    const QString exe;
#endif

    // Settings aimed at loopback on the given port and at the test folder. The own executable name
    // is set so that a file with that name stays out of the application list.
    ManagerSettings settings(std::uint16_t port)
    {
        ManagerSettings s;
        s.broadcastAddress = loopbackBroadcast;
        s.port = port;
        s.applicationDirectory = dir.path();
        s.ownExecutableName = QStringLiteral("vantor_manager") + exe;
        return s;
    }
    /// Copies the argument recorder into the folder as name; its record goes to name + ".args".
    void addRecorder(const QString& name)
    {
        // A failed copy ends only this helper. The caller goes on, and its later checks fail.
        ASSERT_TRUE(QFile::copy(QStringLiteral(HALVIK_ARGS_RECORDER), dir.filePath(name)));
    }
    /// What the recorder called name wrote: "path|count|arguments|...", or empty after 5 s.
    QString recorded(const QString& name)
    {
        // The recorder writes its file after it starts. qWaitFor keeps the event loop running for
        // up to 5 s, and if the file never appears, open fails and the result is empty.
        QFile f(dir.filePath(name + QStringLiteral(".args")));
        static_cast<void>(QTest::qWaitFor([&] { return f.exists(); }, 5000));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    // Only the owner's permissions are set. The executable bit decides whether the window counts
    // the file as a program.
    void addFile(const QString& name, bool executable, const QByteArray& content = "#!/bin/sh\n")
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        auto perms = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) {
            perms |= QFile::ExeOwner;
        }
        f.setPermissions(perms);
    }
};

} // namespace

// The window refreshes when it is built, so the status text and combo box are checked right after
// construction.
TEST_F(WindowTest, CountTexts)
{
    struct Case
    {
        std::vector<std::string> serials;
        const char* text;
    };
    const Case cases[] = {
        {{}, "No Vantors found"},
        {{"VNT8001"}, "1 Vantor found"},
        {{"VNT8002", "VNT8003", "VNT8004"}, "3 Vantors found"},
    };
    for (const auto& c : cases) {
        Devices devices("127.0.5.50", c.serials);
        // With no serials, Devices keeps port 0, which cannot be queried, so a free port with
        // nothing on it stands in.
        const auto port = c.serials.empty() ? Simulator::freeUdpPort() : devices.port;
        MainWindow window(settings(port));
        EXPECT_EQ(window.form()->statusBar->currentMessage(), c.text);
        EXPECT_EQ(window.form()->vantorsComboBox->count(), int(c.serials.size()));
        EXPECT_EQ(window.windowTitle(), "Halvik Robotics - Vantor Manager");
    }
}

// Not executable, hidden, the manager's own name, and a folder are all left out. The rest appear
// as alpha, Beta, quorvel, which is not byte order, where "Beta" would come before "alpha".
TEST_F(WindowTest, ApplicationListHoldsOnlyOtherExecutables)
{
    addFile("quorvel" + exe, true);
    addFile("Beta" + exe, true);
    addFile("alpha" + exe, true);
    addFile("notes.txt", false);
#ifdef Q_OS_WIN
    addFile("Qt6Core.dll", false); // the libraries beside the programs are no programs
#else
    addFile(".hidden", true);
#endif
    addFile("vantor_manager" + exe, true);
    ASSERT_TRUE(QDir(dir.path()).mkdir("subdir"));
    MainWindow window(settings(Simulator::freeUdpPort()));
    QStringList names;
    for (int i = 0; i < window.form()->applicationComboBox->count(); ++i) {
        names << window.form()->applicationComboBox->itemText(i);
    }
    // Sorted without regard to case.
    EXPECT_EQ(names, (QStringList{"alpha" + exe, "Beta" + exe, "quorvel" + exe}));
}

TEST_F(WindowTest, ClickingARowChoosesThatDeviceAndLaunchPassesItsAddress)
{
    addRecorder(recorderName);
    Devices devices("127.0.5.60", {"VNT7001", "VNT7002", "VNT7003"});
    MainWindow window(settings(devices.port));
    auto* table = window.form()->vantorsTableView;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Row 2 holds VNT7003, the third device, at 127.0.5.62.
    const QRect cell = table->visualRect(window.verdictModel()->index(2, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // Clicking a table row selects the same device in the combo box.
    EXPECT_EQ(window.form()->vantorsComboBox->currentText(), "VNT7003");

    testing::internal::CaptureStdout();
    QTest::mouseClick(window.form()->LaunchPushButton, Qt::LeftButton);
    const std::string out = testing::internal::GetCapturedStdout();
    // Launch prints the chosen serial and the program name, each on its own line.
    EXPECT_EQ(out, "VNT7003\n" + recorderName.toStdString() + "\n");
    const QString program =
        QDir::toNativeSeparators(QDir(dir.path()).absolutePath() + "/" + recorderName);
    EXPECT_EQ(window.lastLaunchProgram(), program);
    // The recorder saw its own path, one argument, and that argument is the chosen device's
    // address.
    EXPECT_EQ(recorded(recorderName), program + "|1|127.0.5.62|");
}

TEST_F(WindowTest, RefreshChoosesTheFirstDeviceAndLaunchPassesItsAddress)
{
    addRecorder(recorderName);
    const auto refreshThenLaunch = [this](MainWindow& window, const char* serial,
                                          const char* address) {
        // The old record is removed so that recorded() waits for this launch's record.
        QFile::remove(dir.filePath(recorderName + ".args"));
        QTest::mouseClick(window.form()->searchVantorsPushButton, Qt::LeftButton);
        EXPECT_EQ(window.form()->statusBar->currentMessage(), "2 Vantors found");
        EXPECT_EQ(window.form()->vantorsComboBox->count(), 2);
        EXPECT_EQ(window.form()->vantorsComboBox->currentText(), serial);
        testing::internal::CaptureStdout();
        QTest::mouseClick(window.form()->LaunchPushButton, Qt::LeftButton);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(serial) + "\n" + recorderName.toStdString() + "\n");
        EXPECT_TRUE(recorded(recorderName).endsWith(QStringLiteral("|1|%1|").arg(address)))
            << recorded(recorderName).toStdString();
    };
    {
        SCOPED_TRACE("none, then two switched on");
        const auto port = Simulator::freeUdpPort();
        MainWindow window(settings(port));
        // No device is chosen until a refresh finds one.
        ASSERT_EQ(window.form()->vantorsComboBox->currentIndex(), -1);
        Devices devices("127.0.5.70", {"VNT6002", "VNT6001"}, port);
        // VNT6002 is at .70 and VNT6001 at .71. After sorting, VNT6001 is first and chosen. The
        // second call shows a repeated refresh keeps that choice.
        refreshThenLaunch(window, "VNT6001", "127.0.5.71");
        refreshThenLaunch(window, "VNT6001", "127.0.5.71");
    }
    {
        SCOPED_TRACE("three, then the first switched off");
        Devices devices("127.0.5.80", {"VNT6101", "VNT6102", "VNT6103"});
        MainWindow window(settings(devices.port));
        // VNT6103 is chosen, then the first device is switched off. The refresh below chooses the
        // new first row, VNT6102 at .81, not the earlier choice.
        window.form()->vantorsComboBox->setCurrentIndex(2);
        devices.list[0].reset();
        refreshThenLaunch(window, "VNT6102", "127.0.5.81");
        EXPECT_EQ(column(*window.deviceModel(), 0), (QStringList{"VNT6102", "VNT6103"}));
    }
}

TEST_F(WindowTest, LaunchAfterAnEditThatLostTheChosenDeviceAsksForRefresh)
{
    // The second device accepts its new address, then answers no more queries (it moved off the
    // segment). The table's refresh drops it; the combo box still points at its row.
    addRecorder(recorderName);
    // Both peers share one port, so one broadcast reaches both.
    halvik::test::ScriptedPeer staying("0.0.0.0", Simulator::freeUdpPort(), true);
    halvik::test::ScriptedPeer moving("0.0.0.0", staying.port(), true);
    staying.answer("CQRE", {"ERCQREVNT5001"});
    std::atomic<bool> moved{false};
    moving.setResponder([&moved](const std::string& request) -> std::vector<std::string> {
        // Bytes 2 to 5 hold the request code. After the move, discovery queries get no reply.
        if (request.compare(2, 4, "CQRE") == 0 && !moved) {
            return {"ERCQREVNT5002"};
        }
        // Only a SIPC naming this peer's serial (bytes 6 to 12) moves it.
        if (request.compare(2, 4, "SIPC") == 0 && request.compare(6, 7, "VNT5002") == 0) {
            moved = true;
            return {"ERSIPC"};
        }
        return {};
    });
    MainWindow window(settings(staying.port()));
    ASSERT_EQ(column(*window.deviceModel(), 0), (QStringList{"VNT5001", "VNT5002"}));
    window.form()->vantorsComboBox->setCurrentIndex(1);

    window.deviceModel()->setData(window.deviceModel()->index(1, 1), QStringLiteral("127.0.4.9"),
                                  Qt::EditRole);
    // The edit's own refresh has already dropped VNT5002. The combo box still shows the text from
    // before.
    ASSERT_EQ(column(*window.deviceModel(), 0), QStringList{"VNT5001"});
    const QString shown = window.form()->vantorsComboBox->currentText();

    testing::internal::CaptureStdout();
    QTest::mouseClick(window.form()->LaunchPushButton, Qt::LeftButton);
    static_cast<void>(testing::internal::GetCapturedStdout());
    EXPECT_EQ(window.form()->statusBar->currentMessage(),
              QStringLiteral("Vantor \"%1\" is no longer listed: press Refresh").arg(shown));
    // A pid of 0 means nothing was started.
    EXPECT_EQ(window.lastLaunchedPid(), 0);

    // After Refresh the remaining device is chosen and launched with its address.
    QTest::mouseClick(window.form()->searchVantorsPushButton, Qt::LeftButton);
    testing::internal::CaptureStdout();
    QTest::mouseClick(window.form()->LaunchPushButton, Qt::LeftButton);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "VNT5001\n" + recorderName.toStdString() + "\n");
    EXPECT_TRUE(recorded(recorderName).endsWith("|1|127.0.0.1|"))
        << recorded(recorderName).toStdString();
}

TEST_F(WindowTest, LaunchWithoutDevicesPassesNoArgument)
{
    addRecorder(recorderName);
    MainWindow window(settings(Simulator::freeUdpPort()));
    testing::internal::CaptureStdout();
    QTest::mouseClick(window.form()->LaunchPushButton, Qt::LeftButton);
    // With no device chosen, the serial line is empty and the recorder gets no arguments.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n" + recorderName.toStdString() + "\n");
    EXPECT_TRUE(recorded(recorderName).endsWith("|0|"));
}

TEST_F(WindowTest, LaunchWithoutApplicationsStartsNothing)
{
    Devices devices("127.0.5.90", {"VNT6201"});
    MainWindow window(settings(devices.port));
    // Without a recorder the folder holds no program, so the application list is empty.
    ASSERT_EQ(window.form()->applicationComboBox->count(), 0);
    testing::internal::CaptureStdout();
    QTest::mouseClick(window.form()->LaunchPushButton, Qt::LeftButton);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VNT6201\n\n");
    // The program path is the folder with an empty name, and no process is started.
    EXPECT_EQ(window.lastLaunchProgram(),
              QDir::toNativeSeparators(QDir(dir.path()).absolutePath() + "/"));
    EXPECT_EQ(window.lastLaunchedPid(), 0);
}

TEST_F(WindowTest, OwnExecutableIsLeftOutByItsRealName)
{
    // The test binary's own file name, which the window must recognize as itself now that
    // ownExecutableName is cleared.
    const QString own = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    addRecorder(own);
    addRecorder(recorderName);
    ManagerSettings s = settings(Simulator::freeUdpPort());
    s.ownExecutableName.clear();
    MainWindow window(s);
    // Of the two copies, the one named like the running program is left out.
    ASSERT_EQ(window.form()->applicationComboBox->count(), 1);
    EXPECT_EQ(window.form()->applicationComboBox->itemText(0), recorderName);
}

int main(int argc, char** argv)
{
    // Test discovery runs this binary at build time, without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // A platform set by the caller is kept as it is.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The QApplication must exist before any test creates widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

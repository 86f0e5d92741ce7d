// Live view answer: how long Quorvel's window takes to answer while its live view reads a device
// that has fallen silent (each reading waits out the client's time-out). A thread posts a call to
// the window every 23 ms, as keys typed into a box would arrive, and the time until the window
// runs it is kept. The baseline is the same window against the same silent device with the live
// view closed, measured first in the same run.

#include "support/arguments.h"
#include "support/stats.h"
#include "support/table.h"

#include <halvik/numbers.h>
#include <halvik/quorvel/mainwindow.h>
#include <halvik/simulateddevice.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDoubleSpinBox>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* deviceAddress = "127.0.83.2";
constexpr int postIntervalMs = 23;

/// Runs the window's event loop for `seconds` while another thread posts calls to it; returns
/// how long each call waited, in milliseconds.
std::vector<double> answerTimes(QWidget* box, int seconds)
{
    // Shared with the queued calls, so that one answered late has somewhere to write.
    const auto waits = std::make_shared<std::vector<double>>();
    std::atomic<bool> stopping{false};
    std::thread typist([&] {
        while (!stopping) {
            const Clock::time_point posted = Clock::now();
            QMetaObject::invokeMethod(
                box,
                [waits, posted] {
                    waits->push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(postIntervalMs));
        }
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    stopping = true;
    typist.join();
    // The calls still queued are answered before the figures are taken.
    QCoreApplication::processEvents();
    return *waits;
}

std::string figures(const std::vector<double>& waits)
{
    using namespace halvik::bench;
    return "median " + halvik::fixedText(median(waits), 2) + " ms, p99 " +
           halvik::fixedText(percentile(waits, 0.99), 2) + " ms, max " +
           halvik::fixedText(percentile(waits, 1.0), 2) + " ms (" + std::to_string(waits.size()) +
           " calls)";
}

} // namespace

int main(int argc, char** argv)
{
    using namespace halvik::bench;
    const int seconds = argument(argc, argv, "--seconds", 5);

    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    halvik::sim::DeviceOptions options;
    options.address = deviceAddress;
    options.port = 4365;
    options.serial = "BENCH0003";
    halvik::sim::SimulatedDevice device(options);
    // Answering while the window starts, so that its acceleration is set at once.
    halvik::quorvel::MainWindow window({"quorvel", deviceAddress});
    window.show();
    auto* box = window.findChild<QDoubleSpinBox*>(QStringLiteral("azimuthDoubleSpinBox"));
    if (box == nullptr) {
        return 1;
    }
    halvik::sim::FaultOptions silent;
    silent.silent = true;
    device.setFaults(silent);

    const std::vector<double> baseline = answerTimes(box, seconds);
    window.showLive();
    const std::vector<double> live = answerTimes(box, seconds);

    const double baseP99 = percentile(baseline, 0.99);
    const double liveP99 = percentile(live, 0.99);
    printRow("Live view, silent device: window answer, live view closed (baseline)",
             figures(baseline));
    printRow("Live view, silent device: window answer, live view reading", figures(live));
    // The client's time-out is 500 ms: a reading on the window's thread would show as such waits.
    const bool met = liveP99 <= std::max(2.0 * baseP99, baseP99 + 20.0);
    printRow("Live view, silent device: p99 answer reading / closed",
             halvik::fixedText(liveP99 / std::max(baseP99, 0.01), 2),
             "p99 at most twice the baseline's or 20 ms above it", verdict(met));
    return 0;
}

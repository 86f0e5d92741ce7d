#include <halvik/quorvel/mainwindow.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <iostream>

namespace {

/// Quorvel's command line. Further arguments, and options it does not know, are ignored.
struct CommandLine
{
    CommandLine()
    {
        parser.setApplicationDescription(QStringLiteral(
            "The Vantor pointing test program. ADDRESS is the device's dotted IPv4 address (UDP "
            "port\n4365); without it the window runs without a device. Further arguments are "
            "ignored.\nThe timing log of a path run goes to standard output; each run writes\n"
            "a<acceleration>_s<speed>_d<delay>ms.csv to the current directory."));
        parser.addPositionalArgument(QStringLiteral("ADDRESS"),
                                     QStringLiteral("the device's dotted IPv4 address"),
                                     QStringLiteral("[ADDRESS]"));
        parser.addOptions({screenshot, help, version});
    }

    /// Unknown options are no error: only a --screenshot without its file is.
    bool parse(const QStringList& arguments)
    {
        parser.parse(arguments);
        return !(parser.isSet(screenshot) && parser.value(screenshot).isEmpty());
    }

    /// The address and nothing else: the window's own arguments.
    QStringList windowArguments(const QString& program) const
    {
        // An empty address is passed on as given: the window says it cannot use it.
        const QStringList positional = parser.positionalArguments();
        return positional.isEmpty() ? QStringList{program}
                                    : QStringList{program, positional.first()};
    }

    QString helpText() const
    {
        // Read before the application exists, where the parser cannot know the program's name.
        return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                         QStringLiteral("quorvel"));
    }

    QCommandLineParser parser;
    const QCommandLineOption screenshot{
        QStringLiteral("screenshot"),
        QStringLiteral("show the window, save a picture of it (PNG) and exit"),
        QStringLiteral("FILE")};
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("this text")};
    const QCommandLineOption version{QStringLiteral("version"), QStringLiteral("the version")};
};

} // namespace

int main(int argc, char* argv[])
{
    // --help and --version are answered before the application exists, so that they need no
    // display.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i) {
            arguments << QString::fromLocal8Bit(argv[i]);
        }
        CommandLine commandLine;
        const bool parsed = commandLine.parse(arguments);
        if (commandLine.parser.isSet(commandLine.help)) {
            std::cout << commandLine.helpText().toLocal8Bit().constData();
            return 0;
        }
        if (commandLine.parser.isSet(commandLine.version)) {
            std::cout << "quorvel " << HALVIK_VERSION << std::endl;
            return 0;
        }
        if (!parsed) {
            std::cerr << "quorvel: --screenshot needs a file name\n"
                      << commandLine.helpText().toLocal8Bit().constData();
            return 2;
        }
    }

    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvik Robotics"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVIK_VERSION));

    // Read again once Qt has taken its own options (-platform, -style) out of the arguments.
    CommandLine commandLine;
    commandLine.parse(QCoreApplication::arguments());
    const QString screenshot = commandLine.parser.value(commandLine.screenshot);
    const QStringList windowArguments =
        commandLine.windowArguments(QCoreApplication::arguments().constFirst());

    int exitCode = 0;
    {
        halvik::quorvel::MainWindow window(windowArguments);
        window.show();
        if (!screenshot.isEmpty()) {
            QTimer::singleShot(500, &window, [&] {
                if (!window.grab().save(screenshot)) {
                    std::cerr << "quorvel: cannot write " << screenshot.toStdString() << std::endl;
                    exitCode = 1;
                }
                QApplication::quit();
            });
        }
        const int loopCode = QApplication::exec();
        if (exitCode == 0) {
            exitCode = loopCode;
        }
    }
    return exitCode;
}

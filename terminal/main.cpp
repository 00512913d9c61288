#include "analyzerun.h"
#include "captureopener.h"
#include "commandline.h"
#include "comportmap.h"
#include "displaysetup.h"
#include "headlessrun.h"
#include "monitorrun.h"
#include "interposer.h"
#include "mainform.h"
#include "plotcommand.h"
#include "portlink.h"
#include "sessioncontroller.h"
#include "settingsstore.h"
#include "shutdownsignals.h"
#include "statscommand.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Help and version go to standard output, a refused option to standard error.
int finish(const CommandLine &commandLine)
{
    std::FILE *stream = commandLine.outcome() == CommandLine::Outcome::Print ? stdout : stderr;
    std::fputs(commandLine.message().toLocal8Bit().constData(), stream);
    return commandLine.exitCode();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QStringLiteral(PORTLARK_VERSION));

    // Read before any application object exists, so that --help, --version
    // and a bad option answer without a display (over ssh, in a package test).
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Statistics of a file need no display and no window.
    if (isStatsCommand(arguments)) {
        QCoreApplication app(argc, argv);
        return runStatsCommand(arguments);
    }
    const CommandLine early = CommandLine::parse(arguments, CommandLine::Unknown::Tolerate);
    if (early.outcome() != CommandLine::Outcome::Start)
        return finish(early);

    // An analysis or a plot of a file needs neither a display nor an event
    // loop; the application object only gives it its name (the cache
    // folder's), and a plot's picture its fonts: a GUI one on the offscreen
    // platform then.
    if (early.analyze() || early.plot()) {
        const bool picture
            = early.plot() && early.formatText().trimmed().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
        // Made before the application object, which asks for it, and
        // removed after it.
        std::unique_ptr<QTemporaryDir> runtime;
        if (picture) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            runtime = DisplaySetup::PrivateRuntimeFolder();
        }
        std::unique_ptr<QCoreApplication> app
            = picture ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Portlark"));
        QCoreApplication::setOrganizationName(QStringLiteral("Nerova"));
        const CommandLine commandLine = CommandLine::parse(QCoreApplication::arguments(), CommandLine::Unknown::Refuse);
        if (commandLine.outcome() != CommandLine::Outcome::Start)
            return finish(commandLine);
        if (commandLine.plot()) {
            PlotRun run(commandLine);
            return run.exec();
        }
        AnalyzeRun run(commandLine);
        return run.exec();
    }

    // A run without a window needs no display: no GUI application object,
    // and none of the window's start-up steps.
    if (early.headless()) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Portlark"));
        QCoreApplication::setOrganizationName(QStringLiteral("Nerova"));
        const CommandLine commandLine = CommandLine::parse(QCoreApplication::arguments(), CommandLine::Unknown::Refuse);
        if (commandLine.outcome() != CommandLine::Outcome::Start)
            return finish(commandLine);
        SettingsStore store;
        if (commandLine.monitor()) {
            MonitorRun run(commandLine, store);
            return run.exec();
        }
        HeadlessRun run(commandLine, store);
        return run.exec();
    }

    // Qt would abort with a page of hints; one line says what is wrong.
    const QString noDisplay = DisplaySetup::UnreachableReason(arguments);
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "portlark: cannot open a display (%s); see portlark --help\n",
                     noDisplay.toLocal8Bit().constData());
        return 1;
    }
    DisplaySetup::Prepare();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Portlark"));
    QApplication::setOrganizationName(QStringLiteral("Nerova"));
    // The installed desktop entry: a Wayland desktop finds the window's menu
    // entry and icon by it (X11 ones by the window class, "Portlark").
    QApplication::setDesktopFileName(QStringLiteral("example.nerova.Portlark"));

    // Qt has taken its own options out: anything left over is a mistake.
    const CommandLine commandLine = CommandLine::parse(QApplication::arguments(), CommandLine::Unknown::Refuse);
    if (commandLine.outcome() != CommandLine::Outcome::Start)
        return finish(commandLine);

    SettingsStore store;
    QString why;
    if (!commandLine.applyTo(store, &why)) {
        std::fprintf(stderr, "portlark: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    ComPortMap ports;
    // The port outlives the window, so that the window's parts are gone
    // before the port and its record.
    PortLink link;
    MainForm window(&link, &store, &ports);
    ShutdownSignals shutdown(&window);
    window.Form_Load();
    // A signal while start-up still ran (its error box open) ends it here.
    if (shutdown.requested()) {
        window.close();
        return 0;
    }
    // The other program's device exists only once the port is open.
    if (!commandLine.interposePath().isEmpty()) {
        QString why;
        if (!window.interposer()->start(commandLine.interposePath(), &why)) {
            std::fprintf(stderr, "portlark: --interpose: %s\n", why.toLocal8Bit().constData());
            window.close();
            return 2;
        }
    }
    window.show();
    // A crashed run's session record is offered back once the window is up.
    QTimer::singleShot(0, window.session(), &SessionController::offerOrphanedSpools);
    // The files named open once the terminal window is up; one that cannot
    // be opened is told, and the program goes on.
    if (!commandLine.files().isEmpty()) {
        CaptureOpener *opener = window.captureOpener();
        const QStringList files = commandLine.files();
        QTimer::singleShot(0, opener, [opener, files] { opener->openAll(files, true); });
    }
    const int status = app.exec();
    // Output the close could not send fails the run, as it does one without
    // a window.
    return window.outputNotSent().isEmpty() ? status : std::max(status, 1);
}

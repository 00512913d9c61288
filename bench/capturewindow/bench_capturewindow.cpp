// Opening a large capture in the window: a pcapng file of 10 million packets
// (by default; link type 250, 64 line bytes each, directions alternating,
// 1 ms apart) is opened as Session > Open Session... opens it (CaptureOpener:
// a timeline window of its own, shown, following the newest rows), and timed
// from the open to every row being in the table and the window idle (framing
// done, nothing left in the event loop), beside `capinfos -c FILE` on the
// same file in the same run. Goal: the window no slower than capinfos.
//
//   build/bench/capturewindow/bench_capturewindow [packets] [folder]
//                                     (default 10000000, the temporary folder)

#include "captureopener.h"
#include "benchcapture.h"
#include "processmemory.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int PayloadBytes = 64;

void row(const QString &what, const QString &result, const QString &goal, const QString &met)
{
    std::printf("%-46s %-18s %-10s %s\n", qPrintable(what), qPrintable(result), qPrintable(goal), qPrintable(met));
    std::fflush(stdout);
}

// Seconds `capinfos -c path` takes, or -1 with `why`.
double timeCapinfos(const QString &path, QString *why)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("capinfos"));
    if (program.isEmpty()) {
        *why = QStringLiteral("capinfos not installed (Debian package wireshark-common)");
        return -1;
    }
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, {QStringLiteral("-c"), path});
    if (!p.waitForStarted(30000) || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit
        || p.exitCode() != 0) {
        *why = QStringLiteral("capinfos failed (exit %1)").arg(p.exitCode());
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

struct WindowRun
{
    double firstRowsS = -1;
    double wholeS = -1;
    qint64 rows = 0;
    qint64 residentGrowth = 0;
};

// Opens `path` as the session menu does and waits for every row and an idle
// event loop.
WindowRun openInWindow(const QString &path, qint64 wantRows)
{
    WindowRun run;
    const qint64 residentBefore = statusBytes("VmRSS:");
    CaptureOpener opener(nullptr, nullptr);
    QElapsedTimer clock;
    clock.start();
    QString error;
    TimelineWindow *window = opener.open(path, &error);
    if (!window) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(error));
        return run;
    }
    const QString done = CaptureOpener::windowTitleFor(path);
    QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance();
    for (;;) {
        const bool worked = loop->processEvents(QEventLoop::AllEvents);
        if (run.firstRowsS < 0 && window->model()->rowCount() > 0)
            run.firstRowsS = double(clock.nsecsElapsed()) / 1e9;
        const bool all
            = window->windowTitle() == done && !window->model()->isBusy() && window->model()->rowCount() >= wantRows;
        if (all && !worked)
            break;
        if (!worked)
            loop->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    run.wholeS = double(clock.nsecsElapsed()) / 1e9;
    run.rows = window->model()->rowCount();
    run.residentGrowth = statusBytes("VmRSS:") - residentBefore;
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 packets = args.size() > 1 ? args.at(1).toLongLong() : 10'000'000;
    const QString parent = args.size() > 2 ? args.at(2) : QDir::tempPath();
    if (packets < 1000) {
        std::fprintf(stderr, "usage: bench_capturewindow [packets >= 1000] [folder]\n");
        return 2;
    }
    QTemporaryDir dir(parent + QStringLiteral("/bench_capturewindow-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("large.pcapng"));
    QElapsedTimer writing;
    writing.start();
    if (!dir.isValid() || !writeBenchCapture(path, packets, PayloadBytes)) {
        std::fprintf(stderr, "cannot write the capture in %s\n", qPrintable(dir.path()));
        return 1;
    }
    std::printf("Capture in the window: %lld packets of %d bytes, %.2f GiB (written in %.1f s)\n", packets,
                PayloadBytes, double(QFileInfo(path).size()) / double(1 << 30), double(writing.nsecsElapsed()) / 1e9);
    warmCache(path);
    std::printf("%-46s %-18s %-10s %s\n", "measure", "result", "goal", "met");

    // Each row packet is a row of its own (directions alternate), and the
    // port's opening one more.
    const qint64 rows = packets + 1;
    QString why;
    const double capinfos = timeCapinfos(path, &why);
    const WindowRun run = openInWindow(path, rows);
    if (run.wholeS < 0)
        return 1;
    row(QStringLiteral("first rows in the table"), QStringLiteral("%1 s").arg(run.firstRowsS, 0, 'f', 3), QString(),
        QString());
    row(QStringLiteral("every row in, window idle"), QStringLiteral("%1 s").arg(run.wholeS, 0, 'f', 3), QString(),
        QString());
    row(QStringLiteral("  rows"), QString::number(run.rows), QString::number(rows),
        run.rows == rows ? QStringLiteral("ok") : QStringLiteral("short"));
    row(QStringLiteral("  resident memory grown"),
        QStringLiteral("%1 MiB").arg(double(run.residentGrowth) / double(1 << 20), 0, 'f', 1), QString(), QString());
    if (capinfos < 0) {
        std::printf("%s: comparison skipped\n", qPrintable(why));
        return 0;
    }
    row(QStringLiteral("capinfos -c, same file"), QStringLiteral("%1 s").arg(capinfos, 0, 'f', 3), QString(),
        QString());
    const double ratio = run.wholeS / capinfos;
    row(QStringLiteral("window against capinfos -c"), QStringLiteral("%1x its time").arg(ratio, 0, 'f', 2),
        QStringLiteral("<= 1.0x"), ratio <= 1.0 ? QStringLiteral("ok") : QStringLiteral("short"));
    return 0;
}

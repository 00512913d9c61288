// Opening a capture: a pcapng file of 10 million packets (1 GiB, link type
// 250, 64 line bytes each, directions alternating, 1 ms apart) is written to
// a temporary folder and opened as a timeline opens it (CaptureSource, slices
// from the event loop), beside Wireshark's own readers on the same file in
// the same run:
//   - time to the first readable rows (open and first slice), goal 0.3 s;
//   - index memory per packet (anonymous resident memory grown, and all
//     resident memory grown, the mapped scratch file's pages included),
//     goal 24 B;
//   - the peak of memory beyond the index while indexing, goal 64 MiB;
//   - the whole index against `capinfos -c FILE` (Wireshark's capture file
//     library reading every block), goal: no slower;
//   - the whole index against `tshark -r FILE -T fields -e frame.number`,
//     per packet, goal: at least 20 times as fast. tshark takes some
//     seconds per million packets, so it reads a file of the first million
//     packets written the same way, and the rates are compared.
// The files are read from the page cache by every reader alike: each is read
// once before the timings.
//
//   build/bench/capture/bench_capture [packets] [folder]
//                                     (default 10000000, the temporary folder)

#include "capturesource.h"
#include "benchcapture.h"
#include "processmemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int PayloadBytes = 64;

void row(const QString &what, const QString &result, const QString &goal, bool met)
{
    std::printf("%-50s %-18s %-14s %s\n", qPrintable(what), qPrintable(result), qPrintable(goal), met ? "ok" : "short");
}

void note(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
}

// Runs a reference reader, its output thrown away; seconds, or -1.
double timeTool(const QString &program, const QStringList &args, QString *why)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit
        || p.exitCode() != 0) {
        *why = QStringLiteral("%1 failed (exit %2)").arg(program).arg(p.exitCode());
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

struct IndexRun
{
    double firstRowsS = 0;
    qint64 firstRows = 0;
    double wholeS = 0;
    qint64 events = 0;
    qint64 anonGrowth = 0;
    qint64 residentGrowth = 0;
    qint64 peakBeyond = 0;
    bool ok = false;
};

// Opens and indexes `path` from the event loop, as a window does.
IndexRun indexFile(const QString &path)
{
    IndexRun run;
    malloc_trim(0);
    const qint64 anonBefore = statusBytes("RssAnon:");
    const qint64 residentBefore = statusBytes("VmRSS:");
    qint64 peak = residentBefore;
    {
        CaptureSource source;
        bool done = false;
        QObject::connect(&source, &EventSource::eventsAppended, &source, [&](qint64 first, qint64 count) {
            if (run.firstRows == 0 && count > 0)
                run.firstRows = first + count;
        });
        QObject::connect(&source, &CaptureSource::progress, &source,
                         [&] { peak = std::max(peak, statusBytes("VmRSS:")); });
        QObject::connect(&source, &CaptureSource::indexed, &source, [&] { done = true; });
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (!source.open(path, &error)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(error));
            return run;
        }
        while (run.firstRows == 0 && !done)
            QCoreApplication::processEvents();
        run.firstRowsS = double(clock.nsecsElapsed()) / 1e9;
        while (!done)
            QCoreApplication::processEvents();
        run.wholeS = double(clock.nsecsElapsed()) / 1e9;
        run.events = source.readableCount();
        malloc_trim(0);
        run.anonGrowth = statusBytes("RssAnon:") - anonBefore;
        run.residentGrowth = statusBytes("VmRSS:") - residentBefore;
        run.peakBeyond = peak - residentBefore;
        run.ok = true;
    }
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 packets = args.size() > 1 ? args.at(1).toLongLong() : 10'000'000;
    const QString parent = args.size() > 2 ? args.at(2) : QString();
    if (packets < 1000) {
        std::fprintf(stderr, "usage: bench_capture [packets >= 1000] [folder]\n");
        return 2;
    }
    QTemporaryDir dir(parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_capture-XXXXXX")
                                       : parent + QStringLiteral("/bench_capture-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const qint64 smallPackets = std::min<qint64>(packets, 1'000'000);
    const QString big = dir.filePath(QStringLiteral("big.pcapng"));
    const QString small = dir.filePath(QStringLiteral("small.pcapng"));
    QElapsedTimer writing;
    writing.start();
    if (!writeBenchCapture(big, packets, PayloadBytes) || !writeBenchCapture(small, smallPackets, PayloadBytes)) {
        std::fprintf(stderr, "cannot write the capture files in %s\n", qPrintable(dir.path()));
        return 1;
    }
    const qint64 bigSize = QFileInfo(big).size();
    std::printf("Capture benchmark: %lld packets of %d bytes, %.2f GiB (written in %.1f s); "
                "%lld packets for tshark\n",
                packets, PayloadBytes, double(bigSize) / double(1 << 30), double(writing.nsecsElapsed()) / 1e9,
                smallPackets);
    warmCache(big);
    warmCache(small);

    std::printf("%-50s %-18s %-14s %s\n", "measure", "result", "goal", "met");
    const IndexRun run = indexFile(big);
    if (!run.ok)
        return 1;
    const qint64 events = packets + 1; // the port's opening too
    row(QStringLiteral("first rows readable (open + first slice)"),
        QStringLiteral("%1 s").arg(run.firstRowsS, 0, 'f', 3), QStringLiteral("<= 0.3 s"), run.firstRowsS <= 0.3);
    row(QStringLiteral("  rows in the first slice"), QString::number(run.firstRows), QString(), run.firstRows > 0);
    row(QStringLiteral("whole index (slices from the event loop)"), QStringLiteral("%1 s").arg(run.wholeS, 0, 'f', 3),
        QString(), run.events == events);
    row(QStringLiteral("  events indexed"), QString::number(run.events), QString::number(events), run.events == events);
    const double anonPer = double(run.anonGrowth) / double(packets);
    const double residentPer = double(run.residentGrowth) / double(packets);
    row(QStringLiteral("index memory per packet (anonymous)"), QStringLiteral("%1 B").arg(anonPer, 0, 'f', 2),
        QStringLiteral("<= 24 B"), anonPer <= 24);
    row(QStringLiteral("  all resident memory grown, per packet"), QStringLiteral("%1 B").arg(residentPer, 0, 'f', 2),
        QStringLiteral("<= 24 B"), residentPer <= 24);
    row(QStringLiteral("peak resident memory beyond the start"),
        QStringLiteral("%1 MiB").arg(double(run.peakBeyond) / double(1 << 20), 0, 'f', 1), QStringLiteral("<= 64 MiB"),
        run.peakBeyond <= (qint64(64) << 20));

    const double ourPerMillion = run.wholeS / (double(events) / 1e6);
    const QString capinfos = QStandardPaths::findExecutable(QStringLiteral("capinfos"));
    if (capinfos.isEmpty()) {
        note(QStringLiteral("capinfos: not installed (Debian package wireshark-common), comparison skipped"));
    } else {
        QString why;
        const double s = timeTool(capinfos, {QStringLiteral("-c"), big}, &why);
        if (s < 0) {
            note(QStringLiteral("capinfos: %1, comparison skipped").arg(why));
        } else {
            row(QStringLiteral("capinfos -c, same file"), QStringLiteral("%1 s").arg(s, 0, 'f', 3), QString(), true);
            row(QStringLiteral("  whole index against capinfos -c"),
                QStringLiteral("%1x its time").arg(run.wholeS / s, 0, 'f', 2), QStringLiteral("<= 1x"),
                run.wholeS <= s);
        }
    }
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty()) {
        note(QStringLiteral("tshark: not installed (Debian package tshark), comparison skipped"));
    } else {
        QString why;
        const double s = timeTool(tshark,
                                  {QStringLiteral("-r"), small, QStringLiteral("-T"), QStringLiteral("fields"),
                                   QStringLiteral("-e"), QStringLiteral("frame.number")},
                                  &why);
        if (s < 0) {
            note(QStringLiteral("tshark: %1, comparison skipped").arg(why));
        } else {
            const double theirPerMillion = s / (double(smallPackets + 1) / 1e6);
            row(QStringLiteral("tshark -T fields -e frame.number, %1 M packets")
                    .arg(double(smallPackets) / 1e6, 0, 'f', 1),
                QStringLiteral("%1 s").arg(s, 0, 'f', 3), QString(), true);
            row(QStringLiteral("  per million packets: tshark / Portlark"),
                QStringLiteral("%1 / %2 s").arg(theirPerMillion, 0, 'f', 2).arg(ourPerMillion, 0, 'f', 3), QString(),
                true);
            const double times = theirPerMillion / ourPerMillion;
            row(QStringLiteral("  index speed against tshark, per packet"),
                QStringLiteral("%1x as fast").arg(times, 0, 'f', 1), QStringLiteral(">= 20x"), times >= 20);
        }
    }
    std::printf("(the index: %zu B per event, in a mapped scratch file; its pages leave resident memory as it "
                "grows)\n",
                sizeof(RecordEvent));
    return 0;
}

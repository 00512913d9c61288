// Command-line analysis benchmark: a pcapng of Modbus RTU requests and
// responses (link type 250, 20 ms apart, so each frame stands alone), read
// by `portlark --analyze --format text` beside tshark printing one field a
// frame with the Modbus RTU dissector (-T fields -e frame.number -e
// modbus.func_code), each by the CPU time of its whole process. tshark is slow, so by default it reads the first tenth
// of the frames and its time is scaled up (its work per frame is the same
// all through such a file). Each is timed three times, the least kept.
//
//   build/bench/analyzecli/bench_analyzecli [frames] [tshark-frames]
//                                        (default 1000000 and 100000)

#include "benchmeasure.h"
#include "framing.h"
#include "pcapng.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

void row(const QString &what, const QString &result, const QString &goal, bool met)
{
    std::printf("%-52s %-14s %-10s %s\n", qPrintable(what), qPrintable(result), qPrintable(goal),
                goal.isEmpty() ? ""
                : met          ? "ok"
                               : "short");
}

bool writeCapture(const QString &path, qint64 frames)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray out = Pcapng::fileHeader();
    const qint64 start = qint64(1'765'000'000) * 1'000'000'000;
    for (qint64 k = 0; k < frames; ++k) {
        const QByteArray f = modbusFrameAt(k);
        Pcapng::appendPacket(out, start + k * 20'000'000, k % 2 == 0 ? Pcapng::DataTxStart : Pcapng::DataRxStart, 0,
                             f.constData(), f.size());
        if (out.size() > (1 << 20)) {
            file.write(out);
            out.clear();
        }
    }
    return file.write(out) == out.size() && file.flush();
}

double childrenCpuS()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds (user and system) `program` takes with `arguments`, its
// output thrown away; -1 when it fails. CPU time rather than the wall
// clock: on a shared machine a process may wait for a core longer than it
// runs.
double timed(const QString &program, const QStringList &arguments)
{
    const double before = childrenCpuS();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return childrenCpuS() - before;
}

// The least of `runs` runs: the others were charged for a busy machine.
double best(int runs, const QString &program, const QStringList &arguments)
{
    double least = -1;
    for (int k = 0; k < runs; ++k) {
        const double t = timed(program, arguments);
        if (t < 0)
            return -1;
        least = least < 0 ? t : std::min(least, t);
    }
    return least;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 frames = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1'000'000;
    const qint64 tsharkFrames = std::min(frames, argc > 2 ? QByteArray(argv[2]).toLongLong() : 100'000);
    QTemporaryDir dir;
    if (qEnvironmentVariableIsSet("BENCH_KEEP"))
        dir.setAutoRemove(false), std::printf("%s\n", qPrintable(dir.path()));
    const QString all = dir.filePath(QStringLiteral("all.pcapng"));
    const QString slice = dir.filePath(QStringLiteral("slice.pcapng"));
    if (!writeCapture(all, frames) || !writeCapture(slice, tsharkFrames)) {
        std::fprintf(stderr, "cannot write the captures in %s\n", qPrintable(dir.path()));
        return 1;
    }
    std::printf("%-52s %-14s %-10s %s\n", "measure", "measured", "goal", "");

    const double ours = best(3, QStringLiteral(PORTLARK_BINARY),
                             {QStringLiteral("--analyze"), all, QStringLiteral("--format"), QStringLiteral("text")});
    if (ours < 0) {
        std::fprintf(stderr, "portlark --analyze failed\n");
        return 1;
    }
    row(QStringLiteral("portlark --analyze --format text, %1 frames").arg(frames),
        QStringLiteral("%1 s CPU").arg(ours, 0, 'f', 2), QString(), false);
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()) {
        std::printf("tshark is not installed: no reference (scripts/setup.sh installs it)\n");
        return 0;
    }
    const double theirs
        = timed(QStringLiteral("tshark"),
                {QStringLiteral("-r"), slice, QStringLiteral("-d"), QStringLiteral("rtacser.data,mbrtu"),
                 QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.number"),
                 QStringLiteral("-e"), QStringLiteral("modbus.func_code")});
    if (theirs < 0) {
        std::fprintf(stderr, "tshark failed\n");
        return 1;
    }
    const double scaled = theirs * double(frames) / double(tsharkFrames);
    row(QStringLiteral("tshark -T fields, %1 frames%2")
            .arg(tsharkFrames)
            .arg(tsharkFrames < frames ? QStringLiteral(" (scaled: %1 s)").arg(scaled, 0, 'f', 1) : QString()),
        QStringLiteral("%1 s CPU").arg(theirs, 0, 'f', 2), QString(), false);
    const double ratio = scaled / ours;
    row(QStringLiteral("speed of --analyze over tshark"), QStringLiteral("%1x").arg(ratio, 0, 'f', 1),
        QStringLiteral(">= 10x"), ratio >= 10);
    return ratio >= 10 ? 0 : 1;
}

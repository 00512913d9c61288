// A rotating capture left running for days, scaled to speed: the bytes of 72
// hours of a 115200 baud line (11520 bytes a second, 2.99 GB) go through the
// session record and a live capture into a ring of 10 files of 30 MB (the
// ring scaled down so that it turns about a hundred times, as a ring of 10 x
// 100 MB would in a month), as fast as the machine takes them. The bytes
// come in chunks of 1 to 4095 bytes as a line gives them, stamped at the
// line's pace, an idle gap of 5 to 50 ms after about one chunk in eight.
// Printed, each beside its goal:
//   - the most disk the ring's files took at any flush, against N x SIZE
//     plus one open packet (64 KiB);
//   - peak resident memory (VmHWM, reset before the run) beyond the start,
//     and its growth from a tenth of the run to the end (flat);
//   - throughput against a plain write(2) loop writing the same chunks to one
//     file in the same run (the record's spool and the ring each write every
//     byte once, so two writes a byte are the floor: 0.5 at best), and
//     against the same path into one capture file (what the ring adds), in
//     nine rounds of a tenth of the stream each way, each going first in
//     every other round, the median of the rounds' ratios of their times
//     less the waits for a core other processes held (the ring of two
//     files of the same size, so that it turns within a round, and both ways
//     cutting their packets into the same pieces);
//   - the files left, each read by capinfos without a complaint.
//
//   build/bench/ring/bench_ring [--quick] [folder]
//     --quick: 300 MB through a ring of 10 x 3 MB (a smoke run)

#include "livecapture.h"
#include "processmemory.h"
#include "ringfiles.h"
#include "sessionrecord.h"
#include "testbytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 LineBytesPerSecond = 11520;
constexpr qint64 CharacterNs = 1000000000 / LineBytesPerSecond;
constexpr qint64 Mib = 1 << 20;
// Rounds of the ring against one capture file: an odd count, so the median
// is one round's ratio.
constexpr int Rounds = 9;

void row(const QString &what, const QString &result, const QString &goal, bool met)
{
    std::printf("%-50s %-20s %-16s %s\n", qPrintable(what), qPrintable(result), qPrintable(goal), met ? "ok" : "short");
}

void info(const QString &what, const QString &result)
{
    std::printf("%-50s %s\n", qPrintable(what), qPrintable(result));
}

double cpuS()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The line's chunks, the same in every run: sizes and gaps from a seeded
// generator, bytes taken from a random block at moving places.
class Line
{
public:
    explicit Line(qint64 total)
        : m_total(total)
        , m_block(randomBytes(4 * Mib, 72))
        , m_random(115200)
    {}
    // The next chunk and the time it came (ns from the start); false at the end.
    bool next(QByteArrayView *chunk, qint64 *time)
    {
        if (m_done >= m_total)
            return false;
        const qint64 n = qMin<qint64>(m_total - m_done, 1 + m_random.bounded(4095));
        const qint64 at = m_random.bounded(int(m_block.size() - n));
        *chunk = QByteArrayView(m_block).sliced(at, n);
        m_time += n * CharacterNs;
        if (m_random.bounded(8) == 0)
            m_time += (5 + m_random.bounded(46)) * 1000000;
        *time = m_time;
        m_done += n;
        return true;
    }
    qint64 done() const { return m_done; }

private:
    qint64 m_total;
    QByteArray m_block;
    QRandomGenerator m_random;
    qint64 m_done = 0;
    qint64 m_time = 0;
};

// Seconds this thread has waited, ready to run, for a core that other
// processes held (the second figure of its schedstat); 0 where the kernel
// does not keep it.
double waitedS()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return double(f.readAll().split(' ').value(1).toLongLong()) / 1e9;
}

struct Timing
{
    double wallS = 0;
    double cpuS = 0;
    double waitedS = 0;
    // The run's wall time less its waits for a core: what it takes on a
    // machine of its own (its waits for the disk or anything else stay in).
    double ownS() const { return wallS - waitedS; }
    double mbPerS(qint64 bytes) const { return wallS > 0 ? double(bytes) / 1e6 / wallS : 0; }
};

// The reference: the same chunks written with write(2) to one file, emptied
// whenever it holds the ring's whole size so the disk holds no more.
Timing plainLoop(const QString &path, qint64 total, qint64 bound)
{
    Timing t;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return t;
    // What an earlier run left for the disk to write falls on neither side.
    ::sync();
    Line line(total);
    QByteArrayView chunk;
    qint64 time = 0, inFile = 0;
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuS();
    while (line.next(&chunk, &time)) {
        if (::write(fd, chunk.data(), size_t(chunk.size())) != chunk.size())
            break;
        if ((inFile += chunk.size()) >= bound) {
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                break;
            inFile = 0;
        }
    }
    ::close(fd);
    t.wallS = double(clock.nsecsElapsed()) / 1e9;
    t.cpuS = cpuS() - cpu0;
    QFile::remove(path);
    return t;
}

struct CaptureRun
{
    bool ok = false;
    QString why;
    Timing timing;
    qint64 mostDisk = 0;
    qint64 rssStart = 0;
    qint64 rssTenth = 0;
    qint64 rssEnd = 0;
    qint64 peak = 0;
    QStringList files;
};

qint64 sizeOf(const QString &folder)
{
    qint64 bytes = 0;
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files))
        bytes += f.size();
    return bytes;
}

// The session record and a live capture into `folder` (a ring when `ring`
// is on) take the line's `total` bytes, its packets cut into pieces of at
// most `pieceBytes`; with `probe`, the disk the folder takes is looked at
// after every flush.
CaptureRun capture(const QString &folder, const QString &spool, qint64 total, const RingLimits &ring,
                   qsizetype pieceBytes, bool probe)
{
    CaptureRun run;
    QDir().mkpath(folder);
    ::sync();
    // The peak from here on only.
    if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly))
        clear.write("5");
    run.rssStart = statusBytes("VmRSS:");
    {
        SessionRecord record(spool);
        if (!record.isValid()) {
            run.why = record.errorString();
            return run;
        }
        const QString mode = QStringLiteral("115200,N,8,1");
        const qint64 t0 = record.startMonotonic();
        record.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
        LiveCapture live(record);
        QObject::connect(&live, &LiveCapture::failed, [&run](const QString &why) { run.why = why; });
        SessionWriter::Options options
            = captureOptions(SessionFormat::Pcapng, RecordEvent::Received, mode, PacketGap());
        options.pieceBytes = pieceBytes;
        if (!live.start(QDir(folder).filePath(QStringLiteral("run.pcapng")), options, LiveCapture::From::Beginning,
                        &run.why, ring))
            return run;
        // After the capture's own: each flush has been written when this looks.
        if (probe)
            QObject::connect(&record, &SessionRecord::eventsAppended,
                             [&run, &folder] { run.mostDisk = qMax(run.mostDisk, sizeOf(folder)); });
        Line line(total);
        QByteArrayView chunk;
        qint64 time = 0, nextTurn = 0;
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = cpuS();
        const double waited0 = waitedS();
        while (live.isRunning() && line.next(&chunk, &time)) {
            record.bytesReceived(t0 + time, chunk.toByteArray());
            if (line.done() >= nextTurn) {
                // The timers a program's event loop runs: the record's
                // flush and the release of its index's old pages.
                QCoreApplication::processEvents();
                nextTurn += 4 * Mib;
            }
            if (!run.rssTenth && line.done() >= total / 10)
                run.rssTenth = statusBytes("VmRSS:");
        }
        record.portClosed(t0 + time);
        if (live.isRunning() && !live.stop(&run.why))
            return run;
        run.timing.wallS = double(clock.nsecsElapsed()) / 1e9;
        run.timing.cpuS = cpuS() - cpu0;
        run.timing.waitedS = waitedS() - waited0;
        run.mostDisk = qMax(run.mostDisk, sizeOf(folder));
        run.rssEnd = statusBytes("VmRSS:");
        run.peak = statusBytes("VmHWM:");
        run.ok = run.why.isEmpty() && line.done() == total;
    }
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        run.files << f.filePath();
    return run;
}

// The sequence number of the newest of a ring's files ("run_00102_...").
qint64 filesMade(const QStringList &files)
{
    return QFileInfo(files.value(files.size() - 1)).fileName().mid(4, 5).toInt();
}

QString mib(qint64 bytes)
{
    return QStringLiteral("%1 MiB").arg(double(bytes) / Mib, 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool quick = args.contains(QStringLiteral("--quick"));
    QStringList rest = args;
    rest.removeAll(QStringLiteral("--quick"));
    const qint64 total = quick ? 300000000 : 72 * 3600 * LineBytesPerSecond;
    const RingLimits ring{10, quick ? 3000000 : 30000000};
    QTemporaryDir dir(rest.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_ring-XXXXXX")
                                     : QDir(rest.first()).filePath(QStringLiteral("bench_ring-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    std::printf("Ring benchmark: %.2f GB (%.0f hours at 115200 baud) into a ring of %s, in %s\n", double(total) / 1e9,
                double(total) / LineBytesPerSecond / 3600, qPrintable(ring.text()), qPrintable(dir.path()));
    std::printf("%-50s %-20s %-16s %s\n", "measure", "result", "goal", "met");

    const Timing plain = plainLoop(dir.filePath(QStringLiteral("plain.bin")), total, ring.files * ring.bytes);
    const CaptureRun run = capture(dir.filePath(QStringLiteral("ring")), dir.filePath(QStringLiteral("spool")), total,
                                   ring, RingFiles::pieceBytes(ring), true);
    if (!run.ok) {
        row(QStringLiteral("ring capture"), QStringLiteral("failed"), QString(), false);
        std::printf("%s\n", qPrintable(run.why));
        return 1;
    }
    const qint64 bound = ring.files * ring.bytes + Pcapng::MaxPayload;
    row(QStringLiteral("most disk the ring's files took"), mib(run.mostDisk), QStringLiteral("<= ") + mib(bound),
        run.mostDisk <= bound);
    info(QStringLiteral("  files made, files left"),
         QStringLiteral("%1, %2").arg(filesMade(run.files)).arg(run.files.size()));
    const qint64 peakBeyond = run.peak - run.rssStart;
    row(QStringLiteral("peak resident memory beyond the start"), mib(peakBeyond), QStringLiteral("<= 32.0 MiB"),
        peakBeyond <= 32 * Mib);
    const qint64 growth = run.rssEnd - run.rssTenth;
    row(QStringLiteral("  resident growth, a tenth of the run to the end"), mib(growth), QStringLiteral("<= 4.0 MiB"),
        growth <= 4 * Mib);
    info(QStringLiteral("  resident at start, tenth, end"),
         QStringLiteral("%1, %2, %3").arg(mib(run.rssStart), mib(run.rssTenth), mib(run.rssEnd)));

    const double ratio = plain.wallS > 0 ? plain.wallS / run.timing.wallS : 0;
    row(QStringLiteral("throughput against a plain write loop"), QStringLiteral("%1").arg(ratio, 0, 'f', 2),
        QStringLiteral(">= 0.25"), ratio >= 0.25);
    info(QStringLiteral("  ring: MB/s, CPU s"),
         QStringLiteral("%1, %2").arg(run.timing.mbPerS(total), 0, 'f', 1).arg(run.timing.cpuS, 0, 'f', 1));
    info(QStringLiteral("  plain write loop: MB/s, CPU s"),
         QStringLiteral("%1, %2").arg(plain.mbPerS(total), 0, 'f', 1).arg(plain.cpuS, 0, 'f', 1));
    info(QStringLiteral("  times the line's own pace"),
         QStringLiteral("%1").arg(double(total) / LineBytesPerSecond / run.timing.wallS, 0, 'f', 0));

    // What the ring adds to the same path into one file: rounds of a tenth
    // of the stream each way, taking turns, so that the disk's writing back
    // weighs on both alike; the median of the rounds' own ratios, each of
    // the times less the waits for a core: on a shared machine other
    // processes hold the cores for half a run or more, a share that moves
    // from one run to the next and swamped what the ring costs. The
    // round's ring has the whole run's files, but as few of them as a ring
    // has: the whole run's ten would just fill in a tenth of the stream and
    // never remove one, while two turn from the third file on, a file begun
    // and one removed for every file's worth of bytes, as in the whole run.
    // Both ways cut their packets into the same pieces, the ring's.
    QList<double> ratios, wallRatios;
    double ringCpu = 0, singleCpu = 0, ringWaited = 0, singleWaited = 0;
    qint64 roundFiles = 0;
    const qint64 part = total / 10;
    const RingLimits roundRing{RingLimits::MinFiles, ring.bytes};
    const qsizetype roundPieces = RingFiles::pieceBytes(roundRing);
    for (int round = 0; round < Rounds; ++round) {
        const QString folder = dir.filePath(QStringLiteral("round"));
        auto once = [&](const RingLimits &shape) {
            const CaptureRun r
                = capture(folder, dir.filePath(QStringLiteral("spool-round")), part, shape, roundPieces, false);
            QDir(folder).removeRecursively();
            return r;
        };
        // Each goes first in every other round.
        CaptureRun a, b;
        if (round % 2 == 0) {
            a = once(roundRing);
            b = once(RingLimits());
        } else {
            b = once(RingLimits());
            a = once(roundRing);
        }
        roundFiles = filesMade(a.files);
        if (!a.ok || !b.ok) {
            row(QStringLiteral("ring against one capture file"), QStringLiteral("failed"), QString(), false);
            std::printf("%s\n", qPrintable(a.ok ? b.why : a.why));
            return 1;
        }
        ratios << b.timing.ownS() / a.timing.ownS();
        wallRatios << b.timing.wallS / a.timing.wallS;
        ringCpu += a.timing.cpuS;
        singleCpu += b.timing.cpuS;
        ringWaited += a.timing.waitedS;
        singleWaited += b.timing.waitedS;
    }
    // Sorted, as the text of a row: "0.91, 0.93, ...".
    auto lowestFirst = [](QList<double> &values) {
        std::sort(values.begin(), values.end());
        QStringList each;
        for (double v : std::as_const(values))
            each << QString::number(v, 'f', 2);
        return each.join(QStringLiteral(", "));
    };
    const QString each = lowestFirst(ratios);
    const double median = ratios[Rounds / 2];
    row(QStringLiteral("throughput against one capture file (median)"), QStringLiteral("%1").arg(median, 0, 'f', 2),
        QStringLiteral(">= 0.90"), median >= 0.9);
    info(QStringLiteral("  rounds' ratios, lowest first"), each);
    const QString wallEach = lowestFirst(wallRatios);
    info(QStringLiteral("  wall clock with the waits: median; rounds"),
         QStringLiteral("%1; %2").arg(wallRatios[Rounds / 2], 0, 'f', 2).arg(wallEach));
    info(QStringLiteral("  s waited for a core: ring, one file (all rounds)"),
         QStringLiteral("%1, %2").arg(ringWaited, 0, 'f', 2).arg(singleWaited, 0, 'f', 2));
    info(QStringLiteral("  CPU s: ring, one file (all rounds)"),
         QStringLiteral("%1, %2").arg(ringCpu, 0, 'f', 2).arg(singleCpu, 0, 'f', 2));
    info(QStringLiteral("  the rounds' ring, files made in a round"),
         QStringLiteral("%1, %2").arg(roundRing.text()).arg(roundFiles));

    if (QStandardPaths::findExecutable(QStringLiteral("capinfos")).isEmpty()) {
        info(QStringLiteral("capinfos on the files left"), QStringLiteral("skipped: capinfos is not installed"));
    } else {
        int clean = 0;
        for (const QString &f : run.files) {
            QProcess capinfos;
            capinfos.setStandardOutputFile(QProcess::nullDevice());
            capinfos.start(QStringLiteral("capinfos"), {QStringLiteral("-c"), f});
            capinfos.waitForFinished(-1);
            clean += capinfos.exitStatus() == QProcess::NormalExit && capinfos.exitCode() == 0
                     && capinfos.readAllStandardError().isEmpty();
        }
        row(QStringLiteral("files left read by capinfos without complaint"),
            QStringLiteral("%1 of %2").arg(clean).arg(run.files.size()), QStringLiteral("all, <= 10"),
            clean == run.files.size() && run.files.size() <= ring.files);
    }
    return 0;
}

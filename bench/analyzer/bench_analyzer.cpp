// Analyzer benchmark: Modbus RTU traffic in a real session record (requests
// and responses alternating, 5 ms apart, spooled to a temporary directory),
// then
//   - re-framing 1 million frames as Modbus RTU and decoding every row,
//   - a filter by direction and problems (framing status) across 10 million
//     rows (the rows of a record of 10 million events, cut by idle gaps),
//   - what following the record as the timeline window does for new rows
//     costs per frame beside the record's own work (the record fed and
//     flushed as the serial control feeds it, with and without the framed
//     rows and the filter keeping up); informational: the receive path's
//     own cost is measured end to end by bench_receive.
//
//   build/bench/analyzer/bench_analyzer [frames] [filter-rows]
//                                        (default 1000000 and 10000000)

#include "benchmeasure.h"
#include "framedrows.h"
#include "rowfilter.h"
#include "sessionrecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <time.h>

#include <cstdio>

namespace {

constexpr qint64 Ms = 1000000;

void row(const QString &what, const QString &result, const QString &goal, bool met)
{
    std::printf("%-44s %-14s %-10s %s\n", qPrintable(what), qPrintable(result), qPrintable(goal),
                goal.isEmpty() ? ""
                : met          ? "ok"
                               : "short");
}

// Feeds `frames` frames into `rec` as the serial control does, flushing as
// the record's timer would; `after` is called after each flush.
template<typename After>
void feed(SessionRecord &rec, qint64 frames, After after)
{
    const qint64 t0 = rec.startMonotonic();
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("115200,N,8,1"), 0, false);
    QByteArray frames64[64];
    for (qint64 k = 0; k < 64; ++k)
        frames64[k] = modbusFrameAt(k);
    for (qint64 k = 0; k < frames; ++k) {
        const qint64 t = t0 + (k + 1) * 5 * Ms;
        const QByteArray &f = k < 64 ? frames64[k] : modbusFrameAt(k);
        if (k % 2 == 0)
            rec.bytesSent(t, f);
        else
            rec.bytesReceived(t, f);
        if (k % 1024 == 1023) {
            rec.flush();
            after();
        }
    }
    rec.flush();
    after();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 frames = argc > 1 ? std::max(2LL, QByteArray(argv[1]).toLongLong()) : 1000000;
    const qint64 filterRows = argc > 2 ? std::max(2LL, QByteArray(argv[2]).toLongLong()) : 10000000;
    QTemporaryDir dir;
    FramingSettings modbus;
    modbus.kind = FramingSettings::ModbusRtu;

    std::printf("Analyzer benchmark: %lld Modbus RTU frames, a filter over %lld rows\n", frames, filterRows);
    std::printf("%-44s %-14s %-10s %s\n", "measure", "result", "goal", "met");

    // (a) Re-framing and decoding every row as the table shows it: its
    // summary and verdict (a field tree is made only for the one row the
    // detail pane shows).
    {
        SessionRecord rec(dir.path());
        feed(rec, frames, [] {});
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = threadCpuS();
        FramedRows rows(dir.path());
        rows.reset(&rec, modbus, rec.mode());
        rows.update();
        const double frameCpu = threadCpuS() - cpu0;
        qint64 failed = 0;
        qint64 paired = 0;
        for (qint64 i = 0; i < rows.rowCount(); ++i) {
            const Decoded d = rows.decode(i, DecodeAs::Auto, DecodeDetail::Summary);
            failed += d.failed ? 1 : 0;
            paired += d.summary.contains(QLatin1String("registers 100 to 103")) ? 1 : 0;
        }
        const double cpu = threadCpuS() - cpu0;
        const double wallS = double(wall.nsecsElapsed()) / 1e9;
        const bool right = rows.rowCount() == frames + 1 && failed == 0 && paired == frames / 2;
        row(QStringLiteral("re-frame, decode summaries (CPU)"), QStringLiteral("%1 s").arg(cpu, 0, 'f', 3),
            QStringLiteral("<= 1 s"), cpu <= 1.0 && right);
        if (cpu > 1.0)
            row(QStringLiteral("  short by"), QStringLiteral("%1 s").arg(cpu - 1.0, 0, 'f', 3), QString(), true);
        row(QStringLiteral("  wall clock"), QStringLiteral("%1 s").arg(wallS, 0, 'f', 3), QString(), true);
        row(QStringLiteral("  of which framing"), QStringLiteral("%1 s").arg(frameCpu, 0, 'f', 3), QString(), true);
        row(QStringLiteral("  rows, failed, responses paired"),
            QStringLiteral("%1/%2/%3").arg(rows.rowCount()).arg(failed).arg(paired), QString(), true);
    }

    // (b) A filter across many rows.
    {
        SessionRecord rec(dir.path());
        feed(rec, filterRows - 1, [] {});
        // Each frame its own packet (5 ms apart); the last stays open, the
        // record being live.
        FramingSettings idle;
        FramedRows rows(dir.path());
        rows.reset(&rec, idle, rec.mode());
        rows.update();
        RowCriteria criteria;
        criteria.sent = false;
        criteria.otherEvents = false;
        criteria.problemsOnly = true;
        criteria.decodeAs = DecodeAs::None;
        RowFilter filter;
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = threadCpuS();
        filter.reset(&rows, criteria);
        while (filter.update(1 << 20)) {
        }
        const double cpu = threadCpuS() - cpu0;
        const double wallS = double(wall.nsecsElapsed()) / 1e9;
        row(QStringLiteral("filter: received, problems (CPU)"), QStringLiteral("%1 s").arg(cpu, 0, 'f', 3),
            QStringLiteral("<= 1 s"), cpu <= 1.0 && filter.testedCount() >= filterRows - 1);
        row(QStringLiteral("  wall clock"), QStringLiteral("%1 s").arg(wallS, 0, 'f', 3), QString(), true);
        row(QStringLiteral("  rows tested, shown"),
            QStringLiteral("%1/%2").arg(filter.testedCount()).arg(filter.shownCount()), QString(), true);
    }

    // (c) What the timeline window does for new rows as a live record
    // grows, beside the record's own work for the same frames. Only
    // informational: the record is a small part of the program's receive
    // path (the read, the serial control, the panes), whose cost with the
    // window open bench_receive measures end to end.
    {
        double plain = 1e9;
        double live = 1e9;
        qint64 framed = 0;
        qint64 problems = -1;
        // Alternately, best of three each, so drift on a shared machine
        // moves both alike.
        for (int run = 0; run < 3; ++run) {
            {
                SessionRecord rec(dir.path());
                const double cpu0 = threadCpuS();
                feed(rec, frames, [] {});
                plain = std::min(plain, threadCpuS() - cpu0);
            }
            {
                // What the window does after each flush: the new rows framed
                // and tested by the show-all filter, which asks each new data
                // row's decode verdict for the problem count. Summaries are
                // made by the table only for the rows in view.
                SessionRecord rec(dir.path());
                FramedRows rows(dir.path());
                rows.reset(&rec, modbus, QStringLiteral("115200,N,8,1"));
                RowFilter filter;
                filter.reset(&rows, RowCriteria());
                const double cpu0 = threadCpuS();
                feed(rec, frames, [&] {
                    rows.update();
                    filter.update(rows.rowCount());
                });
                live = std::min(live, threadCpuS() - cpu0);
                framed = rows.rowCount();
                problems = filter.problemCount();
            }
        }
        const double perFrame = 1e6 * plain / double(frames);
        const double addedPerFrame = 1e6 * (live - plain) / double(frames);
        row(QStringLiteral("record alone (CPU)"),
            QStringLiteral("%1 s (%2 us/frame)").arg(plain, 0, 'f', 3).arg(perFrame, 0, 'f', 2), QString(), true);
        row(QStringLiteral("  with framed rows and filter following"), QStringLiteral("%1 s").arg(live, 0, 'f', 3),
            QString(), true);
        row(QStringLiteral("  following adds per frame"),
            QStringLiteral("%1 us (%2 %)")
                .arg(addedPerFrame, 0, 'f', 2)
                .arg(plain > 0 ? 100.0 * (live - plain) / plain : 0, 0, 'f', 0),
            QString(), true);
        row(QStringLiteral("  rows framed, problems counted"), QStringLiteral("%1/%2").arg(framed).arg(problems),
            QString(), true);
        std::printf("(live decoding's goal, <= 5 %% of the receive path, is measured end to end by bench_receive)\n");
    }
    return 0;
}

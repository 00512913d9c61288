// Statistics benchmark: Modbus RTU requests and responses in a real session
// record (5 ms apart, a few exceptions and bad CRCs, some requests left
// unanswered), framed as Modbus RTU, then the statistics of every frame
// taken in slices as the window takes them. Beside it, as a reference
// measured in the same run, the plain pass that decodes every row's summary
// (what a table of every row costs).
//
//   build/bench/stats/bench_stats [frames]      (default 1000000)

#include "benchmeasure.h"
#include "conversationstats.h"
#include "framedrows.h"
#include "sessionrecord.h"

#include <QCoreApplication>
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

// Exchange `k`: a read of 4 registers from unit 1..247, its response (now
// and then an exception, or none), and every 97th request with a bad CRC.
QByteArray frameAt(qint64 k)
{
    const char unit = char(k / 2 % 247 + 1);
    if (k % 2 == 0) {
        const char request[] = {unit, 0x03, 0x00, 0x64, 0x00, 0x04};
        QByteArray f = FrameEncoding::modbusRtu(QByteArrayView(request, sizeof request));
        if (k % 194 == 96)
            f[7] = char(f[7] ^ 0x11);
        return f;
    }
    if (k % 50 == 1) {
        const char exception[] = {unit, char(0x83), 0x02};
        return FrameEncoding::modbusRtu(QByteArrayView(exception, sizeof exception));
    }
    const char response[]
        = {unit, 0x03, 0x08, char(k % 65536 >> 8), char(k % 256), 0x00, 0x01, 0x00, 0x02, char(0xAB), char(0xCD)};
    return FrameEncoding::modbusRtu(QByteArrayView(response, sizeof response));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 frames = argc > 1 ? std::max(2LL, QByteArray(argv[1]).toLongLong()) : 1000000;
    QTemporaryDir dir;
    SessionRecord rec(dir.path());
    const qint64 t0 = rec.startMonotonic();
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("115200,N,8,1"), 0, false);
    qint64 written = 0;
    for (qint64 k = 0; written < frames; ++k) {
        // Every 300th response never comes.
        if (k % 600 == 299)
            continue;
        const qint64 t = t0 + (k + 1) * 5 * Ms;
        if (k % 2 == 0)
            rec.bytesSent(t, frameAt(k));
        else
            rec.bytesReceived(t, frameAt(k));
        ++written;
        if (written % 4096 == 0)
            rec.flush();
    }
    rec.flush();
    FramingSettings modbus;
    modbus.kind = FramingSettings::ModbusRtu;

    std::printf("Statistics benchmark: %lld Modbus RTU frames\n", frames);
    std::printf("%-44s %-14s %-10s %s\n", "measure", "result", "goal", "met");

    // Reference: framing and a summary decode of every row.
    double reference = 0;
    {
        const double cpu0 = threadCpuS();
        FramedRows rows(dir.path());
        rows.reset(&rec, modbus, rec.mode());
        rows.update();
        qint64 failed = 0;
        for (qint64 i = 0; i < rows.rowCount(); ++i)
            failed += rows.decode(i, DecodeAs::Auto, DecodeDetail::Summary).failed ? 1 : 0;
        reference = threadCpuS() - cpu0;
        row(QStringLiteral("reference: frame, decode summaries (CPU)"),
            QStringLiteral("%1 s").arg(reference, 0, 'f', 3), QString(), true);
    }

    // The statistics, in slices of 50000 rows as the window takes them.
    const double cpu0 = threadCpuS();
    FramedRows rows(dir.path());
    rows.reset(&rec, modbus, rec.mode());
    ConversationStats stats;
    ConversationStats::Options o;
    o.decodeAs = *DecodeAs::fromKey(QStringLiteral("modbus-rtu"));
    stats.reset(&rows, o);
    while (rows.update(200000) > 0 || rows.eventsFed() < rec.readableCount() || !stats.upToDate())
        stats.update(50000);
    const QString text = stats.toText();
    const double cpu = threadCpuS() - cpu0;
    const bool right = stats.dataFrames() == frames && stats.checkFailed() > 0 && stats.exceptions() > 0
                       && stats.unanswered() > 0 && !stats.pairs().empty();
    row(QStringLiteral("statistics of every frame (CPU)"), QStringLiteral("%1 s").arg(cpu, 0, 'f', 3),
        QStringLiteral("<= 3 s"), cpu <= 3.0 && right);
    row(QStringLiteral("  beside the reference"), QStringLiteral("%1 x").arg(cpu / reference, 0, 'f', 2), QString(),
        true);
    row(QStringLiteral("  frames, pairs, unanswered, exceptions"),
        QStringLiteral("%1/%2/%3/%4")
            .arg(stats.dataFrames())
            .arg(stats.pairs().size())
            .arg(stats.unanswered())
            .arg(stats.exceptions()),
        QString(), true);
    return cpu <= 3.0 && right ? 0 : 1;
}

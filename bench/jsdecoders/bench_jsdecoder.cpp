// JavaScript decoder benchmark: the shipped STX decoder (docs/decoders/
// stx-frame.js: STX, a length byte, the payload, CRC-16/CCITT-FALSE high byte
// first) decoding 1 million frames at summary level, as the timeline's table
// asks for them, on one thread; beside it the same protocol decoded in C++,
// for comparison.
//
//   build/bench/jsdecoders/bench_jsdecoder [frames]   (default 1000000)

#include "benchmeasure.h"
#include "checks.h"
#include "jsdecoder.h"

#include <QCoreApplication>
#include <QList>
#include <QRandomGenerator>

#include <time.h>

#include <cstdio>

namespace {

void row(const QString &what, const QString &result, const QString &goal, bool met)
{
    std::printf("%-44s %-14s %-10s %s\n", qPrintable(what), qPrintable(result), qPrintable(goal),
                goal.isEmpty() ? ""
                : met          ? "ok"
                               : "short");
}

// The protocol in C++, giving what the JavaScript decoder gives at summary
// level.
Decoded decodeStx(QByteArrayView b)
{
    Decoded d;
    if (b.size() < 4 || b[0] != 0x02) {
        d.summary = QStringLiteral("%1 bytes").arg(b.size());
        d.problem = QStringLiteral("does not start with STX (0x02)");
    } else if (const int len = quint8(b[1]); b.size() != len + 4) {
        d.summary = QStringLiteral("length %1").arg(len);
        d.problem = QStringLiteral("length %1 makes %2 bytes, the frame has %3").arg(len).arg(len + 4).arg(b.size());
    } else {
        const int carried = quint8(b[len + 2]) << 8 | quint8(b[len + 3]);
        const int computed = crc16CcittFalse(b.sliced(1, len + 1));
        const bool good = carried == computed;
        d.summary = QStringLiteral("%1 bytes of payload, CRC %2").arg(len).arg(good ? u"good" : u"bad");
        if (!good)
            d.problem = QStringLiteral("CRC 0x%1, expected 0x%2")
                            .arg(QString::number(carried, 16).toUpper().rightJustified(4, u'0'),
                                 QString::number(computed, 16).toUpper().rightJustified(4, u'0'));
    }
    d.failed = !d.problem.isEmpty();
    return d;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 frames = argc > 1 ? std::max(1LL, QByteArray(argv[1]).toLongLong()) : 1000000;

    // 4096 frames of 2 to 24 bytes of payload, one in 8 with a spoiled CRC,
    // taken in turn.
    QRandomGenerator random(1);
    QList<QByteArray> pool;
    for (int i = 0; i < 4096; ++i) {
        QByteArray f;
        const int len = random.bounded(2, 25);
        f.append(char(0x02)).append(char(len));
        for (int k = 0; k < len; ++k)
            f.append(char(random.bounded(256)));
        const quint16 crc = crc16CcittFalse(QByteArrayView(f).sliced(1)) ^ (i % 8 == 0 ? 1 : 0);
        f.append(char(crc >> 8)).append(char(crc & 0xFF));
        pool << f;
    }

    QString error;
    const auto decoder = loadJsDecoder(QStringLiteral(PORTLARK_SOURCE_DIR "/docs/decoders/stx-frame.js"), &error);
    if (!decoder) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const FramingSettings framing;

    std::printf("JavaScript decoder benchmark: %lld STX frames decoded at summary level, one thread\n", frames);
    std::printf("%-44s %-14s %-10s %s\n", "measure", "result", "goal", "met");

    // The engine's start on this thread is not the decoding's.
    decoder->decode(DecodeFrame{pool[0], FrameDirection::Received, 0, &framing}, DecodeDetail::Summary, nullptr);

    qint64 failed = 0;
    qint64 differ = 0;
    const double js0 = threadCpuS();
    for (qint64 k = 0; k < frames; ++k) {
        const QByteArray &f = pool[k % pool.size()];
        const Decoded d
            = decoder->decode(DecodeFrame{f, FrameDirection::Received, k, &framing}, DecodeDetail::Summary, nullptr);
        failed += d.failed ? 1 : 0;
    }
    const double js = threadCpuS() - js0;

    qint64 cppFailed = 0;
    const double cpp0 = threadCpuS();
    for (qint64 k = 0; k < frames; ++k) {
        const Decoded d = decodeStx(pool[k % pool.size()]);
        cppFailed += d.failed ? 1 : 0;
    }
    const double cpp = threadCpuS() - cpp0;

    // Both say the same of every frame of the pool.
    for (const QByteArray &f : std::as_const(pool)) {
        const Decoded a
            = decoder->decode(DecodeFrame{f, FrameDirection::Received, 0, &framing}, DecodeDetail::Summary, nullptr);
        const Decoded b = decodeStx(f);
        differ += a.summary != b.summary || a.problem != b.problem || a.failed != b.failed ? 1 : 0;
    }

    const double goal = 5.0 * double(frames) / 1e6;
    row(QStringLiteral("JavaScript decode, summary (CPU)"), QStringLiteral("%1 s").arg(js, 0, 'f', 3),
        QStringLiteral("<= %1 s").arg(goal, 0, 'f', 1), js <= goal && differ == 0);
    row(QStringLiteral("  per frame"), QStringLiteral("%1 us").arg(js / double(frames) * 1e6, 0, 'f', 2), QString(),
        true);
    row(QStringLiteral("C++ reference, same protocol (CPU)"), QStringLiteral("%1 s").arg(cpp, 0, 'f', 3), QString(),
        true);
    row(QStringLiteral("  JavaScript / C++"), QStringLiteral("%1 x").arg(js / std::max(cpp, 1e-9), 0, 'f', 1),
        QString(), true);
    row(QStringLiteral("  frames failed (JS/C++), pool disagreeing"),
        QStringLiteral("%1/%2/%3").arg(failed).arg(cppFailed).arg(differ), QString(), true);
    return js <= goal && differ == 0 ? 0 : 1;
}

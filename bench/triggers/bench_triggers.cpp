// Trigger benchmark over a session record of a 1 Mbaud line (8N1: 10 us a
// byte), 30 s of frames of 8 to 64 bytes with 50 to 500 us of silence
// between them, each frame a chunk stamped when its last byte was in, as a
// port hands a frame read in the silence after it:
//   - the snapshot's cut: a pattern in a frame in the middle fires a
//     snapshot of 5 s either side, driven by the record's commits as on a
//     live port; the file, read back, against the exact window worked out
//     from the line's own schedule (the frames whose first byte lies within
//     5 s of the pattern's last one), in frames missed or taken beyond it
//     at each edge;
//   - the evaluator's cost: a byte pattern and a regular expression watched
//     over the whole record, against a plain scan of the same events (each
//     read from the record, then memchr for the pattern's first byte), in
//     CPU time, and as a share of a core at the line's rate.
//
//   build/bench/triggers/bench_triggers [seconds-of-line] (default 30)

#include "benchmeasure.h"
#include "capturesource.h"
#include "sessionrecord.h"
#include "triggercapture.h"
#include "triggercondition.h"
#include "triggerwatch.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

constexpr qint64 ByteNs = 10'000; // 1 Mbaud, 10 bits a byte
constexpr qint64 WindowNs = 5'000'000'000;

void row(const QString &what, const QString &result, const QString &goal, bool met)
{
    std::printf("%-46s %-16s %-14s %s\n", qPrintable(what), qPrintable(result), qPrintable(goal),
                goal.isEmpty() ? ""
                : met          ? "ok"
                               : "short");
}

struct LineFrame
{
    qint64 first = 0; // line time of its first byte
    QByteArray bytes;
};

// Frame k: its number (4 bytes, big-endian), then filler; the frame in the
// middle ends with the trigger's pattern.
QList<LineFrame> schedule(qint64 start, qint64 lineNs, qint64 *hitFrame)
{
    QRandomGenerator random(1000000);
    QList<LineFrame> frames;
    qint64 t = start;
    while (t < start + lineNs) {
        LineFrame f;
        f.first = t;
        const qint64 k = frames.size();
        f.bytes = QByteArray(4 + int(random.bounded(4, 60)), '\x55');
        f.bytes[0] = char(k >> 24);
        f.bytes[1] = char(k >> 16);
        f.bytes[2] = char(k >> 8);
        f.bytes[3] = char(k);
        if (t >= start + lineNs / 2 && *hitFrame < 0) {
            f.bytes.append("\xAB\xCD\xEF\x01", 4);
            *hitFrame = k;
        }
        t += f.bytes.size() * ByteNs + 50'000 + random.bounded(450) * 1000;
        frames.append(f);
    }
    return frames;
}

TriggerCondition condition(const QString &text)
{
    const TriggerConditionParse p = TriggerConditions::parse(text, {});
    if (!p.ok())
        std::fprintf(stderr, "%s: %s\n", qPrintable(text), qPrintable(p.message()));
    return p.condition;
}

// CPU seconds to watch every event of `record` for `c`; its hits.
double watchCpu(const SessionRecord &record, const TriggerCondition &c, qint64 *hits)
{
    TriggerWatch watch(c);
    const double cpu0 = threadCpuS();
    watch.reset(&record);
    watch.update();
    *hits = watch.hitCount();
    return threadCpuS() - cpu0;
}

// CPU seconds for the plain scan: every data event read, memchr for `byte`.
double plainCpu(const SessionRecord &record, char byte, qint64 *found)
{
    const double cpu0 = threadCpuS();
    *found = 0;
    for (qint64 i = 0, n = record.committedCount(); i < n; ++i) {
        if (!record.event(i).isData())
            continue;
        const QByteArray b = record.payload(i);
        const char *p = b.constData();
        const char *end = p + b.size();
        while ((p = static_cast<const char *>(std::memchr(p, byte, size_t(end - p)))) != nullptr) {
            ++*found;
            ++p;
        }
    }
    return threadCpuS() - cpu0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 seconds = argc > 1 ? qMax(12LL, QByteArray(argv[1]).toLongLong()) : 30;
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    if (!record.isValid()) {
        std::fprintf(stderr, "cannot make the spool: %s\n", qPrintable(record.errorString()));
        return 1;
    }
    const qint64 t0 = record.startMonotonic();
    qint64 hitFrame = -1;
    const QList<LineFrame> frames = schedule(t0 + 1'000'000, seconds * 1'000'000'000, &hitFrame);
    record.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("1000000,N,8,1"), 0, false);

    // The snapshot, armed before the line starts and fed as the record
    // commits (every 50 ms of line, as its flush timer would).
    TriggerCapture capture(record);
    TriggerCapture::Plan plan;
    plan.start = condition(QStringLiteral("bytes:AB CD EF 01"));
    plan.snapshot = true;
    plan.preNs = WindowNs;
    plan.postNs = WindowNs;
    plan.path = dir.filePath(QStringLiteral("snapshot.pcapng"));
    plan.options
        = captureOptions(SessionFormat::Pcapng, RecordEvent::Received, QStringLiteral("1000000,N,8,1"), PacketGap());
    QString why;
    if (!capture.arm(plan, &why)) {
        std::fprintf(stderr, "cannot arm: %s\n", qPrintable(why));
        return 1;
    }
    qint64 flushedAt = t0;
    qint64 bytes = 0;
    for (const LineFrame &f : frames) {
        const qint64 stamp = f.first + f.bytes.size() * ByteNs;
        record.bytesReceived(stamp, f.bytes);
        bytes += f.bytes.size();
        if (stamp - flushedAt >= 50'000'000) {
            record.flush();
            flushedAt = stamp;
        }
    }
    record.flush();

    std::printf("Trigger benchmark: %lld s of a 1 Mbaud line, %lld frames, %lld bytes, snapshot of %lld s "
                "either side\n",
                seconds, qint64(frames.size()), bytes, WindowNs / 1'000'000'000);
    std::printf("%-46s %-16s %-14s %s\n", "measure", "result", "goal", "met");

    // The exact window, from the line's schedule.
    const LineFrame &h = frames[hitFrame];
    const qint64 hitLine = h.first + h.bytes.size() * ByteNs - ByteNs; // the pattern's last byte
    qint64 exactFirst = -1;
    qint64 exactLast = -1;
    for (qint64 k = 0; k < frames.size(); ++k) {
        if (frames[k].first >= hitLine - WindowNs && frames[k].first <= hitLine + WindowNs) {
            if (exactFirst < 0)
                exactFirst = k;
            exactLast = k;
        }
    }
    // The file's frames: its bytes are a run of whole frames from the one
    // its first four bytes number.
    CaptureSource saved;
    qint64 savedFirst = -1;
    qint64 savedLast = -1;
    bool whole = false;
    if (capture.state() == TriggerCapture::State::Done && saved.open(plan.path, &why)) {
        saved.indexAll();
        QByteArray got;
        for (qint64 i = 0; i < saved.readableCount(); ++i) {
            if (saved.event(i).kind == RecordEvent::Received)
                got += saved.payload(i);
        }
        if (got.size() >= 4) {
            savedFirst = (quint8(got[0]) << 24) | (quint8(got[1]) << 16) | (quint8(got[2]) << 8) | quint8(got[3]);
            QByteArray want;
            for (qint64 k = savedFirst; k < frames.size() && want.size() < got.size(); ++k) {
                want += frames[k].bytes;
                savedLast = k;
            }
            whole = want == got;
        }
    } else {
        std::fprintf(stderr, "no snapshot: %s %s\n", qPrintable(capture.statusText()), qPrintable(why));
    }
    const qint64 startOff = savedFirst - exactFirst;
    const qint64 endOff = savedLast - exactLast;
    row(QStringLiteral("snapshot: frames in the window (exact)"),
        QStringLiteral("%1 (%2)").arg(savedLast - savedFirst + 1).arg(exactLast - exactFirst + 1), QString(), true);
    row(QStringLiteral("snapshot: frames off at the start edge"), QString::number(startOff), QStringLiteral("<= 1"),
        whole && qAbs(startOff) <= 1);
    row(QStringLiteral("snapshot: frames off at the end edge"), QString::number(endOff), QStringLiteral("<= 1"),
        whole && qAbs(endOff) <= 1);
    row(QStringLiteral("snapshot: whole frames, in order"), whole ? QStringLiteral("yes") : QStringLiteral("no"),
        QStringLiteral("yes"), whole);

    // The evaluator against the plain scan, each the least of three runs.
    qint64 found = 0;
    qint64 hits = 0;
    double plain = 1e9;
    double pattern = 1e9;
    double text = 1e9;
    const TriggerCondition bytesCondition = condition(QStringLiteral("bytes:AB CD ?? 01"));
    const TriggerCondition textCondition = condition(QStringLiteral("text:/\\xAB\\xCD.\\x01|ERR\\d+/"));
    for (int rep = 0; rep < 3; ++rep) {
        plain = qMin(plain, plainCpu(record, '\xAB', &found));
        pattern = qMin(pattern, watchCpu(record, bytesCondition, &hits));
        text = qMin(text, watchCpu(record, textCondition, &hits));
    }
    const double lineS = double(seconds);
    row(QStringLiteral("plain scan: read + memchr (CPU)"), QStringLiteral("%1 s").arg(plain, 0, 'f', 4), QString(),
        true);
    row(QStringLiteral("byte pattern: watch / plain scan"), QStringLiteral("%1x").arg(pattern / plain, 0, 'f', 2),
        QStringLiteral("<= 3x"), pattern <= 3 * plain);
    row(QStringLiteral("regular expression: watch / plain scan"), QStringLiteral("%1x").arg(text / plain, 0, 'f', 2),
        QStringLiteral("<= 10x"), text <= 10 * plain);
    row(QStringLiteral("byte pattern at 1 Mbaud (share of a core)"),
        QStringLiteral("%1 %").arg(100 * pattern / lineS, 0, 'f', 3), QStringLiteral("<= 1 %"),
        pattern / lineS <= 0.01);
    row(QStringLiteral("regular expression at 1 Mbaud (share of a core)"),
        QStringLiteral("%1 %").arg(100 * text / lineS, 0, 'f', 3), QStringLiteral("<= 1 %"), text / lineS <= 0.01);
    row(QStringLiteral("hits (pattern; the plain scan's first bytes)"), QStringLiteral("%1; %2").arg(hits).arg(found),
        QStringLiteral("1"), hits == 1);
    return 0;
}

// Fuzzes the framers: the input is one direction's stream, fed to each
// framing whole and cut into chunks at points the input chooses. Checks that
// the frames follow each other within the stream, that each frame's places
// in the chunks agree with its stream offsets, that no payload outgrows the
// bound, that feeding in pieces frames as feeding at once, and that a
// payload stuffed by SLIP, COBS or HDLC comes back from the framer as it was.
// The input read as a settings text must read back from its formatted form.
#include "framing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *framing, const char *what)
{
    std::fprintf(stderr, "fuzz_framing: %s: %s\n", framing, what);
    std::abort();
}

const char *const Framings[] = {
    "idle:3.5ch",
    "idle:1ms;max=64",
    "line:any",
    "line:crlf;max=32",
    "delimiter:0D0A:after",
    "delimiter:2455:before;max=40",
    "slip",
    "slip;check=crc16-modbus,le",
    "cobs;max=100",
    "hdlc",
    "hdlc;max=16",
    "length:offset=1,size=2,order=le,counts=payload,add=0;check=crc16-x25,le",
    "length:offset=0,size=1,order=be,counts=frame,add=-2",
    "length:offset=2,size=4,order=be,counts=after,add=3;max=300",
    "fixed:5",
    "modbus-rtu",
    "modbus-rtu:115200,N,8,1",
};

// A small generator seeded by the input, for cut points and times.
struct Cuts
{
    quint32 state;
    quint32 next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

struct Fed
{
    QList<Frame> frames;
    QList<qint64> starts; // stream offset of each chunk
};

Fed feed(const FramingSettings &s, QByteArrayView stream, Cuts *cuts, bool timed)
{
    const std::unique_ptr<Framer> framer = Framer::create(s, QStringLiteral("9600,N,8,1"));
    Fed fed;
    qint64 time = 0;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = cuts ? qMin<qsizetype>(1 + cuts->next() % 24, stream.size() - at) : stream.size();
        if (timed)
            time += cuts->next() % 8000000;
        fed.starts << at;
        framer->feed(stream.sliced(at, n), time, fed.starts.size() - 1, &fed.frames);
        if (cuts && cuts->next() % 64 == 0)
            (void)framer->openFrame();
        at += n;
    }
    framer->finish(&fed.frames);
    return fed;
}

void verify(const char *name, const FramingSettings &s, const Fed &fed, qsizetype streamSize)
{
    qint64 previousEnd = 0;
    for (const Frame &f : fed.frames) {
        if (f.start < previousEnd || f.end <= f.start || f.end > streamSize)
            fail(name, "frames out of order or outside the stream");
        if (fed.starts.value(f.first.event, -1) + f.first.offset != f.start
            || fed.starts.value(f.last.event, -1) + f.last.offset != f.end - 1)
            fail(name, "a frame's places disagree with its offsets");
        if (f.payload.size() > qMax(s.maxFrame, 16))
            fail(name, "a payload outgrew the bound");
        if ((f.status == Frame::Error) != (f.problem != Frame::NoProblem))
            fail(name, "status and problem disagree");
        if (f.failed() && f.reason(s).isEmpty())
            fail(name, "a failed frame without a reason");
        previousEnd = f.end;
    }
}

bool same(const QList<Frame> &a, const QList<Frame> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].payload != b[i].payload
            || a[i].status != b[i].status || a[i].problem != b[i].problem)
            return false;
    }
    return true;
}

void roundTrip(const char *name, QByteArrayView payload, Cuts *cuts)
{
    const FramingSettings s = *FramingSettings::parse(QString::fromLatin1(name));
    QByteArray stream;
    if (s.kind == FramingSettings::Slip)
        stream = FrameEncoding::slip(payload);
    else if (s.kind == FramingSettings::Cobs)
        stream = FrameEncoding::cobs(payload);
    else
        stream = FrameEncoding::hdlc(payload);
    const Fed fed = feed(s, stream, cuts, false);
    if (fed.frames.size() != 1 || fed.frames[0].status != Frame::Complete)
        fail(name, "an encoded payload did not come back as one complete frame");
    if (fed.frames[0].content() != payload)
        fail(name, "an encoded payload came back changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const quint32 seed = quint32(data[0]) << 8 | data[1];
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    for (const char *name : Framings) {
        const std::optional<FramingSettings> s = FramingSettings::parse(QString::fromLatin1(name));
        if (!s)
            fail(name, "a framing of the list does not parse");
        const Fed whole = feed(*s, stream, nullptr, false);
        verify(name, *s, whole, stream.size());
        Cuts cuts{seed};
        const Fed pieces = feed(*s, stream, &cuts, false);
        verify(name, *s, pieces, stream.size());
        if (!same(whole.frames, pieces.frames))
            fail(name, "feeding in pieces framed otherwise than feeding at once");
        const Fed timed = feed(*s, stream, &cuts, true);
        verify(name, *s, timed, stream.size());
    }

    // SLIP has no empty frame and HDLC needs a byte for its FCS to cover.
    Cuts cuts{seed};
    if (!stream.isEmpty() && stream.size() <= FramingSettings::DefaultMaxFrame - 2) {
        roundTrip("slip", stream, &cuts);
        roundTrip("hdlc", stream, &cuts);
    }
    roundTrip("cobs", stream, &cuts);

    const QString text = QString::fromUtf8(stream);
    if (const std::optional<FramingSettings> s = FramingSettings::parse(text)) {
        if (FramingSettings::parse(s->toText()) != s)
            fail("settings", "the formatted text does not read back as the same settings");
    }
    return 0;
}

#pragma once

#include "checks.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

struct PortFramingSettings;

// How one direction's bytes are cut into the protocol's own frames: the kind
// of framing and its parameters, with one short text form for settings
// ("slip", "line:crlf", "delimiter:0D0A:after",
// "length:offset=2,size=2,order=be,counts=payload,add=0", "fixed:16",
// "modbus-rtu:9600,N,8,1", "idle:3.5ch"), optionally followed by
// ";check=crc16-modbus,le" (a check at the end of every frame's payload) and
// ";max=65536" (the largest frame kept whole). A record of several tapped
// ports may frame some ports otherwise: after the settings for all ports, one
// "|NAME=TEXT" for each port so chosen ("idle:3.5ch|meter=line:crlf").
struct FramingSettings
{
    enum Kind : quint8 {
        IdleGap,     // chunks seen no further apart than a gap
        Line,        // text lines
        Delimiter,   // a byte or byte sequence ends or starts a frame
        Slip,        // 0xC0 ends a frame, 0xDB escapes
        Cobs,        // 0x00 ends a frame of consistent-overhead stuffed bytes
        Hdlc,        // 0x7E flags, 0x7D escapes, FCS-16
        LengthField, // a field in a fixed header gives the frame's length
        Fixed,       // every frame has the same size
        ModbusRtu,   // silences of 3.5 characters, lengths by function, CRC-16
    };
    enum LineEnd : quint8 { Cr, Lf, CrLf, AnyLineEnd };
    // What a length field counts (besides the added constant).
    enum LengthCounts : quint8 {
        Payload,    // the bytes after the field, not counting a trailing check
        AfterField, // every byte after the field, a trailing check included
        WholeFrame, // the whole frame, from its first byte
    };

    Kind kind = IdleGap;
    LineEnd lineEnd = AnyLineEnd;
    QByteArray delimiter = QByteArray(1, '\n'); // 1 to MaxDelimiter bytes
    bool delimiterBefore = false;               // the delimiter starts a frame
    int lengthOffset = 0;                       // where the field starts
    int lengthSize = 1;                         // 1, 2 or 4
    ByteOrder lengthOrder = ByteOrder::Big;
    LengthCounts lengthCounts = Payload;
    qint64 lengthAdd = 0;
    int fixedSize = 16;
    // Modbus RTU: the line's mode ("9600,N,8,1"); empty: the port's mode.
    QString mode;
    // Idle gap: in character times at the port's mode when idleCharacters is
    // above 0, else idleNs nanoseconds.
    double idleCharacters = 3.5;
    qint64 idleNs = 0;
    // A check carried at the end of each frame's payload (not for HDLC and
    // Modbus RTU, whose checks are their own).
    TrailingCheck check;
    int maxFrame = DefaultMaxFrame;
    // The ports framed by settings of their own, by the port's name (the
    // name a record of several ports gives it); theirs hold no such list.
    std::vector<PortFramingSettings> perPort;

    static constexpr int DefaultMaxFrame = 65536;
    static constexpr int MaxDelimiter = 16;
    // A Modbus RTU frame holds at most 256 bytes.
    static constexpr int ModbusMaxFrame = 256;

    // Reads the text form; on failure returns nothing and says why in `error`.
    static std::optional<FramingSettings> parse(QStringView text, QString *error = nullptr);
    // The text form, which parse() reads back as the same settings.
    QString toText() const;
    // The same for one framing alone (no "|NAME=TEXT" parts).
    static std::optional<FramingSettings> parseOne(QStringView text, QString *error = nullptr);
    QString oneText() const;
    // The check the frames carry: FCS-16 for HDLC, CRC-16/MODBUS for Modbus
    // RTU, else `check`.
    TrailingCheck frameCheck() const;

    // The settings port `name` is framed by: its own, else these.
    const FramingSettings &forPort(QStringView name) const;
    // Port `name` framed by `settings` (whose own list is dropped), or by
    // these again when there are none.
    void setPort(const QString &name, const std::optional<FramingSettings> &settings);
    // These without any port's own.
    FramingSettings common() const;
    // Whether these, or a port's own, end frames by silences (idle gaps,
    // Modbus RTU): a live view closes them as time passes.
    bool cutBySilence() const;

    bool operator==(const FramingSettings &) const;
};

// One port's own framing in FramingSettings::perPort.
struct PortFramingSettings
{
    QString name;
    FramingSettings settings;

    bool operator==(const PortFramingSettings &) const = default;
};

// The texts that choose for several ports at once ("auto|PLC=modbus-rtu"):
// a choice for all ports and the choices of single ports, "NAME=TEXT", each
// in its part. Framings and decoders share it.
namespace PortChoices {
constexpr QChar Separator = u'|';
// The parts of `text`, trimmed.
QList<QStringView> split(QStringView text);
// A part that chooses for one port: its name (escapes undone) and its text;
// nothing for a part that is a choice for all ports.
std::optional<std::pair<QString, QStringView>> portChoice(QStringView part);
// The part for port `name` chosen by `text`, its name escaped so that it
// reads back whatever it holds.
QString part(const QString &name, const QString &text);

// Reads such a text into a T (FramingSettings, DecodeAs): `one(text, port,
// error)` reads a part's own text (`port` names the part's port, null for
// the choice for all ports), and `words(choice)` words one in a message
// about `what` ("framings"). Without a choice for all ports, `fallback` is
// it. Each port is chosen for once at most, and all ports once.
template<class T, class ReadOne, class Words>
std::optional<T> read(QStringView text, T fallback, const char *what, ReadOne one, Words words, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::optional<T>();
    };
    std::optional<T> common;
    std::vector<std::pair<QString, T>> ports;
    for (const QStringView part : split(text)) {
        const auto choice = portChoice(part);
        std::optional<T> read = one(choice ? choice->second : part, choice ? &choice->first : nullptr, error);
        if (!read)
            return std::nullopt;
        if (choice) {
            for (const auto &p : ports) {
                if (p.first.compare(choice->first, Qt::CaseInsensitive) == 0)
                    return fail(QStringLiteral("port %1 is given two %2").arg(choice->first, QLatin1String(what)));
            }
            ports.emplace_back(choice->first, std::move(*read));
        } else if (common) {
            return fail(QStringLiteral("two %1 for all ports: %2 and %3")
                            .arg(QLatin1String(what), words(*common), words(*read)));
        } else {
            common = std::move(read);
        }
    }
    T out = common ? std::move(*common) : std::move(fallback);
    for (const auto &[name, choice] : ports)
        out.setPort(name, choice);
    return out;
}
} // namespace PortChoices

// Where one byte of a direction's stream came from: the record event that
// held it and its offset among that event's bytes.
struct StreamPosition
{
    qint64 event = -1;
    qint64 offset = 0;

    bool operator==(const StreamPosition &) const = default;
};

// One frame cut from a direction's stream.
struct Frame
{
    enum Status : quint8 {
        Complete,
        Incomplete, // the stream ended inside it: its end was never seen
        Error,      // see problem
    };
    enum Problem : quint8 {
        NoProblem,
        BadEscape, // an escape not followed by what it may escape, an abort
        BadCheck,  // the check (FCS, CRC, sum) does not match
        TooShort,  // fewer bytes than the framing needs
        TooLong,   // over the largest frame kept: cut here, continued next
        BadLength, // the length field gives a length the frame cannot have
    };

    qint64 start = 0; // stream offset of its first byte (framing bytes too)
    qint64 end = 0;   // stream offset just past its last byte
    StreamPosition first;
    StreamPosition last; // its last byte
    qint64 time = 0;     // when the chunk holding its first byte was seen
    // What the frame carries: escapes undone (SLIP, HDLC, COBS), without the
    // flags, END bytes, line ends or delimiter; the trailing check kept.
    QByteArray payload;
    int checkWidth = 0; // the trailing check's bytes at the payload's end
    Status status = Complete;
    Problem problem = NoProblem;
    CheckResult check;

    qint64 rawLength() const { return end - start; }
    bool failed() const { return status != Complete; }
    // The payload without its trailing check.
    QByteArrayView content() const;
    // Why it is not complete, in a few words, as framed by `settings` ("bad
    // CRC-16/MODBUS: carried 0x1234, computed 0xCDC5", "never completes: ends
    // at the session's end"); empty for a complete frame.
    QString reason(const FramingSettings &settings) const;
};

// Cuts one direction's byte stream into frames, chunk by chunk as the record
// holds them. Incremental: a frame may span chunks, and the last one stays
// open until its end is seen or finish() closes it at the stream's end.
// Bounded: no frame grows past the settings' largest frame; a longer one is
// cut into pieces marked too long.
class Framer
{
public:
    virtual ~Framer();

    // What a direction carries, where a protocol's frames differ by it: a
    // Modbus RTU request and its response have lengths of their own.
    enum Side : quint8 {
        EitherSide, // not known: a frame may be either
        Requests,   // the master's side (sent, or A on a tap)
        Responses,  // the servers' side
    };

    // For `settings`; `portMode` stands in for a mode the settings leave to
    // the port (idle gaps in characters, Modbus RTU without its own mode).
    static std::unique_ptr<Framer> create(const FramingSettings &settings, const QString &portMode = QString(),
                                          Side side = EitherSide);

    // Feeds the next chunk of the stream: its bytes, when they were seen, and
    // the index of the record event that held them. Frames that end in it
    // are appended to `out`.
    void feed(QByteArrayView bytes, qint64 time, qint64 event, QList<Frame> *out);
    // The stream ended: the open frame, if any, is closed and appended. More
    // may be fed after it, as a new part of the stream (after a run the record
    // lost), at the offsets that follow.
    void finish(QList<Frame> *out);
    // Something else was seen at `time` (the other direction's bytes, a line
    // event): a framing cut by silences closes its open frame when the
    // silence has passed by then. Unlike a chunk, it is not this stream's,
    // so the silence goes on counting from the stream's own last chunk.
    void settle(qint64 time, QList<Frame> *out);
    // The open frame as finish() would close it now, without closing it.
    std::optional<Frame> openFrame() const;
    // Bytes fed so far.
    qint64 streamOffset() const { return m_pos; }

    const FramingSettings &settings() const { return m_settings; }

protected:
    explicit Framer(const FramingSettings &settings);
    Framer(const Framer &) = default;
    virtual std::unique_ptr<Framer> clone() const = 0;

    // The chunk's bytes, after beforeChunk().
    virtual void consume(QByteArrayView bytes) = 0;
    // A chunk seen at `time` comes next (for framings cut by silences).
    virtual void beforeChunk(qint64 time);
    // Nothing of this stream came up to `time` (see settle()).
    virtual void silenceUntil(qint64 time);
    // The stream ended: close the open frame and start afresh.
    virtual void atEnd();

    // --- For the framings: the frame being built.
    bool isOpen() const { return m_open; }
    // Byte `i` of the current chunk is the frame's first.
    void begin(qsizetype i);
    // Byte `i` of the current chunk belongs to the frame (its raw range
    // reaches it); `payloadByte` is what it adds to the payload, if anything.
    // Cuts a frame that would grow past the bound.
    void take(qsizetype i);
    void take(qsizetype i, char payloadByte);
    // Closes the frame with the bytes taken so far.
    void close(Frame::Status status = Frame::Complete, Frame::Problem problem = Frame::NoProblem);
    // Byte `i` of the current chunk belongs to no frame yet (an HDLC fill
    // flag, a SLIP END with nothing before it, a bare COBS zero): it goes
    // with the next frame, or alone at the stream's end, so that the frames
    // put together are every byte of the stream.
    void skip(qsizetype i);
    QByteArray &payload() { return m_frame.payload; }
    qsizetype payloadSize() const { return m_frame.payload.size(); }
    qint64 frameStart() const { return m_frame.start; }
    // The position of byte `i` of the current chunk.
    StreamPosition positionOf(qsizetype i) const { return {m_event, i}; }
    qint64 chunkTime() const { return m_time; }
    qint64 chunkStart() const { return m_chunkStart; }
    // For framings that move a frame's start back to bytes taken before (a
    // delimiter that starts the next frame): begin at a remembered place.
    void beginAt(qint64 streamOffset, StreamPosition position, qint64 time);
    // The frame ends before bytes already taken: its raw range ends at
    // `end` with `last` its last byte, and `payloadSize` bytes of payload.
    void trimTo(qint64 end, StreamPosition last, qsizetype payloadSize);
    int maxFrame() const { return m_max; }
    void setMaxFrame(int max) { m_max = max; }
    // Whether the open frame is the rest of one cut for being too long.
    bool continuesOverlong() const { return m_overlong; }

    FramingSettings m_settings;

private:
    bool room();

    // Bytes skipped since the last frame closed.
    struct Fill
    {
        qint64 start = 0;
        qint64 end = 0;
        StreamPosition first;
        StreamPosition last;
        qint64 time = 0;
    };

    QList<Frame> *m_out = nullptr;
    std::optional<Fill> m_fill;
    Frame m_frame;
    bool m_open = false;
    bool m_overlong = false;
    int m_max = FramingSettings::DefaultMaxFrame;
    qint64 m_pos = 0;
    qint64 m_chunkStart = 0;
    qint64 m_event = -1;
    qint64 m_time = 0;
};

// The inverse of the framings whose bytes are stuffed: a payload as a sender
// frames it.
namespace FrameEncoding {
// END, the bytes with END and ESC escaped, END (a leading END flushes noise).
QByteArray slip(QByteArrayView payload);
// The payload stuffed so that it holds no zero, then the 0x00 delimiter.
QByteArray cobs(QByteArrayView payload);
// Flag, the payload and its FCS-16 (low byte first) with 0x7E, 0x7D and the
// control characters below 0x20 escaped, flag.
QByteArray hdlc(QByteArrayView payload);
// The payload with its CRC-16/MODBUS, low byte first.
QByteArray modbusRtu(QByteArrayView payload);
} // namespace FrameEncoding

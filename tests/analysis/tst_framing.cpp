/*
 * Tests the stream framers that cut bytes into frames: the check values, COBS encoding, fixed
 * streams for each framing, silences between timed reads, and the parsing of framing settings
 * text. frameAll feeds a whole stream as one event at time 0, and frameChunks feeds timed chunks,
 * each chunk its own event. For the property tests, a Line is built here by the protocols' own
 * rules, with its expected frames worked out alongside and independently of the framers. feedLine
 * then feeds that Line in random reads, and checkFrames checks that the frames tile the stream and
 * match the model.
 */
#include "checks.h"
#include "framing.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray hex(const char *text)
{
    // Every literal frame below goes through here; a hex string split over adjacent literals is
    // joined by the compiler before it arrives.
    return QByteArray::fromHex(QByteArray(text));
}

// 0x01, 0x02, ... as many as asked, starting at `from`.
QByteArray run(int from, int count)
{
    // from + i is cast to char, so values past 255 wrap: run(0, 256) is every byte value once, and
    // run(1, 254) is 0x01 to 0xFE with no zero, as the COBS boundary rows need.
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b.append(char(from + i));
    return b;
}

QString word(const Frame &f)
{
    // The array is indexed by the frame's problem value, so its order is what names each problem
    // in the form the expected strings below spell it.
    static const char *const problems[] = {"ok", "bad-escape", "bad-check", "too-short", "too-long", "bad-length"};
    QString status = QLatin1String(problems[f.problem]);
    // An unfinished frame reads "incomplete" whatever its problem, e.g. "4142:incomplete" for SLIP
    // bytes that never reach an END.
    if (f.status == Frame::Incomplete)
        status = QStringLiteral("incomplete");
    // An empty payload gives just ":status", as in ":ok" for an empty line.
    return QString::fromLatin1(f.payload.toHex().toUpper()) + QLatin1Char(':') + status;
}

// The frames as "PAYLOAD:status" words.
QString words(const QList<Frame> &frames)
{
    QStringList w;
    for (const Frame &f : frames)
        w << word(f);
    // Joined by single spaces, the same form as the "frames" column of the data rows.
    return w.join(QLatin1Char(' '));
}

FramingSettings settingsOf(const QString &text)
{
    QString error;
    const std::optional<FramingSettings> s = FramingSettings::parse(text, &error);
    // A framing text that does not parse ends the whole run with the parser's error, since every
    // caller passes text meant to be valid.
    if (!s)
        qFatal("framing \"%s\": %s", qPrintable(text), qPrintable(error));
    return *s;
}

// The stream fed at once (one event, time 0) and finished.
QList<Frame> frameAll(const QString &framing, const QByteArray &stream)
{
    // No mode and no side are given, so the framer uses its defaults.
    const std::unique_ptr<Framer> framer = Framer::create(settingsOf(framing));
    QList<Frame> frames;
    // The whole stream is one event at time 0, so no silence can cut it; finish then emits any
    // frame still open.
    framer->feed(stream, 0, 0, &frames);
    framer->finish(&frames);
    return frames;
}

struct Chunk
{
    QByteArray bytes;
    // Microseconds; frameChunks multiplies by 1000 because feed takes nanoseconds.
    qint64 timeUs = 0;
};

QList<Frame> frameChunks(const QString &framing, const QList<Chunk> &chunks, Framer::Side side = Framer::EitherSide)
{
    // The mode is fixed at 9600 8N1, so idle:3.5ch, and modbus-rtu without a mode of its own, wait
    // 3.5 characters of that speed.
    const std::unique_ptr<Framer> framer = Framer::create(settingsOf(framing), QStringLiteral("9600,N,8,1"), side);
    QList<Frame> frames;
    for (qsizetype i = 0; i < chunks.size(); ++i)
        framer->feed(chunks[i].bytes, chunks[i].timeUs * 1000, i, &frames);
    framer->finish(&frames);
    return frames;
}

// ---------------------------------------------------------------- a model of the line
//
// For the property tests: streams made here by the protocols' own rules,
// with what each framing must make of them worked out here too, apart from
// the framers (their CRCs bit by bit, their encoders as the protocols'
// descriptions give them).

// A reflected CRC-16, bit by bit.
quint16 crc16Bits(QByteArrayView b, quint16 poly, quint16 init, quint16 xorOut)
{
    // Each byte is XORed into the low end of the register and shifted out to the right, with poly
    // applied whenever the bit shifted out is 1. Here it runs with 0xA001, 0xFFFF, 0 for
    // CRC-16/MODBUS and 0x8408, 0xFFFF, 0xFFFF for FCS-16, kept apart from the checks under test.
    quint16 crc = init;
    for (char c : b) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? quint16((crc >> 1) ^ poly) : quint16(crc >> 1);
    }
    return crc ^ xorOut;
}

QByteArray withCrcLe(QByteArray b, quint16 crc)
{
    // Both Modbus RTU and FCS-16 carry their check low byte first.
    b.append(char(crc & 0xFF));
    b.append(char(crc >> 8));
    return b;
}

QByteArray modbusCrc(const QByteArray &adu)
{
    // With xorOut 0, a frame with its CRC appended checks to 0 over all its bytes, which
    // endDamaged relies on.
    return withCrcLe(adu, crc16Bits(adu, 0xA001, 0xFFFF, 0));
}

QByteArray slipOf(const QByteArray &p)
{
    // Opens with an END as well as closing with one; C0 becomes DB DC and DB becomes DB DD.
    QByteArray out("\xC0", 1);
    for (char c : p)
        out += c == '\xC0' ? QByteArray("\xDB\xDC") : c == '\xDB' ? QByteArray("\xDB\xDD") : QByteArray(1, c);
    return out + '\xC0';
}

QByteArray cobsOf(const QByteArray &p)
{
    // out[code] is the placeholder for the current block's code byte. A zero, or a block reaching
    // 255 bytes, sets that code to the block's length and opens a new placeholder. For 11 22 00
    // 33: [0 11 22], then the zero sets out[0] = 3 and opens [.. 0], then 33 is added, and the end
    // sets that code to 2, giving 03 11 22 02 33 00.
    QByteArray out(1, '\0');
    qsizetype code = 0;
    for (char c : p) {
        if (c != 0)
            out += c;
        // After exactly 254 non-zero bytes this opens another block even when the payload ends
        // there, so that payload encodes as FF, the bytes, 01, 00; by COBS rules the extra 01
        // block adds no bytes.
        if (c == 0 || out.size() - code == 0xFF) {
            out[code] = char(out.size() - code);
            code = out.size();
            out += '\0';
        }
    }
    out[code] = char(out.size() - code);
    return out + '\0';
}

// The payload and its FCS-16, flags and escapes around (the payload with its
// FCS is what a frame carries).
QByteArray hdlcOf(const QByteArray &withFcs, bool openingFlag)
{
    // Without an opening flag, the previous frame's closing flag opens this one.
    QByteArray out = openingFlag ? QByteArray("\x7E") : QByteArray();
    for (char c : withFcs) {
        // Flag, escape and every control byte below 0x20 are sent as 7D and the byte XOR 0x20, so
        // 7E becomes 7D 5E.
        if (c == '\x7E' || c == '\x7D' || quint8(c) < 0x20) {
            out += '\x7D';
            out += char(c ^ 0x20);
        } else {
            out += c;
        }
    }
    // A closing flag is always written, so the stream never ends inside a frame.
    return out + '\x7E';
}

struct Expected
{
    // Offsets into the line's bytes: start inclusive, end exclusive, covering fill and delimiters
    // as well as payload.
    qint64 start = 0;
    qint64 end = 0;
    QByteArray payload;
    // Spelled as word() spells a frame's status, so the two texts compare directly.
    QString status = QStringLiteral("ok");
};

// Written in the same form as framesText, so a mismatch prints both as comparable text.
QString expectedText(const QList<Expected> &frames)
{
    QStringList w;
    for (const Expected &e : frames)
        w << QStringLiteral("%1-%2 %3:%4")
                 .arg(e.start)
                 .arg(e.end)
                 .arg(QString::fromLatin1(e.payload.toHex().toUpper()), e.status);
    return w.join(QLatin1Char(' '));
}

QString framesText(const QList<Frame> &frames)
{
    QStringList w;
    for (const Frame &f : frames)
        w << QStringLiteral("%1-%2 %3").arg(f.start).arg(f.end).arg(word(f));
    return w.join(QLatin1Char(' '));
}

// One direction's bytes, where silences lie in them, and its frames.
struct Line
{
    QByteArray bytes;
    // A key is the offset of the byte the silence comes before; feedLine makes each such offset
    // start a read.
    QMap<qint64, qint64> silences; // ns of silence before the byte at an offset
    QList<Expected> frames;

    void add(const QByteArray &b, qint64 silenceNs = 0)
    {
        // A silence of 0 is not stored, so offsets without a key get only the short random gaps
        // feedLine adds.
        if (silenceNs > 0)
            silences[bytes.size()] = silenceNs;
        bytes += b;
    }
    // The default status "ok" matches word()'s name for no problem.
    void expect(qint64 start, qint64 end, const QByteArray &payload, const QString &status = QStringLiteral("ok"))
    {
        frames << Expected{start, end, payload, status};
    }
};

// Nanoseconds per microsecond, since the framers take times in nanoseconds.
constexpr qint64 Us = 1000;
// At 9600 8N1, 3.5 characters are 3646 us.
qint64 shortSilence(QRandomGenerator &rng)
{
    // QRandomGenerator::bounded excludes its upper bound: 1.5 to 3.3 ms, always under the 3646 us
    // of 3.5 characters, so these silences never end a packet.
    return qint64(rng.bounded(1500, 3300)) * Us;
}
qint64 longSilence(QRandomGenerator &rng)
{
    // 4 to 30 ms, always over 3646 us, so each of these silences ends a packet.
    return qint64(rng.bounded(4000, 30000)) * Us;
}

QByteArray randomBytes(QRandomGenerator &rng, int n, const QByteArray &alphabet = QByteArray())
{
    QByteArray b(n, Qt::Uninitialized);
    // With an alphabet, one byte in three is random and the rest come from the alphabet, so
    // delimiters, escapes and fill bytes turn up often.
    for (char &c : b)
        c = alphabet.isEmpty() || rng.bounded(0, 3) == 0 ? char(rng.bounded(0, 256))
                                                         : alphabet[rng.bounded(0, int(alphabet.size()))];
    return b;
}

// Lines of text with their ends as `ends` says (a random one of CR, LF and
// CR LF for any end); what follows the last end never completes.
Line textLines(QRandomGenerator &rng, const QByteArray &end, bool anyEnd)
{
    // Builds 300 lines, then a tail with no end.
    Line line;
    static const QByteArray ends[] = {"\r\n", "\n", "\r"};
    QByteArray previous;
    for (int i = 0; i < 300; ++i) {
        QByteArray text = "$GPGGA," + QByteArray::number(rng.bounded(0, 1000000)) + ",4807.038,N*47";
        // Cut to a random length from 0 to its full length, so empty lines occur and the text
        // never holds a CR or LF.
        text.truncate(rng.bounded(0, int(text.size()) + 1));
        QByteArray e = anyEnd ? ends[rng.bounded(0, 3)] : end;
        // A CR ending an empty line and an LF after it would be one CR LF.
        if (anyEnd && previous == "\r" && text.isEmpty())
            e = "\r";
        // Kept so the next line can tell whether a CR came just before it.
        previous = e;
        const qint64 at = line.bytes.size();
        // A quarter of the lines come after a long silence; line framing must not cut on time, so
        // these show that it doesn't.
        line.add(text + e, rng.bounded(0, 4) == 0 ? longSilence(rng) : 0);
        // The payload leaves out the end bytes, but the frame's span includes them.
        line.expect(at, line.bytes.size(), text);
    }
    const QByteArray tail = "$GPRMC,12";
    // Expected before the tail is added, so at this point bytes.size() is where the tail starts.
    line.expect(line.bytes.size(), line.bytes.size() + tail.size(), tail, QStringLiteral("incomplete"));
    line.add(tail);
    return line;
}

// Random bytes of a small alphabet cut where a delimiter starts each frame.
Line delimitedBefore(QRandomGenerator &rng, const QByteArray &delimiter)
{
    Line line;
    // 3000 bytes, with delimiter bytes and 'A' making up most of them.
    line.add(randomBytes(rng, 3000, delimiter + 'A'));
    QList<qint64> at;
    // Each search starts after the previous match's end, so overlapping occurrences are counted
    // once.
    for (qsizetype k = line.bytes.indexOf(delimiter); k >= 0; k = line.bytes.indexOf(delimiter, k + delimiter.size()))
        at << k;
    // Bytes before the first delimiter form a frame of their own that starts at 0 without a
    // delimiter.
    if (at.isEmpty() || at.first() > 0)
        at.prepend(0);
    const qsizetype d = delimiter.size();
    for (qsizetype k = 0; k < at.size(); ++k) {
        const qint64 end = k + 1 < at.size() ? at[k + 1] : line.bytes.size();
        // False only for that leading frame.
        const bool own = line.bytes.mid(at[k], d) == delimiter;
        // The payload drops the leading delimiter. Only the next delimiter completes a frame, so
        // the last one is incomplete, even when it is the delimiter alone.
        line.expect(at[k], end, line.bytes.mid(at[k] + (own ? d : 0), end - at[k] - (own ? d : 0)),
                    k + 1 < at.size() ? QStringLiteral("ok") : QStringLiteral("incomplete"));
    }
    return line;
}

// Encoded frames with fill between them (repeated ENDs, flags, zeros), each
// frame's bytes on the line running from the fill before it.
Line stuffed(QRandomGenerator &rng, const QString &kind)
{
    Line line;
    // SLIP pads with END, HDLC with flags and COBS with zeros.
    const QByteArray fill = kind == u"slip"   ? QByteArray("\xC0")
                            : kind == u"hdlc" ? QByteArray("\x7E")
                                              : QByteArray(1, 0);
    for (int i = 0; i < 200; ++i) {
        // Taken before the fill is added, so each frame's span covers the fill before it.
        const qint64 at = line.bytes.size();
        // Up to two fill bytes, with a quarter of them after a long silence that stuffed framings
        // must ignore.
        line.add(fill.repeated(rng.bounded(0, 3)), rng.bounded(0, 4) == 0 ? longSilence(rng) : 0);
        // 1 to 299 bytes, mostly bytes special to one of the three encodings.
        QByteArray p = randomBytes(rng, rng.bounded(1, 300), "\xC0\xDB\xDC\xDD\x7E\x7D" + QByteArray(1, 0));
        if (kind == u"slip") {
            line.add(slipOf(p));
        } else if (kind == u"cobs") {
            line.add(cobsOf(p));
        } else {
            // For HDLC, the expected payload is the payload with its FCS appended low byte first,
            // as the data rows show for "hdlc".
            p = withCrcLe(p, crc16Bits(p, 0x8408, 0xFFFF, 0xFFFF));
            // A flag closing one frame may open the next.
            line.add(hdlcOf(p, i == 0 || rng.bounded(0, 2) == 0));
        }
        line.expect(at, line.bytes.size(), p);
    }
    // Fill with no frame after it never completes.
    const qint64 at = line.bytes.size();
    // Two fill bytes with nothing after them are expected as one empty, incomplete frame.
    line.add(fill.repeated(2));
    line.expect(at, line.bytes.size(), QByteArray(), QStringLiteral("incomplete"));
    return line;
}

// Frames of an address, a 2-byte big-endian count of the payload, the
// payload and its CRC-16/MODBUS.
Line lengthFramed(QRandomGenerator &rng)
{
    Line line;
    for (int i = 0; i < 300; ++i) {
        // 0 to 199 bytes, so a count of zero occurs.
        const QByteArray p = randomBytes(rng, rng.bounded(0, 200));
        // The address char(i) wraps past 255.
        QByteArray f(1, char(i));
        f += char(p.size() >> 8);
        f += char(p.size() & 0xFF);
        // The expected payload is the whole frame, header and CRC included.
        f = modbusCrc(f + p);
        const qint64 at = line.bytes.size();
        line.add(f);
        line.expect(at, line.bytes.size(), f);
    }
    return line;
}

Line fixedSize(QRandomGenerator &rng, int size)
{
    Line line;
    // 2000 bytes in frames of 7 give 285 full frames and a last one of 5 bytes, which is
    // incomplete.
    line.add(randomBytes(rng, 2000));
    for (qint64 at = 0; at < line.bytes.size(); at += size)
        line.expect(at, qMin<qint64>(at + size, line.bytes.size()), line.bytes.mid(at, size),
                    at + size <= line.bytes.size() ? QStringLiteral("ok") : QStringLiteral("incomplete"));
    return line;
}

// Bursts of random bytes, silences between them longer or shorter than 3.5
// characters: only the longer ones end a packet.
Line idleBursts(QRandomGenerator &rng)
{
    Line line;
    for (int i = 0; i < 300; ++i) {
        // The first burst always opens a packet; after that, half the bursts do.
        const bool cut = i == 0 || rng.bounded(0, 2) == 0;
        const QByteArray b = randomBytes(rng, rng.bounded(1, 40));
        if (cut)
            line.expect(line.bytes.size(), line.bytes.size(), QByteArray());
        // The long silence goes before a burst that opens a packet; every other burst gets a short
        // one, so it joins the packet before it.
        line.add(b, cut ? longSilence(rng) : shortSilence(rng));
        // Every burst, cut or not, extends the last expected packet. The last packet stays "ok",
        // since finish closes an idle-gap packet as complete.
        line.frames.last().end = line.bytes.size();
        line.frames.last().payload += b;
    }
    return line;
}

// A Modbus RTU request or response of a random function, by the protocol's
// own description of its fields.
QByteArray modbusAdu(QRandomGenerator &rng, bool request)
{
    // Of the 19 codes, requests draw only from the first 18, so 0x83 occurs only as a response.
    static const int functions[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 15, 16, 17, 20, 21, 22, 23, 24, 0x83};
    const int fc = functions[rng.bounded(0, request ? 18 : 19)];
    QByteArray a;
    // A unit address from 1 to 247.
    a += char(rng.bounded(1, 248));
    a += char(fc);
    const auto some = [&](int n) { a += randomBytes(rng, n); };
    // A count byte, then that many random bytes.
    const auto counted = [&](int n) {
        a += char(n);
        some(n);
    };
    if (request) {
        // 7, 11, 12 and 17 carry no data. 15 and 16 carry 4 bytes, then a count and values. 20 and
        // 21 carry only a counted block. 22 carries 6 bytes, 23 carries 8 and then a counted
        // block, and 24 carries 2.
        switch (fc) {
        case 7:
        case 11:
        case 12:
        case 17:
            break;
        case 15:
        case 16:
            some(4);
            counted(rng.bounded(1, 60));
            break;
        case 20:
        case 21:
            counted(rng.bounded(1, 60));
            break;
        case 22:
            some(6);
            break;
        case 23:
            some(8);
            counted(rng.bounded(1, 60));
            break;
        case 24:
            some(2);
            break;
        default:
            some(4);
            break; // 1 to 6 and 8: an address or sub-function and a value
        }
        return a;
    }
    // Responses: 4 bytes for 5, 6, 8, 11, 15 and 16; 1 byte for 7 and for 0x83.
    switch (fc) {
    case 5:
    case 6:
    case 8:
    case 11:
    case 15:
    case 16:
        some(4);
        break;
    case 7:
    case 0x83:
        some(1);
        break;
    case 22:
        some(6);
        break;
    case 24: {
        // Two big-endian length fields, 2 + 2n and then n, followed by 2n bytes; for n = 3 these
        // are 00 08 00 03 and six bytes.
        const int n = rng.bounded(0, 30);
        a += char((2 + 2 * n) >> 8);
        a += char((2 + 2 * n) & 0xFF);
        a += char(n >> 8);
        a += char(n & 0xFF);
        some(2 * n);
        break;
    }
    default:
        counted(rng.bounded(1, 120));
        break; // 1 to 4, 12, 17, 20, 21, 23
    }
    return a;
}

// Frames of one side, some whose CRC ends in 0x00 (so the frame less its
// last byte checks too), some damaged, with silences after them longer or
// shorter than 3.5 characters (`quiet`: always longer, as a line where each
// request waits for its response). A damaged frame's own length is no end:
// the bytes after it run on into it until a silence.
Line modbusLine(QRandomGenerator &rng, bool requests, bool quiet)
{
    Line line;
    // Holds the start of a damaged frame whose end is not known until a silence.
    std::optional<Expected> damaged;
    // Everything from the damaged frame's start to the current end becomes one expected frame. It
    // is "ok" only if the joined bytes happen to check to 0.
    const auto endDamaged = [&] {
        if (!damaged)
            return;
        const QByteArray bytes = line.bytes.mid(damaged->start);
        // Past ModbusMaxFrame the run is expected as pieces of at most that size, each of them
        // too-long, the last shorter piece too.
        if (bytes.size() <= FramingSettings::ModbusMaxFrame) {
            line.expect(damaged->start, line.bytes.size(), bytes,
                        crc16Bits(bytes, 0xA001, 0xFFFF, 0) == 0 ? QStringLiteral("ok") : QStringLiteral("bad-check"));
        } else {
            // No Modbus RTU frame is longer: cut into pieces that say so.
            for (qsizetype k = 0; k < bytes.size(); k += FramingSettings::ModbusMaxFrame)
                line.expect(damaged->start + k,
                            damaged->start + qMin(bytes.size(), k + FramingSettings::ModbusMaxFrame),
                            bytes.mid(k, FramingSettings::ModbusMaxFrame), QStringLiteral("too-long"));
        }
        damaged.reset();
    };
    for (int i = 0; i < 400; ++i) {
        QByteArray f;
        if (i == 7 && requests) {
            // With CRC 0x000D sent low byte first, this frame ends in 0D 00.
            f = modbusCrc(QByteArray::fromHex("A20302A90002")); // read 2 registers at 681: CRC 0x000D
        } else {
            const QByteArray adu = modbusAdu(rng, requests);
            f = modbusCrc(adu);
            // A quarter of the frames end in 0x00: other values until so
            // (the function and the counts stay as they are).
            const bool zeroEnd = rng.bounded(0, 4) == 0;
            // Tries up to 5000 re-randomised frames until the last CRC byte is 0; if none gives
            // one, the last try is kept.
            for (int tries = 0; zeroEnd && f.back() != 0 && tries < 5000; ++tries) {
                QByteArray other = adu;
                for (qsizetype k = 0; k < other.size(); ++k) {
                    // Bytes kept as they are: the function, byte 2 (the response byte count or a
                    // request's address high byte), function 24's length fields, and the request
                    // byte counts at 6 (functions 15 and 16) and 10 (function 23). Keeping them
                    // leaves each frame's length unchanged.
                    const bool count
                        = k == 1 || k == 2 || (quint8(other[1]) == 24 && k < 6) || (requests && (k == 6 || k == 10));
                    if (!count)
                        other[k] = char(rng.bounded(0, 256));
                }
                f = modbusCrc(other);
            }
        }
        const bool bad = rng.bounded(0, 20) == 0;
        // One frame in twenty gets its last byte XORed with a non-zero value, so its CRC fails.
        if (bad)
            f.back() = char(f.back() ^ char(rng.bounded(1, 256)));
        // In a quiet line every frame follows a long silence; otherwise the first frame does, and
        // one in three after it.
        const bool silence = quiet || i == 0 || rng.bounded(0, 3) == 0;
        // A silence before this frame closes the pending damaged run just before this frame's
        // bytes.
        if (silence)
            endDamaged();
        const qint64 at = line.bytes.size();
        line.add(f, silence ? longSilence(rng) : shortSilence(rng));
        // A frame that follows a damaged one with no silence between gets no expectation of its
        // own; its bytes become part of the damaged run.
        if (damaged)
            continue;
        if (bad)
            damaged = Expected{at, 0, {}, {}};
        else
            line.expect(at, line.bytes.size(), f);
    }
    // The end of the line closes any damaged run still pending.
    endDamaged();
    return line;
}

// Feeds the line in reads of random sizes (a silence always starts a new
// one), seen under a millisecond apart but for the silences.
QList<Frame> feedLine(const QString &framing, const Line &line, Framer::Side side, quint32 seed, QList<qint64> *starts)
{
    const std::unique_ptr<Framer> framer = Framer::create(settingsOf(framing), QStringLiteral("9600,N,8,1"), side);
    QRandomGenerator rng(seed);
    QList<Frame> frames;
    // Starts at 1 s, so read times stay well away from zero.
    qint64 t = 1000000000;
    // Half the seeds use reads of 1 to 4 bytes, the rest reads of 1 to 64.
    const int most = rng.bounded(0, 2) == 0 ? 4 : 64;
    for (qsizetype at = 0; at < line.bytes.size();) {
        qsizetype n = qMin<qsizetype>(rng.bounded(1, most + 1), line.bytes.size() - at);
        // Finds the first silence strictly after this read's start and ends the read before it, so
        // each silence starts a read. For example, at = 10, n = 8 and a silence at 14 give n = 4.
        const auto next = line.silences.upperBound(at);
        if (next != line.silences.end() && next.key() < at + n)
            n = next.key() - at;
        // A read at a silence offset comes after that silence; any other read comes 0 to 999 us
        // after the one before, always under 3.5 characters.
        t += line.silences.value(at, qint64(rng.bounded(0, 1000)) * Us);
        // A read's index in starts is its event number, so frame positions map back to stream
        // offsets.
        starts->append(at);
        framer->feed(QByteArrayView(line.bytes).sliced(at, n), t, starts->size() - 1, &frames);
        at += n;
    }
    framer->finish(&frames);
    return frames;
}

// Every byte in one frame, in order, each frame's ends where the reads put
// them, and the frames the model gives.
void checkFrames(const Line &line, const QList<Frame> &frames, const QList<qint64> &starts)
{
    qint64 at = 0;
    for (const Frame &f : frames) {
        // Each frame starts where the one before it ended, so no byte is skipped or framed twice.
        QCOMPARE(f.start, at);
        QVERIFY(f.end > f.start);
        // Each frame's first and last positions, read back through the reads' offsets, are its
        // first and last byte.
        QCOMPARE(starts[f.first.event] + f.first.offset, f.start);
        QCOMPARE(starts[f.last.event] + f.last.offset, f.end - 1);
        at = f.end;
    }
    // The frames end where the stream ends, so every byte is in one frame.
    QCOMPARE(at, line.bytes.size());
    // The same frames as the model gives, as text, so a difference shows which frame differs.
    QCOMPARE(framesText(frames), expectedText(line.frames));
}

} // namespace

using Chunks = QList<Chunk>;
// Lets Chunks and Line be QTest data columns.
Q_DECLARE_METATYPE(Chunks)
Q_DECLARE_METATYPE(Line)

class tst_Framing : public QObject
{
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
    void trailingChecks();
    void cobsEncoding_data();
    void cobsEncoding();
    void framesOfStream_data();
    void framesOfStream();
    void silences_data();
    void silences();
    void piecesFrameAsTheWhole_data();
    void piecesFrameAsTheWhole();
    void encodedPayloadsComeBack();
    void oversizedFrameIsCutIntoBoundedPieces();
    void openFrameLeavesTheFramerAsItWas();
    void settingsText_data();
    void settingsText();
    void everyByteInOneFrame_data();
    void everyByteInOneFrame();
    void modbusFramesAreTheIdleGapPackets();
};

void tst_Framing::checks_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("value");

    // The nine ASCII digits, for which each check's catalogue value is well known.
    const QByteArray nine("123456789");
    QTest::newRow("sum 8 catalogue") << int(CheckKind::Sum8) << nine << 0xDDu;
    QTest::newRow("xor 8 catalogue") << int(CheckKind::Xor8) << nine << 0x31u;
    QTest::newRow("CRC-16/MODBUS catalogue") << int(CheckKind::Crc16Modbus) << nine << 0x4B37u;
    QTest::newRow("CRC-16/CCITT-FALSE catalogue") << int(CheckKind::Crc16CcittFalse) << nine << 0x29B1u;
    QTest::newRow("CRC-16/X-25 catalogue") << int(CheckKind::Crc16X25) << nine << 0x906Eu;
    QTest::newRow("CRC-32 catalogue") << int(CheckKind::Crc32) << nine << 0xCBF43926u;
    // For CRC-32, init and final XOR are both all ones, so the check of no bytes is 0.
    QTest::newRow("CRC-32 of nothing") << int(CheckKind::Crc32) << QByteArray() << 0u;
    // Modbus over serial line: the CRC goes out low byte first, so the value
    // is the two bytes after the message read backwards.
    QTest::newRow("Modbus read holding registers") << int(CheckKind::Crc16Modbus) << hex("01030000000A") << 0xCDC5u;
    QTest::newRow("Modbus read exception status") << int(CheckKind::Crc16Modbus) << hex("0207") << 0x1241u;
    QTest::newRow("Modbus exception response") << int(CheckKind::Crc16Modbus) << hex("018302") << 0xF1C0u;
}

void tst_Framing::checks()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(uint, value);
    // The kind is carried as an int in the data and cast back here.
    QCOMPARE(checkValue(CheckKind(kind), bytes), value);
}

void tst_Framing::trailingChecks()
{
    // The FCS-16 register over a frame and its own FCS (low byte first) ends
    // at the good residue, whatever the frame.
    for (const QByteArray &frame : {QByteArray("123456789"), hex("FF03C021010100040000"), QByteArray()}) {
        // The FCS goes low byte first, which is what lets the register land on the fixed residue;
        // the empty frame is covered too.
        const QByteArray sent = frame + checkBytes(crc16X25(frame), 2, ByteOrder::Little);
        QCOMPARE(fcs16(sent), Fcs16GoodResidue);
        // One byte past the FCS moves the register off the residue.
        QVERIFY(fcs16(sent + 'x') != Fcs16GoodResidue);
    }

    // Carried high byte first and covering from offset 1, so the '#' at offset 0 is left out.
    const TrailingCheck be{CheckKind::Crc16CcittFalse, ByteOrder::Big, 1};
    const QByteArray framed = appendCheck(be, QByteArray("#123456789"));
    QCOMPARE(framed.right(2), hex("29B1")); // the '#' is not covered
    QCOMPARE(verifyTrailing(be, framed).status, CheckResult::Good);
    QByteArray swapped = framed;
    // Offsets 10 and 11 are the two check bytes after '#' and the nine digits. Swapping them
    // leaves the computed value alone but gives carried 0xB129.
    std::swap(swapped[10], swapped[11]);
    const CheckResult bad = verifyTrailing(be, swapped);
    QCOMPARE(bad.status, CheckResult::Bad);
    QCOMPARE(bad.computed, 0x29B1u);
    QCOMPARE(bad.carried, 0xB129u);
    // Two bytes cannot hold the skipped '#' as well as a 2-byte check.
    QCOMPARE(verifyTrailing(be, QByteArray("#1")).status, CheckResult::TooShort);

    const TrailingCheck crc32le{CheckKind::Crc32, ByteOrder::Little, 0};
    // The catalogue CRC-32 0xCBF43926, little-endian, is 26 39 F4 CB.
    QCOMPARE(appendCheck(crc32le, QByteArray("123456789")).right(4), hex("2639F4CB"));
    // The CRC 0xCDC5 from checks_data, appended low byte first as C5 CD.
    QCOMPARE(FrameEncoding::modbusRtu(hex("01030000000A")), hex("01030000000AC5CD"));
}

void tst_Framing::cobsEncoding_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("encoded");

    // The examples of the COBS paper's description as commonly published.
    QTest::newRow("one zero") << hex("00") << hex("010100");
    QTest::newRow("two zeros") << hex("0000") << hex("01010100");
    QTest::newRow("zero byte zero") << hex("001100") << hex("0102110100");
    QTest::newRow("zero inside") << hex("11220033")
                                 << hex("0311220233"
                                        "00");
    QTest::newRow("no zero") << hex("11223344") << hex("051122334400");
    QTest::newRow("trailing zeros") << hex("11000000") << hex("021101010100");
    // 254 non-zero bytes fill one block: code FF, no implied zero, then the terminating zero.
    QTest::newRow("254 non-zero bytes") << run(1, 254) << QByteArray("\xFF" + run(1, 254) + '\0');
    QTest::newRow("zero then 254 bytes") << QByteArray('\0' + run(1, 254))
                                         << QByteArray("\x01\xFF" + run(1, 254) + '\0');
    // One more byte spills into a second block, 02 and the 255th byte.
    QTest::newRow("255 non-zero bytes") << run(1, 255) << QByteArray("\xFF" + run(1, 254) + "\x02\xFF" + '\0');
    QTest::newRow("254 bytes then zero") << QByteArray(run(2, 254) + '\0')
                                         << QByteArray("\xFF" + run(2, 254) + "\x01\x01" + '\0');
    QTest::newRow("253 bytes, zero, byte")
        << QByteArray(run(3, 253) + '\0' + '\x01') << QByteArray("\xFE" + run(3, 253) + "\x02\x01" + '\0');
    // No payload still gives a code byte 01 and the terminator.
    QTest::newRow("nothing") << QByteArray() << hex("0100");
}

void tst_Framing::cobsEncoding()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, encoded);
    // Compared as hex so a failure prints readable bytes.
    QCOMPARE(FrameEncoding::cobs(payload).toHex(), encoded.toHex());
    // The encoder's output must also frame back into exactly one complete frame with the payload.
    const QList<Frame> frames = frameAll(QStringLiteral("cobs"), encoded);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].status, Frame::Complete);
    QCOMPARE(frames[0].payload.toHex(), payload.toHex());
    // The raw length counts the code bytes and the terminating zero.
    QCOMPARE(frames[0].rawLength(), encoded.size());
}

void tst_Framing::framesOfStream_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("frames");

    // SLIP: END ends a frame, ESC ESC_END is END, ESC ESC_ESC is ESC.
    QTest::newRow("slip escapes") << "slip" << hex("C001DBDC02DBDD03C0") << "01C002DB03:ok";
    // Empty frames between ENDs give no frame at all.
    QTest::newRow("slip empty frames between ENDs skipped") << "slip" << hex("C0C0AAC0C0C0BBC0") << "AA:ok BB:ok";
    // DB followed by 41 is no valid escape. The frame still ends at the END and keeps the byte
    // after the ESC, giving 4141.
    QTest::newRow("slip bad escape") << "slip" << hex("C041DB41C042C0") << "4141:bad-escape 42:ok";
    // An END right after an ESC still ends the frame, marked bad-escape.
    QTest::newRow("slip ESC right before END") << "slip" << hex("41DBC0") << "41:bad-escape";
    // finish gives back bytes never closed by an END, with the leading END gone.
    QTest::newRow("slip never ends") << "slip" << hex("C04142") << "4142:incomplete";
    // The check covers the whole SLIP payload, and the payload kept includes the check bytes; the
    // second frame's 01 02 are no valid CRC.
    QTest::newRow("slip with CRC-16/MODBUS")
        << "slip;check=crc16-modbus"
        << QByteArray(FrameEncoding::slip(FrameEncoding::modbusRtu("AB")) + FrameEncoding::slip("AB\x01\x02"))
        << "4142B1D1:ok 41420102:bad-check";

    // HDLC-like: flags shared between frames, escapes, FCS-16.
    const QByteArray ppp = FrameEncoding::hdlc(hex("FF03C021"));
    QTest::newRow("hdlc escapes of flag and escape")
        << "hdlc" << QByteArray(FrameEncoding::hdlc(hex("7E7D41")))
        << QString("7E7D41"
                   + QString::fromLatin1(checkBytes(crc16X25(hex("7E7D41")), 2, ByteOrder::Little).toHex().toUpper())
                   + ":ok");
    // A spare flag before the first frame, then two frames without opening flags, the first one's
    // closing flag opening the second.
    QTest::newRow("hdlc shared flag and fill")
        << "hdlc" << QByteArray("\x7E\x7E" + ppp.mid(1) + ppp.mid(1)) << "FF03C021492C:ok FF03C021492C:ok";
    // The last FCS byte is 2D where 2C is right.
    QTest::newRow("hdlc bad FCS") << "hdlc" << hex("7EFF03C021492D7E") << "FF03C021492D:bad-check";
    // An escape followed by a flag aborts the frame, keeping the bytes before it, marked
    // bad-escape.
    QTest::newRow("hdlc abort") << "hdlc" << hex("7EFF037D7E") << "FF03:bad-escape";
    // Two bytes, too few to carry an FCS.
    QTest::newRow("hdlc too short") << "hdlc" << hex("7E41427E") << "4142:too-short";
    QTest::newRow("hdlc never ends") << "hdlc" << hex("7EFF0341") << "FF0341:incomplete";

    // Code 05 promises four bytes, but the zero comes after two, so the frame is a bad escape; the
    // next frame frames normally.
    QTest::newRow("cobs code past the end") << "cobs"
                                            << hex("05112200"
                                                   "021100")
                                            << "1122:bad-escape 11:ok";
    // Zeros with no block between them give no frames.
    QTest::newRow("cobs bare zeros skipped") << "cobs" << hex("0000021100") << "11:ok";

    // CR, LF and CR LF each end a line. "\n\r" is an LF end followed by an empty line ended by CR,
    // and "e" never ends.
    QTest::newRow("line any end") << "line:any" << QByteArray("a\rb\nc\r\nd\n\re")
                                  << "61:ok 62:ok 63:ok 64:ok :ok 65:incomplete";
    // Lone CR and LF are data here, so the first line's payload holds 0D and 0A.
    QTest::newRow("line CR LF only") << "line:crlf" << QByteArray("a\rb\nc\r\n\r\n") << "610D620A63:ok :ok";
    // A CR at the very end counts as an end once finish runs, without waiting for an LF.
    QTest::newRow("line CR LF at the very end") << "line:any" << QByteArray("a\r") << "61:ok";
    // "b***" ends at the first "**", so the third '*' starts the next, unfinished frame "*c".
    QTest::newRow("delimiter after") << "delimiter:2A2A:after" << QByteArray("a**b***c")
                                     << "61:ok 62:ok 2A63:incomplete";
    // Bytes before the first '$' form a frame of their own; each later frame drops its '$', and
    // the last never completes.
    QTest::newRow("delimiter before") << "delimiter:24:before" << QByteArray("x$GPA$GPB")
                                      << "78:ok 475041:ok 475042:incomplete";
    // AA AA 55 holds the delimiter at its second byte, so the first frame keeps the AA before it;
    // the final AA55 starts an empty frame that never completes.
    QTest::newRow("delimiter before, two bytes")
        << "delimiter:AA55:before" << hex("AA5501AAAA5502AA55") << "01AA:ok 02:ok :incomplete";

    // Length field: a 2-byte big-endian count of the payload after a 1-byte
    // address, a CRC-16/MODBUS after the payload.
    const QString lengthFraming
        = QStringLiteral("length:offset=1,size=2,order=be,counts=payload,add=0;check=crc16-modbus");
    // 07 0002 AABB with its CRC, 08 0000 with its CRC, then 09 00 whose header is cut short and
    // never completes.
    QTest::newRow("length field with check") << lengthFraming
                                             << QByteArray(FrameEncoding::modbusRtu(hex("070002AABB"))
                                                           + FrameEncoding::modbusRtu(hex("080000")) + hex("0900"))
                                             << "070002AABB0ED3:ok 080000F002:ok 0900:incomplete";
    // The first byte counts the whole frame plus 1: 05 gives a frame of 4 bytes, 06 one of 5, and
    // 09 one of 8, of which only 2 arrive.
    QTest::newRow("length field counts the whole frame, less 1")
        << "length:offset=0,size=1,order=le,counts=frame,add=-1"
        << hex("05414243"
               "0641424344"
               "0941")
        << "05414243:ok 0641424344:ok 0941:incomplete";
    // Little-endian counts of 1 and 0 are shorter than the 2-byte field itself, so those frames
    // are bad-length and take just the field; 03 00 gives a 3-byte frame.
    QTest::newRow("length field impossible") << "length:offset=0,size=2,order=le,counts=frame,add=0"
                                             << hex("0100"
                                                    "0300AA"
                                                    "0000")
                                             << "0100:bad-length 0300AA:ok 0000:bad-length";
    // FF FF is not the CRC of 07 00 01 41.
    QTest::newRow("length field with a bad check") << lengthFraming << hex("07000141FFFF") << "07000141FFFF:bad-check";
    // Eight bytes in threes: the last frame has 2 bytes and never completes.
    QTest::newRow("fixed size") << "fixed:3" << QByteArray("abcdefgh") << "616263:ok 646566:ok 6768:incomplete";

    // Modbus RTU without times: back to back in one read, cut by the
    // function's lengths and a good CRC (Modbus serial line examples).
    QTest::newRow("modbus request, response, exception")
        << "modbus-rtu"
        << hex("1103006B00037687"
               "110306AE415652434049AD"
               "018302C0F1"
               "1106000100039A9B")
        << "1103006B00037687:ok 110306AE415652434049AD:ok 018302C0F1:ok 1106000100039A9B:ok";
    // The framing text's own mode overrides the 9600 default.
    QTest::newRow("modbus write multiple and its answer") << "modbus-rtu:19200,E,8,1"
                                                          << hex("11100001000204000A0102C6F0"
                                                                 "1110000100021298")
                                                          << "11100001000204000A0102C6F0:ok 1110000100021298:ok";
    // The first CRC's low byte is CE where CD is right; the frame still ends after 8 bytes, and
    // the next frame frames normally.
    QTest::newRow("modbus bad CRC cut at the longest length") << "modbus-rtu"
                                                              << hex("01030000000AC5CE"
                                                                     "01030000000AC5CD")
                                                              << "01030000000AC5CE:bad-check 01030000000AC5CD:ok";
    // Four bytes of an 8-byte request, and the stream ends there.
    QTest::newRow("modbus cut short by the end") << "modbus-rtu" << hex("01030000") << "01030000:incomplete";
}

void tst_Framing::framesOfStream()
{
    QFETCH(QString, framing);
    QFETCH(QByteArray, stream);
    QFETCH(QString, frames);
    QCOMPARE(words(frameAll(framing, stream)), frames);
}

void tst_Framing::silences_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QString>("frames");
    QTest::addColumn<int>("side");

    // At 9600 8N1 a character takes 1042 us; 3.5 of them 3646 us.
    QTest::newRow("modbus frame across reads, then a silence")
        << "modbus-rtu" << Chunks{{hex("0103"), 0}, {hex("00"), 2000}, {hex("6B0003"), 4000}, {hex("7417"), 6000}}
        << "0103006B00037417:ok" << int(Framer::EitherSide);
    // A 10 ms silence after three bytes ends that frame as too-short; the rest starts a new frame,
    // whose CRC fails.
    QTest::newRow("modbus silence inside a frame cuts it short")
        << "modbus-rtu" << Chunks{{hex("010300"), 0}, {hex("6B00037417"), 10000}}
        << "010300:too-short 6B00037417:bad-check" << int(Framer::EitherSide);
    // For unknown function 41 only the silence can end the frame. 0207 and 4112 come 1 ms apart
    // and join, and 41 12 is 0207's CRC 0x1241 from checks_data.
    QTest::newRow("modbus unknown function ended by silence")
        << "modbus-rtu" << Chunks{{hex("014101020304"), 0}, {hex("0207"), 10000}, {hex("4112"), 11000}}
        << "014101020304:bad-check 02074112:ok" << int(Framer::EitherSide);
    // Reads 1.5 ms apart, under the 1.75 ms this speed waits, join into one frame.
    QTest::newRow("modbus at 38400 waits 1.75 ms")
        << "modbus-rtu:38400,N,8,1" << Chunks{{hex("0103006B"), 0}, {hex("0003"), 1500}, {hex("7417"), 3000}}
        << "0103006B00037417:ok" << int(Framer::EitherSide);
    // A response whose first 8 bytes (a read request's length) happen to end
    // in a good CRC: with more bytes after them and no silence, it is one
    // frame, in one read or in two; two requests back to back are still cut
    // where the first one's CRC says.
    QTest::newRow("modbus response with a good CRC inside")
        << "modbus-rtu"
        << Chunks{{hex("01030812345671519ABCDED0B7"), 0},
                  {hex("0103081234567151"
                       "9A"),
                   10000},
                  {hex("BCDED0B7"), 11000},
                  {hex("0207"), 20000}}
        << "01030812345671519ABCDED0B7:ok 01030812345671519ABCDED0B7:ok 0207:incomplete" << int(Framer::EitherSide);
    // Two requests back to back in one read: their lengths and CRCs cut
    // them. Were they responses, the first would be the start of a longer
    // frame; with the side unknown, no silence shows where the first ends.
    QTest::newRow("modbus requests back to back") << "modbus-rtu"
                                                  << Chunks{{hex("01031000000440C9"
                                                                 "02030064000405E5"),
                                                             0}}
                                                  << "01031000000440C9:ok 02030064000405E5:ok" << int(Framer::Requests);
    // Without the side, the 16 bytes could be the start of a longer response, so nothing cuts them
    // before the end.
    QTest::newRow("modbus requests back to back, side unknown")
        << "modbus-rtu"
        << Chunks{{hex("01031000000440C9"
                       "02030064000405E5"),
                   0}}
        << "01031000000440C902030064000405E5:incomplete" << int(Framer::EitherSide);
    // Gaps of 3000, 4000, 3645 and 3648 us against 3646 us cut after "abc" and after "de".
    QTest::newRow("idle gap of 3.5 characters")
        << "idle:3.5ch" << Chunks{{"ab", 0}, {"c", 3000}, {"d", 7000}, {"e", 10645}, {"f", 14293}}
        << "616263:ok 6465:ok 66:ok" << int(Framer::EitherSide);
    // A gap of exactly 2000 us does not cut, but 2001 us does: a gap must be longer than the idle
    // time.
    QTest::newRow("idle gap in milliseconds")
        << "idle:2ms" << Chunks{{"a", 0}, {"b", 2000}, {"c", 4001}} << "6162:ok 63:ok" << int(Framer::EitherSide);
}

void tst_Framing::silences()
{
    QFETCH(QString, framing);
    QFETCH(Chunks, chunks);
    QFETCH(QString, frames);
    QFETCH(int, side);
    // The side is carried as an int in the data and cast back here.
    QCOMPARE(words(frameChunks(framing, chunks, Framer::Side(side))), frames);
}

void tst_Framing::piecesFrameAsTheWhole_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<QByteArray>("stream");

    QByteArray slip, cobs, hdlc, mixed;
    // A fixed seed, so every run frames the same streams.
    QRandomGenerator rng(27);
    for (int i = 0; i < 40; ++i) {
        QByteArray p(int(rng.bounded(0, 300)), Qt::Uninitialized);
        for (char &c : p)
            c = char(rng.bounded(0, 4) == 0 ? 0xC0 + rng.bounded(0, 2) * 0x1B : rng.bounded(0, 256));
        slip += FrameEncoding::slip(p);
        cobs += FrameEncoding::cobs(p);
        // Every second frame drops its opening flag and shares the flag that closed the frame
        // before it.
        hdlc += FrameEncoding::hdlc(p).mid(i % 2); // shared flags too
        mixed += p;
    }
    QTest::newRow("slip") << "slip" << slip;
    QTest::newRow("cobs") << "cobs" << cobs;
    QTest::newRow("hdlc") << "hdlc" << hdlc;
    QTest::newRow("slip, bounded") << "slip;max=64" << slip;
    // C0 and DB become CR and LF, so the same bytes give lines.
    QTest::newRow("lines") << "line:any" << QByteArray(mixed).replace('\xC0', '\r').replace('\xDB', '\n');
    QTest::newRow("delimiter before") << "delimiter:C0DB:before;max=100" << mixed;
    QTest::newRow("delimiter after") << "delimiter:C0C0:after" << mixed;
    QTest::newRow("length") << "length:offset=1,size=1,order=be,counts=after,add=0;check=xor8" << mixed;
    QTest::newRow("modbus") << "modbus-rtu" << mixed;
    QTest::newRow("fixed") << "fixed:7" << mixed;
}

void tst_Framing::piecesFrameAsTheWhole()
{
    QFETCH(QString, framing);
    QFETCH(QByteArray, stream);

    // The reference frames, all fed in one read.
    const QList<Frame> whole = frameAll(framing, stream);
    QVERIFY(whole.size() > 10);
    QRandomGenerator rng(7);
    for (int round = 0; round < 20; ++round) {
        const std::unique_ptr<Framer> framer = Framer::create(settingsOf(framing));
        QList<Frame> frames;
        QList<qint64> starts;
        for (qsizetype at = 0; at < stream.size();) {
            // The first ten rounds use pieces of 1 to 3 bytes, the rest pieces of up to 399.
            const qsizetype n = qMin<qsizetype>(rng.bounded(1, round < 10 ? 4 : 400), stream.size() - at);
            starts << at;
            // Every piece has time 0, so only bytes decide the frames; the piece's index is its
            // event.
            framer->feed(QByteArrayView(stream).sliced(at, n), 0, starts.size() - 1, &frames);
            at += n;
        }
        framer->finish(&frames);
        QCOMPARE(words(frames), words(whole));
        qint64 previousEnd = 0;
        for (const Frame &f : frames) {
            // &f - frames.data() is f's index, used to pair it with the reference frame at the
            // same place.
            QCOMPARE(f.start, whole[&f - frames.data()].start);
            QCOMPARE(f.end, whole[&f - frames.data()].end);
            QVERIFY(f.start >= previousEnd && f.end > f.start);
            // Each end of the frame is where the pieces put it.
            QCOMPARE(starts[f.first.event] + f.first.offset, f.start);
            QCOMPARE(starts[f.last.event] + f.last.offset, f.end - 1);
            previousEnd = f.end;
        }
    }
}

void tst_Framing::encodedPayloadsComeBack()
{
    QRandomGenerator rng(1055);
    for (const QString &framing : {QStringLiteral("slip"), QStringLiteral("cobs"), QStringLiteral("hdlc")}) {
        // Empty first, then a lone zero, the bytes special to the encodings, and every byte value
        // twice.
        QList<QByteArray> payloads{QByteArray(), QByteArray(1, '\0'), hex("C0DB7E7D00"), run(0, 256) + run(0, 256)};
        for (int i = 0; i < 50; ++i) {
            QByteArray p(int(rng.bounded(1, 700)), Qt::Uninitialized);
            for (char &c : p)
                c = char(rng.bounded(0, 256));
            payloads << p;
        }
        QByteArray stream;
        for (const QByteArray &p : payloads)
            stream += framing == u"slip"   ? FrameEncoding::slip(p)
                      : framing == u"cobs" ? FrameEncoding::cobs(p)
                                           : FrameEncoding::hdlc(p);
        QList<Frame> frames = frameAll(framing, stream);
        // An empty SLIP frame is only flushing noise; an empty HDLC frame
        // has nothing for its FCS to cover.
        if (framing == u"hdlc")
            QCOMPARE(frames.takeFirst().problem, Frame::TooShort);
        else if (framing == u"cobs")
            QCOMPARE(frames.takeFirst().status, Frame::Complete);
        // The empty payload gives no frame to compare in any of the three encodings.
        payloads.removeFirst();
        QCOMPARE(frames.size(), payloads.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames[i].status, Frame::Complete);
            // content() is compared rather than payload: HDLC's payload keeps its FCS, as the data
            // rows show, yet content must be the bare payload.
            QCOMPARE(frames[i].content().toByteArray().toHex(), payloads[i].toHex());
        }
    }
}

void tst_Framing::oversizedFrameIsCutIntoBoundedPieces()
{
    const FramingSettings s = settingsOf(QStringLiteral("line:lf;max=16"));
    const std::unique_ptr<Framer> framer = Framer::create(s);
    QList<Frame> frames;
    // A 40-byte line, its LF, then a short line.
    const QByteArray line = QByteArray(40, 'x') + "\nok\n";
    // Fed one byte at a time, so the bound is enforced across reads.
    for (char c : line)
        framer->feed(QByteArrayView(&c, 1), 0, 0, &frames);
    framer->finish(&frames);
    // 40 bytes at a bound of 16 are cut as 16, 16 and 8, each marked too-long.
    QCOMPARE(words(frames).count(QStringLiteral(":too-long")), 3);
    QCOMPARE(frames.size(), 4);
    QCOMPARE(frames[0].payload.size(), 16);
    QCOMPARE(frames[1].payload.size(), 16);
    QCOMPARE(frames[2].payload.size(), 8);
    // The LF at offset 40 closes the third piece, so its span ends at 41.
    QCOMPARE(frames[2].end, 41); // the line end closes the last piece
    QCOMPARE(word(frames[3]), QStringLiteral("6F6B:ok"));
    QCOMPARE(frames[0].reason(s), QStringLiteral("too long: over 16 bytes, cut"));

    // Modbus RTU frames never exceed 256 bytes.
    const QList<Frame> modbus = frameAll(QStringLiteral("modbus-rtu"), QByteArray(600, '\x41'));
    QCOMPARE(modbus.size(), 3);
    QCOMPARE(modbus[0].payload.size(), 256);
    QCOMPARE(modbus[0].problem, Frame::TooLong);
}

void tst_Framing::openFrameLeavesTheFramerAsItWas()
{
    const FramingSettings s = settingsOf(QStringLiteral("modbus-rtu"));
    const std::unique_ptr<Framer> framer = Framer::create(s);
    QList<Frame> frames;
    // Before any byte there is no open frame.
    QVERIFY(!framer->openFrame());
    framer->feed(hex("01030000"), 5, 3, &frames);
    // A partial frame is reported as incomplete with the time of its first read, and stays open in
    // the framer.
    const std::optional<Frame> open = framer->openFrame();
    QVERIFY(open);
    QCOMPARE(open->status, Frame::Incomplete);
    QCOMPARE(open->reason(s), QStringLiteral("never completes: ends at the session's end"));
    QCOMPARE(open->time, 5);
    // The rest arrives as another event and completes the same frame, which shows openFrame did
    // not close it.
    framer->feed(hex("000AC5CD"), 6, 4, &frames);
    QCOMPARE(words(frames), QStringLiteral("01030000000AC5CD:ok"));
    // The frame spans event 3 offset 0 to event 4 offset 3, and keeps the first read's time.
    QCOMPARE(frames[0].first, (StreamPosition{3, 0}));
    QCOMPARE(frames[0].last, (StreamPosition{4, 3}));
    QCOMPARE(frames[0].time, 5);

    const FramingSettings h = settingsOf(QStringLiteral("hdlc"));
    const QList<Frame> bad = frameAll(QStringLiteral("hdlc"), hex("7EFF03C021492D7E"));
    // The carried FCS bytes 49 2D, low byte first, read as 0x2d49.
    QCOMPARE(bad[0].reason(h), QStringLiteral("bad FCS-16: carried 0x2d49, computed 0x2c49"));
}

void tst_Framing::settingsText_data()
{
    QTest::addColumn<QString>("text");
    // An empty canonical text means the parser must refuse the text and give an error.
    QTest::addColumn<QString>("canonical"); // empty: refused

    QTest::newRow("slip") << "slip"
                          << "slip";
    QTest::newRow("line") << "line:crlf"
                          << "line:crlf";
    // A line framing without an end defaults to any end.
    QTest::newRow("line, any by default") << "line"
                                          << "line:any";
    // Hex delimiters come back upper case.
    QTest::newRow("delimiter") << "delimiter:0d0a:after"
                               << "delimiter:0D0A:after";
    QTest::newRow("delimiter before") << "delimiter:24:before"
                                      << "delimiter:24:before";
    QTest::newRow("length") << "length:offset=2,size=2,order=be,counts=payload,add=0"
                            << "length:offset=2,size=2,order=be,counts=payload,add=0";
    // Missing fields are filled in, and the check's byte order is spelled out.
    QTest::newRow("length, defaults and a check")
        << "length:size=4,order=le,add=-3;check=crc32"
        << "length:offset=0,size=4,order=le,counts=payload,add=-3;check=crc32,le";
    QTest::newRow("fixed") << "fixed:16"
                           << "fixed:16";
    QTest::newRow("modbus with mode") << "modbus-rtu:9600,N,8,1"
                                      << "modbus-rtu:9600,N,8,1";
    QTest::newRow("modbus, the port's mode") << "modbus-rtu"
                                             << "modbus-rtu";
    QTest::newRow("idle characters") << "idle:3.5ch"
                                     << "idle:3.5ch";
    // Times come back in microseconds: 1.5 ms is 1500 us.
    QTest::newRow("idle time") << "idle:1.5ms"
                               << "idle:1500us";
    QTest::newRow("cobs with check and bound") << "cobs;check=crc16-ccitt-false,from=1;max=1024"
                                               << "cobs;check=crc16-ccitt-false,be,from=1;max=1024";
    // Per-port framings come after '|' as name=framing, with spaces trimmed; the one without a
    // name covers the other ports.
    QTest::newRow("ports of their own") << "idle:3.5ch | meter=line:crlf|PLC = modbus-rtu:19200,E,8,1"
                                        << "idle:3.5ch|meter=line:crlf|PLC=modbus-rtu:19200,E,8,1";
    // Given only ports, the framing for all other ports is the default idle:3.5ch.
    QTest::newRow("ports alone, the rest by default") << "meter=line;max=80"
                                                      << "idle:3.5ch|meter=line:any;max=80";
    // Percent escapes let a name hold '|' and '='; they come back with upper-case hex.
    QTest::newRow("a name with the separators escaped") << "slip|a%7cb%3Dc=cobs"
                                                        << "slip|a%7Cb%3Dc=cobs";
    QTest::newRow("two framings for all ports") << "slip|cobs"
                                                << "";
    // Port names are matched without regard to case, so these two clash.
    QTest::newRow("a port given twice, in any case") << "meter=slip|METER=cobs"
                                                     << "";
    QTest::newRow("a port's framing unknown") << "slip|meter=ppp"
                                              << "";
    QTest::newRow("unknown kind") << "ppp"
                                  << "";
    // A 3-byte length field is refused.
    QTest::newRow("length size 3") << "length:size=3"
                                   << "";
    // Three hex digits do not make whole bytes.
    QTest::newRow("odd hex delimiter") << "delimiter:0D0"
                                       << "";
    // 34 hex digits are 17 bytes, too many for a delimiter.
    QTest::newRow("delimiter too long") << "delimiter:" + QString(34, QLatin1Char('A')) << "";
    QTest::newRow("bad mode") << "modbus-rtu:fast"
                              << "";
    QTest::newRow("check on hdlc") << "hdlc;check=sum8"
                                   << "";
    // A fixed size bigger than the frame bound is refused.
    QTest::newRow("fixed over the bound") << "fixed:100;max=64"
                                          << "";
    QTest::newRow("fixed zero") << "fixed:0"
                                << "";
    // A number without a unit is refused.
    QTest::newRow("idle without unit") << "idle:5"
                                       << "";
}

void tst_Framing::settingsText()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QString error;
    const std::optional<FramingSettings> s = FramingSettings::parse(text, &error);
    if (canonical.isEmpty()) {
        QVERIFY(!s);
        QVERIFY(!error.isEmpty());
        return;
    }
    QVERIFY2(s, qPrintable(error));
    QCOMPARE(s->toText(), canonical);
    // Parsing the canonical text must give the same settings, so it round-trips.
    QCOMPARE(FramingSettings::parse(canonical), s);
}

// Every framing, fed in reads of random sizes: the frames put together are
// the stream's bytes, every one, and they are the frames the model gives.
void tst_Framing::everyByteInOneFrame_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<Line>("line");
    QTest::addColumn<int>("side");

    // One generator builds every row in order, so each row's line depends on the rows built before
    // it.
    QRandomGenerator rng(183);
    const int either = Framer::EitherSide;
    QTest::newRow("line, any end") << "line:any" << textLines(rng, {}, true) << either;
    QTest::newRow("line, CR") << "line:cr" << textLines(rng, "\r", false) << either;
    QTest::newRow("line, LF") << "line:lf" << textLines(rng, "\n", false) << either;
    QTest::newRow("line, CR LF") << "line:crlf" << textLines(rng, "\r\n", false) << either;
    QTest::newRow("delimiter after") << "delimiter:0D0A:after" << textLines(rng, "\r\n", false) << either;
    QTest::newRow("delimiter before") << "delimiter:24:before" << delimitedBefore(rng, "$") << either;
    QTest::newRow("delimiter before, two bytes")
        << "delimiter:AA55:before" << delimitedBefore(rng, QByteArray::fromHex("AA55")) << either;
    QTest::newRow("slip") << "slip" << stuffed(rng, QStringLiteral("slip")) << either;
    QTest::newRow("cobs") << "cobs" << stuffed(rng, QStringLiteral("cobs")) << either;
    QTest::newRow("hdlc") << "hdlc" << stuffed(rng, QStringLiteral("hdlc")) << either;
    QTest::newRow("length field") << "length:offset=1,size=2,order=be,counts=payload,add=0;check=crc16-modbus"
                                  << lengthFramed(rng) << either;
    QTest::newRow("fixed") << "fixed:7" << fixedSize(rng, 7) << either;
    QTest::newRow("idle gap") << "idle:3.5ch" << idleBursts(rng) << either;
    // The side is given, so frames back to back without a silence can be cut by their lengths and
    // CRCs.
    QTest::newRow("modbus requests") << "modbus-rtu" << modbusLine(rng, true, false) << int(Framer::Requests);
    QTest::newRow("modbus responses") << "modbus-rtu" << modbusLine(rng, false, false) << int(Framer::Responses);
    // Every request follows a long silence, as on a line where each request waits for its
    // response.
    QTest::newRow("modbus requests, each alone")
        << "modbus-rtu" << modbusLine(rng, true, true) << int(Framer::Requests);
}

void tst_Framing::everyByteInOneFrame()
{
    QFETCH(QString, framing);
    QFETCH(Line, line);
    QFETCH(int, side);

    // The model's own CRC, against a frame from the protocol's examples.
    QCOMPARE(modbusCrc(QByteArray::fromHex("1103006B0003")).toHex(), QByteArray("1103006b00037687"));
    // Twelve seeds cut the reads in twelve ways over the same line.
    for (quint32 seed = 1; seed <= 12; ++seed) {
        QList<qint64> starts;
        checkFrames(line, feedLine(framing, line, Framer::Side(side), seed, &starts), starts);
        // Stops at the first failing seed and logs it, so that cut can be run again.
        if (QTest::currentTestFailed()) {
            qInfo("reads cut with seed %u", seed);
            return;
        }
    }
}

// A capture whose frames each end in a silence: framed as Modbus RTU and by
// idle gaps of 3.5 characters, the same frames, in either direction.
void tst_Framing::modbusFramesAreTheIdleGapPackets()
{
    QRandomGenerator rng(3);
    for (const bool requests : {true, false}) {
        // Every frame follows a long silence, so each damaged frame stands alone, and modbus
        // framing must give exactly the 400 frames.
        const Line line = modbusLine(rng, requests, true);
        const auto ends = [](const QList<Frame> &frames) {
            QList<QPair<qint64, qint64>> out;
            for (const Frame &f : frames)
                out << qMakePair(f.start, f.end);
            return out;
        };
        for (quint32 seed = 20; seed < 26; ++seed) {
            QList<qint64> starts;
            const QList<Frame> modbus = feedLine(QStringLiteral("modbus-rtu"), line,
                                                 requests ? Framer::Requests : Framer::Responses, seed, &starts);
            const QList<Frame> idle = feedLine(QStringLiteral("idle:3.5ch"), line, Framer::EitherSide, seed, &starts);
            // Only the spans are compared; the statuses are not.
            QCOMPARE(ends(modbus), ends(idle));
            QCOMPARE(modbus.size(), 400);
        }
    }
}

QTEST_APPLESS_MAIN(tst_Framing)
#include "tst_framing.moc"

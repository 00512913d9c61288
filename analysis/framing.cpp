#include "framing.h"

#include "idlegapsplitter.h"

#include <QLocale>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr char SlipEnd = char(0xC0);
constexpr char SlipEsc = char(0xDB);
constexpr char SlipEscEnd = char(0xDC);
constexpr char SlipEscEsc = char(0xDD);
constexpr char HdlcFlag = char(0x7E);
constexpr char HdlcEsc = char(0x7D);
constexpr int MinFrameBound = 16;
constexpr int MaxFrameBound = 1 << 24;
// The shortest HDLC-like frame: one byte and its FCS.
constexpr int HdlcMinFrame = 3;
// Unit, function and CRC.
constexpr int ModbusMinFrame = 4;

} // namespace

// ---------------------------------------------------------------- settings

TrailingCheck FramingSettings::frameCheck() const
{
    switch (kind) {
    case Hdlc:
        return {CheckKind::Crc16X25, ByteOrder::Little, 0};
    case ModbusRtu:
        return {CheckKind::Crc16Modbus, ByteOrder::Little, 0};
    default:
        return check;
    }
}

namespace {

const char *const KindKeys[] = {"idle", "line", "delimiter", "slip", "cobs", "hdlc", "length", "fixed", "modbus-rtu"};
const char *const LineKeys[] = {"cr", "lf", "crlf", "any"};
const char *const CountsKeys[] = {"payload", "after", "frame"};

template<size_t N>
int keyIndex(const char *const (&keys)[N], QStringView key)
{
    for (size_t i = 0; i < N; ++i) {
        if (key.compare(QLatin1String(keys[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

bool readInt(QStringView text, qint64 lo, qint64 hi, qint64 *value)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

bool readOrder(QStringView text, ByteOrder *order)
{
    if (text.compare(u"be", Qt::CaseInsensitive) == 0)
        *order = ByteOrder::Big;
    else if (text.compare(u"le", Qt::CaseInsensitive) == 0)
        *order = ByteOrder::Little;
    else
        return false;
    return true;
}

QString orderKey(ByteOrder order)
{
    return order == ByteOrder::Big ? QStringLiteral("be") : QStringLiteral("le");
}

bool modeReadable(const QString &mode)
{
    return characterTimeNs(mode) > 0;
}

// An idle gap as "3.5ch", "20ms", "500us" or "1000ns".
bool readGap(QStringView text, double *characters, qint64 *ns)
{
    struct Unit
    {
        const char16_t *suffix;
        double ns;
    };
    static const Unit units[] = {{u"ch", 0}, {u"ms", 1e6}, {u"us", 1e3}, {u"ns", 1}};
    for (const Unit &u : units) {
        if (!text.endsWith(u.suffix, Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const double v = text.chopped(2).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < 0 || v > 1e6)
            return false;
        if (u.ns == 0) {
            if (v <= 0)
                return false;
            *characters = v;
            *ns = 0;
        } else {
            *characters = 0;
            *ns = qint64(std::llround(v * u.ns));
        }
        return true;
    }
    return false;
}

} // namespace

std::optional<FramingSettings> FramingSettings::parse(QStringView text, QString *error)
{
    const auto one = [](QStringView part, const QString *port, QString *why) {
        std::optional<FramingSettings> s = parseOne(part, why);
        if (!s && why && port)
            *why = QStringLiteral("port %1: %2").arg(*port, *why);
        return s;
    };
    return PortChoices::read(
        text, FramingSettings(), "framings", one, [](const FramingSettings &s) { return s.oneText(); }, error);
}

std::optional<FramingSettings> FramingSettings::parseOne(QStringView text, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    FramingSettings s;
    const QList<QStringView> parts = text.trimmed().split(u';');
    const QStringView head = parts.first().trimmed();
    const qsizetype colon = head.indexOf(u':');
    const QStringView kindKey = colon < 0 ? head : head.first(colon).trimmed();
    const QStringView args = colon < 0 ? QStringView() : head.sliced(colon + 1).trimmed();
    const int kind = keyIndex(KindKeys, kindKey);
    if (kind < 0)
        return fail(QStringLiteral("unknown framing \"%1\"").arg(kindKey));
    s.kind = Kind(kind);
    const bool hasArgs = colon >= 0;

    switch (s.kind) {
    case IdleGap:
        if (hasArgs && !readGap(args, &s.idleCharacters, &s.idleNs))
            return fail(QStringLiteral("idle gap \"%1\" is not a time (3.5ch, 20ms, 500us)").arg(args));
        break;
    case Line:
        if (hasArgs) {
            const int end = keyIndex(LineKeys, args);
            if (end < 0)
                return fail(QStringLiteral("line end \"%1\" is not cr, lf, crlf or any").arg(args));
            s.lineEnd = LineEnd(end);
        }
        break;
    case Delimiter: {
        const QList<QStringView> f = args.split(u':');
        const QByteArray hex = f.first().trimmed().toLatin1();
        const QByteArray bytes = QByteArray::fromHex(hex);
        const bool hexOnly = std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(uchar(c)); });
        if (!hexOnly || hex.size() % 2 != 0 || bytes.isEmpty() || bytes.size() > MaxDelimiter)
            return fail(
                QStringLiteral("delimiter \"%1\" is not 1 to %2 bytes in hex").arg(f.first()).arg(MaxDelimiter));
        s.delimiter = bytes;
        if (f.size() > 2)
            return fail(QStringLiteral("delimiter takes its bytes and after or before"));
        if (f.size() == 2) {
            if (f[1].trimmed().compare(u"before", Qt::CaseInsensitive) == 0)
                s.delimiterBefore = true;
            else if (f[1].trimmed().compare(u"after", Qt::CaseInsensitive) != 0)
                return fail(QStringLiteral("delimiter position \"%1\" is not after or before").arg(f[1]));
        }
        break;
    }
    case Slip:
    case Cobs:
    case Hdlc:
        if (hasArgs)
            return fail(QStringLiteral("%1 takes no parameters").arg(kindKey));
        break;
    case LengthField:
        for (QStringView item : args.split(u',', Qt::SkipEmptyParts)) {
            const qsizetype eq = item.indexOf(u'=');
            const QStringView key = eq < 0 ? item.trimmed() : item.first(eq).trimmed();
            const QStringView value = eq < 0 ? QStringView() : item.sliced(eq + 1).trimmed();
            qint64 v = 0;
            if (key == u"offset" && readInt(value, 0, 65535, &v)) {
                s.lengthOffset = int(v);
            } else if (key == u"size" && readInt(value, 1, 4, &v) && v != 3) {
                s.lengthSize = int(v);
            } else if (key == u"order" && readOrder(value, &s.lengthOrder)) {
            } else if (key == u"counts" && keyIndex(CountsKeys, value) >= 0) {
                s.lengthCounts = LengthCounts(keyIndex(CountsKeys, value));
            } else if (key == u"add" && readInt(value, -MaxFrameBound, MaxFrameBound, &v)) {
                s.lengthAdd = v;
            } else {
                return fail(QStringLiteral("length parameter \"%1\" is not offset=N, size=1|2|4, order=be|le, "
                                           "counts=payload|after|frame or add=N")
                                .arg(item.trimmed()));
            }
        }
        break;
    case Fixed: {
        qint64 v = 0;
        if (!readInt(args, 1, MaxFrameBound, &v))
            return fail(QStringLiteral("fixed size \"%1\" is not a number of bytes").arg(args));
        s.fixedSize = int(v);
        break;
    }
    case ModbusRtu:
        s.mode = args.toString();
        if (hasArgs && !modeReadable(s.mode))
            return fail(QStringLiteral("mode \"%1\" is not like 9600,N,8,1").arg(args));
        break;
    }

    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringView opt = parts[i].trimmed();
        if (opt.startsWith(u"check=")) {
            if (s.kind == Hdlc || s.kind == ModbusRtu)
                return fail(QStringLiteral("%1 frames carry their own check").arg(kindKey));
            const QList<QStringView> f = opt.sliced(6).split(u',');
            if (!checkFromKey(f.first().trimmed(), &s.check.kind))
                return fail(QStringLiteral("unknown check \"%1\"").arg(f.first()));
            s.check.order = usualOrder(s.check.kind);
            for (qsizetype k = 1; k < f.size(); ++k) {
                qint64 from = 0;
                if (readOrder(f[k].trimmed(), &s.check.order))
                    continue;
                if (f[k].trimmed().startsWith(u"from=") && readInt(f[k].trimmed().sliced(5), 0, 65535, &from))
                    s.check.coverFrom = int(from);
                else
                    return fail(QStringLiteral("check parameter \"%1\" is not be, le or from=N").arg(f[k]));
            }
            if (s.check.kind == CheckKind::None)
                s.check = TrailingCheck();
        } else if (opt.startsWith(u"max=")) {
            qint64 v = 0;
            if (!readInt(opt.sliced(4), MinFrameBound, MaxFrameBound, &v))
                return fail(QStringLiteral("largest frame \"%1\" is not %2 to %3 bytes")
                                .arg(opt.sliced(4))
                                .arg(MinFrameBound)
                                .arg(MaxFrameBound));
            s.maxFrame = int(v);
        } else {
            return fail(QStringLiteral("unknown option \"%1\"").arg(opt));
        }
    }

    if (s.kind == Fixed && s.fixedSize > s.maxFrame)
        return fail(QStringLiteral("fixed size %1 is over the largest frame, %2").arg(s.fixedSize).arg(s.maxFrame));
    if (s.kind == LengthField && s.lengthOffset + s.lengthSize > s.maxFrame)
        return fail(QStringLiteral("length field lies past the largest frame, %1").arg(s.maxFrame));
    if (error)
        error->clear();
    return s;
}

QString FramingSettings::toText() const
{
    QString t = oneText();
    for (const PortFramingSettings &p : perPort)
        t += PortChoices::Separator + PortChoices::part(p.name, p.settings.oneText());
    return t;
}

const FramingSettings &FramingSettings::forPort(QStringView name) const
{
    for (const PortFramingSettings &p : perPort) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return p.settings;
    }
    return *this;
}

void FramingSettings::setPort(const QString &name, const std::optional<FramingSettings> &settings)
{
    const auto own = std::find_if(perPort.begin(), perPort.end(), [&name](const PortFramingSettings &p) {
        return p.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (!settings) {
        if (own != perPort.end())
            perPort.erase(own);
        return;
    }
    FramingSettings alone = settings->common();
    if (own != perPort.end())
        own->settings = std::move(alone);
    else
        perPort.push_back({name, std::move(alone)});
}

FramingSettings FramingSettings::common() const
{
    FramingSettings s = *this;
    s.perPort.clear();
    return s;
}

bool FramingSettings::cutBySilence() const
{
    const auto bySilence = [](Kind k) { return k == IdleGap || k == ModbusRtu; };
    return bySilence(kind) || std::any_of(perPort.begin(), perPort.end(), [&](const PortFramingSettings &p) {
               return bySilence(p.settings.kind);
           });
}

bool FramingSettings::operator==(const FramingSettings &o) const
{
    return kind == o.kind && lineEnd == o.lineEnd && delimiter == o.delimiter && delimiterBefore == o.delimiterBefore
           && lengthOffset == o.lengthOffset && lengthSize == o.lengthSize && lengthOrder == o.lengthOrder
           && lengthCounts == o.lengthCounts && lengthAdd == o.lengthAdd && fixedSize == o.fixedSize && mode == o.mode
           && idleCharacters == o.idleCharacters && idleNs == o.idleNs && check == o.check && maxFrame == o.maxFrame
           && perPort == o.perPort;
}

QList<QStringView> PortChoices::split(QStringView text)
{
    QList<QStringView> parts;
    for (const QStringView part : text.split(Separator))
        parts.append(part.trimmed());
    return parts;
}

std::optional<std::pair<QString, QStringView>> PortChoices::portChoice(QStringView part)
{
    // A framing's parameters hold '=' after its kind and a ':' or ';'; a
    // path to a decoder's file a '/': what comes before a port's '=' is a
    // name alone.
    const qsizetype eq = part.indexOf(u'=');
    if (eq <= 0)
        return std::nullopt;
    const QStringView name = part.first(eq).trimmed();
    for (const QChar c : name) {
        if (c == u':' || c == u';' || c == u'/' || c == u',')
            return std::nullopt;
    }
    // Spaces around a name are no part of it, escaped or not.
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8()).trimmed();
    if (decoded.isEmpty())
        return std::nullopt;
    return std::pair{decoded, part.sliced(eq + 1).trimmed()};
}

QString PortChoices::part(const QString &name, const QString &text)
{
    QString escaped;
    for (const QChar c : name) {
        if (c == u'%' || c == Separator || c == u'=' || c == u':' || c == u';' || c == u'/' || c == u',')
            escaped += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            escaped += c;
    }
    return escaped + QLatin1Char('=') + text;
}

QString FramingSettings::oneText() const
{
    QString t = QLatin1String(KindKeys[kind]);
    switch (kind) {
    case IdleGap:
        if (idleCharacters > 0)
            t += QLatin1Char(':') + QString::number(idleCharacters, 'g', QLocale::FloatingPointShortest)
                 + QLatin1String("ch");
        else if (idleNs % 1000000 == 0)
            t += QStringLiteral(":%1ms").arg(idleNs / 1000000);
        else if (idleNs % 1000 == 0)
            t += QStringLiteral(":%1us").arg(idleNs / 1000);
        else
            t += QStringLiteral(":%1ns").arg(idleNs);
        break;
    case Line:
        t += QLatin1Char(':') + QLatin1String(LineKeys[lineEnd]);
        break;
    case Delimiter:
        t += QLatin1Char(':') + QString::fromLatin1(delimiter.toHex().toUpper())
             + (delimiterBefore ? QLatin1String(":before") : QLatin1String(":after"));
        break;
    case Slip:
    case Cobs:
    case Hdlc:
        break;
    case LengthField:
        t += QStringLiteral(":offset=%1,size=%2,order=%3,counts=%4,add=%5")
                 .arg(lengthOffset)
                 .arg(lengthSize)
                 .arg(orderKey(lengthOrder), QLatin1String(CountsKeys[lengthCounts]))
                 .arg(lengthAdd);
        break;
    case Fixed:
        t += QStringLiteral(":%1").arg(fixedSize);
        break;
    case ModbusRtu:
        if (!mode.isEmpty())
            t += QLatin1Char(':') + mode;
        break;
    }
    if (check.kind != CheckKind::None && kind != Hdlc && kind != ModbusRtu) {
        t += QStringLiteral(";check=%1,%2").arg(checkKey(check.kind), orderKey(check.order));
        if (check.coverFrom != 0)
            t += QStringLiteral(",from=%1").arg(check.coverFrom);
    }
    if (maxFrame != DefaultMaxFrame)
        t += QStringLiteral(";max=%1").arg(maxFrame);
    return t;
}

// ---------------------------------------------------------------- frames

QByteArrayView Frame::content() const
{
    return QByteArrayView(payload).first(payload.size() - qMin<qsizetype>(checkWidth, payload.size()));
}

QString Frame::reason(const FramingSettings &settings) const
{
    if (status == Incomplete)
        return QStringLiteral("never completes: ends at the session's end");
    const auto hex
        = [](quint32 v, int width) { return QStringLiteral("0x%1").arg(v, width * 2, 16, QLatin1Char('0')); };
    switch (problem) {
    case NoProblem:
        return QString();
    case BadEscape:
        switch (settings.kind) {
        case FramingSettings::Slip:
            return QStringLiteral("bad escape: ESC not followed by ESC_END or ESC_ESC");
        case FramingSettings::Hdlc:
            return QStringLiteral("aborted: 0x7D before a flag");
        case FramingSettings::Cobs:
            return QStringLiteral("bad COBS code: runs past the frame's end");
        default:
            return QStringLiteral("bad escape");
        }
    case BadCheck: {
        const TrailingCheck c = settings.frameCheck();
        const QString name = settings.kind == FramingSettings::Hdlc ? QStringLiteral("FCS-16") : checkName(c.kind);
        const int width = ::checkWidth(c.kind);
        return QStringLiteral("bad %1: carried %2, computed %3")
            .arg(name, hex(check.carried, width), hex(check.computed, width));
    }
    case TooShort:
        return QStringLiteral("too short: %1 bytes").arg(payload.size());
    case TooLong:
        return QStringLiteral("too long: over %1 bytes, cut")
            .arg(settings.kind == FramingSettings::ModbusRtu
                     ? qMin(settings.maxFrame, int(FramingSettings::ModbusMaxFrame))
                     : settings.maxFrame);
    case BadLength: {
        const qsizetype at = settings.lengthOffset;
        if (payload.size() < at + settings.lengthSize)
            return QStringLiteral("length field impossible");
        return QStringLiteral("length field impossible: %1")
            .arg(readUnsigned(payload, at, settings.lengthSize, settings.lengthOrder));
    }
    }
    return QString();
}

// ---------------------------------------------------------------- framer

Framer::Framer(const FramingSettings &settings)
    : m_settings(settings)
    , m_max(qBound(MinFrameBound, settings.maxFrame, MaxFrameBound))
{}

Framer::~Framer() = default;

void Framer::feed(QByteArrayView bytes, qint64 time, qint64 event, QList<Frame> *out)
{
    m_out = out;
    beforeChunk(time);
    m_time = time;
    m_event = event;
    m_chunkStart = m_pos;
    consume(bytes);
    m_pos += bytes.size();
    m_out = nullptr;
}

void Framer::finish(QList<Frame> *out)
{
    m_out = out;
    atEnd();
    m_open = false;
    m_overlong = false;
    if (m_fill) {
        // Fill with no frame after it: a frame begun that never came.
        const Fill fill = *std::exchange(m_fill, std::nullopt);
        beginAt(fill.start, fill.first, fill.time);
        m_frame.end = fill.end;
        m_frame.last = fill.last;
        close(Frame::Incomplete);
    }
    m_out = nullptr;
}

void Framer::settle(qint64 time, QList<Frame> *out)
{
    m_out = out;
    silenceUntil(time);
    m_out = nullptr;
}

std::optional<Frame> Framer::openFrame() const
{
    if (!m_open && !m_fill)
        return std::nullopt;
    std::unique_ptr<Framer> copy = clone();
    QList<Frame> frames;
    copy->finish(&frames);
    if (frames.isEmpty())
        return std::nullopt;
    return frames.last();
}

void Framer::beforeChunk(qint64)
{}

void Framer::silenceUntil(qint64)
{}

void Framer::atEnd()
{
    if (m_open)
        close(Frame::Incomplete);
}

void Framer::begin(qsizetype i)
{
    if (m_fill) {
        const Fill fill = *std::exchange(m_fill, std::nullopt);
        beginAt(fill.start, fill.first, fill.time);
        m_frame.end = fill.end;
        m_frame.last = fill.last;
        return;
    }
    beginAt(m_chunkStart + i, positionOf(i), m_time);
}

void Framer::skip(qsizetype i)
{
    const qint64 at = m_chunkStart + i;
    if (!m_fill)
        m_fill = Fill{at, at, positionOf(i), positionOf(i), m_time};
    m_fill->end = at + 1;
    m_fill->last = positionOf(i);
}

void Framer::beginAt(qint64 streamOffset, StreamPosition position, qint64 time)
{
    m_frame = Frame();
    m_frame.start = streamOffset;
    m_frame.end = streamOffset;
    m_frame.first = position;
    m_frame.last = position;
    m_frame.time = time;
    m_open = true;
}

void Framer::take(qsizetype i)
{
    m_frame.end = m_chunkStart + i + 1;
    m_frame.last = positionOf(i);
}

bool Framer::room()
{
    return m_frame.payload.size() < m_max;
}

void Framer::take(qsizetype i, char payloadByte)
{
    if (!room()) {
        // Cut here: the piece so far is one frame, the rest goes on as the
        // next, so no frame ever holds more than the bound.
        m_overlong = true;
        close(Frame::Error, Frame::TooLong);
        begin(i);
        m_overlong = true;
    }
    take(i);
    m_frame.payload.append(payloadByte);
}

void Framer::trimTo(qint64 end, StreamPosition last, qsizetype payloadSize)
{
    m_frame.end = qMax(m_frame.start, end);
    m_frame.last = last;
    m_frame.payload.truncate(qMax<qsizetype>(0, payloadSize));
}

void Framer::close(Frame::Status status, Frame::Problem problem)
{
    if (m_overlong) {
        status = Frame::Error;
        problem = Frame::TooLong;
    }
    m_frame.status = status;
    m_frame.problem = problem;
    if (status == Frame::Complete) {
        const TrailingCheck check = m_settings.frameCheck();
        if (check.kind != CheckKind::None) {
            m_frame.check = verifyTrailing(check, m_frame.payload);
            if (m_frame.check.status != CheckResult::TooShort)
                m_frame.checkWidth = checkWidth(check.kind);
            if (m_frame.check.failed()) {
                m_frame.status = Frame::Error;
                m_frame.problem = m_frame.check.status == CheckResult::TooShort ? Frame::TooShort : Frame::BadCheck;
            }
        }
    }
    if (m_out)
        m_out->append(std::move(m_frame));
    m_frame = Frame();
    m_open = false;
    m_overlong = false;
}

// ---------------------------------------------------------------- framings

namespace {

template<typename Self>
class FramerBase : public Framer
{
public:
    explicit FramerBase(const FramingSettings &s)
        : Framer(s)
    {}

protected:
    std::unique_ptr<Framer> clone() const override { return std::make_unique<Self>(static_cast<const Self &>(*this)); }
};

// Chunks seen no further apart than the gap, as the timeline's packets.
class IdleGapFramer : public FramerBase<IdleGapFramer>
{
public:
    IdleGapFramer(const FramingSettings &s, qint64 gapNs)
        : FramerBase(s)
        , m_gap(gapNs)
    {}

protected:
    void beforeChunk(qint64 time) override
    {
        silenceUntil(time);
        m_last = time;
    }
    void silenceUntil(qint64 time) override
    {
        if (isOpen() && time - m_last > m_gap)
            close();
    }
    void consume(QByteArrayView bytes) override
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (!isOpen())
                begin(i);
            take(i, bytes[i]);
        }
    }
    // Nothing follows the last chunk: its silence ends the frame.
    void atEnd() override
    {
        if (isOpen())
            close();
    }

private:
    qint64 m_gap;
    qint64 m_last = 0;
};

// CR, LF or CR LF each end a line; a CR waits for the next byte to know.
class AnyLineFramer : public FramerBase<AnyLineFramer>
{
public:
    using FramerBase::FramerBase;

protected:
    void consume(QByteArrayView bytes) override
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (m_afterCr) {
                m_afterCr = false;
                if (c == '\n') {
                    // CR LF: the LF is the line's too.
                    take(i);
                    close();
                    continue;
                }
                close();
            }
            if (!isOpen())
                begin(i);
            if (c == '\r') {
                take(i);
                m_afterCr = true;
            } else if (c == '\n') {
                take(i);
                close();
            } else {
                take(i, c);
            }
        }
    }
    void atEnd() override
    {
        if (m_afterCr)
            close();
        else if (isOpen())
            close(Frame::Incomplete);
        m_afterCr = false;
    }

private:
    bool m_afterCr = false;
};

// Matches a byte sequence across chunks (prefix function of the sequence).
class SequenceMatcher
{
public:
    explicit SequenceMatcher(const QByteArray &seq)
        : m_seq(seq)
        , m_fail(seq.size(), 0)
    {
        for (qsizetype i = 1, k = 0; i < seq.size(); ++i) {
            while (k > 0 && seq[i] != seq[k])
                k = m_fail[k - 1];
            if (seq[i] == seq[k])
                ++k;
            m_fail[i] = int(k);
        }
    }
    // Whether the sequence now ends with `c`.
    bool step(char c)
    {
        while (m_matched > 0 && c != m_seq[m_matched])
            m_matched = m_fail[m_matched - 1];
        if (c == m_seq[m_matched])
            ++m_matched;
        if (m_matched == m_seq.size()) {
            m_matched = 0;
            return true;
        }
        return false;
    }
    void reset() { m_matched = 0; }
    qsizetype size() const { return m_seq.size(); }

private:
    QByteArray m_seq;
    QList<int> m_fail;
    qsizetype m_matched = 0;
};

// The delimiter (or line end) ends each frame.
class DelimiterAfterFramer : public FramerBase<DelimiterAfterFramer>
{
public:
    DelimiterAfterFramer(const FramingSettings &s, const QByteArray &delimiter)
        : FramerBase(s)
        , m_match(delimiter)
    {}

protected:
    void consume(QByteArrayView bytes) override
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (!isOpen())
                begin(i);
            take(i, bytes[i]);
            if (m_match.step(bytes[i])) {
                // Every byte taken went to the payload, so a piece shorter
                // than the delimiter holds only delimiter bytes.
                payload().chop(qMin(m_match.size(), payloadSize()));
                close();
            }
        }
    }
    void atEnd() override
    {
        Framer::atEnd();
        m_match.reset();
    }

private:
    SequenceMatcher m_match;
};

// The delimiter starts each frame: a frame ends where the next one's
// delimiter begins, so the places of the last bytes taken are kept to move
// that delimiter over to the frame it starts.
class DelimiterBeforeFramer : public FramerBase<DelimiterBeforeFramer>
{
public:
    DelimiterBeforeFramer(const FramingSettings &s)
        : FramerBase(s)
        , m_match(s.delimiter)
    {}

protected:
    void consume(QByteArrayView bytes) override
    {
        const qsizetype d = m_match.size();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const qint64 offset = chunkStart() + i;
            m_places[offset % Ring] = {positionOf(i), chunkTime()};
            if (!isOpen())
                begin(i);
            take(i, bytes[i]);
            if (!m_match.step(bytes[i]))
                continue;
            const qint64 delimiterStart = offset - d + 1;
            if (frameStart() == delimiterStart) {
                // The frame's own delimiter: what it carries comes after.
                payload().clear();
                continue;
            }
            if (frameStart() > delimiterStart) {
                // A cut for length split the delimiter: end the piece with it.
                payload().chop(qMin(d, payloadSize()));
                close();
                continue;
            }
            const Place &lastPlace = m_places[(delimiterStart - 1) % Ring];
            trimTo(delimiterStart, lastPlace.position, payloadSize() - qMin(d, payloadSize()));
            close();
            const Place &firstPlace = m_places[delimiterStart % Ring];
            beginAt(delimiterStart, firstPlace.position, firstPlace.time);
            take(i);
        }
    }
    void atEnd() override
    {
        Framer::atEnd();
        m_match.reset();
    }

private:
    struct Place
    {
        StreamPosition position;
        qint64 time = 0;
    };
    static constexpr int Ring = FramingSettings::MaxDelimiter + 1;

    SequenceMatcher m_match;
    Place m_places[Ring];
};

// RFC 1055: END ends a frame, ESC ESC_END and ESC ESC_ESC stand for END and
// ESC; ENDs with nothing between them are only flushing noise.
class SlipFramer : public FramerBase<SlipFramer>
{
public:
    using FramerBase::FramerBase;

protected:
    void consume(QByteArrayView bytes) override
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == SlipEnd) {
                if (m_escaped)
                    m_bad = true;
                m_escaped = false;
                if (isOpen()) {
                    take(i);
                    close(m_bad ? Frame::Error : Frame::Complete, m_bad ? Frame::BadEscape : Frame::NoProblem);
                } else {
                    skip(i);
                }
                m_bad = false;
                continue;
            }
            if (!isOpen())
                begin(i);
            if (m_escaped) {
                m_escaped = false;
                if (c == SlipEscEnd) {
                    take(i, SlipEnd);
                } else if (c == SlipEscEsc) {
                    take(i, SlipEsc);
                } else {
                    // Kept as it came, as the receiver of RFC 1055 does.
                    m_bad = true;
                    take(i, c);
                }
            } else if (c == SlipEsc) {
                m_escaped = true;
                take(i);
            } else {
                take(i, c);
            }
        }
    }
    void atEnd() override
    {
        Framer::atEnd();
        m_escaped = m_bad = false;
    }

private:
    bool m_escaped = false;
    bool m_bad = false;
};

// Consistent overhead byte stuffing: each code byte N is followed by N - 1
// data bytes and stands for a zero after them, unless N is 0xFF or the frame
// ends there; 0x00 ends the frame.
class CobsFramer : public FramerBase<CobsFramer>
{
public:
    using FramerBase::FramerBase;

protected:
    void consume(QByteArrayView bytes) override
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == 0) {
                if (isOpen()) {
                    take(i);
                    if (m_remaining > 0)
                        close(Frame::Error, Frame::BadEscape);
                    else
                        close();
                } else {
                    skip(i);
                }
                m_remaining = 0;
                m_zeroDue = false;
                continue;
            }
            if (!isOpen()) {
                begin(i);
                m_remaining = 0;
                m_zeroDue = false;
            }
            if (m_remaining > 0) {
                take(i, c);
                --m_remaining;
                continue;
            }
            if (m_zeroDue)
                take(i, 0);
            take(i);
            m_remaining = quint8(c) - 1;
            m_zeroDue = quint8(c) != 0xFF;
        }
    }
    void atEnd() override
    {
        Framer::atEnd();
        m_remaining = 0;
        m_zeroDue = false;
    }

private:
    int m_remaining = 0;
    bool m_zeroDue = false;
};

// RFC 1662: frames between 0x7E flags, 0x7D escaping the next byte XOR 0x20,
// FCS-16 at the end; 0x7D right before a flag aborts the frame.
class HdlcFramer : public FramerBase<HdlcFramer>
{
public:
    using FramerBase::FramerBase;

protected:
    void consume(QByteArrayView bytes) override
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == HdlcFlag) {
                if (isOpen()) {
                    take(i);
                    if (m_escaped)
                        close(Frame::Error, Frame::BadEscape);
                    else if (payloadSize() < HdlcMinFrame && !continuesOverlong())
                        close(Frame::Error, Frame::TooShort);
                    else
                        close();
                } else {
                    skip(i);
                }
                m_escaped = false;
                continue;
            }
            if (!isOpen())
                begin(i);
            if (m_escaped) {
                m_escaped = false;
                take(i, char(c ^ 0x20));
            } else if (c == HdlcEsc) {
                m_escaped = true;
                take(i);
            } else {
                take(i, c);
            }
        }
    }
    void atEnd() override
    {
        Framer::atEnd();
        m_escaped = false;
    }

private:
    bool m_escaped = false;
};

// A header whose length field tells where the frame ends.
class LengthFramer : public FramerBase<LengthFramer>
{
public:
    using FramerBase::FramerBase;

protected:
    void consume(QByteArrayView bytes) override
    {
        const FramingSettings &s = m_settings;
        const qsizetype header = s.lengthOffset + s.lengthSize;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (!isOpen()) {
                begin(i);
                m_need = 0;
            }
            take(i, bytes[i]);
            if (m_need == 0 && payloadSize() == header) {
                const qint64 field = readUnsigned(payload(), s.lengthOffset, s.lengthSize, s.lengthOrder);
                const int check = checkWidth(s.check.kind);
                qint64 total = field + s.lengthAdd;
                if (s.lengthCounts == FramingSettings::Payload)
                    total += header + check;
                else if (s.lengthCounts == FramingSettings::AfterField)
                    total += header;
                if (total < header + check || total > maxFrame()) {
                    // Nothing says where such a frame ends: report the
                    // header and look for the next one right after it.
                    close(Frame::Error, Frame::BadLength);
                    continue;
                }
                m_need = total;
            }
            if (m_need > 0 && payloadSize() == m_need)
                close();
        }
    }

private:
    qint64 m_need = 0;
};

class FixedFramer : public FramerBase<FixedFramer>
{
public:
    using FramerBase::FramerBase;

protected:
    void consume(QByteArrayView bytes) override
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (!isOpen())
                begin(i);
            take(i, bytes[i]);
            if (payloadSize() >= m_settings.fixedSize)
                close();
        }
    }
};

// Modbus RTU: a frame ends at a silence of 3.5 characters between the chunks
// (only the times chunks were seen are known, so a silence inside a chunk
// cannot be), or as soon as its bytes make a whole frame of the length its
// function gives for the direction's side (request or response) with a good
// CRC: so back-to-back frames in one read, and a capture without times, are
// cut too. A shorter length that checks by chance (a frame whose CRC ends in
// 0x00 checks without that byte too) is never taken while more bytes follow
// without a silence; only without times, where no silence can be seen, is a
// frame cut by its bytes alone.
class ModbusRtuFramer : public FramerBase<ModbusRtuFramer>
{
public:
    ModbusRtuFramer(const FramingSettings &s, qint64 gapNs, Side side)
        : FramerBase(s)
        , m_gap(gapNs)
        , m_side(side)
    {
        setMaxFrame(qMin(maxFrame(), int(FramingSettings::ModbusMaxFrame)));
    }

    // Room made for a frame's bytes when it begins (a longer one grows).
    static constexpr qsizetype ShortFrame = 32;

    // The length of a request of function `b[1]`, as far as its bytes so far
    // tell; 0 when they do not tell yet or the function gives none.
    static int requestLength(QByteArrayView b)
    {
        const qsizetype n = b.size();
        const auto at = [&](qsizetype k) { return int(quint8(b[k])); };
        switch (quint8(b[1])) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 8:
            return 8;
        case 7:
        case 11:
        case 12:
        case 17:
            return 4;
        case 15:
        case 16:
            return n >= 7 ? 9 + at(6) : 0;
        case 20:
        case 21:
            return n >= 3 ? 5 + at(2) : 0;
        case 22:
            return 10;
        case 23:
            return n >= 11 ? 13 + at(10) : 0;
        case 24:
            return 6;
        default:
            return 0;
        }
    }
    // The same for a response (an exception response by its function's top
    // bit).
    static int responseLength(QByteArrayView b)
    {
        const qsizetype n = b.size();
        const auto at = [&](qsizetype k) { return int(quint8(b[k])); };
        const quint8 fc = quint8(b[1]);
        if (fc & 0x80)
            return 5;
        switch (fc) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 12:
        case 17:
        case 20:
        case 21:
        case 23:
            return n >= 3 ? 5 + at(2) : 0;
        case 5:
        case 6:
        case 8:
        case 11:
        case 15:
        case 16:
            return 8;
        case 7:
            return 5;
        case 22:
            return 10;
        case 24:
            return n >= 4 ? 6 + (at(2) << 8 | at(3)) : 0;
        default:
            return 0;
        }
    }
    // The lengths a frame can have on `side`, shortest first.
    static int lengths(QByteArrayView b, Side side, int out[2])
    {
        if (b.size() < 2)
            return 0;
        int count = 0;
        const auto add = [&](int len) {
            if (len > 0 && !(count == 1 && out[0] == len))
                out[count++] = len;
        };
        if (side != Responses)
            add(requestLength(b));
        if (side != Requests)
            add(responseLength(b));
        if (count == 2 && out[1] < out[0])
            std::swap(out[0], out[1]);
        return count;
    }

protected:
    void beforeChunk(qint64 time) override
    {
        silenceUntil(time);
        m_lastTime = time;
    }
    void silenceUntil(qint64 time) override
    {
        if (isOpen() && timed() && time - m_lastTime > m_gap)
            endAtSilence();
    }
    void consume(QByteArrayView bytes) override
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            // No frame is longer than the bound: without times the cut put
            // off stands; with them, only a silence ends the frame.
            if (m_cut && payloadSize() >= maxFrame()) {
                if (timed())
                    m_cut.reset();
                else
                    takeCut();
            }
            if (!isOpen()) {
                begin(i);
                // Most frames are short: one allocation for the bytes
                // rather than one at each doubling.
                payload().reserve(ShortFrame);
            }
            take(i, bytes[i]);
            m_end = chunkStart() + i + 1;
            m_last = positionOf(i);
            if (m_cut && payloadSize() == m_cut->size + 1)
                m_rest = Rest{chunkStart() + i, positionOf(i), chunkTime()};
            if (continuesOverlong() || payloadSize() < ModbusMinFrame)
                continue;
            int len[2];
            const int count = lengths(payload(), m_side, len);
            for (int k = 0; k < count; ++k) {
                if (payloadSize() != len[k])
                    continue;
                // The CRC over a frame and its own CRC comes to zero.
                const bool good = crc16Modbus(payload()) == 0;
                if (good && k + 1 < count && len[k + 1] > len[k]) {
                    // With the side unknown, a request's length can end in
                    // a good CRC inside a response (or the other way round):
                    // while more bytes follow with no silence, the longer
                    // one may still come, so the cut waits for it or the
                    // silence.
                    m_cut = Cut{m_end, m_last, payloadSize()};
                    break;
                }
                if (good || (!timed() && k == count - 1 && !m_cut)) {
                    m_cut.reset();
                    close();
                    break;
                }
            }
            // Past every length the function allows without a good CRC:
            // without times, the shorter frame put off was the frame after
            // all.
            if (!timed() && isOpen() && m_cut && payloadSize() > m_cut->size
                && std::none_of(len, len + count, [&](int l) { return l > payloadSize(); }))
                takeCut();
        }
        // Without times, a read that ends just where the shorter frame does
        // is cut there: nothing could ever show the frame going on. With
        // them, the silence after it will (see Framer::settle()).
        if (!timed() && m_cut && isOpen() && payloadSize() == m_cut->size) {
            m_cut.reset();
            close();
        }
    }
    void atEnd() override
    {
        if (!isOpen())
            return;
        settleCut();
        if (!isOpen())
            return;
        if (!continuesOverlong() && (payloadSize() < ModbusMinFrame || cutShort()))
            close(Frame::Incomplete);
        else
            endAtSilence();
    }

private:
    bool timed() const { return m_gap > 0; }
    // Whether the bytes so far are the start of a longer frame: no whole one
    // by its CRC, no length the function allows, but a longer one it does.
    bool cutShort()
    {
        if (payloadSize() >= ModbusMinFrame && crc16Modbus(payload()) == 0)
            return false;
        int len[2];
        const int count = lengths(payload(), m_side, len);
        bool longer = false;
        for (int k = 0; k < count; ++k) {
            if (len[k] == payloadSize())
                return false;
            longer = longer || len[k] > payloadSize();
        }
        return longer;
    }
    // The frame ended (a silence, the stream's end) with a cut put off: the
    // frame is whole as it is, unless, without times, bytes came after the
    // cut, which then stands.
    void settleCut()
    {
        if (!timed() && m_cut && payloadSize() > m_cut->size)
            takeCut();
        m_cut.reset();
    }
    // Closes the frame at the cut put off, and goes on with the bytes after
    // it as the next frame.
    void takeCut()
    {
        const Cut cut = *std::exchange(m_cut, std::nullopt);
        const QByteArray rest = payload().mid(cut.size);
        const qint64 end = m_end;
        const StreamPosition last = m_last;
        trimTo(cut.end, cut.last, cut.size);
        close();
        beginAt(m_rest.start, m_rest.first, m_rest.time);
        payload() = rest;
        trimTo(end, last, rest.size());
    }
    void endAtSilence()
    {
        settleCut();
        if (continuesOverlong())
            close();
        else if (payloadSize() < ModbusMinFrame || cutShort())
            close(Frame::Error, Frame::TooShort);
        else
            close();
    }

    // A frame's end that its length and CRC allow, put off for a longer one.
    struct Cut
    {
        qint64 end = 0;
        StreamPosition last;
        qsizetype size = 0;
    };
    // Where the bytes after a cut put off begin.
    struct Rest
    {
        qint64 start = 0;
        StreamPosition first;
        qint64 time = 0;
    };

    qint64 m_gap;
    Side m_side;
    qint64 m_lastTime = 0;
    std::optional<Cut> m_cut;
    Rest m_rest;
    // The open frame's end and last byte so far.
    qint64 m_end = 0;
    StreamPosition m_last;
};

// The idle gap before each Modbus RTU frame: 3.5 characters, but never below
// 1.75 ms above 19200 baud, where timers cannot hold shorter silences.
qint64 modbusGapNs(const QString &mode)
{
    qint64 gap = idleGapNs(mode, 3.5);
    bool ok = false;
    const qint64 baud = mode.section(QLatin1Char(','), 0, 0).trimmed().toLongLong(&ok);
    if (gap > 0 && ok && baud > 19200)
        gap = qMax<qint64>(gap, 1750000);
    return gap;
}

} // namespace

std::unique_ptr<Framer> Framer::create(const FramingSettings &s, const QString &portMode, Side side)
{
    switch (s.kind) {
    case FramingSettings::IdleGap:
        return std::make_unique<IdleGapFramer>(s,
                                               s.idleCharacters > 0 ? idleGapNs(portMode, s.idleCharacters) : s.idleNs);
    case FramingSettings::Line:
        switch (s.lineEnd) {
        case FramingSettings::Cr:
            return std::make_unique<DelimiterAfterFramer>(s, QByteArray("\r"));
        case FramingSettings::Lf:
            return std::make_unique<DelimiterAfterFramer>(s, QByteArray("\n"));
        case FramingSettings::CrLf:
            return std::make_unique<DelimiterAfterFramer>(s, QByteArray("\r\n"));
        case FramingSettings::AnyLineEnd:
            return std::make_unique<AnyLineFramer>(s);
        }
        break;
    case FramingSettings::Delimiter: {
        FramingSettings t = s;
        if (t.delimiter.isEmpty())
            t.delimiter = QByteArray(1, '\n');
        t.delimiter.truncate(FramingSettings::MaxDelimiter);
        if (t.delimiterBefore)
            return std::make_unique<DelimiterBeforeFramer>(t);
        return std::make_unique<DelimiterAfterFramer>(t, t.delimiter);
    }
    case FramingSettings::Slip:
        return std::make_unique<SlipFramer>(s);
    case FramingSettings::Cobs:
        return std::make_unique<CobsFramer>(s);
    case FramingSettings::Hdlc:
        return std::make_unique<HdlcFramer>(s);
    case FramingSettings::LengthField: {
        FramingSettings t = s;
        if (t.lengthSize != 1 && t.lengthSize != 2)
            t.lengthSize = 4;
        t.lengthOffset = qBound(0, t.lengthOffset, MinFrameBound);
        return std::make_unique<LengthFramer>(t);
    }
    case FramingSettings::Fixed: {
        FramingSettings t = s;
        t.fixedSize = qBound(1, t.fixedSize, qBound(MinFrameBound, s.maxFrame, MaxFrameBound));
        return std::make_unique<FixedFramer>(t);
    }
    case FramingSettings::ModbusRtu:
        return std::make_unique<ModbusRtuFramer>(s, modbusGapNs(s.mode.isEmpty() ? portMode : s.mode), side);
    }
    return std::make_unique<IdleGapFramer>(s, 0);
}

// ---------------------------------------------------------------- encoding

QByteArray FrameEncoding::slip(QByteArrayView payload)
{
    QByteArray out;
    out.reserve(payload.size() + payload.size() / 8 + 2);
    out.append(SlipEnd);
    for (char c : payload) {
        if (c == SlipEnd)
            out.append(SlipEsc).append(SlipEscEnd);
        else if (c == SlipEsc)
            out.append(SlipEsc).append(SlipEscEsc);
        else
            out.append(c);
    }
    out.append(SlipEnd);
    return out;
}

QByteArray FrameEncoding::cobs(QByteArrayView payload)
{
    QByteArray out;
    out.reserve(payload.size() + payload.size() / 254 + 2);
    qsizetype codeAt = 0;
    out.append(char(0));
    quint8 code = 1;
    const auto endBlock = [&] {
        out[codeAt] = char(code);
        codeAt = out.size();
        out.append(char(0));
        code = 1;
    };
    for (qsizetype k = 0; k < payload.size(); ++k) {
        const char c = payload[k];
        if (c == 0) {
            endBlock();
            continue;
        }
        out.append(c);
        // A full block needs no zero after it; one that ends the payload
        // needs no empty block behind it either.
        if (++code == 0xFF && k + 1 < payload.size())
            endBlock();
    }
    out[codeAt] = char(code);
    out.append(char(0));
    return out;
}

QByteArray FrameEncoding::hdlc(QByteArrayView payload)
{
    const QByteArray body = payload.toByteArray() + checkBytes(crc16X25(payload), 2, ByteOrder::Little);
    QByteArray out;
    out.reserve(body.size() * 2 + 2);
    out.append(HdlcFlag);
    for (char c : body) {
        if (c == HdlcFlag || c == HdlcEsc || quint8(c) < 0x20)
            out.append(HdlcEsc).append(char(c ^ 0x20));
        else
            out.append(c);
    }
    out.append(HdlcFlag);
    return out;
}

QByteArray FrameEncoding::modbusRtu(QByteArrayView payload)
{
    return payload.toByteArray() + checkBytes(crc16Modbus(payload), 2, ByteOrder::Little);
}

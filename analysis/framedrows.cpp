#include "framedrows.h"

#include "decoderregistry.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <map>
#include <array>
#include <atomic>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A stream of bytes that frames are cut from: one direction of one port
// (received bytes of port 0 are channel 0, its sent bytes 1, port 1's 2...).
int channelOf(quint8 kind, quint8 port)
{
    return port * 2 + (kind == RecordEvent::Sent ? 1 : 0);
}

quint8 kindOfChannel(int channel)
{
    return channel % 2 ? RecordEvent::Sent : RecordEvent::Received;
}

// The rows of every channel, and every other row: each list is in event
// order, though the rows together are in the order they completed.
constexpr int OtherRows = 0;
int listOfChannel(int channel)
{
    return 1 + channel;
}

// A Modbus response names its registers by the request before it; a request
// further back than this many rows (line events between) is not looked for.
constexpr qint64 PairingLookBack = 16;

// One read of the file fetches this much, so rows read in order cost about
// what reading the file once does.
constexpr qint64 ReadSpan = 256 * 1024;

bool hasBytes(const RecordEvent &e)
{
    return e.isData() && e.length > 0 && !(e.flags & RecordEvent::FlagLost);
}

// Events after which the bytes before cannot run on into the bytes after.
bool breaksStream(const RecordEvent &e)
{
    if (e.flags & RecordEvent::FlagLost)
        return true;
    switch (e.kind) {
    case RecordEvent::Opened:
    case RecordEvent::Reopened:
    case RecordEvent::Closed:
    case RecordEvent::PortLost:
    case RecordEvent::NotKept:
    case RecordEvent::Skipped:
        return true;
    default:
        return false;
    }
}

int listOf(const TimelineRow &r)
{
    return r.isData() ? listOfChannel(channelOf(r.kind, r.port)) : OtherRows;
}

FrameDirection directionOf(const TimelineRow &r)
{
    return r.kind == RecordEvent::Sent ? FrameDirection::Sent : FrameDirection::Received;
}

// The frames a direction carries: this program (or A on a tap) is the
// master, as the decode takes it (ModbusSide::Master). A port of several
// tapped may hear either side of a conversation.
Framer::Side sideOf(quint8 kind, quint8 port = 0)
{
    if (port > 0)
        return Framer::EitherSide;
    return kind == RecordEvent::Sent ? Framer::Requests : Framer::Responses;
}

// Framings whose payload is every byte on the line.
bool payloadIsRaw(FramingSettings::Kind kind)
{
    switch (kind) {
    case FramingSettings::IdleGap:
    case FramingSettings::Fixed:
    case FramingSettings::LengthField:
    case FramingSettings::ModbusRtu:
        return true;
    default:
        return false;
    }
}

// The row of a frame of `channel`.
TimelineRow frameRow(const Frame &f, int channel)
{
    const quint8 kind = kindOfChannel(channel);
    TimelineRow r;
    r.firstEvent = f.first.event;
    r.lastEvent = f.last.event;
    r.firstOffset = quint32(f.first.offset);
    r.length = quint32(f.rawLength());
    r.kind = kind;
    r.status = f.status;
    r.problem = f.problem;
    r.port = quint8(channel / 2);
    return r;
}

// Auto looks at this many data rows from the start to see which decoder's
// frames check.
constexpr int AutoSampleRows = 32;
// Nor does it read a row longer than this to find out: no frame of the
// protocols it tells apart is that long, and a long row read whole to pick a
// decoder would stall the table that asked.
constexpr qint64 AutoSampleMaxBytes = 4096;

} // namespace

struct FramedRows::Impl
{
    explicit Impl(const QString &scratchFolder)
        : folder(scratchFolder)
    {
        if (!folder.isEmpty())
            splitter.useScratchFile(folder);
    }
    ~Impl() { closeFile(); }

    QString folder;
    const EventSource *source = nullptr;
    FramingSettings settings;
    QString portMode;
    bool idle = false;
    // Idle gaps: the splitter's packets are the rows themselves (nothing
    // more is kept per row); those before packetsDone are complete.
    IdleGapSplitter splitter;
    qint64 packetsDone = 0;
    // By channel; port 0's two made at the start, the others at their
    // first bytes.
    std::vector<std::unique_ptr<Framer>> framers;
    QList<Frame> frames;
    // A run of events the spool could not keep, until it ends.
    bool lostOpen = false;
    TimelineRow lostRun;

    std::unique_ptr<ChunkedArray<TimelineRow>> rows;
    // OtherRows, then by channel, made as rows come: readers on other
    // threads see a list through its pointer, which never moves.
    static constexpr int MaxLists = 1 + 2 * 256;
    std::vector<std::unique_ptr<ChunkedArray<qint64>>> ownedLists;
    std::array<std::atomic<ChunkedArray<qint64> *>, MaxLists> lists{};
    qint64 fed = 0;
    bool closed = false;

    // Bytes read from the source's file, for any thread.
    mutable QMutex readLock;
    mutable int fd = -1;
    mutable bool opened = false;
    mutable QByteArray span;
    mutable qint64 spanAt = 0;

    // The payload of the row decoded last: rows decoded in order pair each
    // response with the row before it, whose bytes are then not read again.
    mutable QMutex lastLock;
    mutable qint64 lastRow = -1;
    mutable QByteArray lastPayload;

    // Row `i`'s payload, the one remembered when it is that row's.
    QByteArray payloadOfRow(qint64 i, const TimelineRow &r) const
    {
        {
            QMutexLocker lock(&lastLock);
            if (lastRow == i)
                return lastPayload;
        }
        return payloadOf(r);
    }
    void remember(qint64 i, const QByteArray &payload) const
    {
        QMutexLocker lock(&lastLock);
        lastRow = i;
        lastPayload = payload;
    }

    // Auto's choice, from the first data rows' frames, made for each port
    // apart (tapped ports may carry different protocols): the rows looked
    // at and, for each decoder (of `autoDecoders`, taken when the first row
    // is looked at), how many of the port's frames checked as its and how
    // surely.
    struct AutoSample
    {
        qint64 next = 0;
        int sampled = 0;
        QList<int> checked;
        QList<qint64> score;
    };
    mutable QMutex autoLock;
    mutable QList<std::shared_ptr<const Decoder>> autoDecoders;
    mutable std::map<quint8, AutoSample> autoSamples;

    DecodeFrame frameOf(const TimelineRow &r, const QByteArray &payload) const
    {
        DecodeFrame f;
        f.bytes = payload;
        f.direction = directionOf(r);
        f.timeNs = source ? source->wallTimeNs(source->event(r.firstEvent).time) : 0;
        f.framing = &framingOf(r.port);
        return f;
    }

    // A port's name, as the source tells it once it knows (a file names its
    // ports as it is read): kept for every thread once known.
    mutable QMutex namesLock;
    mutable QStringList portNames;
    QString nameOf(quint8 port) const
    {
        if (port == 0 || !source)
            return QString();
        QMutexLocker lock(&namesLock);
        if (port > portNames.size()) {
            portNames.clear();
            for (const TappedPort &p : source->ports())
                portNames << p.name;
        }
        return portNames.value(port - 1);
    }
    // What port `port` is framed by: its own settings when it has them.
    const FramingSettings &framingOf(quint8 port) const
    {
        if (settings.perPort.empty() || port == 0)
            return settings;
        return settings.forPort(nameOf(port));
    }
    const DecodeAs &decodeOf(const DecodeAs &as, quint8 port) const
    {
        if (as.perPort().empty() || port == 0)
            return as;
        return as.forPort(nameOf(port));
    }

    // What Auto decodes the rows as: the decoder whose frames check most
    // often (of the first rows looked at; a tie goes to the surer, then the
    // lower autoOrder()), else the framing's own (Modbus RTU frames as Modbus
    // RTU, lines as NMEA, other frames as a payload with the framing's
    // check). A row the choice does not recognise at all goes to the
    // framing's plain decoder (see plainDecoder()).
    std::shared_ptr<const Decoder> autoDecode(qint64 rowsReadable, quint8 port) const
    {
        const FramingSettings::Kind kind = framingOf(port).kind;
        if (kind == FramingSettings::ModbusRtu)
            return builtIn("modbus-rtu");
        QMutexLocker lock(&autoLock);
        if (autoDecoders.isEmpty()) {
            autoDecoders = DecoderRegistry::instance().all();
            std::stable_sort(autoDecoders.begin(), autoDecoders.end(),
                             [](const auto &a, const auto &b) { return a->autoOrder() < b->autoOrder(); });
        }
        AutoSample &a = autoSamples[port];
        if (a.checked.isEmpty()) {
            a.checked = QList<int>(autoDecoders.size(), 0);
            a.score = QList<qint64>(autoDecoders.size(), 0);
        }
        for (; a.next < rowsReadable && a.sampled < AutoSampleRows; ++a.next) {
            const TimelineRow r = rowAt(a.next);
            if (!r.isData() || r.port != port)
                continue;
            ++a.sampled;
            if (r.length > AutoSampleMaxBytes)
                continue;
            const QByteArray payload = payloadOf(r);
            const DecodeFrame f = frameOf(r, payload);
            for (qsizetype c = 0; c < autoDecoders.size(); ++c) {
                const int score = autoDecoders[c]->recognise(f);
                if (score >= 2) {
                    ++a.checked[c];
                    a.score[c] += score;
                }
            }
        }
        qsizetype best = -1;
        for (qsizetype c = 0; c < autoDecoders.size(); ++c) {
            if (a.checked[c] == 0)
                continue;
            if (best < 0 || a.checked[c] > a.checked[best]
                || (a.checked[c] == a.checked[best] && a.score[c] > a.score[best]))
                best = c;
        }
        if (best >= 0)
            return autoDecoders[best];
        return builtIn(kind == FramingSettings::Line ? "nmea" : "payload");
    }
    // What a row of `port` Auto's choice does not recognise decodes as: a
    // text line, or a payload.
    std::shared_ptr<const Decoder> plainDecoder(quint8 port) const
    {
        return builtIn(framingOf(port).kind == FramingSettings::Line ? "text" : "payload");
    }
    // The framing's own decoders, looked up once.
    std::shared_ptr<const Decoder> builtIn(const char *key) const
    {
        for (const auto &[k, d] : builtIns) {
            if (qstrcmp(k, key) == 0)
                return d;
        }
        return nullptr;
    }
    const std::pair<const char *, std::shared_ptr<const Decoder>> builtIns[4] = {
        {"modbus-rtu", DecoderRegistry::instance().find(u"modbus-rtu")},
        {"nmea", DecoderRegistry::instance().find(u"nmea")},
        {"payload", DecoderRegistry::instance().find(u"payload")},
        {"text", DecoderRegistry::instance().find(u"text")},
    };
    void resetAuto()
    {
        QMutexLocker lock(&autoLock);
        autoDecoders.clear();
        autoSamples.clear();
    }

    // What a conversation carries after row `pairedRow` (decoded by
    // `pairedDecoder` from a fresh state), for the row after it.
    mutable qint64 pairedRow = -1;
    mutable std::shared_ptr<const Decoder> pairedDecoder;
    mutable std::unique_ptr<DecoderState> pairedState;

    std::unique_ptr<DecoderState> stateAfter(qint64 row, const std::shared_ptr<const Decoder> &decoder) const
    {
        QMutexLocker lock(&lastLock);
        if (pairedRow != row || pairedDecoder.get() != decoder.get() || !pairedState)
            return nullptr;
        return pairedState->clone();
    }
    void keepState(qint64 row, const std::shared_ptr<const Decoder> &decoder, const DecoderState &state) const
    {
        QMutexLocker lock(&lastLock);
        pairedRow = row;
        pairedDecoder = decoder;
        pairedState = state.clone();
    }

    void makeArrays()
    {
        rows = std::make_unique<ChunkedArray<TimelineRow>>();
        if (!folder.isEmpty())
            rows->useScratchFile(folder);
        for (auto &l : lists)
            l.store(nullptr, std::memory_order_relaxed);
        ownedLists.clear();
        for (int k = 0; k < 3; ++k)
            list(k);
    }

    ChunkedArray<qint64> &list(int k)
    {
        if (ChunkedArray<qint64> *l = lists[size_t(k)].load(std::memory_order_relaxed))
            return *l;
        auto l = std::make_unique<ChunkedArray<qint64>>();
        if (!folder.isEmpty())
            l->useScratchFile(folder);
        lists[size_t(k)].store(l.get(), std::memory_order_release);
        ownedLists.push_back(std::move(l));
        return *ownedLists.back();
    }

    Framer &framer(int channel)
    {
        while (int(framers.size()) <= channel) {
            const int c = int(framers.size());
            framers.push_back(
                Framer::create(framingOf(quint8(c / 2)), portMode, sideOf(kindOfChannel(c), quint8(c / 2))));
        }
        return *framers[size_t(channel)];
    }

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        opened = false;
        span.clear();
        spanAt = 0;
    }

    void append(const TimelineRow &r)
    {
        list(listOf(r)).append(rows->size());
        rows->append(r);
    }

    void takeFrames(int channel)
    {
        for (const Frame &f : std::as_const(frames))
            append(frameRow(f, channel));
        frames.clear();
    }

    // The streams of `port` end (of every port when it is 0: the record's
    // own events, and everything of a record of one port).
    void finishFramers(quint8 port = 0)
    {
        for (int c = 0; c < int(framers.size()); ++c) {
            if (port > 0 && c / 2 != port)
                continue;
            framers[size_t(c)]->finish(&frames);
            takeFrames(c);
        }
    }

    // Idle gaps of a record of several ports are cut per port by framers,
    // not by the splitter, which cuts runs of consecutive events.
    void leaveIdle()
    {
        idle = false;
        framers.clear();
        for (int c = 0; c < 2; ++c)
            framer(c);
    }

    void closeLostRun()
    {
        if (lostOpen)
            append(lostRun);
        lostOpen = false;
    }

    void takePacket(qint64 p) { packetsDone = p + 1; }

    TimelineRow rowAt(qint64 i) const { return idle ? packetRow(i) : (*rows)[i]; }

    TimelineRow packetRow(qint64 p) const
    {
        const RecordPacket packet = splitter.packet(p);
        const RecordEvent first = source->event(packet.firstEvent);
        TimelineRow r;
        r.firstEvent = packet.firstEvent;
        r.lastEvent = packet.firstEvent + packet.eventCount - 1;
        r.length = packet.length;
        r.kind = first.kind;
        if (PacketEdge::kindOf(first) == PacketEdge::Lost)
            r.flags = TimelineRow::FlagLost;
        return r;
    }

    void feed(qint64 i, const RecordEvent &e)
    {
        if (idle) {
            if (splitter.append(e, i) && splitter.packetCount() >= 2)
                takePacket(splitter.packetCount() - 2);
            return;
        }
        const bool lost = PacketEdge::kindOf(e) == PacketEdge::Lost;
        if (lostOpen) {
            if (lost || (e.flags & RecordEvent::FlagLossMarker)) {
                // The run goes on, or the record's word on it closes it.
                lostRun.lastEvent = i;
                if (lost && e.isData())
                    lostRun.length += e.length;
                if (!lost)
                    closeLostRun();
                return;
            }
            closeLostRun();
        }
        // Whatever comes shows how long the line has been silent.
        if (!(e.flags & RecordEvent::FlagNoTime)) {
            const int own = e.isData() ? channelOf(e.kind, e.port()) : -1;
            for (int c = 0; c < int(framers.size()); ++c) {
                if (c != own) {
                    framers[size_t(c)]->settle(e.time, &frames);
                    takeFrames(c);
                }
            }
        }
        if (breaksStream(e))
            finishFramers(e.port());
        if (lost) {
            lostOpen = true;
            lostRun = TimelineRow();
            lostRun.firstEvent = lostRun.lastEvent = i;
            lostRun.length = e.isData() ? e.length : 0;
            lostRun.kind = e.kind;
            lostRun.flags = TimelineRow::FlagLost;
            return;
        }
        if (e.isData()) {
            if (hasBytes(e)) {
                const QByteArray bytes = eventBytes(i, e);
                const int channel = channelOf(e.kind, e.port());
                framer(channel).feed(bytes, e.time, i, &frames);
                takeFrames(channel);
            }
            return;
        }
        TimelineRow r;
        r.firstEvent = r.lastEvent = i;
        r.kind = e.kind;
        r.port = e.port();
        append(r);
    }

    void closeAll()
    {
        if (idle) {
            if (splitter.packetCount() > packetsDone)
                takePacket(splitter.packetCount() - 1);
            return;
        }
        closeLostRun();
        finishFramers();
    }

    // Event `i`'s bytes, through a span read from the file when it can be.
    QByteArray eventBytes(qint64 i, const RecordEvent &e) const
    {
        if (!hasBytes(e))
            return {};
        QMutexLocker lock(&readLock);
        if (!opened) {
            opened = true;
            QString error;
            fd = source->openBytes(&error);
        }
        if (fd < 0)
            return source->payload(i);
        const qint64 at = source->bytesOffset(e);
        const qint64 length = e.length;
        if (at < spanAt || at + length > spanAt + span.size()) {
            const qint64 want = qMax(ReadSpan, length);
            span.resize(qsizetype(want));
            qint64 done = 0;
            while (done < want) {
                const ssize_t n = ::pread(fd, span.data() + done, size_t(want - done), off_t(at + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += n;
            }
            span.truncate(qsizetype(done));
            spanAt = at;
            if (done < length) {
                span.clear();
                return source->payload(i);
            }
        }
        return span.mid(qsizetype(at - spanAt), qsizetype(length));
    }

    // Up to `limit` of the row's bytes on the line: its direction's bytes
    // from its first event's offset on (the other direction's events lie in
    // between).
    QByteArray bytesOf(const TimelineRow &r, qint64 limit) const
    {
        QByteArray out;
        if (!r.isData() || !source)
            return out;
        const qint64 want = qMin<qint64>(r.length, limit);
        if (r.firstEvent == r.lastEvent) {
            // A frame in one read (most are): its bytes without a second copy.
            const RecordEvent e = source->event(r.firstEvent);
            if (e.kind == r.kind && e.port() == r.port && hasBytes(e) && r.firstOffset + want <= e.length) {
                const QByteArray b = eventBytes(r.firstEvent, e);
                if (b.size() == e.length)
                    return r.firstOffset == 0 && want == b.size() ? b : b.mid(r.firstOffset, want);
            }
        }
        out.reserve(qsizetype(want));
        qint64 skip = r.firstOffset;
        for (qint64 j = r.firstEvent; j <= r.lastEvent && out.size() < want; ++j) {
            const RecordEvent e = source->event(j);
            if (e.kind != r.kind || e.port() != r.port || !hasBytes(e))
                continue;
            if (skip >= e.length) {
                skip -= e.length;
                continue;
            }
            const QByteArray b = eventBytes(j, e);
            out.append(b.constData() + skip, qsizetype(qMin<qint64>(b.size() - skip, want - out.size())));
            skip = 0;
        }
        return out;
    }

    Frame reframe(const TimelineRow &r, const QByteArray &raw) const
    {
        const FramingSettings &settings = framingOf(r.port);
        Frame f;
        if (r.isData()) {
            std::unique_ptr<Framer> framer = Framer::create(settings, portMode, sideOf(r.kind, r.port));
            const qint64 time = source->event(r.firstEvent).time;
            QList<Frame> out;
            framer->feed(raw, time, r.firstEvent, &out);
            framer->finish(&out);
            // The row's bytes make one frame; should they not, the longest
            // piece stands for it.
            qsizetype best = -1;
            for (qsizetype k = 0; k < out.size(); ++k) {
                if (best < 0 || out[k].rawLength() > out[best].rawLength())
                    best = k;
            }
            if (best >= 0)
                f = out[best];
            f.time = time;
        }
        f.start = 0;
        f.end = r.length;
        f.first = {r.firstEvent, r.firstOffset};
        f.last = {r.lastEvent, 0};
        if (r.isData()) {
            // The last byte's place among its event's bytes: what of the
            // row lies in that event.
            qint64 before = 0;
            for (qint64 j = r.firstEvent; j < r.lastEvent; ++j) {
                const RecordEvent e = source->event(j);
                if (e.kind == r.kind && e.port() == r.port && hasBytes(e))
                    before += e.length - (j == r.firstEvent ? r.firstOffset : 0);
            }
            f.last.offset = r.firstEvent == r.lastEvent ? r.firstOffset + r.length - 1 : r.length - 1 - before;
        }
        // Framed alone, a frame that waits for what follows (a delimiter
        // that starts the next one) would end incomplete; the row knows
        // better, and a complete frame's check still counts.
        if (r.status == Frame::Complete && f.status != Frame::Complete) {
            const TrailingCheck check = settings.frameCheck();
            if (check.kind != CheckKind::None) {
                f.check = verifyTrailing(check, f.payload);
                f.checkWidth = f.check.status == CheckResult::TooShort ? 0 : checkWidth(check.kind);
            }
        }
        f.status = Frame::Status(r.status);
        f.problem = Frame::Problem(r.problem);
        return f;
    }

    QByteArray payloadOf(const TimelineRow &r) const
    {
        const QByteArray raw = bytesOf(r, r.length);
        if (payloadIsRaw(framingOf(r.port).kind))
            return raw;
        return reframe(r, raw).payload;
    }

    // The data row of the same port just before row `i` (line events and
    // other ports' rows between are passed over), or -1.
    qint64 dataRowBefore(qint64 i) const
    {
        const quint8 port = rowAt(i).port;
        for (qint64 j = i - 1; j >= 0 && j >= i - PairingLookBack; --j) {
            const TimelineRow r = rowAt(j);
            if (r.isData() && r.port == port)
                return j;
        }
        return -1;
    }
};

FramedRows::FramedRows(const QString &scratchFolder)
    : d(std::make_unique<Impl>(scratchFolder))
{
    d->makeArrays();
}

FramedRows::~FramedRows() = default;

void FramedRows::reset(const EventSource *source, const FramingSettings &settings, const QString &portMode)
{
    m_settings = settings;
    {
        QMutexLocker lock(&d->readLock);
        d->closeFile();
    }
    d->source = source;
    d->settings = settings;
    d->portMode = portMode;
    {
        QMutexLocker lock(&d->namesLock);
        d->portNames.clear();
    }
    d->idle = settings.kind == FramingSettings::IdleGap && (!source || source->ports().isEmpty());
    d->splitter.setGap(settings.idleCharacters > 0 ? idleGapNs(portMode, settings.idleCharacters) : settings.idleNs);
    d->packetsDone = 0;
    d->framers.clear();
    for (int c = 0; c < 2; ++c)
        d->framer(c);
    d->frames.clear();
    d->lostOpen = false;
    d->makeArrays();
    d->fed = 0;
    d->closed = false;
    QMutexLocker lock(&d->lastLock);
    d->lastRow = -1;
    d->lastPayload.clear();
    d->pairedRow = -1;
    d->pairedDecoder.reset();
    d->pairedState.reset();
    lock.unlock();
    d->resetAuto();
}

const EventSource *FramedRows::source() const
{
    return d->source;
}

qint64 FramedRows::update(qint64 maxEvents)
{
    if (!d->source)
        return 0;
    const qint64 before = rowCount();
    const qint64 readable = d->source->readableCount();
    const qint64 end = d->fed + qMin(qMax<qint64>(maxEvents, 0), readable - d->fed);
    for (qint64 i = d->fed; i < end; ++i) {
        const RecordEvent e = d->source->event(i);
        if (d->idle && e.port() > 0 && d->packetsDone == 0) {
            // A file of several ports tells so as it is read: framed again,
            // per port, from its start.
            d->leaveIdle();
            d->splitter.clear();
            d->fed = 0;
            return update(maxEvents);
        }
        d->feed(i, e);
        d->fed = i + 1;
        d->closed = false;
    }
    if (d->fed == readable && !d->closed && !d->source->isGrowing()) {
        d->closeAll();
        d->closed = true;
    }
    return rowCount() - before;
}

qint64 FramedRows::settle(qint64 time)
{
    if (!d->source || d->closed || d->fed < d->source->readableCount())
        return 0;
    const qint64 before = rowCount();
    if (d->idle) {
        if (d->splitter.packetCount() > d->packetsDone && d->splitter.settle(time))
            d->takePacket(d->splitter.packetCount() - 1);
    } else {
        for (int c = 0; c < int(d->framers.size()); ++c) {
            d->framers[size_t(c)]->settle(time, &d->frames);
            d->takeFrames(c);
        }
    }
    return rowCount() - before;
}

qint64 FramedRows::eventsFed() const
{
    return d->fed;
}

qint64 FramedRows::rowCount() const
{
    return d->idle ? d->packetsDone : d->rows->size();
}

TimelineRow FramedRows::row(qint64 i) const
{
    if (i < 0 || i >= rowCount())
        return {};
    return d->rowAt(i);
}

qint64 FramedRows::rowOfEvent(qint64 event) const
{
    if (!d->source || event < 0 || event >= d->fed)
        return -1;
    if (d->idle) {
        // Packets are runs of consecutive events: the last one starting at
        // or before the event holds it.
        qint64 lo = 0;
        qint64 hi = d->packetsDone;
        while (lo < hi) {
            const qint64 mid = lo + (hi - lo) / 2;
            if (d->splitter.packet(mid).firstEvent <= event)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0)
            return -1;
        const RecordPacket p = d->splitter.packet(lo - 1);
        return event < p.firstEvent + qint64(p.eventCount) ? lo - 1 : -1;
    }
    const RecordEvent e = d->source->event(event);
    const bool data = hasBytes(e);
    const int k = data ? listOfChannel(channelOf(e.kind, e.port())) : OtherRows;
    const ChunkedArray<qint64> *found = d->lists[size_t(k)].load(std::memory_order_acquire);
    if (!found)
        return -1;
    const ChunkedArray<qint64> &list = *found;
    // Within a list the rows follow the events: the first row whose last
    // event is at or past this one is the only one that can hold it first.
    qint64 lo = 0;
    qint64 hi = list.size();
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if ((*d->rows)[list[mid]].lastEvent < event)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == list.size())
        return -1;
    const qint64 r = list[lo];
    return (*d->rows)[r].firstEvent <= event ? r : -1;
}

QList<TimelineRow> FramedRows::openRows() const
{
    QList<TimelineRow> out;
    if (!d->source || d->closed || d->fed < d->source->readableCount())
        return out;
    if (d->idle) {
        if (d->splitter.packetCount() > d->packetsDone)
            out.append(d->packetRow(d->splitter.packetCount() - 1));
    } else {
        if (d->lostOpen)
            out.append(d->lostRun);
        for (int c = 0; c < int(d->framers.size()); ++c) {
            const std::optional<Frame> f = d->framers[size_t(c)]->openFrame();
            if (!f)
                continue;
            TimelineRow r = frameRow(*f, c);
            // Not judged yet: it may still complete.
            r.status = Frame::Complete;
            r.problem = Frame::NoProblem;
            out.append(r);
        }
        std::sort(out.begin(), out.end(),
                  [](const TimelineRow &a, const TimelineRow &b) { return a.firstEvent < b.firstEvent; });
    }
    for (TimelineRow &r : out)
        r.flags |= TimelineRow::FlagOpen;
    return out;
}

QByteArray FramedRows::bytesOf(const TimelineRow &row, qint64 limit) const
{
    return d->bytesOf(row, limit);
}

QByteArray FramedRows::rawBytes(qint64 i) const
{
    const TimelineRow r = row(i);
    return d->bytesOf(r, r.length);
}

QByteArray FramedRows::firstBytes(qint64 i, qsizetype count) const
{
    return d->bytesOf(row(i), count);
}

QByteArray FramedRows::payload(qint64 i) const
{
    return i < 0 || i >= rowCount() ? QByteArray() : d->payloadOfRow(i, row(i));
}

Frame FramedRows::frame(qint64 i) const
{
    if (i < 0 || i >= rowCount())
        return {};
    const TimelineRow r = row(i);
    return d->reframe(r, d->bytesOf(r, r.length));
}

const FramingSettings &FramedRows::settingsOf(quint8 port) const
{
    return d->framingOf(port);
}

std::shared_ptr<const Decoder> FramedRows::decoderFor(qint64 i, const DecodeAs &choice, const QByteArray &payload) const
{
    // One decoder (or none) for every port needs no look at the row.
    if (choice.perPort().empty() && !choice.isAuto())
        return choice.sharedDecoder();
    const TimelineRow r = row(i);
    const DecodeAs &as = d->decodeOf(choice, r.port);
    if (!as.isAuto())
        return as.sharedDecoder();
    auto chosen = d->autoDecode(i + 1, r.port);
    if (chosen && !chosen->fits(d->frameOf(r, payload)))
        chosen = d->plainDecoder(r.port);
    return chosen;
}

Decoded FramedRows::decode(qint64 i, const DecodeAs &choice, DecodeDetail detail) const
{
    Decoded out;
    if (i < 0 || i >= rowCount())
        return out;
    const TimelineRow r = row(i);
    if (!r.isData())
        return out;
    const DecodeAs &as = d->decodeOf(choice, r.port);
    if (!as.isNone()) {
        const QByteArray payload = d->payloadOfRow(i, r);
        if (const auto decoder = decoderFor(i, as, payload)) {
            if (detail == DecodeDetail::Fields && !decoder->givesFields())
                detail = DecodeDetail::Full;
            const DecodeFrame f = d->frameOf(r, payload);
            std::unique_ptr<DecoderState> state = decoder->newState();
            if (!state) {
                out = decoder->decode(f, detail, nullptr);
            } else {
                const qint64 before = d->dataRowBefore(i);
                if (before >= 0) {
                    if (auto kept = d->stateAfter(before, decoder)) {
                        state = std::move(kept);
                    } else {
                        // Only what the frame before carries over is wanted of it.
                        const TimelineRow b = row(before);
                        const QByteArray earlier = d->payloadOfRow(before, b);
                        decoder->decode(d->frameOf(b, earlier), DecodeDetail::Verdict, state.get());
                        d->keepState(before, decoder, *state);
                    }
                }
                // From a state that carries nothing, what this row leaves is
                // what a fresh state would after it (what a request asks does
                // not depend on how much of it is written out), which the next
                // row wants.
                const bool fromNew = state->holdsNothing();
                out = decoder->decode(f, detail, state.get());
                if (fromNew)
                    d->keepState(i, decoder, *state);
                // The next row, decoded next, pairs with this one.
                d->remember(i, payload);
            }
        }
    }
    if (r.failed()) {
        const QString why = frame(i).reason(d->framingOf(r.port));
        out.failed = true;
        out.problem = out.problem.isEmpty() ? why : why + QStringLiteral("; ") + out.problem;
    }
    // A row that failed says so in its own words, not only by its colour.
    if (out.failed && !out.summary.isEmpty())
        out.summary = QStringLiteral("[failed: %1] %2").arg(out.problem, out.summary);
    return out;
}

bool FramedRows::decodeFailed(qint64 i, const DecodeAs &choice) const
{
    const TimelineRow r = row(i);
    if (!r.isData())
        return false;
    const DecodeAs &as = d->decodeOf(choice, r.port);
    const FramingSettings &settings = d->framingOf(r.port);
    if (r.failed())
        return true;
    // Text lines and a payload without a check cannot fail: their bytes need
    // not be read to say so (a filter across millions of rows asks).
    if (as.isNone())
        return false;
    if (as.isAuto()) {
        const auto chosen = d->autoDecode(i + 1, r.port);
        if (chosen && !chosen->canFail(settings) && !d->plainDecoder(r.port)->canFail(settings))
            return false;
    } else if (!as.decoder()->canFail(settings)) {
        return false;
    }
    return decode(i, as, DecodeDetail::Verdict).failed;
}

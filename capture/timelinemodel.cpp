/*
 * Presents a session's events as a table whose rows are the packets an IdleGapSplitter cuts from
 * an EventSource. setSource and setGap rebuild the splitter from the first event. update() feeds
 * only the events that became readable since the last feed, so the caller must call it as the
 * source grows. Cells are built on request in data(): cellText and bytesToolTip read events and
 * payloads from the source, and shownBytes caches each row's first bytes for the Hex and Text
 * columns. The reset and update paths keep the splitter's packet list, m_rows and that cache in
 * step.
 */
#include "timelinemodel.h"

#include "cp437.h"
#include "recordbytes.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

namespace {

// Rows whose leading bytes shownBytes keeps before it drops the whole cache.
constexpr int kShownCacheRows = 512;

// Background tint for a row by its kind; open, reopen and close share one tint, lost, error and
// not-kept rows another, and any unlisted kind falls back to white.
QColor rowColour(quint8 kind)
{
    switch (kind) {
    case RecordEvent::Received:
        return QColor(0xFF, 0xFF, 0xFF);
    case RecordEvent::Sent:
        return QColor(0xE4, 0xEE, 0xFF);
    case RecordEvent::OutputLines:
    case RecordEvent::InputLines:
        return QColor(0xFF, 0xF6, 0xC8);
    case RecordEvent::Opened:
    case RecordEvent::Reopened:
    case RecordEvent::Closed:
        return QColor(0xDD, 0xF4, 0xDD);
    case RecordEvent::BreakSent:
        return QColor(0xFF, 0xE4, 0xC4);
    case RecordEvent::NoErrorCounters:
        return QColor(0xEC, 0xEC, 0xEC);
    case RecordEvent::PortLost:
    case RecordEvent::Errors:
    case RecordEvent::NotKept:
        return QColor(0xFF, 0xD6, 0xD6);
    default:
        return QColor(0xFF, 0xFF, 0xFF);
    }
}

// Short label for the Event column; a kind not listed here reads "?".
QString kindText(quint8 kind)
{
    switch (kind) {
    case RecordEvent::Received:
        return QStringLiteral("RX");
    case RecordEvent::Sent:
        return QStringLiteral("TX");
    case RecordEvent::OutputLines:
        return QStringLiteral("DTR/RTS");
    case RecordEvent::InputLines:
        return QStringLiteral("Inputs");
    case RecordEvent::Opened:
        return QStringLiteral("Open");
    case RecordEvent::Reopened:
        return QStringLiteral("Reopen");
    case RecordEvent::Closed:
        return QStringLiteral("Close");
    case RecordEvent::PortLost:
        return QStringLiteral("Lost");
    case RecordEvent::Errors:
        return QStringLiteral("Errors");
    case RecordEvent::NoErrorCounters:
        return QStringLiteral("Counters");
    case RecordEvent::BreakSent:
        return QStringLiteral("Break");
    case RecordEvent::NotKept:
        return QStringLiteral("Not kept");
    default:
        return QStringLiteral("?");
    }
}

// Bytes as hex digit pairs, a space between; "…" after when `more`.
QString hexText(QByteArrayView bytes, bool more)
{
    // Each byte becomes two digits from this table, high nibble first, so 0x0D 0x0A gives "0D 0A".
    static constexpr char digits[] = "0123456789ABCDEF";
    QString out;
    // Three characters a byte (two digits and a space) plus room for the trailing mark, so the
    // string is not regrown in the loop.
    out.reserve(bytes.size() * 3 + 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out.append(u' ');
        out.append(QLatin1Char(digits[uchar(bytes[i]) >> 4]));
        out.append(QLatin1Char(digits[uchar(bytes[i]) & 0x0F]));
    }
    if (more)
        out.append(u" …");
    return out;
}

// Bytes as the panes show them, one glyph each; "…" after when `more`.
QString glyphText(QByteArrayView bytes, bool more)
{
    QString out;
    out.reserve(bytes.size() + 1);
    // Each byte, control codes included, goes through Cp437Glyph, so the text keeps exactly one
    // character per byte.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out.append(QChar(Cp437Glyph(uchar(bytes[i]))));
    if (more)
        out.append(u'…');
    return out;
}

} // namespace

TimelineModel::TimelineModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

// Picks the unit by size: below 1 ms it shows microseconds with one decimal, below 1 s
// milliseconds with three, otherwise seconds with six. For example, 2500 ns reads "2.5 µs" and
// 1,500,000 ns reads "1.500 ms".
QString TimelineModel::durationText(qint64 ns)
{
    // A negative span, where a later event carries an earlier time, reads as zero.
    if (ns < 0)
        ns = 0;
    if (ns < 1000000)
        return QStringLiteral("%1 µs").arg(double(ns) / 1e3, 0, 'f', 1);
    if (ns < 1000000000)
        return QStringLiteral("%1 ms").arg(double(ns) / 1e6, 0, 'f', 3);
    return QStringLiteral("%1 s").arg(double(ns) / 1e9, 0, 'f', 6);
}

void TimelineModel::setSource(const EventSource *source)
{
    // A full reset, because rows from a previous source or gap cannot be patched into the new
    // packet list.
    beginResetModel();
    m_source = source;
    m_splitter.clear();
    m_shown.clear();
    m_rows = 0;
    // The splitter takes every event readable now; later events come through update(), which
    // resumes from eventsFed().
    if (m_source) {
        m_splitter.update(*m_source, m_source->readableCount());
        m_rows = int(m_splitter.packetCount());
    }
    endResetModel();
}

void TimelineModel::setGap(qint64 gapNs)
{
    // With the same gap the packet cuts would not change, so the rebuild is skipped.
    if (gapNs == m_splitter.gapNs())
        return;
    m_splitter.setGap(gapNs);
    // Packets already cut follow the old gap, so the whole source is split again through a model
    // reset.
    setSource(m_source);
}

void TimelineModel::update()
{
    if (!m_source)
        return;
    const qint64 end = m_source->readableCount();
    // Nothing has become readable since the last feed.
    if (end <= m_splitter.eventsFed())
        return;
    // The last packet may absorb the new events rather than start a row, and its event count
    // before the feed is what shows whether it did.
    const quint32 lastEvents = m_rows > 0 ? m_splitter.packet(m_rows - 1).eventCount : 0;
    m_splitter.update(*m_source, end);
    // The cached first bytes and the cells of a grown last row no longer hold, so its cache entry
    // is dropped and the whole row repainted.
    if (m_rows > 0 && m_splitter.packet(m_rows - 1).eventCount != lastEvents) {
        m_shown.remove(m_rows - 1);
        emit dataChanged(index(m_rows - 1, 0), index(m_rows - 1, ColumnCount - 1));
    }
    const int rows = int(m_splitter.packetCount());
    // Packets beyond the old row count become new rows appended at the end.
    if (rows > m_rows) {
        beginInsertRows(QModelIndex(), m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
}

int TimelineModel::rowOfEvent(qint64 event) const
{
    // A negative index or an empty table gives -1.
    if (event < 0 || m_rows == 0)
        return -1;
    // Binary search for the last packet whose first event is at or before `event`; mid rounds up
    // so that lo = mid always moves. For packets starting at events 0, 5 and 9 and event 7, mid 1
    // (5 <= 7) sets lo to 1, then mid 2 (9 > 7) sets hi to 1, giving row 1.
    int lo = 0, hi = m_rows - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (m_splitter.packet(mid).firstEvent <= event)
            lo = mid;
        else
            hi = mid - 1;
    }
    const RecordPacket p = m_splitter.packet(lo);
    // An event past the end of the found packet, such as one not yet fed to the splitter, has no
    // row.
    return event < p.firstEvent + qint64(p.eventCount) ? lo : -1;
}

QList<QByteArray> TimelineModel::rowBytes(const QList<int> &rows) const
{
    QList<QByteArray> out;
    if (!m_source)
        return out;
    // One reader serves every requested row in turn.
    RecordBytes reader(*m_source);
    for (int row : rows) {
        QByteArray bytes;
        // A row out of range still adds an empty entry, so the result lines up index for index
        // with `rows`.
        if (row >= 0 && row < m_rows) {
            const RecordPacket p = m_splitter.packet(row);
            bytes.reserve(qsizetype(p.length));
            // Every payload that forEach hands over for the packet's event range is appended to
            // the row's bytes.
            reader.forEach(p.firstEvent, p.firstEvent + p.eventCount,
                           [&](qint64, const RecordEvent &, QByteArrayView b) {
                               bytes.append(b);
                               return true;
                           });
        }
        out.append(bytes);
    }
    return out;
}

QByteArray TimelineModel::firstBytes(const RecordPacket &p, qsizetype count) const
{
    QByteArray bytes;
    // Whole payloads are appended until at least `count` bytes are in hand, then the excess is
    // cut: with count 49 and two 30-byte events, 60 bytes are read and 49 kept.
    for (qint64 i = p.firstEvent; i < p.firstEvent + p.eventCount && bytes.size() < count; ++i)
        bytes.append(m_source->payload(i));
    bytes.truncate(count);
    return bytes;
}

QByteArray TimelineModel::shownBytes(int row) const
{
    // A cached row returns at once; cellText asks for the same row once for the Hex column and
    // once for the Text column.
    const auto cached = m_shown.constFind(row);
    if (cached != m_shown.constEnd())
        return *cached;
    // One more than is shown tells that the row goes on.
    const QByteArray bytes = firstBytes(m_splitter.packet(row), ShownBytes + 1);
    // The cache is cleared whole rather than evicting one row at a time; the next screenful fills
    // it again.
    if (m_shown.size() >= kShownCacheRows)
        m_shown.clear();
    m_shown.insert(row, bytes);
    return bytes;
}

QString TimelineModel::cellText(int row, int column) const
{
    const RecordPacket p = m_splitter.packet(row);
    // A packet is judged by its first event. FlagLost marks bytes the record did not keep, and
    // such a row shows neither as data nor as its recorded kind.
    const RecordEvent first = m_source->event(p.firstEvent);
    const bool lost = first.flags & RecordEvent::FlagLost;
    const bool data = first.isData() && !lost;
    switch (column) {
    case Time: {
        // The clock text is built from the wall time in milliseconds, then the microsecond digits
        // are appended: a seconds part of 12.345678901 reads "12.345678".
        const qint64 wall = m_source->wallTimeNs(first.time);
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(wall / 1000000);
        return t.toString(QStringLiteral("HH:mm:ss.zzz"))
               + QStringLiteral("%1").arg((wall / 1000) % 1000, 3, 10, QLatin1Char('0'));
    }
    case Relative:
        // Seconds since the source's start event time, shown with six decimals.
        return QStringLiteral("%1").arg(double(first.time - m_source->startEventTime()) / 1e9, 0, 'f', 6);
    case Gap: {
        // The first row has no packet before it, so its gap is empty.
        if (row == 0)
            return {};
        const RecordPacket prev = m_splitter.packet(row - 1);
        // The gap runs from the previous packet's last event to this packet's first.
        const RecordEvent last = m_source->event(prev.firstEvent + prev.eventCount - 1);
        return durationText(first.time - last.time);
    }
    case Direction:
        // A lost row reads "Not kept" whatever its recorded kind.
        return kindText(lost ? quint8(RecordEvent::NotKept) : first.kind);
    case Length:
        // Only data rows and lost rows have a byte count; line and status rows leave it empty.
        return data || lost ? QString::number(p.length) : QString();
    case Hex: {
        if (lost)
            return QStringLiteral("Disk full: not kept, %1 bytes").arg(p.length);
        // A non-data row shows the source's text for its event instead of bytes.
        if (!data)
            return m_source->describe(p.firstEvent);
        const QByteArray bytes = shownBytes(row);
        // shownBytes holds at most ShownBytes + 1 bytes. The cell shows ShownBytes of them, and
        // the extra byte only decides the trailing mark, so a 48-byte packet gets no mark and a
        // 49-byte one does.
        return hexText(QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), ShownBytes)),
                       bytes.size() > ShownBytes);
    }
    case Text: {
        if (!data)
            return {};
        const QByteArray bytes = shownBytes(row);
        return glyphText(QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), ShownBytes)),
                         bytes.size() > ShownBytes);
    }
    default:
        return {};
    }
}

QString TimelineModel::bytesToolTip(int row, int column) const
{
    const RecordPacket p = m_splitter.packet(row);
    const RecordEvent first = m_source->event(p.firstEvent);
    // No tool tip when the cell already shows the whole packet, or for lost and non-data rows.
    if (!first.isData() || (first.flags & RecordEvent::FlagLost) || p.length <= quint32(ShownBytes))
        return {};
    // Up to a bound: a tool tip of a megabyte packet would fill the screen.
    const QByteArray bytes = firstBytes(p, ToolTipBytes);
    const bool more = p.length > quint32(ToolTipBytes);
    // The Hex column gets hex and the Text column glyphs; `more` comes from the packet length, not
    // from the bytes read.
    return column == Hex ? hexText(bytes, more) : glyphText(bytes, more);
}

quint8 TimelineModel::colourKind(const RecordPacket &p) const
{
    const RecordEvent first = m_source->event(p.firstEvent);
    // A lost row is coloured as NotKept before its own kind is considered.
    if (first.flags & RecordEvent::FlagLost)
        return RecordEvent::NotKept;
    // An error event whose counters did not grow takes the grey NoErrorCounters tint instead of
    // the reddish error tint.
    if (first.kind == RecordEvent::Errors && !m_source->errorsGrew(p.firstEvent))
        return RecordEvent::NoErrorCounters;
    return first.kind;
}

QVariant TimelineModel::data(const QModelIndex &index, int role) const
{
    // No data when there is no source (the QPointer becomes null once the source is destroyed) or
    // when the row has not been inserted yet.
    if (!m_source || !index.isValid() || index.row() >= m_rows)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::BackgroundRole:
        // Every cell of a row gets the same background, chosen by the packet's first event.
        return QBrush(rowColour(colourKind(m_splitter.packet(index.row()))));
    case Qt::ForegroundRole:
        // Black text on the fixed light tints, independent of the view's palette.
        return QBrush(Qt::black);
    case Qt::TextAlignmentRole:
        // Numeric columns align right so their digits line up.
        if (index.column() == Relative || index.column() == Gap || index.column() == Length)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
        // The Time tool tip gives the full ISO date to the millisecond, which the cell leaves out.
        if (index.column() == Time) {
            const RecordEvent e = m_source->event(m_splitter.packet(index.row()).firstEvent);
            return QDateTime::fromMSecsSinceEpoch(m_source->wallTimeNs(e.time) / 1000000).toString(Qt::ISODateWithMs);
        }
        if (index.column() == Hex || index.column() == Text)
            return bytesToolTip(index.row(), index.column());
        return {};
    default:
        return {};
    }
}

int TimelineModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : m_rows;
}

int TimelineModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TimelineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and any other role go to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time:
        return QStringLiteral("Time");
    case Relative:
        return QStringLiteral("Since start (s)");
    case Gap:
        return QStringLiteral("Gap before");
    case Direction:
        return QStringLiteral("Event");
    case Length:
        return QStringLiteral("Bytes");
    case Hex:
        return QStringLiteral("Hex");
    case Text:
        return QStringLiteral("Text");
    default:
        return {};
    }
}

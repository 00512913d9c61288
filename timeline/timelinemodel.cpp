/*
 * Shows a session's or capture's events as table rows. m_rows frames events into rows and m_filter
 * picks which framed rows are shown; the table lists the first m_closed shown framed rows, then
 * m_open, the frames still open at the source's end. A feed calls update and showNewRows in steps,
 * and showRows turns changes in the shown count and the open rows into row inserts, removals and
 * data changes. Cell text, byte snippets and decodes are computed when asked for and cached per
 * row, and the caches are dropped whenever the rows they describe may change. restart rebuilds the
 * rows and the filter from the source, framing settings and port mode; setCriteria rebuilds only
 * the filter.
 */
#include "timelinemodel.h"

#include "cp437.h"
#include "sessionrecord.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFileInfo>

namespace {

// A cache that reaches this many rows is cleared whole before the next insert, not trimmed.
constexpr int kShownCacheRows = 512;
// Frames and decodes that failed: the colour of the errors the record tells of.
const QColor kFailedColour(0xFF, 0xD6, 0xD6);

// Background colour by event kind; kinds not listed get white.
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

// The Event column's word for each kind; an unknown kind shows "?".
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
    case RecordEvent::Interposed:
        return QStringLiteral("Interposed");
    case RecordEvent::Marked:
        return QStringLiteral("Mark");
    default:
        return QStringLiteral("?");
    }
}

// Bytes as hex digit pairs, a space between; "…" after when `more`.
QString hexText(QByteArrayView bytes, bool more)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString out;
    // Two digits and a space per byte, plus two for " …": 3 bytes give "AB CD EF", 8 characters.
    out.reserve(bytes.size() * 3 + 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out.append(u' ');
        // High nibble first, then low: 0x3A gives "3A".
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
    // Exactly one character per byte, whatever the byte, as Cp437Glyph gives it.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out.append(QChar(Cp437Glyph(uchar(bytes[i]))));
    if (more)
        out.append(u'…');
    return out;
}

// Where the rows of a long session or capture are kept out of resident
// memory: beside the record's own scratch files, when that folder is there.
QString scratchFolder()
{
    // An empty result makes the constructor skip the filter's scratch file.
    const QString folder = SessionRecord::defaultDirectory();
    return QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace

TimelineModel::TimelineModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_rows(scratchFolder())
{
    if (const QString folder = scratchFolder(); !folder.isEmpty())
        m_filter.useScratchFile(folder);
    // Reset with default criteria so the filter has rows to refer to before any source is set.
    m_filter.reset(&m_rows, RowCriteria());
}

TimelineModel::~TimelineModel() = default;

QString TimelineModel::durationText(qint64 ns)
{
    // A negative duration shows as zero.
    if (ns < 0)
        ns = 0;
    // 1500 ns gives "1.5 µs", 2500000 ns "2.500 ms", 3000000000 ns "3.000000 s".
    if (ns < 1000000)
        return QStringLiteral("%1 µs").arg(double(ns) / 1e3, 0, 'f', 1);
    if (ns < 1000000000)
        return QStringLiteral("%1 ms").arg(double(ns) / 1e6, 0, 'f', 3);
    return QStringLiteral("%1 s").arg(double(ns) / 1e9, 0, 'f', 6);
}

void TimelineModel::restart()
{
    // A full reset, because every row index may change.
    beginResetModel();
    m_rows.reset(m_source, m_settings, m_portMode);
    // The filter's criteria survive a restart, with the decode taken from the current one.
    RowCriteria criteria = m_filter.criteria();
    criteria.decodeAs = m_decodeAs;
    m_filter.reset(&m_rows, criteria);
    // Nothing is shown until showRows counts rows again.
    m_closed = 0;
    m_open.clear();
    m_shown.clear();
    m_decodes.clear();
    endResetModel();
}

void TimelineModel::setSource(const EventSource *source)
{
    // The old source is kept so its bookmarks can be disconnected.
    const EventSource *old = m_source;
    m_source = source;
    followBookmarks(old);
    restart();
}

void TimelineModel::followBookmarks(const EventSource *old)
{
    if (old)
        disconnect(&old->bookmarks(), nullptr, this, nullptr);
    if (!m_source)
        return;
    // A bookmark change touches only the Time column's marker and tool tip, never the row count.
    connect(&m_source->bookmarks(), &Bookmarks::changed, this, [this] {
        if (rowCount() > 0)
            emit dataChanged(index(0, Time), index(rowCount() - 1, Time), {Qt::DecorationRole, Qt::ToolTipRole});
    });
}

QString TimelineModel::timeText(qint64 wallNs)
{
    // Milliseconds go through QDateTime; the next three digits, the microseconds, are appended:
    // 123456789 ns past a second gives ".123456".
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(wallNs / 1000000);
    return t.toString(QStringLiteral("HH:mm:ss.zzz"))
           + QStringLiteral("%1").arg((wallNs / 1000) % 1000, 3, 10, QLatin1Char('0'));
}

QColor TimelineModel::bookmarkColour()
{
    return QColor(0x1F, 0x5F, 0xD0);
}

void TimelineModel::setFraming(const FramingSettings &settings, const QString &portMode)
{
    // Unchanged settings return early, so no needless rebuild of every row.
    if (settings == m_settings && portMode == m_portMode)
        return;
    m_settings = settings;
    m_portMode = portMode;
    restart();
}

void TimelineModel::setDecodeAs(const DecodeAs &as)
{
    if (as == m_decodeAs)
        return;
    m_decodeAs = as;
    // What a filter lets through may depend on the decode.
    setCriteria(m_filter.criteria());
}

void TimelineModel::setColourRules(const QList<RowColourRule> &rules)
{
    m_colourRules = rules;
    // m_colourDetail ends as the deepest decode detail any rule's filter needs, so one decode can
    // serve every rule.
    m_colourDetail.reset();
    for (const RowColourRule &rule : rules)
        m_colourDetail = deeperDetail(m_colourDetail, rule.filter.detail());
    // Cached decodes hold a matched rule index, which new rules make stale.
    m_decodes.clear();
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::BackgroundRole});
}

void TimelineModel::setDirectionNames(const QString &received, const QString &sent)
{
    m_receivedName = received;
    m_sentName = sent;
    // Only the Direction column shows these names.
    if (rowCount() > 0)
        emit dataChanged(index(0, Direction), index(rowCount() - 1, Direction));
}

void TimelineModel::setCriteria(const RowCriteria &criteria)
{
    beginResetModel();
    RowCriteria c = criteria;
    c.decodeAs = m_decodeAs;
    // Only the filter is rebuilt; m_rows keeps its framed rows.
    m_filter.reset(&m_rows, c);
    m_closed = 0;
    m_open.clear();
    m_shown.clear();
    m_decodes.clear();
    endResetModel();
}

bool TimelineModel::isBusy() const
{
    if (!m_source)
        return false;
    // Busy while the source has events not yet fed to framing, or framed rows not yet tested by
    // the filter.
    return m_rows.eventsFed() < m_source->readableCount() || m_filter.testedCount() < m_rows.rowCount();
}

bool TimelineModel::update(qint64 budgetEvents, bool showRows)
{
    if (!m_source)
        return false;
    // Framing runs before filtering, so the filter can test rows framed in the same step.
    m_rows.update(budgetEvents);
    m_filter.update(budgetEvents);
    const bool busy = isBusy();
    if (showRows)
        this->showRows(busy);
    return busy;
}

void TimelineModel::showNewRows()
{
    if (m_source)
        showRows(isBusy());
}

void TimelineModel::showRows(bool busy)
{
    // The filter's shown count: how many framed rows pass it so far.
    const int closed = int(m_filter.shownCount());
    // The open rows only while nothing hides rows: a filter judges whole frames.
    const QList<TimelineRow> open = !busy && m_filter.criteria().isAll() ? m_rows.openRows() : QList<TimelineRow>();
    const int oldClosed = m_closed;
    const int oldTotal = m_closed + int(m_open.size());
    const int total = closed + int(open.size());
    // When nothing changed, no signal is sent, so the view does not relayout.
    if (closed == oldClosed && open == m_open)
        return;
    // Rows from the first open one on may change: open rows grow and close.
    for (auto it = m_shown.begin(); it != m_shown.end();)
        it = it.key() >= oldClosed ? m_shown.erase(it) : std::next(it);
    for (auto it = m_decodes.begin(); it != m_decodes.end();)
        it = it.key() >= oldClosed ? m_decodes.erase(it) : std::next(it);
    // Qt needs the new counts set between begin and end, so rowCount matches the inserted range.
    if (total > oldTotal) {
        beginInsertRows(QModelIndex(), oldTotal, total - 1);
        m_closed = closed;
        m_open = open;
        endInsertRows();
    } else if (total < oldTotal) {
        beginRemoveRows(QModelIndex(), total, oldTotal - 1);
        m_closed = closed;
        m_open = open;
        endRemoveRows();
    } else {
        m_closed = closed;
        m_open = open;
    }
    // Rows from oldClosed up to the smaller total existed before and may now hold other content:
    // 10 closed plus 1 open becoming 12 closed inserts row 11 and marks row 10 changed.
    const int changedEnd = std::min(oldTotal, total);
    if (changedEnd > oldClosed)
        emit dataChanged(index(oldClosed, 0), index(changedEnd - 1, ColumnCount - 1));
}

TimelineRow TimelineModel::rowAt(int row) const
{
    if (row < 0)
        return {};
    // Rows below m_closed map through the filter to framed rows; the rest index m_open.
    if (row < m_closed)
        return m_rows.row(m_filter.shownRow(row));
    if (row - m_closed < m_open.size())
        return m_open[row - m_closed];
    return {};
}

qint64 TimelineModel::framedIndex(int row) const
{
    // -1 for an open row or a row out of range.
    return row >= 0 && row < m_closed ? m_filter.shownRow(row) : -1;
}

int TimelineModel::rowOfEvent(qint64 event) const
{
    if (event < 0 || !m_source)
        return -1;
    // The event's framed row is mapped to its shown position; a row the filter hides gives -1.
    const qint64 r = m_rows.rowOfEvent(event);
    if (r >= 0) {
        const qint64 k = m_filter.shownIndexOf(r);
        return k >= 0 && k < m_closed ? int(k) : -1;
    }
    // An event not yet in a framed row may lie in an open one; a data row claims only events of
    // its own kind, other rows any event in their span.
    const RecordEvent e = m_source->event(event);
    for (int k = 0; k < m_open.size(); ++k) {
        const TimelineRow &o = m_open[k];
        if (o.firstEvent <= event && event <= o.lastEvent && (!o.isData() || o.kind == e.kind))
            return m_closed + k;
    }
    return -1;
}

QList<QByteArray> TimelineModel::rowBytes(const QList<int> &rows) const
{
    QList<QByteArray> out;
    for (int row : rows) {
        // A framed row gives its raw bytes, an open row its bytes so far.
        const qint64 i = framedIndex(row);
        if (i >= 0) {
            out.append(m_rows.rawBytes(i));
        } else {
            const TimelineRow r = rowAt(row);
            out.append(m_rows.bytesOf(r, r.length));
        }
    }
    return out;
}

Decoded TimelineModel::decoded(int row, DecodeDetail detail) const
{
    const qint64 i = framedIndex(row);
    if (i >= 0)
        return m_rows.decode(i, m_decodeAs, detail);
    Decoded d;
    // An open data row gets a placeholder summary only when a decoder is chosen.
    if (rowAt(row).isData() && m_decodeAs != DecodeAs::None)
        d.summary = QStringLiteral("(still open: decoded once it ends)");
    return d;
}

Frame TimelineModel::frame(int row) const
{
    const qint64 i = framedIndex(row);
    if (i >= 0)
        return m_rows.frame(i);
    // An open frame: its bytes so far, not yet cut.
    const TimelineRow r = rowAt(row);
    Frame f;
    f.end = r.length;
    f.payload = m_rows.bytesOf(r, r.length);
    return f;
}

QByteArray TimelineModel::shownBytes(int row) const
{
    const auto cached = m_shown.constFind(row);
    if (cached != m_shown.constEnd())
        return *cached;
    // One more than is shown tells that the row goes on.
    const qint64 i = framedIndex(row);
    // One byte past ShownBytes is read, so a size above ShownBytes tells the cell to add "…".
    const QByteArray bytes = i >= 0 ? m_rows.firstBytes(i, ShownBytes + 1) : m_rows.bytesOf(rowAt(row), ShownBytes + 1);
    if (m_shown.size() >= kShownCacheRows)
        m_shown.clear();
    m_shown.insert(row, bytes);
    return bytes;
}

const TimelineModel::Shown &TimelineModel::shownDecode(int row) const
{
    const auto cached = m_decodes.constFind(row);
    if (cached != m_decodes.constEnd())
        return *cached;
    Shown shown;
    const TimelineRow r = rowAt(row);
    const qint64 i = framedIndex(row);
    // A data row longer than DecodedCellBytes is not decoded for the cell; the notice becomes its
    // summary.
    const bool tooLong = r.isData() && r.length > DecodedCellBytes;
    if (tooLong)
        shown.summary = QStringLiteral("(%1 bytes: too long to decode here; the detail pane decodes it)").arg(r.length);
    if (i >= 0) {
        // One decode serves the cell (which needs no field tree) and the
        // colouring rules (which may).
        std::optional<DecodeDetail> detail;
        // Non-data rows and over-long rows get no decode detail, but their facts are still tested
        // against the colour rules.
        if (r.isData() && !tooLong)
            detail = deeperDetail(DecodeDetail::Summary, m_colourDetail);
        const FilterRow facts = RowFilter::factsOf(m_rows, i, m_decodeAs, detail);
        if (detail) {
            shown.summary = facts.decoded.summary;
            shown.failed = facts.decoded.failed;
            shown.problem = facts.decoded.problem;
        }
        // The first rule that matches wins; rule stays -1 when none does.
        for (qsizetype k = 0; k < m_colourRules.size() && shown.rule < 0; ++k) {
            if (m_colourRules[k].filter.matches(facts))
                shown.rule = int(k);
        }
    } else if (r.isData() && !tooLong) {
        const Decoded d = decoded(row, DecodeDetail::Summary);
        shown.summary = d.summary;
        shown.failed = d.failed;
        shown.problem = d.problem;
    }
    if (m_decodes.size() >= kShownCacheRows)
        m_decodes.clear();
    // The returned reference points into the hash and lasts only until the next insert or clear,
    // so a caller must not keep it across another shownDecode call.
    return *m_decodes.insert(row, shown);
}

QString TimelineModel::cellText(int row, int column) const
{
    const TimelineRow r = rowAt(row);
    // m_source is dereferenced unchecked; data checks it before calling here.
    const RecordEvent first = m_source->event(r.firstEvent);
    const bool lost = r.flags & TimelineRow::FlagLost;
    const bool data = r.isData();
    switch (column) {
    case Time:
        return timeText(m_source->wallTimeNs(first.time));
    case Relative:
        return QStringLiteral("%1").arg(double(first.time - m_source->startEventTime()) / 1e9, 0, 'f', 6);
    case Gap: {
        if (row == 0)
            return {};
        // The gap is measured to the previous shown row, so with a filter it spans any hidden
        // rows.
        const RecordEvent last = m_source->event(rowAt(row - 1).lastEvent);
        return durationText(first.time - last.time);
    }
    case Direction:
        if (const QString port = m_source->portName(r.port); !port.isEmpty()) {
            // A record of several tapped ports: each port's bytes go by its
            // name, its other events by its name and what they are.
            if (!lost && r.kind == RecordEvent::Received)
                return port;
            // A port's non-data row reads as the port name, then the kind's word; a lost row uses
            // the NotKept word.
            return QStringLiteral("%1 %2").arg(port, kindText(lost ? quint8(RecordEvent::NotKept) : r.kind));
        }
        // The custom names apply only when the row's port has no name.
        if (!lost && r.kind == RecordEvent::Received && !m_receivedName.isEmpty())
            return m_receivedName;
        if (!lost && r.kind == RecordEvent::Sent && !m_sentName.isEmpty())
            return m_sentName;
        return kindText(lost ? quint8(RecordEvent::NotKept) : r.kind);
    case Length:
        // Lost rows show how many bytes were not kept.
        return data || lost ? QString::number(r.length) : QString();
    case Hex: {
        if (lost)
            return QStringLiteral("Disk full: not kept, %1 bytes").arg(r.length);
        if (!data)
            return m_source->describe(r.firstEvent);
        const QByteArray bytes = shownBytes(row);
        // Only the first ShownBytes bytes are drawn; "…" follows when the row goes on.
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
    case Decode: {
        if (!data)
            return {};
        const Shown &d = shownDecode(row);
        // A failed decode with no summary shows the problem in its place.
        if (d.summary.isEmpty() && d.failed)
            return d.problem;
        // A long summary (a response's every register) is cut here rather
        // than laid out whole at every repaint; its tool tip and the detail
        // pane hold all of it.
        if (d.summary.size() > ShownDecodeChars)
            return d.summary.first(ShownDecodeChars) + u'…';
        return d.summary;
    }
    default:
        return {};
    }
}

QString TimelineModel::bytesToolTip(int row, int column) const
{
    const TimelineRow r = rowAt(row);
    // A tool tip appears only when the row is longer than the cell shows.
    if (!r.isData() || r.length <= quint32(ShownBytes))
        return {};
    // Up to a bound: a tool tip of a megabyte packet would fill the screen.
    const qint64 i = framedIndex(row);
    const QByteArray bytes = i >= 0 ? m_rows.firstBytes(i, ToolTipBytes) : m_rows.bytesOf(r, ToolTipBytes);
    const bool more = r.length > quint32(ToolTipBytes);
    return column == Hex ? hexText(bytes, more) : glyphText(bytes, more);
}

quint8 TimelineModel::colourKind(const TimelineRow &r) const
{
    // Lost rows take the NotKept colour; an Errors event whose counters did not grow takes the
    // NoErrorCounters colour.
    if (r.flags & TimelineRow::FlagLost)
        return RecordEvent::NotKept;
    if (r.kind == RecordEvent::Errors && !m_source->errorsGrew(r.firstEvent))
        return RecordEvent::NoErrorCounters;
    return r.kind;
}

QVariant TimelineModel::data(const QModelIndex &index, int role) const
{
    // An index past the rows or no source gives an empty value for every role.
    if (!m_source || !index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::BackgroundRole: {
        const TimelineRow r = rowAt(index.row());
        const Shown &shown = shownDecode(index.row());
        // A colour rule overrides the failed colour, which overrides the kind's colour.
        if (shown.rule >= 0)
            return QBrush(m_colourRules[shown.rule].colour);
        if (r.isData() && (r.failed() || shown.failed))
            return QBrush(kFailedColour);
        return QBrush(rowColour(colourKind(r)));
    }
    case Qt::ForegroundRole:
        // Black text, because every background is one of the fixed light colours.
        return QBrush(Qt::black);
    case Qt::TextAlignmentRole:
        if (index.column() == Relative || index.column() == Gap || index.column() == Length)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::DecorationRole:
        // Every time has the marker's room, so the times line up.
        if (index.column() == Time)
            return m_source->bookmarks().contains(rowAt(index.row()).firstEvent) ? bookmarkColour()
                                                                                 : QColor(Qt::transparent);
        return {};
    case Qt::ToolTipRole:
        if (index.column() == Time) {
            const qint64 first = rowAt(index.row()).firstEvent;
            const RecordEvent e = m_source->event(first);
            const QString time
                = QDateTime::fromMSecsSinceEpoch(m_source->wallTimeNs(e.time) / 1000000).toString(Qt::ISODateWithMs);
            const QString note = m_source->bookmarks().note(first);
            // A null note gives the time alone; any other note, even an empty one, is shown above
            // it.
            return note.isNull() ? time : QStringLiteral("Bookmark: %1\n%2").arg(note, time);
        }
        if (index.column() == Hex || index.column() == Text)
            return bytesToolTip(index.row(), index.column());
        if (index.column() == Decode && rowAt(index.row()).isData()) {
            const Shown &d = shownDecode(index.row());
            // A failed decode shows its summary, if any, with the problem on the next line.
            if (d.failed)
                return d.summary.isEmpty() ? d.problem : d.summary + QLatin1Char('\n') + d.problem;
            // The whole summary goes in the tool tip only when the cell cut it.
            if (d.summary.size() > ShownDecodeChars)
                return d.summary;
        }
        return {};
    default:
        return {};
    }
}

int TimelineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_closed + int(m_open.size());
}

int TimelineModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TimelineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles get the base class's default.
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
    case Decode:
        return QStringLiteral("Decode");
    default:
        return {};
    }
}

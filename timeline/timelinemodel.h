#pragma once

#include "colourrules.h"
#include "eventsource.h"
#include "framedrows.h"
#include "rowfilter.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QPointer>

// A session's events (the live record, or an opened capture) as table rows:
// the frames a framing cuts each direction into (idle-gap packets unless
// another is chosen), a line event or an error standing as a row of its own,
// those a filter lets through, and after them what is still open at the end
// of a live session. Nothing is kept per row but the framed row; every cell
// is worked out when the view asks for it, so a record of millions of frames
// costs a few bytes a frame. Framing and filtering go in budgets (update()),
// so a window can show their progress instead of freezing.
class TimelineModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Relative, Gap, Direction, Length, Hex, Text, Decode, ColumnCount };
    // Bytes shown in a row's hex and text cells; longer packets end in "…".
    static constexpr int ShownBytes = 48;
    // Bytes a longer packet's tool tip shows of it, then "…".
    static constexpr int ToolTipBytes = 1024;
    // Characters of a decode's summary a Decode cell shows; longer ones end
    // in "…" (the tool tip has the whole).
    static constexpr int ShownDecodeChars = 120;
    // A row longer than this is not decoded for its Decode cell: painting
    // reads a screenful of rows, and a decode reads its row whole (the
    // detail pane decodes a chosen row of any length).
    static constexpr quint32 DecodedCellBytes = 65536;

    explicit TimelineModel(QObject *parent = nullptr);
    ~TimelineModel() override;

    // Shows `source` (may be null), framed from the start.
    void setSource(const EventSource *source);
    const EventSource *source() const { return m_source; }
    // A new framing (or idle gap): the rows are cut again from the start.
    // `portMode` stands in for a mode the settings leave to the port.
    void setFraming(const FramingSettings &settings, const QString &portMode);
    const FramingSettings &framing() const { return m_settings; }
    void setDecodeAs(const DecodeAs &as);
    DecodeAs decodeAs() const { return m_decodeAs; }
    // Which rows to show (its decodeAs is the model's).
    void setCriteria(const RowCriteria &criteria);
    const RowCriteria &criteria() const { return m_filter.criteria(); }
    // Colours rows (closed ones) by the first rule whose expression holds,
    // before the colours of their kind and of failures. A rule is tried only
    // on rows being painted, with the decode of the Decode cell.
    void setColourRules(const QList<RowColourRule> &rules);

    // Frames up to `budgetEvents` more of the source's events and tests up
    // to as many more rows against the criteria: new rows are inserted, and
    // the open ones at the end follow (unless `showRows` is false: then they
    // wait for showNewRows()). Returns true while work remains.
    bool update(qint64 budgetEvents = std::numeric_limits<qint64>::max(), bool showRows = true);
    // Inserts the rows framed and let through since they were last shown.
    void showNewRows();
    // Rows framed and let through that are not shown yet.
    qint64 unshownCount() const { return m_filter.shownCount() - m_closed; }
    bool isBusy() const;
    // Nothing more came up to `time` (the record's clock): frames whose
    // silence has passed close (see FramedRows::settle()); update() shows them.
    void settle(qint64 time) { m_rows.settle(time); }
    // Whether rows still open end the rows shown.
    bool hasOpenRows() const { return !m_open.isEmpty(); }
    // How far the work is: events framed of those readable, rows tested of
    // those framed.
    qint64 eventsFramed() const { return m_rows.eventsFed(); }
    qint64 rowsTested() const { return m_filter.testedCount(); }

    const FramedRows &framedRows() const { return m_rows; }

    // What the Direction column calls received and sent bytes ("RX" and
    // "TX" unless set): a line listened to has two far ends instead.
    void setDirectionNames(const QString &received, const QString &sent);
    // Rows framed (shown or not), and those among the tested that tell of a
    // problem.
    qint64 framedCount() const { return m_rows.rowCount(); }
    qint64 problemCount() const { return m_filter.problemCount(); }

    // The framed row shown at `row` (open rows flagged FlagOpen).
    TimelineRow rowAt(int row) const;
    // Its index among the framed rows, or -1 for an open row or none.
    qint64 framedIndex(int row) const;
    // The shown row holding event `index`, or -1.
    int rowOfEvent(qint64 index) const;
    // The bytes of rows (in the order given); line-event rows give none.
    QList<QByteArray> rowBytes(const QList<int> &rows) const;
    // The decode of a shown row (an open one is not decoded yet), its
    // frame with payload, and its bytes on the line.
    Decoded decoded(int row, DecodeDetail detail = DecodeDetail::Full) const;
    Frame frame(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // How a packet's time and gap read in the table.
    static QString durationText(qint64 ns);
    // How a wall-clock time (nanoseconds since the epoch) reads in the Time
    // column.
    static QString timeText(qint64 wallNs);
    // The colour of the marker a bookmarked row shows in its Time cell (its
    // tool tip holds the note).
    static QColor bookmarkColour();

private:
    void restart();
    void showRows(bool busy);
    // The Time cells show the source's bookmarks as they change.
    void followBookmarks(const EventSource *old);
    QByteArray shownBytes(int row) const;
    QString cellText(int row, int column) const;
    QString bytesToolTip(int row, int column) const;
    // The kind a row is coloured as.
    quint8 colourKind(const TimelineRow &row) const;
    // A row's decode and the colouring rule that holds for it, cached for
    // painting.
    struct Shown
    {
        QString summary;
        QString problem;
        bool failed = false;
        int rule = -1;
    };
    const Shown &shownDecode(int row) const;

    QPointer<const EventSource> m_source;
    FramingSettings m_settings;
    QString m_portMode;
    DecodeAs m_decodeAs = DecodeAs::Auto;
    QList<RowColourRule> m_colourRules;
    std::optional<DecodeDetail> m_colourDetail;
    QString m_receivedName;
    QString m_sentName;
    FramedRows m_rows;
    RowFilter m_filter;
    // Rows the view has: the shown closed rows, then the open ones.
    int m_closed = 0;
    QList<TimelineRow> m_open;
    // The first bytes and decodes of recently shown rows, so painting a
    // screenful reads the source once per row; bounded, cleared when full.
    mutable QHash<int, QByteArray> m_shown;
    mutable QHash<int, Shown> m_decodes;
};

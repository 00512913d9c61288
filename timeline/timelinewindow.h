#pragma once

#include "byteexport.h"
#include "colourrules.h"
#include "eventsource.h"
#include "framing.h"
#include "latencywatch.h"
#include "timelinebookmarks.h"
#include "timelinecompanions.h"
#include "timelineexport.h"
#include "timelinefeed.h"
#include "timelinerowmenu.h"
#include "timelinesearch.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <functional>

class BookmarkList;
class FrameDetail;
class FramingChooser;
class PlotWindow;
class QAction;
class QCheckBox;
class QComboBox;
class QSplitter;
class SessionController;
class SnapshotControl;
class StatsWindow;
class TimelineFilter;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class RecordSearchJob;
class TimelineModel;

// The session record as a live table beside the terminal window: packets cut
// at idle gaps, line events and errors between them, a byte search, and copy
// or export of the selected packets. It only reads the record, on the
// record's own signal, a batch at a time, so the terminal never waits for it.
// The window holds the source, the framing and the status line, and wires
// the parts that do the rest: its controls (TimelineControls), the model's
// feed, the filter row, the search, the bookmarks, the rows' menu, copy and
// saving, and the statistics and plot beside it.
class TimelineWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TimelineWindow(QWidget *parent = nullptr);
    ~TimelineWindow() override;

    // The session menu's "&Timeline...": it opens the timeline of the
    // session's record beside `terminal` (one window, raised when already
    // open), and the gap chosen there cuts the packets of saved files too.
    static QAction *createAction(SessionController *session, QWidget *terminal);

    // Every timeline opened beside `terminal` offers "Keep as Macro..." in
    // its rows' context menu and hands the selected data rows' bytes,
    // joined in order, to `keep`.
    using KeepBytes = TimelineRowMenu::KeepBytes;
    static void setKeepAsMacro(QWidget *terminal, KeepBytes keep)
    {
        TimelineRowMenu::setKeepAsMacro(terminal, std::move(keep));
    }
    // Every open timeline lists the registry's decoders again (one was
    // loaded, replaced or went away).
    static void refreshDecoderLists();
    // Hands the selected rows' bytes to the terminal's `keep`; false when
    // there is none or no row selected holds bytes.
    bool keepSelectionAsMacro() { return m_rowMenu->keepSelectionAsMacro(); }

    // Shows `source`, the live record or an opened capture (null: an empty
    // table until there is one).
    void setSource(EventSource *source);

    // The decoded fields filter expressions and colouring rules may name
    // (the decoders' own list unless set).
    using KnownFields = std::function<QList<FieldInfo>()>;
    void setKnownFields(KnownFields known);

    // The colouring rules in force (kept in [Timeline] once settings are
    // given); those whose expression does not compile colour nothing.
    void setColourRules(const QList<ColourRule> &rules);
    const QList<ColourRule> &colourRules() const { return m_colourRules; }
    // Opens the colouring rules dialog; OK puts its rules in force.
    void editColourRules();

    // Takes the packet gap, its unit, the framing, the decoder, the
    // colouring rules and the window's size last used from
    // `settings` (section [Timeline]) and keeps them there as they change.
    void setSettings(QSettings *settings);

    TimelineModel *model() const { return m_model; }
    QTableView *view() const { return m_view; }
    RecordSearchJob *searchJob() const { return m_search->job(); }

    // The idle gap in force, in nanoseconds, and the character time it
    // was worked out from (0 when the mode is not known).
    qint64 gapNs() const;
    qint64 characterNs() const;

    // Searches for what the find box holds (text or hex, as chosen). The
    // count of matches follows the box by itself as it changes; these go to
    // the next or previous one.
    void findNext() { m_search->find(+1); }
    void findPrevious() { m_search->find(-1); }
    // The selected rows' bytes in `format`, to the clipboard or a file.
    void copySelection(ByteExport::Format format) { m_export->copySelection(format); }
    bool exportSelection(ByteExport::Format format, const QString &fileName)
    {
        return m_export->exportSelection(format, fileName);
    }
    // Saves the rows shown (only the selected ones when several are
    // selected) as pcapng, one packet per frame.
    bool saveView(const QString &fileName) { return m_export->saveView(fileName); }
    // Writes the same rows as Save view as a report of their decodes: JSON
    // for a name ending in .json, else CSV, as portlark --analyze writes it.
    bool exportRows(const QString &fileName) { return m_export->exportRows(fileName); }

    // The framing in force: the chooser's, with the idle gap of the gap
    // controls.
    FramingSettings framingSettings() const;
    // Frames and filters in steps until done (the window keeps taking in
    // events between steps); for tests and scripts that need it whole now.
    void finishWork() { m_feed->finish(); }

    // Selects the row holding event `event` and scrolls to it; false when no
    // row shown holds it (a filter hides it).
    bool selectEvent(qint64 event);
    // "Plot...": the plot of the decoded numbers over this window's source,
    // framed and decoded as here (one window, raised when already open).
    PlotWindow *openPlot();
    PlotWindow *plotWindow() const { return m_companions->plot(); }

    // What a cell's tool tip shows: its whole text where the column cuts it
    // short, a long packet's bytes beyond the 48 shown; empty for none.
    QString toolTipFor(const QModelIndex &index) const;

    // Bookmarks on rows, kept with the source's events (see Bookmarks): the
    // note editor for row `row` (the current one by Ctrl+B), or for the
    // bookmark of `event`; false when cancelled. An empty note keeps a
    // bookmark without words; removing is its own action.
    bool editBookmarkAt(int row) { return m_bookmarks->editAt(row); }
    bool editBookmarkOf(qint64 event, int row = -1) { return m_bookmarks->editOf(event, row); }
    void removeBookmarkAt(int row) { m_bookmarks->removeAt(row); }
    // Goes to the next (+1) or previous (-1) bookmarked row shown, round
    // past the end once (F2, Shift+F2); false when none is shown.
    bool goToBookmark(int direction) { return m_bookmarks->goTo(direction); }
    // Goes to the row of `event`; false when it is not shown.
    bool goToEvent(qint64 event) { return m_bookmarks->goToEvent(event); }
    // The list of the bookmarks ("Bookmarks..."), made when first shown.
    void showBookmarks() { m_bookmarks->showList(); }
    BookmarkList *bookmarkList() const { return m_bookmarks->list(); }
    // "Statistics...": opens the statistics of the frames as framed and
    // decoded here (raised, and counted again, when already open).
    void openStatistics();
    StatsWindow *statisticsWindow() const { return m_companions->statistics(); }
    // Selects the shown rows holding `events` (each a frame's first event),
    // goes to the first and says `what` in the status line; returns how many
    // are shown (a filter may hide some).
    int selectEvents(const QList<qint64> &events, const QString &what);

    // Controls, for tests and shortcuts.
    QDoubleSpinBox *gapValue = nullptr;
    QComboBox *gapUnit = nullptr;
    QLineEdit *findText = nullptr;
    QComboBox *findKind = nullptr;
    QCheckBox *findIgnoreCase = nullptr;
    QPushButton *findPreviousButton = nullptr;
    QPushButton *findNextButton = nullptr;
    QLabel *matchLabel = nullptr;
    QComboBox *copyFormat = nullptr;
    QPushButton *copyButton = nullptr;
    QPushButton *exportButton = nullptr;
    QLabel *statusLabel = nullptr;
    FramingChooser *framingChooser = nullptr;
    FrameDetail *detail = nullptr;
    QCheckBox *showReceived = nullptr;
    QCheckBox *showSent = nullptr;
    QCheckBox *showEvents = nullptr;
    QCheckBox *problemsOnly = nullptr;
    QLineEdit *filterText = nullptr;
    QLineEdit *filterBytes = nullptr;
    QLineEdit *filterExpression = nullptr;
    QPushButton *saveViewButton = nullptr;
    QPushButton *colourRulesButton = nullptr;
    QPushButton *bookmarksButton = nullptr;
    QAction *bookmarkAction = nullptr;
    QAction *removeBookmarkAction = nullptr;
    QPushButton *exportRowsButton = nullptr;
    QPushButton *statsButton = nullptr;
    QPushButton *plotButton = nullptr;
    // "Snapshot...": a snapshot of the live record around a trigger's hit or
    // the current row (see SnapshotControl); its state shows in the status.
    QPushButton *snapshotButton = nullptr;
    SnapshotControl *snapshots() const { return m_snapshots; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

signals:
    // The packet gap changed: nanoseconds, or 0 for the default of 3.5
    // character times at the port's mode.
    void packetGapChanged(qint64 gapNs);
    // A search the window started has gone through the whole record.
    void searchFinished();

private:
    void applyTiming();
    void applyFraming();
    void applyFilter();
    void showDetail();
    void onEventsAppended();
    void onRowsAboutToBeInserted();
    void onRowsInserted();
    void followNewest();
    void showStatus();
    // Reads the USB latency timer the source's latest port opening names.
    void noteLatency();
    // The warning the status line gives when the framing's silence is
    // shorter than the adapter's latency timer; empty when it is not.
    QString latencyWarning() const;
    void goToRow(int row);
    // What the statistics and the plot read, decoded as `as`.
    TimelineCompanions::Reading reading(const DecodeAs &as) const;
    // An open plot reads the source as the rows here are cut and decoded.
    void followInPlot();
    void askSnapshot();

    QPointer<EventSource> m_source;
    TimelineModel *m_model = nullptr;
    QTableView *m_view = nullptr;
    QSplitter *m_split = nullptr;
    TimelineFeed *m_feed = nullptr;
    TimelineFilter *m_filter = nullptr;
    TimelineSearch *m_search = nullptr;
    TimelineBookmarks *m_bookmarks = nullptr;
    TimelineRowMenu *m_rowMenu = nullptr;
    TimelineExport *m_export = nullptr;
    TimelineCompanions *m_companions = nullptr;
    SnapshotControl *m_snapshots = nullptr;
    LatencyWatch m_latency;
    bool m_follow = true;
    QString m_mode;
    QTimer m_timingDelay;
    QPointer<QSettings> m_settings;
    KnownFields m_knownFields;
    QList<ColourRule> m_colourRules;
};

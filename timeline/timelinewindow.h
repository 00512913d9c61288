#pragma once

#include "byteexport.h"
#include "colourrules.h"
#include "eventsource.h"
#include "framing.h"

#include <QPointer>
#include <QSettings>
#include <QElapsedTimer>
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
class QMenu;
class QSplitter;
class SessionController;
class SnapshotControl;
class StatsWindow;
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
    using KeepBytes = std::function<void(const QByteArray &bytes)>;
    static void setKeepAsMacro(QWidget *terminal, KeepBytes keep);
    // Every open timeline lists the registry's decoders again (one was
    // loaded, replaced or went away).
    static void refreshDecoderLists();
    // Hands the selected rows' bytes to the terminal's `keep`; false when
    // there is none or no row selected holds bytes.
    bool keepSelectionAsMacro();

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
    RecordSearchJob *searchJob() const { return m_search; }

    // The idle gap in force, in nanoseconds, and the character time it
    // was worked out from (0 when the mode is not known).
    qint64 gapNs() const;
    qint64 characterNs() const;

    // Searches for what the find box holds (text or hex, as chosen). The
    // count of matches follows the box by itself as it changes; these go to
    // the next or previous one.
    void findNext();
    void findPrevious();
    // The selected rows' bytes in `format`, to the clipboard or a file.
    void copySelection(ByteExport::Format format);
    bool exportSelection(ByteExport::Format format, const QString &fileName);
    // Saves the rows shown (only the selected ones when several are
    // selected) as pcapng, one packet per frame.
    bool saveView(const QString &fileName);
    // Writes the same rows as Save view as a report of their decodes: JSON
    // for a name ending in .json, else CSV, as portlark --analyze writes it.
    bool exportRows(const QString &fileName);

    // The framing in force: the chooser's, with the idle gap of the gap
    // controls.
    FramingSettings framingSettings() const;
    // Frames and filters in steps until done (the window keeps taking in
    // events between steps); for tests and scripts that need it whole now.
    void finishWork();

    // Selects the row holding event `event` and scrolls to it; false when no
    // row shown holds it (a filter hides it).
    bool selectEvent(qint64 event);
    // "Plot...": the plot of the decoded numbers over this window's source,
    // framed and decoded as here (one window, raised when already open).
    PlotWindow *openPlot();
    PlotWindow *plotWindow() const;

    // What a cell's tool tip shows: its whole text where the column cuts it
    // short, a long packet's bytes beyond the 48 shown; empty for none.
    QString toolTipFor(const QModelIndex &index) const;

    // Bookmarks on rows, kept with the source's events (see Bookmarks): the
    // note editor for row `row` (the current one by Ctrl+B), or for the
    // bookmark of `event`; false when cancelled. An empty note keeps a
    // bookmark without words; removing is its own action.
    bool editBookmarkAt(int row);
    bool editBookmarkOf(qint64 event, int row = -1);
    void removeBookmarkAt(int row);
    // Goes to the next (+1) or previous (-1) bookmarked row shown, round
    // past the end once (F2, Shift+F2); false when none is shown.
    bool goToBookmark(int direction);
    // Goes to the row of `event`; false when it is not shown.
    bool goToEvent(qint64 event);
    // The list of the bookmarks ("Bookmarks..."), made when first shown.
    void showBookmarks();
    BookmarkList *bookmarkList() const { return m_bookmarkList; }
    // "Statistics...": opens the statistics of the frames as framed and
    // decoded here (raised, and counted again, when already open).
    void openStatistics();
    StatsWindow *statisticsWindow() const;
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
    void buildControls();
    void applyTiming();
    void applyFraming();
    void applyFilter();
    // One step of framing and filtering; another is queued while work remains.
    void work();
    void showDetail();
    void saveViewToFile();
    QList<qint64> rowsToSave() const;
    void exportRowsToFile();
    // The rows Save view and Export Rows write: the k-th's framed index, how
    // many, and whether they are the selection.
    struct ChosenRows
    {
        std::function<qint64(qint64)> rowAt;
        qint64 count = 0;
        bool selected = false;
    };
    ChosenRows chosenRows() const;
    void onEventsAppended();
    void takeNewEvents();
    void onRowsAboutToBeInserted();
    void onRowsInserted();
    // direction 0 counts the matches without going to one.
    void startSearch(int direction);
    void onFindChanged();
    void followNewest();
    void settleOpenRows();
    void onSearchFinished();
    void goToMatch(int direction);
    void showMatchCount();
    void showStatus();
    // Reads the USB latency timer the source's latest port opening names
    // (its events from m_latencyScanned on).
    void noteLatency();
    // The warning the status line gives when the framing's silence is
    // shorter than the adapter's latency timer; empty when it is not.
    QString latencyWarning() const;
    QList<int> selectedRows() const;
    QByteArray selectionBytes(ByteExport::Format format) const;
    void exportToFile();
    void offerKeepAsMacro();
    void showRowMenu(const QPoint &at);
    void offerBookmarks();
    void goToRow(int row);
    // An open plot reads the source as the rows here are cut and decoded.
    void followInPlot();

    QPointer<EventSource> m_source;
    TimelineModel *m_model = nullptr;
    QTableView *m_view = nullptr;
    RecordSearchJob *m_search = nullptr;
    QString m_searchedText;
    int m_searchedKind = -1;
    bool m_searchedIgnoringCase = false;
    int m_pendingDirection = 0;
    bool m_follow = true;
    QString m_mode;
    int m_latencyMs = -1; // the adapter's latency timer, -1 when none is known
    QString m_latencyCommand;
    qint64 m_latencyScanned = 0;
    QTimer m_timingDelay;
    // Counting starts once typing pauses, not for every key.
    QTimer m_findDelay;
    // Filters follow typing once it pauses.
    QTimer m_filterDelay;
    QTimer m_workStep;
    // Paces how often a live record's new events are taken in.
    QTimer m_livePace;
    QElapsedTimer m_lastTaken;
    // While a live record's last rows are open and nothing comes, looks
    // again whether their silence has passed.
    QTimer m_settleStep;
    QSplitter *m_split = nullptr;
    QLabel *m_gapLabel = nullptr;
    QPointer<QSettings> m_settings;
    KnownFields m_knownFields;
    QList<ColourRule> m_colourRules;
    SnapshotControl *m_snapshots = nullptr;
    void askSnapshot();
    // Why the filter expression is refused; empty while it is valid.
    QString m_expressionError;
    BookmarkList *m_bookmarkList = nullptr;
    QPointer<StatsWindow> m_statistics;
    QPointer<PlotWindow> m_plot;
};

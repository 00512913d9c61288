#pragma once

#include "byteexport.h"
#include "eventsource.h"
#include "framing.h"

#include <QPointer>
#include <QSettings>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

class FrameDetail;
class FramingChooser;
class PlotWindow;
class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QSplitter;
class SessionController;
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
    // Hands the selected rows' bytes to the terminal's `keep`; false when
    // there is none or no row selected holds bytes.
    bool keepSelectionAsMacro();

    // Shows `source`, the live record or an opened capture (null: an empty
    // table until there is one).
    void setSource(EventSource *source);

    // Takes the packet gap, its unit, the framing, the decoder and the
    // window's size last used from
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
    QPushButton *saveViewButton = nullptr;
    QPushButton *plotButton = nullptr;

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
    QPointer<PlotWindow> m_plot;
};

/*
 * Builds the timeline window from its parts and keeps them in step over one event source. The
 * constructor makes the model, its feed and the controls, then hands the controls to the filter,
 * search, export, bookmarks, row menu, companion and snapshot parts and wires their signals.
 * createAction gives a new window its settings and then its source, in that order. Changes to the
 * gap controls, the framing chooser or an accepted filter reset the model's framing or criteria
 * and ask the feed to work; the scroll position, the search and the status line are then brought
 * back in line. A file-wide list of open windows lets one static call refresh the decoders of
 * every window.
 */
#include "timelinewindow.h"

#include "decoderregistry.h"
#include "framedetail.h"
#include "framingchooser.h"
#include "idlegapsplitter.h"
#include "lineobserver.h"
#include "sessioncontroller.h"
#include "sessionrecord.h"
#include "settingsstore.h"
#include "snapshotdialog.h"
#include "timelinebookmarks.h"
#include "timelinecontrols.h"
#include "timelinefeed.h"
#include "timelineexport.h"
#include "timelinefilter.h"
#include "timelinemodel.h"
#include "timelinerowmenu.h"
#include "timelinesearch.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

namespace {
// The mode a port opens with when nothing else is set: the character time
// of an idle gap before any port has been opened.
const QString kDefaultMode = QStringLiteral("9600,N,8,1");
// Indices of the gap unit combo box's entries; gapNs, framingSettings, showStatus and the stored
// unit all compare currentIndex against these, so the combo's item order must match them.
enum GapUnit { CharacterTimes = 0, Milliseconds = 1 };

// Keys under which the window keeps its state in the QSettings it is given; each value here is
// written as text, and numbers are read back by parsing that text.
const QString kGapKey = QStringLiteral("Timeline/Gap");
const QString kGapUnitKey = QStringLiteral("Timeline/GapUnit");
const QString kWidthKey = QStringLiteral("Timeline/Width");
const QString kHeightKey = QStringLiteral("Timeline/Height");
const QString kFramingKey = QStringLiteral("Timeline/Framing");
const QString kDecodeAsKey = QStringLiteral("Timeline/DecodeAs");
const QString kSplitKey = QStringLiteral("Timeline/DetailHeight");

// The timelines open now, for what changes all of them.
QList<TimelineWindow *> &openTimelines()
{
    // A function-local static, made on first use; each window adds itself in its constructor and
    // removes itself in its destructor, so the list holds only windows that still exist.
    static QList<TimelineWindow *> windows;
    return windows;
}
} // namespace

void TimelineWindow::refreshDecoderLists()
{
    // std::as_const keeps the range-for from detaching the shared list while it walks it.
    for (TimelineWindow *window : std::as_const(openTimelines()))
        window->framingChooser->refreshDecoders();
}

// m_knownFields defaults to a lambda that asks the decoder registry each time it is called, so
// fields registered later are seen without a call to setKnownFields.
TimelineWindow::TimelineWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_knownFields([] { return DecoderRegistry::instance().fields(); })
{
    openTimelines().append(this);
    setObjectName(QStringLiteral("frmTimeline"));
    setWindowTitle(QStringLiteral("Timeline"));
    // Closing only hides the window: createAction keeps one window per action through a QPointer
    // and shows that same window again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_model = new TimelineModel(this);
    m_feed = new TimelineFeed(m_model, this);
    // build creates the widgets and fills the public control pointers used below, so every connect
    // on those pointers has to come after it.
    const TimelineControls::Made made = TimelineControls::build(*this, m_model);
    m_view = made.view;
    m_split = made.split;
    // Tool tips over the table cells are routed through eventFilter, which lets toolTipFor decide
    // them.
    m_view->viewport()->installEventFilter(this);

    // The parts that do the window's jobs, each on its own controls.
    const auto goTo = [this](int row) { goToRow(row); };
    m_filter = new TimelineFilter(
        {showReceived, showSent, showEvents, problemsOnly, filterText, filterBytes, filterExpression}, m_knownFields(),
        this);
    m_search
        = new TimelineSearch(this, {findText, findKind, findIgnoreCase, findPreviousButton, findNextButton, matchLabel},
                             m_model, m_view, goTo);
    m_export = new TimelineExport(this, {copyFormat, copyButton, exportButton, saveViewButton, exportRowsButton},
                                  m_model, m_view, statusLabel, [this] { finishWork(); });
    m_bookmarks = new TimelineBookmarks(this, m_model, m_view, bookmarksButton, statusLabel, goTo);
    bookmarkAction = m_bookmarks->editAction();
    removeBookmarkAction = m_bookmarks->removeAction();
    // The row menu gets its bytes lazily: the lambda reads the export part's current selection
    // each time it is called.
    m_rowMenu = new TimelineRowMenu(
        this, m_view, m_bookmarks, [this] { return m_model->rowBytes(m_export->selectedRows()); }, statusLabel);
    m_companions = new TimelineCompanions(this);
    m_snapshots = new SnapshotControl(this);

    connect(m_feed, &TimelineFeed::stepped, this, &TimelineWindow::showStatus);
    connect(m_feed, &TimelineFeed::taken, m_search, &TimelineSearch::catchUp);
    connect(m_filter, &TimelineFilter::changed, this, &TimelineWindow::applyFilter);
    connect(m_search, &TimelineSearch::finished, this, &TimelineWindow::searchFinished);
    // A companion asking to show events gets them selected here and the window brought forward;
    // frameChosen raises the window only when that frame's row is shown.
    connect(m_companions, &TimelineCompanions::showEvents, this,
            [this](const QList<qint64> &events, const QString &what) {
                selectEvents(events, what);
                raise();
                activateWindow();
            });
    connect(m_companions, &TimelineCompanions::frameChosen, this, [this](qint64 event) {
        if (selectEvent(event)) {
            raise();
            activateWindow();
        }
    });
    // Spin box edits are debounced through m_timingDelay, so typing a value re-frames once; a
    // change of unit applies at once.
    connect(gapValue, &QDoubleSpinBox::valueChanged, this, [this] { m_timingDelay.start(); });
    connect(gapUnit, &QComboBox::currentIndexChanged, this, [this] { applyTiming(); });
    connect(colourRulesButton, &QPushButton::clicked, this, &TimelineWindow::editColourRules);
    connect(statsButton, &QPushButton::clicked, this, &TimelineWindow::openStatistics);
    connect(plotButton, &QPushButton::clicked, this, &TimelineWindow::openPlot);
    connect(snapshotButton, &QPushButton::clicked, this, &TimelineWindow::askSnapshot);
    connect(m_snapshots, &SnapshotControl::changed, this, &TimelineWindow::showStatus);
    connect(framingChooser, &FramingChooser::changed, this, &TimelineWindow::applyFraming);
    // Only the lower pane's height is kept, so setSettings can restore it against whatever total
    // height the splitter has at that point.
    connect(m_split, &QSplitter::splitterMoved, this, [this] {
        if (m_settings)
            m_settings->setValue(kSplitKey, QString::number(m_split->sizes().value(1)));
    });
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TimelineWindow::showDetail);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TimelineWindow::showDetail);
    // End alone moves to the last column, as in any table.
    auto *newest = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_End), m_view);
    newest->setContext(Qt::WidgetShortcut);
    connect(newest, &QShortcut::activated, this, &TimelineWindow::followNewest);

    // start() on a running single-shot timer restarts it, so each value change pushes applyTiming
    // another 300 ms out.
    m_timingDelay.setSingleShot(true);
    m_timingDelay.setInterval(300);
    connect(&m_timingDelay, &QTimer::timeout, this, &TimelineWindow::applyTiming);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, &TimelineWindow::onRowsAboutToBeInserted);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TimelineWindow::onRowsInserted);
    // Following means the bar is at the bottom of its range; scrolling away by hand turns
    // following off, and the status line says so.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        m_follow = value == m_view->verticalScrollBar()->maximum();
        showStatus();
    });
    // Room for the rows and the detail pane under them.
    resize(1100, 700);
}

TimelineWindow::~TimelineWindow()
{
    openTimelines().removeOne(this);
}

QAction *TimelineWindow::createAction(SessionController *session, QWidget *terminal)
{
    auto *action = new QAction(QStringLiteral("&Timeline..."), terminal);
    action->setObjectName(QStringLiteral("mnuTimeline"));
    // Captured by value into a mutable lambda, this QPointer is the one window for this action; it
    // reads null once that window is deleted, and the next trigger then makes a new one.
    QPointer<TimelineWindow> window;
    QObject::connect(action, &QAction::triggered, terminal, [session, terminal, window]() mutable {
        if (!window) {
            window = new TimelineWindow(terminal);
            QObject::connect(window, &TimelineWindow::packetGapChanged, session, &SessionController::setPacketGap);
            // Settings go in before the source, so the stored gap and framing are already in force
            // when the source is first framed.
            window->setSettings(session->settings());
            window->setSource(session->record());
            // The record goes with the session before the window is taken
            // down; a search still reading it must end first.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [window] { window->setSource(nullptr); });
            // Beside the terminal window, on the same screen where it fits.
            const QRect frame = terminal->frameGeometry();
            // Example: a terminal frame ending at x 1200 on a screen whose available area ends at
            // 1919, with a window 1100 wide: x 1208 would end at 2308, so x becomes max(left, 1919
            // - 1100) = 819.
            QPoint at(frame.right() + 8, frame.top());
            if (const QScreen *screen = terminal->screen()) {
                const QRect room = screen->availableGeometry();
                // The width it will show at: never less than its controls need.
                const int width = std::max(window->width(), window->minimumSizeHint().width());
                if (at.x() + width > room.right())
                    at.setX(std::max(room.left(), room.right() - width));
            }
            window->move(at);
        }
        window->show();
        window->raise();
        window->activateWindow();
    });
    return action;
}

void TimelineWindow::goToRow(int row)
{
    const QModelIndex index = m_model->index(row, 0);
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TimelineWindow::setSettings(QSettings *settings)
{
    // m_settings is cleared while the stored values are applied, so the widget signals,
    // applyTiming and setColourRules triggered here do not write those values straight back; it is
    // set again at the end.
    m_settings = nullptr;
    if (settings) {
        bool ok = false;
        const double gap = settings->value(kGapKey).toString().toDouble(&ok);
        // A missing or unknown unit falls back to character times; the gap is taken only when it
        // parses and lies within the spin box's range, otherwise the box keeps its value.
        gapUnit->setCurrentIndex(settings->value(kGapUnitKey).toString() == QLatin1String("ms") ? Milliseconds
                                                                                                : CharacterTimes);
        if (ok && gap >= gapValue->minimum() && gap <= gapValue->maximum())
            gapValue->setValue(gap);
        const std::optional<FramingSettings> framing = FramingSettings::parse(settings->value(kFramingKey).toString());
        const std::optional<DecodeAs> as = FramingChooser::decodeAsFromKey(settings->value(kDecodeAsKey).toString());
        // A stored framing or a stored decoder on its own still applies, with the other half left
        // as the chooser already has it.
        if (framing || as)
            framingChooser->setSettings(framing.value_or(framingChooser->settings()),
                                        as.value_or(framingChooser->decodeAs()));
        // Setting the spin box above started the debounce timer; stopping it and applying now
        // frames once, straight away.
        m_timingDelay.stop();
        applyTiming();
        constexpr int Largest = 1 << 16;
        const int width = ReadStoredNumber(settings->value(kWidthKey).toString(), 0, Largest, 0);
        const int height = ReadStoredNumber(settings->value(kHeightKey).toString(), 0, Largest, 0);
        // A size is used only when both stored numbers come back above zero; it is cut down to the
        // screen's available area, then grown to the minimum size hint.
        if (width > 0 && height > 0) {
            QSize size(width, height);
            if (const QScreen *screen = this->screen())
                size = size.boundedTo(screen->availableGeometry().size());
            resize(size.expandedTo(minimumSizeHint()));
        }
        setColourRules(ColourRules::read(*settings));
        const int detailHeight = ReadStoredNumber(settings->value(kSplitKey).toString(), 0, Largest, 0);
        // Example: panes of 500 and 200 (total 700) with a stored 250 become 450 and 250; a stored
        // 800 is not applied, since the upper pane would get no height.
        if (detailHeight > 0) {
            const QList<int> sizes = m_split->sizes();
            const int total = sizes.value(0) + sizes.value(1);
            if (total > detailHeight)
                m_split->setSizes({total - detailHeight, detailHeight});
        }
    }
    // The export and companion parts receive the settings even when they are null.
    m_settings = settings;
    m_export->setSettings(settings);
    m_companions->setSettings(settings);
}

void TimelineWindow::setKnownFields(KnownFields known)
{
    // Both the colour rules and the filter are compiled against the field list, so both are redone
    // with the new one.
    m_knownFields = std::move(known);
    setColourRules(m_colourRules);
    applyFilter();
}

void TimelineWindow::setColourRules(const QList<ColourRule> &rules)
{
    m_colourRules = rules;
    // The model gets the compiled rules, while the uncompiled list stays in m_colourRules so it
    // can be compiled again when the fields change and shown in the dialog.
    m_model->setColourRules(ColourRules::compile(rules, m_knownFields()));
    if (m_settings)
        ColourRules::write(*m_settings, rules);
}

void TimelineWindow::editColourRules()
{
    ColourRulesDialog dialog(m_colourRules, m_knownFields(), this);
    if (dialog.exec() == QDialog::Accepted)
        setColourRules(dialog.rules());
}

void TimelineWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Size is stored only for a normal window, so a maximized or full-screen size never becomes
    // the next opening size.
    if (m_settings && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        m_settings->setValue(kWidthKey, QString::number(width()));
        m_settings->setValue(kHeightKey, QString::number(height()));
    }
}

void TimelineWindow::setSource(EventSource *record)
{
    // Setting the same source again does nothing; otherwise every connection from the old source
    // to this window is dropped before the parts are switched.
    if (m_source == record)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    // The search is switched first, so one still reading the old record stops before anything else
    // changes.
    m_search->setSource(record);
    m_feed->setSource(record);
    m_source = record;
    m_mode = record ? record->mode() : QString();
    // The latency watch starts over for the new source and scans it at once.
    m_latency.restart();
    noteLatency();
    if (record) {
        connect(record, &EventSource::eventsAppended, this, &TimelineWindow::onEventsAppended);
        // A source deleted while shown sets the window to null, so every part is switched off it
        // as well.
        connect(record, &QObject::destroyed, this, [this] { setSource(nullptr); });
    }
    framingChooser->setSource(record);
    // An empty mode (no source, or none reported) frames at kDefaultMode.
    m_model->setFraming(framingSettings(), m_mode.isEmpty() ? kDefaultMode : m_mode);
    m_model->setDecodeAs(framingChooser->decodeAs());
    m_model->setSource(record);
    snapshotButton->setEnabled(qobject_cast<SessionRecord *>(record) != nullptr);
    m_bookmarks->setSource(record);
    // Statistics open follow the timeline to its new source.
    if (m_companions->statistics())
        openStatistics();
    followInPlot();
    m_feed->work();
    // A new source always starts out following the newest rows.
    m_follow = true;
    m_view->scrollToBottom();
    // The count in view is of this record.
    m_search->recount();
    showStatus();
}

qint64 TimelineWindow::characterNs() const
{
    // Falls back to kDefaultMode when the source has reported no mode.
    const QString mode = m_mode.isEmpty() ? kDefaultMode : m_mode;
    return characterTimeNs(mode);
}

qint64 TimelineWindow::gapNs() const
{
    // Example: 2.5 ms gives 2,500,000 ns; in character times the value multiplies the character
    // time in nanoseconds.
    if (gapUnit->currentIndex() == Milliseconds)
        return qint64(gapValue->value() * 1e6);
    return qint64(gapValue->value() * double(characterNs()));
}

FramingSettings TimelineWindow::framingSettings() const
{
    FramingSettings s = framingChooser->settings();
    // Only idle-gap framing takes the gap controls; at most one of idleCharacters and idleNs is
    // non-zero.
    if (s.kind == FramingSettings::IdleGap) {
        // A gap of no time cuts at every chunk, in either unit.
        if (gapUnit->currentIndex() == CharacterTimes && gapValue->value() > 0) {
            s.idleCharacters = gapValue->value();
            s.idleNs = 0;
        } else {
            s.idleCharacters = 0;
            s.idleNs = gapUnit->currentIndex() == Milliseconds ? qint64(gapValue->value() * 1e6) : 0;
        }
    }
    return s;
}

void TimelineWindow::applyFraming()
{
    // Row numbers change with the framing, so the first event of the top visible row is noted
    // first; -1 when the view shows no row.
    const int top = m_view->rowAt(0);
    const qint64 topEvent = top >= 0 ? m_model->rowAt(top).firstEvent : -1;
    m_model->setFraming(framingSettings(), m_mode.isEmpty() ? kDefaultMode : m_mode);
    m_model->setDecodeAs(framingChooser->decodeAs());
    followInPlot();
    m_feed->work();
    // The same place in the record, whatever its row is now.
    if (m_follow)
        m_view->scrollToBottom();
    else if (topEvent >= 0)
        m_view->scrollTo(m_model->index(m_model->rowOfEvent(topEvent), 0), QAbstractItemView::PositionAtTop);
    // Matches held for the old rows no longer line up with the new ones.
    m_search->forget();
    showStatus();
    // Settings keep the chooser's own framing text rather than framingSettings(), so the gap stays
    // under its own keys.
    if (m_settings) {
        m_settings->setValue(kFramingKey, framingChooser->settings().toText());
        m_settings->setValue(kDecodeAsKey, FramingChooser::decodeAsKey(framingChooser->decodeAs()));
    }
}

void TimelineWindow::applyFilter()
{
    RowCriteria c;
    // A refused byte pattern leaves the model's criteria as they were, without updating the
    // status; a refused expression also keeps them but refreshes the status line, which then shows
    // expressionError.
    switch (m_filter->read(m_knownFields(), &c)) {
    case TimelineFilter::BytesRefused:
        return;
    case TimelineFilter::ExpressionRefused:
        showStatus();
        return;
    case TimelineFilter::Good:
        break;
    }
    m_model->setCriteria(c);
    m_feed->work();
    // An accepted filter starts following the newest rows again.
    m_follow = true;
    m_view->scrollToBottom();
    showStatus();
}

void TimelineWindow::applyTiming()
{
    applyFraming();
    // Exactly 3.5 character times is reported as 0, the session's default at the port's mode; any
    // other gap goes out in nanoseconds.
    const bool standard = gapUnit->currentIndex() == CharacterTimes && gapValue->value() == 3.5;
    if (m_settings) {
        m_settings->setValue(kGapKey, QString::number(gapValue->value()));
        m_settings->setValue(kGapUnitKey, gapUnit->currentIndex() == Milliseconds ? QStringLiteral("ms")
                                                                                  : QStringLiteral("characters"));
    }
    emit packetGapChanged(standard ? 0 : gapNs());
}

void TimelineWindow::onEventsAppended()
{
    noteLatency();
    // A port opened at another mode changes what a character time is.
    if (m_source && m_source->mode() != m_mode) {
        m_mode = m_source->mode();
        // Character times and a Modbus RTU line left to the port's mode
        // change with it.
        if (gapUnit->currentIndex() == CharacterTimes)
            applyTiming();
        else
            applyFraming();
        m_search->catchUp();
        return;
    }
    m_feed->take();
}

void TimelineWindow::onRowsAboutToBeInserted()
{
    const QScrollBar *bar = m_view->verticalScrollBar();
    // Read before the rows arrive: once inserted, the maximum grows and the bar would no longer be
    // found at the end.
    m_follow = bar->value() == bar->maximum();
}

void TimelineWindow::onRowsInserted()
{
    if (m_follow)
        m_view->scrollToBottom();
}

void TimelineWindow::followNewest()
{
    // With no rows nothing is selected, but the view still scrolls to the bottom and following
    // turns on.
    const int rows = m_model->rowCount();
    if (rows > 0)
        m_view->selectionModel()->setCurrentIndex(m_model->index(rows - 1, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollToBottom();
    m_follow = true;
    showStatus();
}

void TimelineWindow::showStatus()
{
    const int rows = m_model->rowCount();
    QString text;
    // With no filter only the row count shows; otherwise the rows shown are given against all the
    // rows framed.
    if (m_model->criteria().isAll())
        text = rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
    else
        text = QStringLiteral("%1 of %2 rows shown").arg(rows).arg(m_model->framedCount());
    const qint64 problems = m_model->problemCount();
    if (problems > 0)
        text += problems == 1 ? QStringLiteral(", 1 problem") : QStringLiteral(", %1 problems").arg(problems);
    // While the model is busy, progress is framing until every readable event is framed, then
    // filtering of framed rows; both divisors are at least 1. Example: 250 of 1000 events framed
    // shows framing 25 %.
    if (m_model->isBusy() && m_source) {
        const qint64 readable = std::max<qint64>(1, m_source->readableCount());
        if (m_model->eventsFramed() < m_source->readableCount())
            text += QStringLiteral(", framing %1 %").arg(m_model->eventsFramed() * 100 / readable);
        else
            text += QStringLiteral(", filtering %1 %")
                        .arg(m_model->rowsTested() * 100 / std::max<qint64>(1, m_model->framedCount()));
    }
    text += m_follow ? QStringLiteral(", following the newest")
                     : QStringLiteral(", scrolled away (Ctrl+End follows again)");
    // In character times the gap shows as a duration with its mode; in milliseconds it shows as
    // character times, only when the character time is positive. Example: 2 ms at a 1 ms character
    // time shows 2.00.
    const qint64 ch = characterNs();
    const bool idle = framingChooser->settings().kind == FramingSettings::IdleGap;
    if (idle && gapUnit->currentIndex() == CharacterTimes)
        text += QStringLiteral(", gap %1 at %2")
                    .arg(TimelineModel::durationText(gapNs()), m_mode.isEmpty() ? kDefaultMode : m_mode);
    else if (idle && ch > 0)
        text += QStringLiteral(", gap %1 character times").arg(double(gapNs()) / double(ch), 0, 'f', 2);
    if (const QString left = m_source ? m_source->notIndexed() : QString(); !left.isEmpty())
        text += QStringLiteral(". ") + left;
    if (const QString refused = m_filter->expressionError(); !refused.isEmpty())
        text += QStringLiteral(". ") + refused;
    // The warning's whole text, with the command, is the line's tool tip: the
    // line itself stays short enough not to widen the window.
    const QString warning = latencyWarning();
    if (!warning.isEmpty())
        text += QStringLiteral(". Silence shorter than the USB latency timer (%1 ms)").arg(m_latency.ms());
    if (const QString snapshot = m_snapshots->statusText(); !snapshot.isEmpty())
        text += QStringLiteral(". ") + snapshot;
    statusLabel->setToolTip(warning);
    statusLabel->setText(text);
}

void TimelineWindow::askSnapshot()
{
    // Snapshots need a live SessionRecord; for any other source setSource has disabled the button
    // and this returns.
    auto *record = qobject_cast<SessionRecord *>(m_source.data());
    if (!record)
        return;
    // Without a condition: the current row's time, else now.
    const QModelIndex current = m_view->currentIndex();
    const qint64 moment
        = current.isValid() ? m_source->event(m_model->rowAt(current.row()).firstEvent).time : LineObserver::now();
    m_snapshots->ask(record, {framingSettings(), m_model->decodeAs()}, m_knownFields(), moment, m_settings);
}

void TimelineWindow::noteLatency()
{
    // Without a source there is nothing to scan; the gap spin box's tool tip carries the resulting
    // caveat.
    if (!m_source)
        return;
    m_latency.scan(*m_source);
    gapValue->setToolTip(m_latency.gapCaveat());
}

QString TimelineWindow::latencyWarning() const
{
    const FramingSettings s = framingSettings();
    // Idle-gap framing checks the gap itself; Modbus RTU checks 3.5 character times of the
    // framing's own mode, else the port's, else the default; other framings give no warning.
    if (s.kind == FramingSettings::IdleGap)
        return m_latency.warning(gapNs());
    if (s.kind == FramingSettings::ModbusRtu)
        return m_latency.warning(qint64(
            3.5 * double(characterTimeNs(s.mode.isEmpty() ? (m_mode.isEmpty() ? kDefaultMode : m_mode) : s.mode))));
    return {};
}

QString TimelineWindow::toolTipFor(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    // The model's own tool tip wins; next, the gap column's latency caveat when a latency is
    // known; otherwise the cell text, but only when it is wider than the cell's room.
    const QString own = index.data(Qt::ToolTipRole).toString();
    if (!own.isEmpty())
        return own;
    if (index.column() == TimelineModel::Gap && m_latency.ms() > 0)
        return m_latency.gapCaveat();
    const QString text = index.data(Qt::DisplayRole).toString();
    // The item view draws a cell's text inside a margin on each side.
    const int margin = m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    // Example: a cell 120 px wide with a margin of 3 leaves 114 px, so text 130 px wide gets its
    // tool tip.
    const int room = m_view->visualRect(index).width() - 2 * margin;
    return m_view->fontMetrics().horizontalAdvance(text) > room ? text : QString();
}

bool TimelineWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Every viewport tool tip is handled here: an empty tip hides any one showing, and the rect
    // passed in makes the tip go away once the mouse leaves that cell.
    if (watched == m_view->viewport() && event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = m_view->indexAt(help->pos());
        const QString tip = toolTipFor(index);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, m_view->viewport(), m_view->visualRect(index));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TimelineWindow::showDetail()
{
    const QModelIndex current = m_view->currentIndex();
    // With no current row or no source the detail pane is cleared.
    if (!current.isValid() || !m_source) {
        detail->clear();
        return;
    }
    const int row = current.row();
    const TimelineRow r = m_model->rowAt(row);
    // A row that is not data shows its Hex column's text as is.
    if (!r.isData()) {
        detail->setText(m_model->index(row, TimelineModel::Hex).data().toString());
        return;
    }
    const QByteArray raw = m_model->rowBytes({row}).value(0);
    const Frame frame = m_model->frame(row);
    // A frame with no payload of its own shows the raw bytes in both places.
    detail->setFrame(m_model->decoded(row), raw, frame.payload.isNull() ? raw : frame.payload);
}

TimelineCompanions::Reading TimelineWindow::reading(const DecodeAs &as) const
{
    // The companions get the same source, framing and mode as the rows here, with the decoding the
    // caller picks: the model's for statistics, the chooser's for the plot.
    return {m_source, framingSettings(), as, m_mode.isEmpty() ? kDefaultMode : m_mode};
}

void TimelineWindow::openStatistics()
{
    m_companions->openStatistics(reading(m_model->decodeAs()));
}

PlotWindow *TimelineWindow::openPlot()
{
    return m_companions->openPlot(reading(framingChooser->decodeAs()));
}

void TimelineWindow::followInPlot()
{
    m_companions->followInPlot(reading(framingChooser->decodeAs()));
}

int TimelineWindow::selectEvents(const QList<qint64> &events, const QString &what)
{
    // Runs of neighbouring rows go in as one range each: a selection of a
    // million single rows would take the view long to draw.
    QItemSelection selection;
    const int lastColumn = m_model->columnCount() - 1;
    int first = -1;
    int shown = 0;
    int runStart = -1;
    // runEnd starts at -2, so no row (all are 0 or more) can equal runEnd + 1 before a run exists.
    // Example: rows 4, 5, 6 and 9 give the ranges 4 to 6 and 9 to 9; events out of row order just
    // start new runs.
    int runEnd = -2;
    const auto flush = [&] {
        if (runStart >= 0)
            selection.select(m_model->index(runStart, 0), m_model->index(runEnd, lastColumn));
    };
    for (const qint64 event : events) {
        const int row = m_model->rowOfEvent(event);
        // Events whose frame the filter hides are skipped and not counted in shown.
        if (row < 0)
            continue;
        ++shown;
        if (first < 0)
            first = row;
        if (row == runEnd + 1) {
            runEnd = row;
            continue;
        }
        flush();
        runStart = runEnd = row;
    }
    flush();
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first >= 0) {
        // Selecting events stops following, so the first one stays in view; NoUpdate moves the
        // current index without undoing the range selection.
        m_follow = false;
        m_view->selectionModel()->setCurrentIndex(m_model->index(first, 0), QItemSelectionModel::NoUpdate);
        m_view->scrollTo(m_model->index(first, 0), QAbstractItemView::PositionAtCenter);
    }
    // This replaces the status line until showStatus next runs.
    statusLabel->setText(QStringLiteral("%1: %2 of %3 frames shown").arg(what).arg(shown).arg(events.size()));
    return shown;
}

bool TimelineWindow::selectEvent(qint64 event)
{
    const int row = m_model->rowOfEvent(event);
    // A hidden frame leaves the selection as it was and only reports that in the status line.
    if (row < 0) {
        statusLabel->setText(QStringLiteral("That frame is not among the rows shown"));
        return false;
    }
    goToRow(row);
    return true;
}

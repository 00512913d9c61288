#include "timelinewindow.h"

#include "bookmarklist.h"
#include "framedetail.h"
#include "framesaver.h"
#include "framingchooser.h"
#include "idlegapsplitter.h"
#include "decoderregistry.h"
#include "lastfolder.h"
#include "paneclipboard.h"
#include "plotwindow.h"
#include "recordsearch.h"
#include "replacingfile.h"
#include "rowreport.h"
#include "lineobserver.h"
#include "sessioncontroller.h"
#include "sessionrecord.h"
#include "settingsstore.h"
#include "snapshotdialog.h"
#include "statswindow.h"
#include "timelinemodel.h"
#include "usblatency.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include <climits>
#include <ctime>

namespace {
// The mode a port opens with when nothing else is set: the character time
// of an idle gap before any port has been opened.
const QString kDefaultMode = QStringLiteral("9600,N,8,1");
enum GapUnit { CharacterTimes = 0, Milliseconds = 1 };
enum FindKind { FindText = 0, FindHex = 1 };

const QString kGapKey = QStringLiteral("Timeline/Gap");
const QString kGapUnitKey = QStringLiteral("Timeline/GapUnit");
const QString kWidthKey = QStringLiteral("Timeline/Width");
const QString kHeightKey = QStringLiteral("Timeline/Height");
const QString kFramingKey = QStringLiteral("Timeline/Framing");
const QString kDecodeAsKey = QStringLiteral("Timeline/DecodeAs");
const QString kSplitKey = QStringLiteral("Timeline/DetailHeight");
// Events framed (and rows filtered) a step; a step goes on while it takes
// less than this long, so the window answers between steps.
constexpr qint64 kWorkBudget = 20000;
constexpr qint64 kStepMs = 40;
// New events of a live record are taken in at most this often: each batch
// repaints the table, which costs far more than framing and decoding them.
constexpr int kLivePaceMs = 200;
// A live record's events are time-stamped where they happen and read here a
// little later: a frame's silence is judged this far behind the clock, so
// that bytes already on their way are not taken for a new frame.
constexpr qint64 kSettleBehindNs = 300'000'000;
constexpr int kSettleStepMs = 250;
// Rows saved between looks at the progress dialog.
constexpr qint64 kSaveBudget = 5000;

// What the filter expression box's tool tip offers while it is valid.
QString fieldList(const QList<FieldInfo> &decoded)
{
    QStringList keys;
    for (const FieldInfo &f : FieldFilter::frameFields() + decoded)
        keys << f.key;
    return QStringLiteral("Fields: ") + keys.join(QStringLiteral(", "));
}

// Runs a writer's steps (FrameSaver, RowReportWriter) under a progress
// dialog that shows after half a second and can cancel. False when a step
// failed or it was cancelled (then `cancelled` is set).
template<typename Writer>
bool stepWithProgress(Writer &writer, const QString &label, QWidget *parent, bool *cancelled)
{
    QProgressDialog progress(label, QStringLiteral("Cancel"), 0, int(std::min<qint64>(writer.count(), INT_MAX)),
                             parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    while (writer.step(kSaveBudget)) {
        progress.setValue(int(std::min<qint64>(writer.rowsDone(), INT_MAX)));
        if (progress.wasCanceled())
            break;
    }
    *cancelled = progress.wasCanceled();
    const bool ok = !*cancelled && writer.errorString().isEmpty();
    progress.reset();
    return ok;
}

// The timelines open now, for what changes all of them.
QList<TimelineWindow *> &openTimelines()
{
    static QList<TimelineWindow *> windows;
    return windows;
}
} // namespace

void TimelineWindow::refreshDecoderLists()
{
    for (TimelineWindow *window : std::as_const(openTimelines()))
        window->framingChooser->refreshDecoders();
}

TimelineWindow::TimelineWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_knownFields([] { return DecoderRegistry::instance().fields(); })
{
    openTimelines().append(this);
    setObjectName(QStringLiteral("frmTimeline"));
    setWindowTitle(QStringLiteral("Timeline"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_model = new TimelineModel(this);
    m_search = new RecordSearchJob(this);
    buildControls();
    offerKeepAsMacro();
    offerBookmarks();

    m_timingDelay.setSingleShot(true);
    m_timingDelay.setInterval(300);
    connect(&m_timingDelay, &QTimer::timeout, this, &TimelineWindow::applyTiming);
    m_findDelay.setSingleShot(true);
    m_findDelay.setInterval(250);
    connect(&m_findDelay, &QTimer::timeout, this, [this] { startSearch(0); });
    m_filterDelay.setSingleShot(true);
    m_filterDelay.setInterval(300);
    connect(&m_filterDelay, &QTimer::timeout, this, &TimelineWindow::applyFilter);
    m_livePace.setSingleShot(true);
    connect(&m_livePace, &QTimer::timeout, this, &TimelineWindow::takeNewEvents);
    m_workStep.setSingleShot(true);
    m_workStep.setInterval(0);
    connect(&m_workStep, &QTimer::timeout, this, &TimelineWindow::work);
    m_settleStep.setSingleShot(true);
    m_settleStep.setInterval(kSettleStepMs);
    connect(&m_settleStep, &QTimer::timeout, this, &TimelineWindow::settleOpenRows);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, &TimelineWindow::onRowsAboutToBeInserted);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TimelineWindow::onRowsInserted);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        m_follow = value == m_view->verticalScrollBar()->maximum();
        showStatus();
    });
    connect(m_search, &RecordSearchJob::progress, this, &TimelineWindow::showMatchCount);
    connect(m_search, &RecordSearchJob::finished, this, &TimelineWindow::onSearchFinished);
    connect(m_search, &RecordSearchJob::updated, this, &TimelineWindow::showMatchCount);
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
    QPointer<TimelineWindow> window;
    QObject::connect(action, &QAction::triggered, terminal, [session, terminal, window]() mutable {
        if (!window) {
            window = new TimelineWindow(terminal);
            QObject::connect(window, &TimelineWindow::packetGapChanged, session, &SessionController::setPacketGap);
            window->setSettings(session->settings());
            window->setSource(session->record());
            // The record goes with the session before the window is taken
            // down; a search still reading it must end first.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [window] { window->setSource(nullptr); });
            // Beside the terminal window, on the same screen where it fits.
            const QRect frame = terminal->frameGeometry();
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

namespace {
// Who keeps bytes as a macro, per terminal window.
QHash<const QObject *, TimelineWindow::KeepBytes> &macroKeepers()
{
    static QHash<const QObject *, TimelineWindow::KeepBytes> keepers;
    return keepers;
}
} // namespace

void TimelineWindow::setKeepAsMacro(QWidget *terminal, KeepBytes keep)
{
    if (!macroKeepers().contains(terminal))
        QObject::connect(terminal, &QObject::destroyed, [terminal] { macroKeepers().remove(terminal); });
    macroKeepers().insert(terminal, std::move(keep));
}

void TimelineWindow::offerKeepAsMacro()
{
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, &TimelineWindow::showRowMenu);
}

void TimelineWindow::showRowMenu(const QPoint &at)
{
    QMenu menu(this);
    if (macroKeepers().contains(parentWidget())) {
        QAction *keep = menu.addAction(QStringLiteral("Keep as Macro..."), this, &TimelineWindow::keepSelectionAsMacro);
        keep->setObjectName(QStringLiteral("keepAsMacro"));
        const QList<QByteArray> rows = m_model->rowBytes(selectedRows());
        keep->setEnabled(std::any_of(rows.begin(), rows.end(), [](const QByteArray &b) { return !b.isEmpty(); }));
        menu.addSeparator();
    }
    const QModelIndex current = m_view->currentIndex();
    bookmarkAction->setEnabled(current.isValid());
    removeBookmarkAction->setEnabled(current.isValid() && m_source
                                     && m_source->bookmarks().contains(m_model->rowAt(current.row()).firstEvent));
    menu.addAction(bookmarkAction);
    menu.addAction(removeBookmarkAction);
    menu.exec(m_view->viewport()->mapToGlobal(at));
}

void TimelineWindow::offerBookmarks()
{
    bookmarkAction = new QAction(QStringLiteral("Bookmark..."), this);
    bookmarkAction->setObjectName(QStringLiteral("bookmarkRow"));
    bookmarkAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    bookmarkAction->setShortcutContext(Qt::WidgetShortcut);
    m_view->addAction(bookmarkAction);
    connect(bookmarkAction, &QAction::triggered, this, [this] { editBookmarkAt(m_view->currentIndex().row()); });
    removeBookmarkAction = new QAction(QStringLiteral("Remove Bookmark"), this);
    removeBookmarkAction->setObjectName(QStringLiteral("removeBookmark"));
    connect(removeBookmarkAction, &QAction::triggered, this,
            [this] { removeBookmarkAt(m_view->currentIndex().row()); });
    connect(bookmarksButton, &QPushButton::clicked, this, &TimelineWindow::showBookmarks);
    connect(new QShortcut(QKeySequence(Qt::Key_F2), this), &QShortcut::activated, this, [this] { goToBookmark(+1); });
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F2), this), &QShortcut::activated, this,
            [this] { goToBookmark(-1); });
}

bool TimelineWindow::editBookmarkAt(int row)
{
    if (!m_source || row < 0 || row >= m_model->rowCount())
        return false;
    return editBookmarkOf(m_model->rowAt(row).firstEvent, row);
}

bool TimelineWindow::editBookmarkOf(qint64 event, int row)
{
    if (!m_source || event < 0 || event >= m_source->readableCount())
        return false;
    Bookmarks &marks = m_source->bookmarks();
    if (row < 0)
        row = m_model->rowOfEvent(event);
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("bookmarkNote"));
    dialog.setWindowTitle(marks.contains(event) ? QStringLiteral("Edit Bookmark") : QStringLiteral("Bookmark"));
    dialog.setLabelText(row >= 0 ? QStringLiteral("Note on row %1:").arg(row + 1) : QStringLiteral("Note:"));
    dialog.setTextValue(marks.note(event));
    dialog.setMinimumWidth(400);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    marks.set(event, dialog.textValue());
    statusLabel->setText(row >= 0 ? QStringLiteral("Bookmarked row %1").arg(row + 1) : QStringLiteral("Bookmarked"));
    return true;
}

void TimelineWindow::removeBookmarkAt(int row)
{
    if (m_source && row >= 0 && row < m_model->rowCount())
        m_source->bookmarks().remove(m_model->rowAt(row).firstEvent);
}

void TimelineWindow::showBookmarks()
{
    if (!m_bookmarkList) {
        m_bookmarkList = new BookmarkList(m_model, this);
        m_bookmarkList->setSource(m_source);
        connect(m_bookmarkList, &BookmarkList::activated, this, &TimelineWindow::goToEvent);
        connect(m_bookmarkList, &BookmarkList::editRequested, this, [this](qint64 event) { editBookmarkOf(event); });
    }
    m_bookmarkList->show();
    m_bookmarkList->raise();
    m_bookmarkList->activateWindow();
}

void TimelineWindow::goToRow(int row)
{
    const QModelIndex index = m_model->index(row, 0);
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

bool TimelineWindow::goToEvent(qint64 event)
{
    const int row = m_model->rowOfEvent(event);
    if (row < 0) {
        statusLabel->setText(QStringLiteral("The bookmarked row is not shown"));
        return false;
    }
    goToRow(row);
    return true;
}

bool TimelineWindow::goToBookmark(int direction)
{
    if (!m_source)
        return false;
    const Bookmarks &marks = m_source->bookmarks();
    const QModelIndex current = m_view->currentIndex();
    // From the current row's edge on, so bookmarks inside it are passed over.
    const TimelineRow r = current.isValid() ? m_model->rowAt(current.row()) : TimelineRow();
    const qint64 first = direction > 0 ? marks.next(-1) : marks.previous(LLONG_MAX);
    qint64 event = !current.isValid() ? first : direction > 0 ? marks.next(r.lastEvent) : marks.previous(r.firstEvent);
    bool wrapped = false;
    for (qsizetype tries = 0; tries <= marks.count(); ++tries) {
        if (event < 0) {
            if (wrapped)
                break;
            wrapped = true;
            event = first;
        }
        const int row = m_model->rowOfEvent(event);
        if (row >= 0) {
            goToRow(row);
            return true;
        }
        event = direction > 0 ? marks.next(event) : marks.previous(event);
    }
    statusLabel->setText(QStringLiteral("No bookmarked row shown"));
    return false;
}

bool TimelineWindow::keepSelectionAsMacro()
{
    const auto keeper = macroKeepers().constFind(parentWidget());
    if (keeper == macroKeepers().cend())
        return false;
    // Line-event rows hold no bytes and add nothing.
    const QByteArray bytes = m_model->rowBytes(selectedRows()).join();
    if (bytes.isEmpty()) {
        statusLabel->setText(QStringLiteral("No bytes selected"));
        return false;
    }
    (*keeper)(bytes);
    return true;
}

void TimelineWindow::buildControls()
{
    auto *framingRow = new QHBoxLayout;
    framingChooser = new FramingChooser(this);
    framingRow->addWidget(framingChooser);
    auto *top = framingRow;
    m_gapLabel = new QLabel(QStringLiteral("Packet gap:"), this);
    top->addWidget(m_gapLabel);
    gapValue = new QDoubleSpinBox(this);
    gapValue->setObjectName(QStringLiteral("gapValue"));
    gapValue->setDecimals(2);
    gapValue->setRange(0, 1000000);
    gapValue->setValue(3.5);
    gapValue->setMaximumWidth(100);
    top->addWidget(gapValue);
    gapUnit = new QComboBox(this);
    gapUnit->setObjectName(QStringLiteral("gapUnit"));
    gapUnit->addItems({QStringLiteral("character times"), QStringLiteral("ms")});
    top->addWidget(gapUnit);
    top->addStretch(1);
    framingChooser->setIdleGapControls({m_gapLabel, gapValue, gapUnit});

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("Show:"), this));
    showReceived = new QCheckBox(QStringLiteral("Received"), this);
    showReceived->setObjectName(QStringLiteral("showReceived"));
    showSent = new QCheckBox(QStringLiteral("Sent"), this);
    showSent->setObjectName(QStringLiteral("showSent"));
    showEvents = new QCheckBox(QStringLiteral("Line events"), this);
    showEvents->setObjectName(QStringLiteral("showEvents"));
    showEvents->setToolTip(QStringLiteral("Rows that are no frame: line changes, opens and closes, error reports, "
                                          "runs not kept, damaged parts of a file"));
    problemsOnly = new QCheckBox(QStringLiteral("Problems only"), this);
    problemsOnly->setObjectName(QStringLiteral("problemsOnly"));
    problemsOnly->setToolTip(QStringLiteral("Only frames whose framing or decode failed, errors, runs not kept and "
                                            "damaged parts of a file"));
    for (QCheckBox *box : {showReceived, showSent, showEvents})
        box->setChecked(true);
    for (QCheckBox *box : {showReceived, showSent, showEvents, problemsOnly}) {
        filterRow->addWidget(box);
        connect(box, &QCheckBox::toggled, this, &TimelineWindow::applyFilter);
    }
    filterRow->addSpacing(8);
    filterText = new QLineEdit(this);
    filterText->setObjectName(QStringLiteral("filterText"));
    filterText->setPlaceholderText(QStringLiteral("decode holds, such as unit 5 or GGA"));
    filterText->setClearButtonEnabled(true);
    filterRow->addWidget(filterText, 1);
    filterBytes = new QLineEdit(this);
    filterBytes->setObjectName(QStringLiteral("filterBytes"));
    filterBytes->setPlaceholderText(QStringLiteral("bytes hold, such as 01 03 ?? 00"));
    filterBytes->setClearButtonEnabled(true);
    filterRow->addWidget(filterBytes, 1);
    filterExpression = new QLineEdit(this);
    filterExpression->setObjectName(QStringLiteral("filterExpression"));
    filterExpression->setPlaceholderText(QStringLiteral("expression, such as modbus.unit == 5 && !check.ok"));
    filterExpression->setClearButtonEnabled(true);
    filterExpression->setToolTip(fieldList(m_knownFields()));
    filterRow->addWidget(filterExpression, 2);
    for (QLineEdit *edit : {filterText, filterBytes, filterExpression}) {
        connect(edit, &QLineEdit::textChanged, this, [this] { m_filterDelay.start(); });
        connect(edit, &QLineEdit::returnPressed, this, &TimelineWindow::applyFilter);
    }

    auto *findRow = new QHBoxLayout;
    top = findRow;
    top->addWidget(new QLabel(QStringLiteral("Find:"), this));
    findText = new QLineEdit(this);
    findText->setObjectName(QStringLiteral("findText"));
    findText->setPlaceholderText(QStringLiteral("text, or hex such as 7E ?? 00 0D"));
    findText->setClearButtonEnabled(true);
    findText->setMinimumWidth(200);
    top->addWidget(findText, 1);
    findKind = new QComboBox(this);
    findKind->setObjectName(QStringLiteral("findKind"));
    findKind->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    top->addWidget(findKind);
    findIgnoreCase = new QCheckBox(QStringLiteral("&Ignore case"), this);
    findIgnoreCase->setObjectName(QStringLiteral("findIgnoreCase"));
    findIgnoreCase->setToolTip(QStringLiteral("Text: the letters A to Z match in either case"));
    top->addWidget(findIgnoreCase);
    findPreviousButton = new QPushButton(QStringLiteral("&Previous"), this);
    findNextButton = new QPushButton(QStringLiteral("&Next"), this);
    top->addWidget(findPreviousButton);
    top->addWidget(findNextButton);
    matchLabel = new QLabel(this);
    matchLabel->setMinimumWidth(150);
    top->addWidget(matchLabel);

    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("timelineView"));
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setWordWrap(false);
    m_view->setShowGrid(false);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), mono.family()});
    m_view->setFont(mono);
    // Fixed row heights let the view place a million rows without asking
    // each one for its size.
    QHeaderView *rows = m_view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(QFontMetrics(mono).height() + 4);
    rows->hide();
    QHeaderView *columns = m_view->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    const int digit = QFontMetrics(mono).horizontalAdvance(QLatin1Char('0'));
    // Room beside the time for the marker of a bookmarked row.
    const int marker = QFontMetrics(mono).height() / 2 + 2;
    m_view->setIconSize(QSize(marker, marker));
    m_view->setColumnWidth(TimelineModel::Time, digit * 17 + marker + 6);
    m_view->setColumnWidth(TimelineModel::Relative, digit * 16);
    m_view->setColumnWidth(TimelineModel::Gap, digit * 13);
    m_view->setColumnWidth(TimelineModel::Direction, digit * 10);
    m_view->setColumnWidth(TimelineModel::Length, digit * 7);
    m_view->setColumnWidth(TimelineModel::Hex, digit * 40);
    m_view->setColumnWidth(TimelineModel::Text, digit * 26);
    m_view->setColumnWidth(TimelineModel::Decode, digit * 72);
    // What a frame is reads before its bytes, without scrolling sideways.
    columns->moveSection(columns->visualIndex(TimelineModel::Decode), columns->visualIndex(TimelineModel::Hex));
    columns->setStretchLastSection(true);
    m_view->viewport()->installEventFilter(this);

    detail = new FrameDetail(this);
    m_split = new QSplitter(Qt::Vertical, this);
    m_split->addWidget(m_view);
    m_split->addWidget(detail);
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 1);
    m_split->setChildrenCollapsible(true);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Copy as:"), this));
    copyFormat = new QComboBox(this);
    copyFormat->setObjectName(QStringLiteral("copyFormat"));
    copyFormat->addItem(QStringLiteral("Raw bytes"), int(ByteExport::Format::Raw));
    copyFormat->addItem(QStringLiteral("Hex"), int(ByteExport::Format::Hex));
    copyFormat->addItem(QStringLiteral("C array"), int(ByteExport::Format::CArray));
    copyFormat->addItem(QStringLiteral("Escaped string"), int(ByteExport::Format::Escaped));
    bottom->addWidget(copyFormat);
    copyButton = new QPushButton(QStringLiteral("&Copy"), this);
    exportButton = new QPushButton(QStringLiteral("&Export..."), this);
    bottom->addWidget(copyButton);
    bottom->addWidget(exportButton);
    saveViewButton = new QPushButton(QStringLiteral("Save &view..."), this);
    saveViewButton->setObjectName(QStringLiteral("saveViewButton"));
    saveViewButton->setToolTip(QStringLiteral("Saves the rows shown as pcapng, one packet per frame; when several "
                                              "rows are selected, only those"));
    bottom->addWidget(saveViewButton);
    colourRulesButton = new QPushButton(QStringLiteral("C&olouring Rules..."), this);
    colourRulesButton->setObjectName(QStringLiteral("colourRulesButton"));
    colourRulesButton->setToolTip(QStringLiteral("Rows a rule's filter expression holds for get its colour"));
    bottom->addWidget(colourRulesButton);
    bookmarksButton = new QPushButton(QStringLiteral("&Bookmarks..."), this);
    bookmarksButton->setObjectName(QStringLiteral("bookmarksButton"));
    bookmarksButton->setToolTip(QStringLiteral("The rows bookmarked with notes (Ctrl+B on a row; F2 and Shift+F2 go "
                                               "to the next and previous)"));
    bottom->addWidget(bookmarksButton);
    exportRowsButton = new QPushButton(QStringLiteral("Export r&ows..."), this);
    exportRowsButton->setObjectName(QStringLiteral("exportRowsButton"));
    exportRowsButton->setToolTip(QStringLiteral("Writes the rows shown with their decode as CSV or JSON (by the "
                                                "file's name), as portlark --analyze does; when several rows are "
                                                "selected, only those"));
    bottom->addWidget(exportRowsButton);
    statsButton = new QPushButton(QStringLiteral("S&tatistics..."), this);
    statsButton->setObjectName(QStringLiteral("statsButton"));
    statsButton->setToolTip(QStringLiteral("Counts, failures, response times and gaps of the whole conversation, "
                                           "as framed and decoded here"));
    bottom->addWidget(statsButton);
    plotButton = new QPushButton(QStringLiteral("P&lot..."), this);
    plotButton->setObjectName(QStringLiteral("plotButton"));
    plotButton->setToolTip(QStringLiteral("Plots numbers the frames carry (decoded fields, text lines' values) "
                                          "over time"));
    bottom->addWidget(plotButton);
    snapshotButton = new QPushButton(QStringLiteral("Sn&apshot..."), this);
    snapshotButton->setObjectName(QStringLiteral("snapshotButton"));
    snapshotButton->setEnabled(false); // until a live record is shown
    snapshotButton->setToolTip(QStringLiteral("Saves the time before and after a trigger's hit (or the current "
                                              "row) as pcapng, once the time after has passed: live sessions"));
    bottom->addWidget(snapshotButton);
    bottom->addStretch(1);
    // The status has a line of its own, as wide as the window: the row of
    // tools above it leaves it no room.
    statusLabel = new QLabel(this);
    // A long status (a path saved to, a warning) is cut at the edge rather
    // than widening the window past the screen.
    statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(framingRow);
    layout->addLayout(filterRow);
    layout->addLayout(findRow);
    layout->addWidget(m_split, 1);
    layout->addLayout(bottom);
    layout->addWidget(statusLabel);

    auto format = [this] { return ByteExport::Format(copyFormat->currentData().toInt()); };
    connect(gapValue, &QDoubleSpinBox::valueChanged, this, [this] { m_timingDelay.start(); });
    connect(gapUnit, &QComboBox::currentIndexChanged, this, [this] { applyTiming(); });
    connect(findText, &QLineEdit::returnPressed, this, &TimelineWindow::findNext);
    connect(findNextButton, &QPushButton::clicked, this, &TimelineWindow::findNext);
    connect(findPreviousButton, &QPushButton::clicked, this, &TimelineWindow::findPrevious);
    connect(findText, &QLineEdit::textChanged, this, &TimelineWindow::onFindChanged);
    connect(findKind, &QComboBox::currentIndexChanged, this, [this](int kind) {
        findIgnoreCase->setEnabled(kind == FindText);
        onFindChanged();
    });
    connect(findIgnoreCase, &QCheckBox::toggled, this, &TimelineWindow::onFindChanged);
    connect(copyButton, &QPushButton::clicked, this, [this, format] { copySelection(format()); });
    connect(exportButton, &QPushButton::clicked, this, &TimelineWindow::exportToFile);
    connect(saveViewButton, &QPushButton::clicked, this, &TimelineWindow::saveViewToFile);
    connect(colourRulesButton, &QPushButton::clicked, this, &TimelineWindow::editColourRules);
    connect(exportRowsButton, &QPushButton::clicked, this, &TimelineWindow::exportRowsToFile);
    connect(statsButton, &QPushButton::clicked, this, &TimelineWindow::openStatistics);
    connect(plotButton, &QPushButton::clicked, this, &TimelineWindow::openPlot);
    m_snapshots = new SnapshotControl(this);
    connect(snapshotButton, &QPushButton::clicked, this, &TimelineWindow::askSnapshot);
    connect(m_snapshots, &SnapshotControl::changed, this, &TimelineWindow::showStatus);
    connect(framingChooser, &FramingChooser::changed, this, &TimelineWindow::applyFraming);
    connect(m_split, &QSplitter::splitterMoved, this, [this] {
        if (m_settings)
            m_settings->setValue(kSplitKey, QString::number(m_split->sizes().value(1)));
    });
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TimelineWindow::showDetail);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TimelineWindow::showDetail);
    auto *copy = new QShortcut(QKeySequence::Copy, m_view);
    copy->setContext(Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this, format] { copySelection(format()); });
    // End alone moves to the last column, as in any table.
    auto *newest = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_End), m_view);
    newest->setContext(Qt::WidgetShortcut);
    connect(newest, &QShortcut::activated, this, &TimelineWindow::followNewest);
    connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, this, &TimelineWindow::findNext);
    connect(new QShortcut(QKeySequence::FindPrevious, this), &QShortcut::activated, this,
            &TimelineWindow::findPrevious);
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        findText->setFocus();
        findText->selectAll();
    });
}

void TimelineWindow::setSettings(QSettings *settings)
{
    m_settings = nullptr;
    if (settings) {
        bool ok = false;
        const double gap = settings->value(kGapKey).toString().toDouble(&ok);
        gapUnit->setCurrentIndex(settings->value(kGapUnitKey).toString() == QLatin1String("ms") ? Milliseconds
                                                                                                : CharacterTimes);
        if (ok && gap >= gapValue->minimum() && gap <= gapValue->maximum())
            gapValue->setValue(gap);
        const std::optional<FramingSettings> framing = FramingSettings::parse(settings->value(kFramingKey).toString());
        const std::optional<DecodeAs> as = FramingChooser::decodeAsFromKey(settings->value(kDecodeAsKey).toString());
        if (framing || as)
            framingChooser->setSettings(framing.value_or(framingChooser->settings()),
                                        as.value_or(framingChooser->decodeAs()));
        m_timingDelay.stop();
        applyTiming();
        constexpr int Largest = 1 << 16;
        const int width = ReadStoredNumber(settings->value(kWidthKey).toString(), 0, Largest, 0);
        const int height = ReadStoredNumber(settings->value(kHeightKey).toString(), 0, Largest, 0);
        if (width > 0 && height > 0) {
            QSize size(width, height);
            if (const QScreen *screen = this->screen())
                size = size.boundedTo(screen->availableGeometry().size());
            resize(size.expandedTo(minimumSizeHint()));
        }
        setColourRules(ColourRules::read(*settings));
        const int detailHeight = ReadStoredNumber(settings->value(kSplitKey).toString(), 0, Largest, 0);
        if (detailHeight > 0) {
            const QList<int> sizes = m_split->sizes();
            const int total = sizes.value(0) + sizes.value(1);
            if (total > detailHeight)
                m_split->setSizes({total - detailHeight, detailHeight});
        }
    }
    m_settings = settings;
}

void TimelineWindow::setKnownFields(KnownFields known)
{
    m_knownFields = std::move(known);
    setColourRules(m_colourRules);
    applyFilter();
}

void TimelineWindow::setColourRules(const QList<ColourRule> &rules)
{
    m_colourRules = rules;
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
    if (m_settings && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        m_settings->setValue(kWidthKey, QString::number(width()));
        m_settings->setValue(kHeightKey, QString::number(height()));
    }
}

void TimelineWindow::setSource(EventSource *record)
{
    if (m_source == record)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_search->stop();
    m_searchedKind = -1;
    m_source = record;
    m_mode = record ? record->mode() : QString();
    m_latencyMs = -1;
    m_latencyScanned = 0;
    noteLatency();
    if (record) {
        connect(record, &EventSource::eventsAppended, this, &TimelineWindow::onEventsAppended);
        connect(record, &QObject::destroyed, this, [this] { setSource(nullptr); });
    }
    framingChooser->setSource(record);
    m_model->setFraming(framingSettings(), m_mode.isEmpty() ? kDefaultMode : m_mode);
    m_model->setDecodeAs(framingChooser->decodeAs());
    m_model->setSource(record);
    snapshotButton->setEnabled(qobject_cast<SessionRecord *>(record) != nullptr);
    if (m_bookmarkList)
        m_bookmarkList->setSource(record);
    // Statistics open follow the timeline to its new source.
    if (m_statistics)
        openStatistics();
    followInPlot();
    work();
    m_follow = true;
    m_view->scrollToBottom();
    showMatchCount();
    showStatus();
    // The count in view is of this record.
    if (!findText->text().isEmpty())
        m_findDelay.start();
}

qint64 TimelineWindow::characterNs() const
{
    const QString mode = m_mode.isEmpty() ? kDefaultMode : m_mode;
    return characterTimeNs(mode);
}

qint64 TimelineWindow::gapNs() const
{
    if (gapUnit->currentIndex() == Milliseconds)
        return qint64(gapValue->value() * 1e6);
    return qint64(gapValue->value() * double(characterNs()));
}

FramingSettings TimelineWindow::framingSettings() const
{
    FramingSettings s = framingChooser->settings();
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
    const int top = m_view->rowAt(0);
    const qint64 topEvent = top >= 0 ? m_model->rowAt(top).firstEvent : -1;
    m_model->setFraming(framingSettings(), m_mode.isEmpty() ? kDefaultMode : m_mode);
    m_model->setDecodeAs(framingChooser->decodeAs());
    followInPlot();
    work();
    // The same place in the record, whatever its row is now.
    if (m_follow)
        m_view->scrollToBottom();
    else if (topEvent >= 0)
        m_view->scrollTo(m_model->index(m_model->rowOfEvent(topEvent), 0), QAbstractItemView::PositionAtTop);
    m_searchedKind = -1;
    showStatus();
    if (m_settings) {
        m_settings->setValue(kFramingKey, framingChooser->settings().toText());
        m_settings->setValue(kDecodeAsKey, FramingChooser::decodeAsKey(framingChooser->decodeAs()));
    }
}

void TimelineWindow::applyFilter()
{
    m_filterDelay.stop();
    RowCriteria c;
    c.received = showReceived->isChecked();
    c.sent = showSent->isChecked();
    c.otherEvents = showEvents->isChecked();
    c.problemsOnly = problemsOnly->isChecked();
    c.decodeText = filterText->text().trimmed();
    // Each box says what is wrong with it, whatever the other holds.
    const FieldFilterParse expression = FieldFilter::parse(filterExpression->text(), m_knownFields());
    m_expressionError = expression.ok() ? QString() : QStringLiteral("Filter expression: ") + expression.message();
    filterExpression->setStyleSheet(expression.ok() ? QString()
                                                    : QStringLiteral("background-color: #ffc0c0; color: black;"));
    filterExpression->setToolTip(expression.ok() ? fieldList(m_knownFields()) : m_expressionError);
    const QString hex = filterBytes->text();
    filterBytes->setStyleSheet(QString());
    filterBytes->setToolTip(QString());
    if (!hex.trimmed().isEmpty()) {
        const BytePatternParse parsed = BytePatterns::ParseHexPattern(hex);
        if (!parsed.ok()) {
            // Shown, never applied: the rows stay as the last good filter left them.
            filterBytes->setStyleSheet(QStringLiteral("background-color: #ffc0c0; color: black;"));
            filterBytes->setToolTip(QStringLiteral("Hex: %1").arg(parsed.error));
            return;
        }
        c.pattern = parsed.pattern;
    }
    if (!expression.ok()) {
        // As the hex box: the rows stay as the last good filter left them.
        showStatus();
        return;
    }
    c.expression = expression.filter;
    m_model->setCriteria(c);
    work();
    m_follow = true;
    m_view->scrollToBottom();
    showStatus();
}

void TimelineWindow::work()
{
    QElapsedTimer clock;
    clock.start();
    bool more = true;
    while (more && clock.elapsed() < kStepMs)
        more = m_model->update(kWorkBudget, false);
    // The table places every row it has each time rows come (its header
    // keeps a position for each), so while a long capture is framed its new
    // rows come in batches that grow with the table: showing them then costs
    // a few times the rows in all, not the square of their number.
    if (!more || m_model->unshownCount() >= std::max<qint64>(kWorkBudget, m_model->rowCount() / 4))
        m_model->showNewRows();
    if (more)
        m_workStep.start();
    else
        m_workStep.stop();
    const bool cutBySilence = m_model->framedRows().settings().cutBySilence();
    if (!more && cutBySilence && m_model->hasOpenRows() && m_source && m_source->isGrowing()) {
        if (!m_settleStep.isActive())
            m_settleStep.start();
    } else {
        m_settleStep.stop();
    }
    showStatus();
}

void TimelineWindow::settleOpenRows()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    m_model->settle(qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec - kSettleBehindNs);
    work();
}

void TimelineWindow::finishWork()
{
    while (m_model->update(kWorkBudget, false)) {
    }
    m_model->showNewRows();
    m_workStep.stop();
    showStatus();
}

void TimelineWindow::applyTiming()
{
    applyFraming();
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
    if (m_livePace.isActive())
        return;
    const qint64 since = m_lastTaken.isValid() ? m_lastTaken.elapsed() : kLivePaceMs;
    if (since < kLivePaceMs) {
        m_livePace.start(int(kLivePaceMs - since));
        return;
    }
    takeNewEvents();
}

void TimelineWindow::takeNewEvents()
{
    m_lastTaken.start();
    work();
    m_search->catchUp();
}

void TimelineWindow::onRowsAboutToBeInserted()
{
    const QScrollBar *bar = m_view->verticalScrollBar();
    m_follow = bar->value() == bar->maximum();
}

void TimelineWindow::onRowsInserted()
{
    if (m_follow)
        m_view->scrollToBottom();
}

void TimelineWindow::onFindChanged()
{
    // The count shown is always the box's: the old one goes at once, the
    // new one comes when typing pauses.
    m_search->stop();
    m_searchedKind = -1;
    m_pendingDirection = 0;
    matchLabel->clear();
    m_findDelay.start();
}

void TimelineWindow::followNewest()
{
    const int rows = m_model->rowCount();
    if (rows > 0)
        m_view->selectionModel()->setCurrentIndex(m_model->index(rows - 1, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollToBottom();
    m_follow = true;
    showStatus();
}

void TimelineWindow::findNext()
{
    startSearch(+1);
}

void TimelineWindow::findPrevious()
{
    startSearch(-1);
}

void TimelineWindow::startSearch(int direction)
{
    m_findDelay.stop();
    const QString text = findText->text();
    if (!m_source) {
        if (direction != 0 || !text.isEmpty())
            matchLabel->setText(QStringLiteral("No record"));
        return;
    }
    const int kind = findKind->currentIndex();
    const bool ignoreCase = kind == FindText && findIgnoreCase->isChecked();
    if (text == m_searchedText && kind == m_searchedKind && ignoreCase == m_searchedIgnoringCase
        && (m_search->search() || m_search->isRunning())) {
        if (m_search->isRunning()) {
            if (direction != 0)
                m_pendingDirection = direction;
        } else if (direction != 0) {
            goToMatch(direction);
        } else {
            showMatchCount();
        }
        return;
    }
    BytePattern pattern;
    if (kind == FindHex) {
        const BytePatternParse parsed = BytePatterns::ParseHexPattern(text);
        if (!parsed.ok()) {
            if (text.trimmed().isEmpty() && direction == 0) {
                matchLabel->clear();
                return;
            }
            matchLabel->setText(QStringLiteral("Hex: %1").arg(parsed.error));
            // While typing the caret stays where the user is.
            if (direction != 0)
                findText->setCursorPosition(int(parsed.errorAt));
            return;
        }
        pattern = parsed.pattern;
    } else {
        pattern = BytePatterns::TextPattern(text, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
        if (pattern.isEmpty()) {
            matchLabel->clear();
            return;
        }
    }
    m_searchedText = text;
    m_searchedKind = kind;
    m_searchedIgnoringCase = ignoreCase;
    m_pendingDirection = direction;
    m_search->start(m_source, pattern);
    showMatchCount();
}

void TimelineWindow::onSearchFinished()
{
    showMatchCount();
    if (!m_search->errorString().isEmpty()) {
        m_searchedKind = -1;
    } else if (m_pendingDirection != 0) {
        goToMatch(m_pendingDirection);
    }
    m_pendingDirection = 0;
    emit searchFinished();
}

void TimelineWindow::goToMatch(int direction)
{
    const RecordSearch *search = m_search->search();
    if (!search || search->matchEvents().empty())
        return;
    const QModelIndex current = m_view->currentIndex();
    qint64 event = -1;
    if (current.isValid()) {
        const TimelineRow r = m_model->rowAt(current.row());
        event = direction > 0 ? search->nextMatchEvent(r.lastEvent + 1) : search->previousMatchEvent(r.firstEvent);
    } else {
        event = direction > 0 ? search->matchEvents().front() : search->matchEvents().back();
    }
    // The next match in a row shown: a filter may hide some. Past the last
    // match, go round to the first (and the other way), once.
    int row = -1;
    bool wrapped = false;
    for (qsizetype tries = 0; tries <= qsizetype(search->matchEvents().size()); ++tries) {
        if (event < 0) {
            if (wrapped)
                break;
            wrapped = true;
            event = direction > 0 ? search->matchEvents().front() : search->matchEvents().back();
        }
        row = m_model->rowOfEvent(event);
        if (row >= 0)
            break;
        event = direction > 0 ? search->nextMatchEvent(event + 1) : search->previousMatchEvent(event);
    }
    if (row < 0) {
        matchLabel->setText(QStringLiteral("No match in the rows shown"));
        return;
    }
    goToRow(row);
    showMatchCount();
}

void TimelineWindow::showMatchCount()
{
    if (m_search->isRunning()) {
        const int percent = int(100 * m_search->bytesDone() / std::max<qint64>(1, m_search->bytesTotal()));
        matchLabel->setText(QStringLiteral("Searching... %1 %").arg(std::min(percent, 100)));
        return;
    }
    if (!m_search->errorString().isEmpty()) {
        matchLabel->setText(QStringLiteral("Search failed: %1").arg(m_search->errorString()));
        return;
    }
    const RecordSearch *search = m_search->search();
    if (!search) {
        matchLabel->clear();
        return;
    }
    const qint64 n = search->matchCount();
    QString text = n == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(n);
    const QModelIndex current = m_view->currentIndex();
    if (n > 0 && current.isValid()) {
        const TimelineRow r = m_model->rowAt(current.row());
        if (search->nextMatchEvent(r.firstEvent) >= 0 && search->nextMatchEvent(r.firstEvent) <= r.lastEvent)
            text += QStringLiteral(" (row %1 holds one)").arg(current.row() + 1);
    }
    matchLabel->setText(text);
}

void TimelineWindow::showStatus()
{
    const int rows = m_model->rowCount();
    QString text;
    if (m_model->criteria().isAll())
        text = rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
    else
        text = QStringLiteral("%1 of %2 rows shown").arg(rows).arg(m_model->framedCount());
    const qint64 problems = m_model->problemCount();
    if (problems > 0)
        text += problems == 1 ? QStringLiteral(", 1 problem") : QStringLiteral(", %1 problems").arg(problems);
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
    const qint64 ch = characterNs();
    const bool idle = framingChooser->settings().kind == FramingSettings::IdleGap;
    if (idle && gapUnit->currentIndex() == CharacterTimes)
        text += QStringLiteral(", gap %1 at %2")
                    .arg(TimelineModel::durationText(gapNs()), m_mode.isEmpty() ? kDefaultMode : m_mode);
    else if (idle && ch > 0)
        text += QStringLiteral(", gap %1 character times").arg(double(gapNs()) / double(ch), 0, 'f', 2);
    if (const QString left = m_source ? m_source->notIndexed() : QString(); !left.isEmpty())
        text += QStringLiteral(". ") + left;
    if (!m_expressionError.isEmpty())
        text += QStringLiteral(". ") + m_expressionError;
    // The warning's whole text, with the command, is the line's tool tip: the
    // line itself stays short enough not to widen the window.
    const QString warning = latencyWarning();
    if (!warning.isEmpty())
        text += QStringLiteral(". Silence shorter than the USB latency timer (%1 ms)").arg(m_latencyMs);
    if (const QString snapshot = m_snapshots->statusText(); !snapshot.isEmpty())
        text += QStringLiteral(". ") + snapshot;
    statusLabel->setToolTip(warning);
    statusLabel->setText(text);
}

void TimelineWindow::askSnapshot()
{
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
    if (!m_source)
        return;
    const qint64 count = m_source->readableCount();
    for (; m_latencyScanned < count; ++m_latencyScanned) {
        const RecordEvent e = m_source->event(m_latencyScanned);
        if (e.kind != RecordEvent::Opened && e.kind != RecordEvent::Reopened)
            continue;
        // A later opening of a port without a timer clears it.
        const QString note = m_source->describe(m_latencyScanned);
        const std::optional<int> ms = UsbLatency::fromNote(note);
        m_latencyMs = ms.value_or(-1);
        m_latencyCommand = UsbLatency::commandIn(note);
    }
    const QString tip = m_latencyMs > 0 ? UsbLatency::gapCaveat(m_latencyMs) : QString();
    gapValue->setToolTip(tip);
}

QString TimelineWindow::latencyWarning() const
{
    if (m_latencyMs <= 0)
        return {};
    const FramingSettings s = framingSettings();
    qint64 silenceNs = 0;
    if (s.kind == FramingSettings::IdleGap)
        silenceNs = gapNs();
    else if (s.kind == FramingSettings::ModbusRtu)
        silenceNs = qint64(
            3.5 * double(characterTimeNs(s.mode.isEmpty() ? (m_mode.isEmpty() ? kDefaultMode : m_mode) : s.mode)));
    else
        return {};
    if (silenceNs >= qint64(m_latencyMs) * 1000000)
        return {};
    QString text = QStringLiteral("The frames' silence (%1) is shorter than the USB adapter's latency timer (%2 ms), "
                                  "so frames may run together")
                       .arg(TimelineModel::durationText(silenceNs))
                       .arg(m_latencyMs);
    if (!m_latencyCommand.isEmpty())
        text += QStringLiteral("; lower the timer with: ") + m_latencyCommand;
    return text;
}

QString TimelineWindow::toolTipFor(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    const QString own = index.data(Qt::ToolTipRole).toString();
    if (!own.isEmpty())
        return own;
    if (index.column() == TimelineModel::Gap && m_latencyMs > 0)
        return UsbLatency::gapCaveat(m_latencyMs);
    const QString text = index.data(Qt::DisplayRole).toString();
    // The item view draws a cell's text inside a margin on each side.
    const int margin = m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    const int room = m_view->visualRect(index).width() - 2 * margin;
    return m_view->fontMetrics().horizontalAdvance(text) > room ? text : QString();
}

bool TimelineWindow::eventFilter(QObject *watched, QEvent *event)
{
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

QList<int> TimelineWindow::selectedRows() const
{
    QList<int> rows;
    const QItemSelection selection = m_view->selectionModel()->selection();
    for (const QItemSelectionRange &range : selection) {
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.append(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QByteArray TimelineWindow::selectionBytes(ByteExport::Format format) const
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QByteArray out = ByteExport::Export(format, m_model->rowBytes(selectedRows()));
    QApplication::restoreOverrideCursor();
    return out;
}

void TimelineWindow::copySelection(ByteExport::Format format)
{
    const QByteArray bytes = selectionBytes(format);
    if (bytes.isEmpty()) {
        statusLabel->setText(QStringLiteral("No bytes selected"));
        return;
    }
    if (format == ByteExport::Format::Raw) {
        // The panes' own clipboard block: a paste into the output pane gives
        // these bytes exactly, NULs included.
        BinaryTextBox::PutBytesOnClipboard(0, bytes);
    } else {
        QApplication::clipboard()->setText(QString::fromLatin1(bytes));
    }
    statusLabel->setText(QStringLiteral("Copied %1 bytes as %2").arg(bytes.size()).arg(copyFormat->currentText()));
}

bool TimelineWindow::exportSelection(ByteExport::Format format, const QString &fileName)
{
    const QByteArray bytes = selectionBytes(format);
    ReplacingFile file(fileName);
    QString why;
    bool ok = file.open(&why);
    if (ok && file.device()->write(bytes) != bytes.size()) {
        why = file.device()->errorString();
        ok = false;
    }
    if (!ok || !file.commit(&why)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1: %2").arg(fileName, why));
        return false;
    }
    statusLabel->setText(QStringLiteral("Wrote %1 bytes to %2").arg(bytes.size()).arg(fileName));
    return true;
}

void TimelineWindow::exportToFile()
{
    const auto format = ByteExport::Format(copyFormat->currentData().toInt());
    if (selectedRows().isEmpty()) {
        statusLabel->setText(QStringLiteral("No rows selected"));
        return;
    }
    const QString suffix = format == ByteExport::Format::Raw      ? QStringLiteral("bin")
                           : format == ByteExport::Format::CArray ? QStringLiteral("c")
                                                                  : QStringLiteral("txt");
    const QString name
        = QFileDialog::getSaveFileName(this, QStringLiteral("Export selected packets"),
                                       QDir(LastFolder::Get(m_settings)).filePath(QStringLiteral("packets.") + suffix));
    if (!name.isEmpty() && exportSelection(format, name))
        LastFolder::Remember(m_settings, name);
}

void TimelineWindow::showDetail()
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid() || !m_source) {
        detail->clear();
        return;
    }
    const int row = current.row();
    const TimelineRow r = m_model->rowAt(row);
    if (!r.isData()) {
        detail->setText(m_model->index(row, TimelineModel::Hex).data().toString());
        return;
    }
    const QByteArray raw = m_model->rowBytes({row}).value(0);
    const Frame frame = m_model->frame(row);
    detail->setFrame(m_model->decoded(row), raw, frame.payload.isNull() ? raw : frame.payload);
}

QList<qint64> TimelineWindow::rowsToSave() const
{
    QList<qint64> rows;
    const QList<int> selected = selectedRows();
    if (selected.size() > 1) {
        for (int row : selected) {
            const qint64 i = m_model->framedIndex(row);
            if (i >= 0)
                rows.append(i);
        }
    }
    return rows;
}

TimelineWindow::ChosenRows TimelineWindow::chosenRows() const
{
    ChosenRows chosen;
    const QList<qint64> selected = rowsToSave();
    chosen.selected = selectedRows().size() > 1;
    // The rows still open at a live session's end are not frames yet.
    chosen.count = chosen.selected ? selected.size() : m_model->rowCount();
    while (!chosen.selected && chosen.count > 0 && m_model->framedIndex(int(chosen.count - 1)) < 0)
        --chosen.count;
    if (chosen.selected)
        chosen.rowAt = [selected](qint64 k) { return selected[k]; };
    else
        chosen.rowAt = [model = m_model](qint64 k) { return model->framedIndex(int(k)); };
    return chosen;
}

bool TimelineWindow::saveView(const QString &fileName)
{
    finishWork();
    const ChosenRows chosen = chosenRows();
    const qint64 count = chosen.count;
    ReplacingFile file(fileName);
    QString why;
    if (!file.open(&why)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1: %2").arg(fileName, why));
        return false;
    }
    FrameSaver saver(m_model->framedRows(), chosen.rowAt, count, file.device());
    bool cancelled = false;
    bool ok
        = saver.begin() && stepWithProgress(saver, QStringLiteral("Saving %1 rows...").arg(count), this, &cancelled);
    ok = ok && saver.finish();
    if (!ok)
        why = saver.errorString();
    // Cancelled or failed, a file that was there stays as it was.
    ok = ok && file.commit(&why);
    if (!ok) {
        if (!cancelled)
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1: %2").arg(fileName, why));
        statusLabel->setText(cancelled ? QStringLiteral("Saving cancelled") : QStringLiteral("Saving failed"));
        return false;
    }
    statusLabel->setText(
        QStringLiteral("Saved %1 %2 to %3")
            .arg(count)
            .arg(chosen.selected ? QStringLiteral("selected rows") : QStringLiteral("rows shown"), fileName));
    return true;
}

bool TimelineWindow::exportRows(const QString &fileName)
{
    finishWork();
    const ChosenRows chosen = chosenRows();
    ReplacingFile file(fileName);
    QString why;
    if (!file.open(&why)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1: %2").arg(fileName, why));
        return false;
    }
    RowReport report(m_model->framedRows(), m_model->decodeAs(), ReportFormats::forFileName(fileName));
    RowReportWriter writer(report, chosen.rowAt, chosen.count, file.device());
    bool cancelled = false;
    bool ok = writer.begin()
              && stepWithProgress(writer, QStringLiteral("Exporting %1 rows...").arg(chosen.count), this, &cancelled);
    ok = ok && writer.finish();
    if (!ok)
        why = writer.errorString();
    // Cancelled or failed, a file that was there stays as it was.
    ok = ok && file.commit(&why);
    if (!ok) {
        if (!cancelled)
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1: %2").arg(fileName, why));
        statusLabel->setText(cancelled ? QStringLiteral("Export cancelled") : QStringLiteral("Export failed"));
        return false;
    }
    statusLabel->setText(
        QStringLiteral("Exported %1 %2 to %3")
            .arg(chosen.count)
            .arg(chosen.selected ? QStringLiteral("selected rows") : QStringLiteral("rows shown"), fileName));
    return true;
}

void TimelineWindow::exportRowsToFile()
{
    const QString folder = LastFolder::Get(m_settings);
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Export rows"),
                                                      QDir(folder).filePath(QStringLiteral("rows.csv")),
                                                      QStringLiteral("CSV files (*.csv);;JSON files (*.json)"));
    if (name.isEmpty())
        return;
    if (exportRows(name))
        LastFolder::Remember(m_settings, name);
}

void TimelineWindow::saveViewToFile()
{
    const QString folder = LastFolder::Get(m_settings);
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save view"),
                                                      QDir(folder).filePath(QStringLiteral("frames.pcapng")),
                                                      QStringLiteral("pcapng files (*.pcapng);;All files (*)"));
    if (name.isEmpty())
        return;
    if (saveView(name))
        LastFolder::Remember(m_settings, name);
}

StatsWindow *TimelineWindow::statisticsWindow() const
{
    return m_statistics;
}

void TimelineWindow::openStatistics()
{
    if (!m_statistics) {
        m_statistics = new StatsWindow(this);
        m_statistics->setAttribute(Qt::WA_DeleteOnClose);
        m_statistics->setSettings(m_settings);
        connect(m_statistics, &StatsWindow::showEvents, this, [this](const QList<qint64> &events, const QString &what) {
            selectEvents(events, what);
            raise();
            activateWindow();
        });
    }
    m_statistics->setSource(m_source, framingSettings(), m_mode.isEmpty() ? kDefaultMode : m_mode, m_model->decodeAs());
    m_statistics->show();
    m_statistics->raise();
    m_statistics->activateWindow();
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
    int runEnd = -2;
    const auto flush = [&] {
        if (runStart >= 0)
            selection.select(m_model->index(runStart, 0), m_model->index(runEnd, lastColumn));
    };
    for (const qint64 event : events) {
        const int row = m_model->rowOfEvent(event);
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
        m_follow = false;
        m_view->selectionModel()->setCurrentIndex(m_model->index(first, 0), QItemSelectionModel::NoUpdate);
        m_view->scrollTo(m_model->index(first, 0), QAbstractItemView::PositionAtCenter);
    }
    statusLabel->setText(QStringLiteral("%1: %2 of %3 frames shown").arg(what).arg(shown).arg(events.size()));
    return shown;
}

bool TimelineWindow::selectEvent(qint64 event)
{
    const int row = m_model->rowOfEvent(event);
    if (row < 0) {
        statusLabel->setText(QStringLiteral("That frame is not among the rows shown"));
        return false;
    }
    const QModelIndex index = m_model->index(row, 0);
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

PlotWindow *TimelineWindow::plotWindow() const
{
    return m_plot;
}

PlotWindow *TimelineWindow::openPlot()
{
    if (!m_plot) {
        m_plot = new PlotWindow(this);
        m_plot->setSettings(m_settings);
        connect(m_plot, &PlotWindow::frameChosen, this, [this](qint64 event) {
            if (selectEvent(event)) {
                raise();
                activateWindow();
            }
        });
    }
    followInPlot();
    m_plot->show();
    m_plot->raise();
    m_plot->activateWindow();
    return m_plot;
}

void TimelineWindow::followInPlot()
{
    if (m_plot)
        m_plot->setSource(m_source, framingSettings(), framingChooser->decodeAs(),
                          m_mode.isEmpty() ? kDefaultMode : m_mode);
}

/*
 * Builds the statistics window and drives framing and counting in small steps from the event loop.
 * setSource and each change of the timeout call restart, which resets the framed rows and the
 * statistics and starts m_step, a single-shot timer with a zero interval. Each work call runs
 * update(4096) on the rows and the statistics repeatedly for about 8 ms, starts the timer again
 * while anything moved, and calls refresh when it is done or at most every 300 ms in between.
 * refresh copies the statistics' tables into m_shown, keeps one table tab per table, and fills the
 * histogram. Clicks on table rows or on bars turn a StatsSelection into the rows' first events and
 * emit showEvents.
 */
#include "statswindow.h"

#include "histogramview.h"
#include "lastfolder.h"
#include "replacingfile.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// One slice of work: short enough that the window keeps answering.
constexpr qint64 SliceNs = 8'000'000;
// A growing record's tables are drawn again at most this often.
constexpr qint64 RefreshNs = 300'000'000;

// The order matches the combo box's items, so currentIndex maps straight onto these values.
// ResponseFirstToFirst, which is 1, is also the kind passed to responseHistogram.
enum HistogramKind { ResponseLastToFirst, ResponseFirstToFirst, Gaps };

} // namespace

StatsWindow::StatsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Statistics"));
    setObjectName(QStringLiteral("statsWindow"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Unanswered after:"), this));
    timeoutMs = new QSpinBox(this);
    timeoutMs->setObjectName(QStringLiteral("timeoutMs"));
    // The range runs from 1 ms up to 3,600,000 ms, which is one hour.
    timeoutMs->setRange(1, 3'600'000);
    timeoutMs->setValue(1000);
    timeoutMs->setSuffix(QStringLiteral(" ms"));
    timeoutMs->setToolTip(QStringLiteral("A request whose response has not begun this long after its last byte "
                                         "counts as unanswered"));
    top->addWidget(timeoutMs);
    top->addSpacing(16);
    top->addWidget(new QLabel(QStringLiteral("Histogram:"), this));
    histogramKind = new QComboBox(this);
    histogramKind->setObjectName(QStringLiteral("histogramKind"));
    histogramKind->addItem(QStringLiteral("Response times, last byte to first byte"));
    histogramKind->addItem(QStringLiteral("Response times, first byte to first byte"));
    histogramKind->addItem(QStringLiteral("Gaps between frames"));
    top->addWidget(histogramKind);
    top->addStretch(1);

    tables = new QTabWidget(this);
    histogram = new HistogramView(this);
    histogram->setObjectName(QStringLiteral("histogram"));
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(tables);
    split->addWidget(histogram);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto *bottom = new QHBoxLayout;
    exportButton = new QPushButton(QStringLiteral("&Export CSV..."), this);
    exportButton->setToolTip(QStringLiteral("Writes the table shown as CSV"));
    bottom->addWidget(exportButton);
    statusLabel = new QLabel(this);
    bottom->addWidget(statusLabel, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    resize(760, 620);

    // Single-shot with no interval, so work runs once as soon as the event loop has handled
    // pending events.
    m_step.setSingleShot(true);
    m_step.setInterval(0);
    connect(&m_step, &QTimer::timeout, this, &StatsWindow::work);
    // The timeout is an option given to the statistics' reset, so any change of it recounts from
    // the start.
    connect(timeoutMs, &QSpinBox::valueChanged, this, &StatsWindow::restart);
    // Changing the histogram kind only redraws from the counts already made; nothing is recounted.
    connect(histogramKind, &QComboBox::currentIndexChanged, this, &StatsWindow::refresh);
    connect(histogram, &HistogramView::barClicked, this, [this](int bin) {
        const int kind = histogramKind->currentIndex();
        // The table is rebuilt for the current kind so that the bin index maps into its
        // selections. A bin past the end gets a default selection, which select ignores.
        const StatsTable t = kind == Gaps ? m_stats.gapHistogram() : m_stats.responseHistogram(kind);
        select(t.selections.value(bin), QStringLiteral("%1: %2").arg(t.title, t.rows.value(bin).value(0)));
    });
    connect(exportButton, &QPushButton::clicked, this, &StatsWindow::exportToFile);
}

StatsWindow::~StatsWindow() = default;

void StatsWindow::setSource(const EventSource *source, const FramingSettings &framing, const QString &portMode,
                            const DecodeAs &as)
{
    // The previous source's connections are dropped, so its appends and its destruction no longer
    // reach this window.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_framing = framing;
    m_portMode = portMode;
    m_as = as;
    if (source) {
        // New events start the timer only when it is idle. A step that is already running sees the
        // new events through eventsFed.
        connect(source, &EventSource::eventsAppended, this, [this] {
            if (!m_step.isActive())
                m_step.start();
        });
        // The rows read the source: they let go of it before it goes.
        connect(source, &QObject::destroyed, this, [this] { setSource(nullptr, m_framing, m_portMode, m_as); });
    }
    // The title is set even when the source is null.
    setWindowTitle(QStringLiteral("Statistics: %1, decoded as %2").arg(framing.toText(), as.name()));
    restart();
}

void StatsWindow::restart()
{
    m_rows.reset(m_source, m_framing, m_portMode);
    ConversationStats::Options o;
    o.decodeAs = m_as;
    // The spin box value in milliseconds becomes nanoseconds: 1000 ms gives 1,000,000,000 ns.
    // Casting to qint64 before multiplying avoids int overflow, since the 3,600,000 ms maximum
    // gives 3.6e12 ns.
    o.timeoutNs = qint64(timeoutMs->value()) * 1'000'000;
    m_stats.reset(&m_rows, o);
    // Invalidating the clock makes the first work call after a restart refresh at once.
    m_sinceRefresh.invalidate();
    m_step.start();
}

void StatsWindow::work()
{
    QElapsedTimer slice;
    slice.start();
    bool more = true;
    // Time is checked only between chunks, so a slice can run over by the length of one chunk.
    while (more && slice.nsecsElapsed() < SliceNs) {
        const qint64 fed = m_rows.eventsFed();
        m_rows.update(4096);
        m_stats.update(4096);
        // Work continues while the rows took in new events or the statistics are still behind.
        // Once neither holds, the timer stops until eventsAppended starts it again.
        more = m_rows.eventsFed() > fed || !m_stats.upToDate();
    }
    if (more)
        m_step.start();
    // A refresh happens when work finishes, on the first step after a restart, or once 300 ms have
    // passed.
    if (!more || !m_sinceRefresh.isValid() || m_sinceRefresh.nsecsElapsed() >= RefreshNs)
        refresh();
}

void StatsWindow::finishWork()
{
    // Stopping the timer first keeps a pending step from running after everything has been counted
    // here.
    m_step.stop();
    m_rows.update();
    m_stats.update();
    refresh();
}

void StatsWindow::refresh()
{
    // The clock restarts here, so work's 300 ms limit is counted from this refresh, including
    // refreshes caused by the combo box.
    m_sinceRefresh.start();
    m_shown = m_stats.tables();
    // Views are created only when needed. Each lambda captures its index and reads m_shown when
    // clicked, so it always sees the latest tables.
    while (m_views.size() < m_shown.size()) {
        auto *view = new QTableWidget(this);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->verticalHeader()->hide();
        view->horizontalHeader()->setStretchLastSection(true);
        const int index = int(m_views.size());
        connect(view, &QTableWidget::cellClicked, this, [this, index](int row, int) {
            const StatsTable &t = m_shown.value(index);
            select(t.selections.value(row),
                   QStringLiteral("%1: %2").arg(t.title, t.rows.value(row).value(0).trimmed()));
        });
        m_views << view;
        tables->addTab(view, QString());
    }
    // Deleting a surplus QTableWidget also removes its tab from the QTabWidget.
    while (m_views.size() > m_shown.size())
        delete m_views.takeLast();
    for (int i = 0; i < m_shown.size(); ++i) {
        tables->setTabText(i, m_shown[i].title);
        showTable(m_views[i], m_shown[i]);
    }
    const int kind = histogramKind->currentIndex();
    const TimeHistogram &h
        = kind == Gaps ? m_stats.gaps().histogram : m_stats.responseTimes(kind == ResponseFirstToFirst).histogram;
    QList<qint64> counts;
    QStringList labels;
    // There are always TimeHistogram::Bins bins, so setBins skips the repaint when the counts are
    // the same.
    for (int b = 0; b < TimeHistogram::Bins; ++b) {
        counts << h.count(b);
        labels << TimeHistogram::label(b);
    }
    histogram->setBins(counts, labels);
    // The status reads, for example, "120 frames, 40 rows of 50 counted", with a note added while
    // the record is still growing.
    statusLabel->setText(
        QStringLiteral("%1 frames, %2 rows of %3 counted%4")
            .arg(m_stats.dataFrames())
            .arg(m_stats.rowsDone())
            .arg(m_rows.rowCount())
            .arg(m_source && m_source->isGrowing() ? QStringLiteral(", following the record") : QString()));
}

void StatsWindow::showTable(QTableWidget *view, const StatsTable &table)
{
    view->setColumnCount(int(table.header.size()));
    view->setHorizontalHeaderLabels(table.header);
    // Setting the row count drops rows beyond the new size and keeps the items of the rows that
    // remain.
    view->setRowCount(int(table.rows.size()));
    for (int r = 0; r < table.rows.size(); ++r) {
        for (int c = 0; c < table.rows[r].size(); ++c) {
            QTableWidgetItem *item = view->item(r, c);
            // Each cell's item is created once, and its alignment is set only then: the first
            // column left, the others right.
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(c == 0 ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                              : Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
                view->setItem(r, c, item);
            }
            // Text is compared before it is set, so the refresh every 300 ms leaves unchanged
            // cells alone.
            if (item->text() != table.rows[r][c])
                item->setText(table.rows[r][c]);
        }
    }
}

void StatsWindow::select(const StatsSelection &selection, const QString &what)
{
    // A None selection does nothing: there is no status change and no signal.
    if (selection.kind == StatsSelection::None)
        return;
    QList<qint64> events;
    // Each selected row adds its first event, in the order rowsOf returns the rows.
    for (const qint64 row : m_stats.rowsOf(selection))
        events << m_rows.row(row).firstEvent;
    statusLabel->setText(QStringLiteral("%1: %2 frames").arg(what).arg(events.size()));
    emit showEvents(events, what);
}

bool StatsWindow::exportCsv(const QString &fileName)
{
    // With no tabs, currentIndex is -1, so value() gives an empty table and that table is written.
    const StatsTable table = m_shown.value(tables->currentIndex());
    const QByteArray bytes = csvOf(table);
    QString why;
    // On failure the reason is left in the status label, and exportToFile shows that label's text
    // in its warning.
    if (!ReplacingFile::save(fileName, bytes, &why)) {
        statusLabel->setText(QStringLiteral("Could not write %1: %2").arg(fileName, why));
        return false;
    }
    statusLabel->setText(QStringLiteral("Wrote %1 to %2").arg(table.title, fileName));
    return true;
}

void StatsWindow::exportToFile()
{
    const QString title = m_shown.value(tables->currentIndex()).title;
    // A title such as "Response Times" becomes "response-times.csv", offered in the last folder
    // used.
    QString base = title.toLower();
    base.replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString name
        = QFileDialog::getSaveFileName(this, QStringLiteral("Export %1 as CSV").arg(title),
                                       QDir(LastFolder::Get(m_settings)).filePath(base + QStringLiteral(".csv")));
    // An empty name means the dialog was cancelled.
    if (name.isEmpty())
        return;
    // The folder is remembered only after the file was written.
    if (exportCsv(name))
        LastFolder::Remember(m_settings, name);
    else
        QMessageBox::warning(this, windowTitle(), statusLabel->text());
}

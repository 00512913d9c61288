/*
 * Owns a PlotFeed and a PlotView and drives the feed's reading from the event loop. setSource()
 * and setSeries() refit the view and call work(), which steps the feed in budgeted calls for at
 * most kSliceMs and, if more is left, queues itself through the zero-delay single-shot m_step, so
 * reading alternates with painting and input. Events appended to a live source start m_step at
 * kLivePaceMs instead. While a silence-cut frame stays open, m_settle calls settleOpenFrame() to
 * close it by the clock. Chosen series are kept in QSettings, and the span in view can be written
 * as CSV, a line per frame's points.
 */
#include "plotwindow.h"

#include "eventsource.h"
#include "lastfolder.h"
#include "plotview.h"
#include "replacingfile.h"
#include "seriesdialog.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <ctime>

namespace {
// Events framed and rows read per call; calls go on for at most a slice, so
// the window answers between slices.
constexpr qint64 kEventBudget = 20000;
constexpr qint64 kRowBudget = 5000;
constexpr qint64 kSliceMs = 15;
// A live record's new events are read at most this often.
constexpr int kLivePaceMs = 100;
// As the timeline does: a live frame's silence is judged this far behind the
// clock, so that bytes already on their way are not taken for a new frame.
constexpr qint64 kSettleBehindNs = 300'000'000;
constexpr int kSettleStepMs = 250;
const QString kSeriesKey = QStringLiteral("Plot/Series");

// A field is quoted only when it holds a comma, quote or newline, with inner quotes doubled: a"b
// becomes "a""b" and x,y becomes "x,y".
QByteArray csvField(const QString &text)
{
    QString t = text;
    if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\n')))
        t = QLatin1Char('"') + t.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    return t.toUtf8();
}
} // namespace

PlotWindow::PlotWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmPlot"));
    setWindowTitle(QStringLiteral("Plot"));
    m_view = new PlotView(this);
    m_view->setFeed(&m_feed);
    seriesButton = new QPushButton(QStringLiteral("&Series..."), this);
    seriesButton->setObjectName(QStringLiteral("seriesButton"));
    followBox = new QCheckBox(QStringLiteral("&Follow newest"), this);
    followBox->setObjectName(QStringLiteral("followBox"));
    followBox->setChecked(true);
    fitButton = new QPushButton(QStringLiteral("Fit &all"), this);
    fitButton->setObjectName(QStringLiteral("fitButton"));
    fitButton->setToolTip(QStringLiteral("Every point in view (or double-click the plot)"));
    exportButton = new QPushButton(QStringLiteral("&Export visible range as CSV..."), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    statusLabel = new QLabel(this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(seriesButton);
    bar->addWidget(followBox);
    bar->addWidget(fitButton);
    bar->addWidget(exportButton);
    bar->addWidget(statusLabel, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_view, 1);
    auto *hint = new QLabel(QStringLiteral("Drag to pan, wheel to zoom time (Ctrl+wheel the values), click a point "
                                           "to select its frame in the timeline, double-click to see all"),
                            this);
    hint->setEnabled(false);
    layout->addWidget(hint);

    connect(seriesButton, &QPushButton::clicked, this, &PlotWindow::editSeries);
    connect(fitButton, &QPushButton::clicked, m_view, &PlotView::fitAll);
    connect(exportButton, &QPushButton::clicked, this, &PlotWindow::exportToFile);
    // pointsChanged() right after turning follow on moves the span to the newest points at once
    // instead of waiting for more to come.
    connect(followBox, &QCheckBox::toggled, m_view, [this](bool on) {
        m_view->setFollowing(on);
        m_view->pointsChanged();
    });
    // setFollowing() emits only on a change and setChecked() toggles only on a change, so these
    // two connections do not call each other in a loop.
    connect(m_view, &PlotView::followingChanged, followBox, &QCheckBox::setChecked);
    connect(m_view, &PlotView::pointChosen, this, [this](int series, qint64 index) {
        // The point's row is mapped back to the first event of its frame, which is what the
        // timeline selects.
        emit frameChosen(m_feed.eventOfRow(m_feed.points(series).at(index).row));
    });
    m_step.setSingleShot(true);
    connect(&m_step, &QTimer::timeout, this, &PlotWindow::work);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleStepMs);
    connect(&m_settle, &QTimer::timeout, this, &PlotWindow::settleOpenFrame);
    resize(1000, 520);
}

PlotWindow::~PlotWindow() = default;

void PlotWindow::setSource(EventSource *source, const FramingSettings &framing, const DecodeAs &as,
                           const QString &portMode)
{
    if (source == m_source && framing == m_framing && as == m_as && portMode == m_mode)
        return;
    // Only connections from the old source to this window are dropped.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_framing = framing;
    m_as = as;
    m_mode = portMode;
    if (source) {
        connect(source, &EventSource::eventsAppended, this, &PlotWindow::onEventsAppended);
        // When the source is destroyed the feed stops reading it and no queued step runs on it.
        connect(source, &QObject::destroyed, this, [this] {
            m_feed.setSource(nullptr, m_framing, m_as, m_mode);
            m_step.stop();
        });
    }
    m_feed.setSource(source, framing, as, portMode);
    // Fitting first leaves the view pending while the feed has no points, so it fits itself on the
    // first points work() reads.
    m_view->fitAll();
    work();
}

void PlotWindow::setSeries(const QList<SeriesChoice> &series)
{
    m_feed.setSeries(series);
    m_view->fitAll();
    if (m_settings) {
        QStringList texts;
        for (const SeriesChoice &s : series)
            texts << s.toText();
        // One string of toText() forms joined by " | ", which setSettings() splits again.
        m_settings->setValue(kSeriesKey, texts.join(QLatin1String(" | ")));
    }
    work();
}

void PlotWindow::setSettings(QSettings *settings)
{
    // Cleared while loading so setSeries() does not write back the value just read; set once
    // loading is over.
    m_settings = nullptr;
    if (settings) {
        QList<SeriesChoice> series;
        const QString stored = settings->value(kSeriesKey).toString();
        for (const QString &text : stored.split(QLatin1String(" | "), Qt::SkipEmptyParts)) {
            if (const std::optional<SeriesChoice> s = SeriesChoice::fromText(text))
                series << *s;
        }
        // An empty or unreadable stored value leaves the current series alone; parts that
        // fromText() rejects are skipped.
        if (!series.isEmpty())
            setSeries(series);
    }
    m_settings = settings;
}

void PlotWindow::work()
{
    QElapsedTimer clock;
    clock.start();
    bool more = true;
    // Each step reads at most kEventBudget events and kRowBudget rows; the loop ends after
    // kSliceMs or when the feed has nothing left.
    while (more && clock.elapsed() < kSliceMs)
        more = m_feed.step(kEventBudget, kRowBudget);
    m_view->pointsChanged();
    showStatus();
    // The zero-delay timer runs the next slice only after pending events are handled.
    if (more)
        m_step.start(0);
    const bool cutBySilence = m_framing.cutBySilence();
    // The settle check runs only when nothing is left to read now and a growing, silence-cut
    // record's last frame is still open; otherwise it is stopped.
    if (!more && cutBySilence && m_source && m_source->isGrowing() && m_feed.hasOpenFrame()) {
        // Not restarted while running, so repeated work() calls do not keep pushing the check
        // away.
        if (!m_settle.isActive())
            m_settle.start();
    } else {
        m_settle.stop();
    }
}

void PlotWindow::settleOpenFrame()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock in nanoseconds less kSettleBehindNs: at 5 s the feed is told 4.7e9.
    // work() then arms m_settle again if the frame is still open.
    m_feed.settle(qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec - kSettleBehindNs);
    work();
}

void PlotWindow::onEventsAppended()
{
    // A step already queued covers these events too, so a stream of appends reads at most once per
    // kLivePaceMs.
    if (!m_step.isActive())
        m_step.start(kLivePaceMs);
}

void PlotWindow::finishWork()
{
    // Queued slices are stopped so the feed is not stepped after finish().
    m_step.stop();
    m_feed.finish();
    m_view->pointsChanged();
    showStatus();
}

void PlotWindow::showStatus()
{
    qint64 points = 0;
    for (qsizetype i = 0; i < m_feed.series().size(); ++i)
        points += m_feed.points(int(i)).size();
    QString text = m_feed.series().isEmpty()
                       ? QStringLiteral("No series: choose them with Series...")
                       : QStringLiteral("%1 points from %2 frames").arg(points).arg(m_feed.rowsRead());
    // Rows read as a percentage, e.g. 250 of 1000 gives 25; max() keeps a zero row count from
    // dividing by zero.
    if (m_feed.rowsRead() < m_feed.rowCount())
        text += QStringLiteral(", reading %1 %").arg(m_feed.rowsRead() * 100 / std::max<qint64>(1, m_feed.rowCount()));
    statusLabel->setText(text);
}

void PlotWindow::editSeries()
{
    SeriesDialog dialog(this);
    dialog.setSeries(m_feed.series());
    // A cancelled dialog changes nothing.
    if (dialog.exec() == QDialog::Accepted)
        setSeries(dialog.series());
}

QByteArray PlotWindow::visibleCsv(const PlotFeed &feed, double x0, double x1, bool withFrame)
{
    const int n = int(feed.series().size());
    QByteArray out = withFrame ? "time_s,frame" : "time_s";
    for (const SeriesChoice &s : feed.series())
        out += ',' + csvField(s.label());
    out += '\n';
    QList<qint64> next;
    QList<qint64> end;
    // Per series, next and end hold the lowerBound indices at x0 and x1, the points in view.
    for (int s = 0; s < n; ++s) {
        next << feed.points(s).lowerBound(x0);
        end << feed.points(s).lowerBound(x1);
    }
    // Every point once, in time order; points of one frame share a line.
    QList<QByteArray> cells(n);
    // A merge across series: each round takes the earliest pending time, ties going to the lowest
    // series index, then takes from every series its pending point with that same time and row.
    // E.g. A and B both at t=1 row 0 share a line; B alone at t=2 row 1 gets a line with A's cell
    // empty.
    for (;;) {
        int first = -1;
        for (int s = 0; s < n; ++s) {
            if (next[s] < end[s] && (first < 0 || feed.points(s).at(next[s]).x < feed.points(first).at(next[first]).x))
                first = s;
        }
        if (first < 0)
            break;
        const PlotPoint at = feed.points(first).at(next[first]);
        // Cells are cleared for each line, so a series with no point in this frame leaves an empty
        // field and every line has the same number of columns.
        cells.fill(QByteArray());
        for (int s = 0; s < n; ++s) {
            if (next[s] < end[s]) {
                const PlotPoint &p = feed.points(s).at(next[s]);
                if (p.x == at.x && p.row == at.row) {
                    cells[s] = QByteArray::number(p.y, 'g', 15);
                    // One point per series is taken per line; a second point of the same series
                    // and frame goes on the next line.
                    ++next[s];
                }
            }
        }
        // Nanoseconds become seconds with nine decimals, so no nanosecond is lost: 1500000000
        // prints as 1.500000000.
        out += QByteArray::number(double(at.x) / 1e9, 'f', 9);
        if (withFrame)
            out += ',' + QByteArray::number(at.row + 1);
        for (const QByteArray &c : std::as_const(cells))
            out += ',' + c;
        out += '\n';
    }
    return out;
}

bool PlotWindow::exportVisible(const QString &fileName, QString *why) const
{
    return ReplacingFile::save(fileName, visibleCsv(m_feed, m_view->x0(), m_view->x1()), why);
}

void PlotWindow::exportToFile()
{
    const QString name
        = QFileDialog::getSaveFileName(this, QStringLiteral("Export visible range as CSV"),
                                       QDir(LastFolder::Get(m_settings)).filePath(QStringLiteral("plot.csv")),
                                       QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (name.isEmpty())
        return;
    QString why;
    if (!exportVisible(name, &why)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1: %2").arg(name, why));
        return;
    }
    // The folder is remembered only after a successful write.
    LastFolder::Remember(m_settings, name);
    statusLabel->setText(QStringLiteral("Wrote %1").arg(name));
}

/*
 * Turns mouse and wheel input into a time span and per-series value ranges, and draws them through
 * PlotPainter. Every paint, hit test and drag step rebuilds a PlotScene from the feed with
 * scene(), so the span m_x0..m_x1, the hand-set ranges in m_yRanges and the cursor are the only
 * view state kept between events. The feed's owner calls pointsChanged() after more points are
 * read. fitAll() resets the view; while the feed has no points yet it leaves m_fitPending set, so
 * the first points to arrive fit it again. ClickSlop tells a click from a drag across press, move
 * and release.
 */
#include "plotview.h"

#include "eventsource.h"
#include "plotfeed.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <tuple>

namespace {
// A press that moves less than this is a click.
constexpr int ClickSlop = 4;
// How near a click must come to a point to choose it.
constexpr double ChooseRadius = 12;
// Points looked at one by one for a click; beyond, the nearest in time.
constexpr qint64 ScanLimit = 4096;
} // namespace

PlotView::PlotView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("plotView"));
    // Tracking lets moves without a pressed button update the cursor line.
    setMouseTracking(true);
    setMinimumSize(320, 200);
    // The widget tells Qt it paints every pixel itself, so no background is erased first; draw()
    // is given the whole rect() for that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void PlotView::setFeed(const PlotFeed *feed)
{
    m_feed = feed;
    fitAll();
}

void PlotView::fixRanges()
{
    const int n = m_feed ? int(m_feed->series().size()) : 0;
    // One slot per feed series: QList::resize keeps the ranges already set, adds empty (fitted)
    // ones for new series and drops those past the end.
    m_yRanges.resize(n);
}

void PlotView::pointsChanged()
{
    fixRanges();
    qint64 first = 0;
    qint64 last = 0;
    // A pending fit waits for the feed's first points; once timeRange() reports some, fitAll()
    // takes the place of any follow step.
    if (m_fitPending && m_feed && m_feed->timeRange(&first, &last)) {
        fitAll();
        return;
    }
    if (m_follow && m_feed && m_feed->timeRange(&first, &last)) {
        // The width is kept while following; e.g. a span of 0..10e9 with the newest point at 12e9
        // becomes 2.2e9..12.2e9.
        const double width = m_x1 - m_x0;
        // Everything while it fits the span, then the newest span's worth.
        if (double(last) > m_x1) {
            m_x1 = double(last) + width * 0.02;
            m_x0 = m_x1 - width;
        }
        // A record shorter than the span slides the span back to start at its first point, so no
        // empty time shows before it.
        if (m_x0 < double(first) && double(last) - double(first) < width) {
            m_x0 = double(first);
            m_x1 = m_x0 + width;
        }
    }
    update();
}

void PlotView::fitAll()
{
    fixRanges();
    for (auto &r : m_yRanges)
        r.reset();
    const std::optional<std::pair<double, double>> span = m_feed ? fittedSpan(*m_feed) : std::nullopt;
    // With no feed or no points the view shows 0 to 10 s and stays pending for a later fit.
    m_fitPending = !span;
    std::tie(m_x0, m_x1) = span.value_or(std::pair(0.0, 10e9));
    setFollowing(true);
    update();
}

void PlotView::setFollowing(bool follow)
{
    if (m_follow == follow)
        return;
    m_follow = follow;
    emit followingChanged(follow);
}

void PlotView::setSpan(double x0, double x1)
{
    // NaN bounds are rejected too, since every comparison with NaN is false.
    if (!(x1 > x0))
        return;
    m_x0 = x0;
    m_x1 = x1;
    update();
}

std::optional<std::pair<double, double>> PlotView::fittedSpan(const PlotFeed &feed)
{
    qint64 first = 0;
    qint64 last = 0;
    if (!feed.timeRange(&first, &last))
        return std::nullopt;
    // A live record's first points get room to come in: ten seconds at
    // least, then the newest scroll in from the right.
    const bool growing = feed.source() && feed.source()->isGrowing();
    // E.g. a closed record from 0 to 5e9 ns gives width 5.2e9 and x0 = -1e8, so x1 = 5.1e9, a 2 %
    // margin each side; the 1e6 floor keeps a single point from giving a zero-wide span.
    const double width = std::max(growing ? 10e9 : 1e6, double(last - first) * 1.04);
    const double x0 = double(first) - (double(last - first) * 0.02);
    return std::pair(x0, x0 + width);
}

PlotScene PlotView::sceneOf(const PlotFeed &feed, double x0, double x1,
                            const QList<std::optional<std::pair<double, double>>> &fixedRanges)
{
    PlotScene s;
    s.x0 = x0;
    s.x1 = x1;
    for (qsizetype i = 0; i < feed.series().size(); ++i) {
        const SeriesPoints &points = feed.points(int(i));
        s.series << &points;
        s.labels << feed.series()[i].label();
        // QList::value gives an empty optional past the end, so a short or empty `fixedRanges`
        // fits every remaining series.
        const auto fixed = fixedRanges.value(i);
        s.yRanges << (fixed ? *fixed : PlotPainter::fitRange(points, x0, x1));
    }
    return s;
}

PlotScene PlotView::scene() const
{
    PlotScene s;
    if (m_feed)
        s = sceneOf(*m_feed, m_x0, m_x1, m_yRanges);
    // Set again so the span holds even without a feed, when sceneOf() was not called.
    s.x0 = m_x0;
    s.x1 = m_x1;
    s.cursorX = m_cursorX;
    return s;
}

void PlotView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    PlotPainter::draw(p, rect(), scene());
}

std::optional<std::pair<int, qint64>> PlotView::pointAt(const QPoint &at) const
{
    const PlotScene s = scene();
    const QRect plot = s.plotRect(rect());
    if (!plot.contains(at))
        return std::nullopt;
    std::optional<std::pair<int, qint64>> best;
    // Starting at the radius means farther points are never chosen; with <=, a later series or
    // index at the same distance wins.
    double bestDistance = ChooseRadius;
    for (int k = 0; k < s.series.size(); ++k) {
        const SeriesPoints &points = *s.series[k];
        // Candidates are the points whose time lies within the radius, in pixels, of the click.
        const qint64 from = points.lowerBound(s.pixelToX(plot, at.x() - ChooseRadius));
        const qint64 to = points.lowerBound(s.pixelToX(plot, at.x() + ChooseRadius));
        auto consider = [&](qint64 i) {
            const double dx = s.xToPixel(plot, double(points.at(i).x)) - at.x();
            const double dy = s.yToPixel(plot, k, points.at(i).y) - at.y();
            const double d = std::hypot(dx, dy);
            if (d <= bestDistance) {
                bestDistance = d;
                best = std::pair{k, i};
            }
        };
        // Past ScanLimit candidates only the point nearest in time is measured, which bounds the
        // work a click costs per series.
        if (to - from <= ScanLimit) {
            for (qint64 i = from; i < to; ++i)
                consider(i);
        } else {
            consider(points.nearest(s.pixelToX(plot, at.x())));
        }
    }
    return best;
}

void PlotView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressAt = event->position().toPoint();
    m_pressX0 = m_x0;
    // The ranges as drawn at the press, fitted or fixed, are the base of a vertical drag, which
    // makes each of them fixed.
    m_pressRanges = scene().yRanges;
    m_dragging = false;
}

void PlotView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const PlotScene s = scene();
    const QRect plot = s.plotRect(rect());
    if (event->buttons() & Qt::LeftButton) {
        if (!m_dragging && (at - m_pressAt).manhattanLength() < ClickSlop)
            return;
        m_dragging = true;
        setFollowing(false);
        const double width = m_x1 - m_x0;
        // Offsets are taken from the press-time x0 rather than added up step by step; moving right
        // by a tenth of the plot's width shows a span a tenth of its width earlier.
        m_x0 = m_pressX0 - (at.x() - m_pressAt.x()) * width / plot.width();
        m_x1 = m_x0 + width;
        // A vertical drag moves every series' values with it.
        const int dy = at.y() - m_pressAt.y();
        if (std::abs(dy) >= ClickSlop) {
            for (int k = 0; k < m_pressRanges.size() && k < m_yRanges.size(); ++k) {
                const auto [low, high] = m_pressRanges[k];
                // A pixel is worth (high - low) / (height - 1); max(1, ...) keeps a plot one pixel
                // high from dividing by zero.
                const double shift = dy * (high - low) / std::max(1, plot.height() - 1);
                m_yRanges[k] = std::pair{low + shift, high + shift};
            }
        }
    }
    m_cursorX = plot.contains(at) ? s.pixelToX(plot, at.x()) : PlotScene::NoCursor;
    update();
}

void PlotView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A press that became a drag chooses nothing.
    if (!m_dragging) {
        if (const auto point = pointAt(event->position().toPoint()))
            emit pointChosen(point->first, point->second);
    }
    m_dragging = false;
}

void PlotView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        fitAll();
}

void PlotView::wheelEvent(QWheelEvent *event)
{
    // A wheel notch is 120 eighths of a degree, so steps counts notches; purely horizontal wheel
    // motion gives 0 and is ignored.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    // Each notch forward multiplies the width by 0.8, each back by 1.25; two notches forward give
    // 0.64.
    const double factor = std::pow(0.8, steps);
    const PlotScene s = scene();
    const QRect plot = s.plotRect(rect());
    const QPointF at = event->position();
    if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
        for (int k = 0; k < s.yRanges.size() && k < m_yRanges.size(); ++k) {
            // Each series zooms about the value under the mouse, so that value stays at the same
            // pixel.
            const double centre = s.pixelToY(plot, k, at.y());
            const auto [low, high] = s.yRanges[k];
            m_yRanges[k] = std::pair{centre - (centre - low) * factor, centre + (high - centre) * factor};
        }
    } else {
        const double centre = s.pixelToX(plot, at.x());
        // Not below a microsecond across, nor wider than a year.
        const double width = std::clamp((m_x1 - m_x0) * factor, 1e3, 3.2e16);
        // share is where the mouse sits across the span, 0 at the left and 1 at the right; keeping
        // it keeps the time under the mouse in place.
        const double share = (centre - m_x0) / (m_x1 - m_x0);
        m_x0 = centre - share * width;
        m_x1 = m_x0 + width;
        // Zooming in leaves the newest points behind; zooming out while
        // following keeps them in view.
        if (steps > 0)
            setFollowing(false);
    }
    update();
}

void PlotView::leaveEvent(QEvent *)
{
    m_cursorX = PlotScene::NoCursor;
    update();
}

/*
 * Draws a PlotScene with QPainter. The x span, in nanoseconds, maps across an inner plot
 * rectangle, and each series' own y range maps up it, with axis space kept around it. draw()
 * paints the white background, the time grid and labels, then one coloured axis and legend entry
 * per series, then the lines clipped to the plot, and last an optional cursor with each series'
 * nearest value. The pixelTo functions invert the toPixel mappings.
 */
#include "plotpainter.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr int AxisWidth = 56;
constexpr int LegendHeight = 20;
constexpr int TimeAxisHeight = 22;

QString tickText(double v, double step)
{
    // Decimals follow the tick step: a step of 0.2 gives 1 decimal and 0.05 gives 2, capped at 9;
    // steps of 1 or more show none.
    const int decimals = step >= 1 ? 0 : std::min(9, int(std::ceil(-std::log10(step))));
    return QString::number(v, 'f', decimals);
}
} // namespace

QRect PlotScene::plotRect(const QRect &area) const
{
    const int n = int(series.size());
    // Even series take axes on the left and odd ones on the right. The left side gets ceil(n/2)
    // axis widths, at least one; the right gets n/2, at least 8 px. Three series give 112 px left
    // and 56 px right.
    const int left = std::max(1, (n + 1) / 2) * AxisWidth;
    const int right = std::max(8, n / 2 * AxisWidth);
    return area.adjusted(left, LegendHeight, -right, -TimeAxisHeight);
}

double PlotScene::xToPixel(const QRect &plot, double x) const
{
    return plot.left() + (x - x0) * plot.width() / (x1 - x0);
}

double PlotScene::pixelToX(const QRect &plot, double px) const
{
    return x0 + (px - plot.left()) * (x1 - x0) / plot.width();
}

double PlotScene::yToPixel(const QRect &plot, int s, double y) const
{
    const auto [low, high] = yRanges.value(s, {0.0, 1.0});
    // A series with no range falls back to 0..1. Scaling by height − 1 puts `high` on the plot's
    // top row and `low` on its bottom row.
    return plot.bottom() - (y - low) * (plot.height() - 1) / (high - low);
}

double PlotScene::pixelToY(const QRect &plot, int s, double py) const
{
    const auto [low, high] = yRanges.value(s, {0.0, 1.0});
    return low + (plot.bottom() - py) * (high - low) / (plot.height() - 1);
}

QColor PlotPainter::colour(int series)
{
    // Distinct on white and for the common kinds of colour blindness first.
    static const QRgb colours[]
        = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7, 0xE69F00, 0x56B4E9, 0x000000, 0x8B4513, 0x7F00FF, 0x808000};
    // Colours repeat once the series index passes the table's length.
    return QColor(colours[series % int(std::size(colours))]);
}

// An empty span gives 0..1, and a flat one widens by 1 each way. Otherwise 5% is added at each
// end: values 10..30 give 8..32.
std::pair<double, double> PlotPainter::fitRange(const SeriesPoints &points, double x0, double x1)
{
    const SeriesPoints::Span s = points.spanIn(x0, x1);
    if (s.count == 0)
        return {0.0, 1.0};
    if (s.max == s.min)
        return {s.min - 1, s.max + 1};
    const double margin = (s.max - s.min) * 0.05;
    return {s.min - margin, s.max + margin};
}

// The step is the first of 1, 2, 5 or 10 times a power of ten that is not below the raw step. For
// 0..7 in 3 ticks, the raw step 2.33 becomes 5, giving ticks 0 and 5. At most 100 ticks are made,
// and a tick within a billionth of a step of zero is written as exactly 0.
QList<double> PlotPainter::ticks(double low, double high, int count)
{
    QList<double> out;
    if (!(high > low) || count < 1)
        return out;
    const double raw = (high - low) / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw)
            break;
    }
    for (double v = std::ceil(low / step) * step; v <= high && out.size() < 100; v += step)
        out << (std::abs(v) < step * 1e-9 ? 0.0 : v);
    return out;
}

void PlotPainter::draw(QPainter &p, const QRect &area, const PlotScene &scene)
{
    p.fillRect(area, Qt::white);
    const QRect plot = scene.plotRect(area);
    // A plot smaller than 4 px either way leaves only the white fill.
    if (plot.width() < 4 || plot.height() < 4)
        return;
    const QFontMetrics fm = p.fontMetrics();

    // Time axis and its grid.
    p.setPen(QColor(0xE0E0E0));
    // Time ticks are in seconds, about one per 110 px and at least two.
    const QList<double> xTicks = ticks(scene.x0 / 1e9, scene.x1 / 1e9, std::max(2, plot.width() / 110));
    // With a single tick the step is taken as 1, so its label has no decimals.
    const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
    for (double t : xTicks) {
        const int px = int(std::lround(scene.xToPixel(plot, t * 1e9)));
        p.setPen(QColor(0xE0E0E0));
        p.drawLine(px, plot.top(), px, plot.bottom());
        p.setPen(Qt::black);
        const QString text = tickText(t, xStep) + QLatin1String(" s");
        p.drawText(px - fm.horizontalAdvance(text) / 2, plot.bottom() + 4 + fm.ascent(), text);
    }
    p.setPen(Qt::gray);
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    const int n = int(scene.series.size());
    int legendX = plot.left();
    for (int s = 0; s < n; ++s) {
        const QColor c = colour(s);
        // The series' own axis: left of the plot for the even ones, right
        // for the odd, outward in turn.
        const bool left = s % 2 == 0;
        // Axes step outward in turn: series 0 sits on the left edge, series 1 on the right, series
        // 2 one AxisWidth further left, and so on.
        const int axisX = left ? plot.left() - 1 - (s / 2) * AxisWidth : plot.right() + 1 + (s / 2) * AxisWidth;
        p.setPen(c);
        p.drawLine(axisX, plot.top(), axisX, plot.bottom());
        const auto [low, high] = scene.yRanges.value(s, {0.0, 1.0});
        const QList<double> yTicks = ticks(low, high, std::max(2, plot.height() / 40));
        const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
        for (double v : yTicks) {
            const int py = int(std::lround(scene.yToPixel(plot, s, v)));
            const QString text = tickText(v, yStep);
            p.drawLine(axisX, py, axisX + (left ? -4 : 4), py);
            const int w = fm.horizontalAdvance(text);
            p.drawText(left ? axisX - 6 - w : axisX + 6, py + fm.ascent() / 2 - 1, text);
        }
        const QString label = scene.labels.value(s);
        // Legend labels run along the top in series order, 16 px apart.
        p.drawText(legendX, LegendHeight - 6 + area.top(), label);
        legendX += fm.horizontalAdvance(label) + 16;
    }

    p.save();
    p.setClipRect(plot);
    for (int s = 0; s < n; ++s) {
        const SeriesPoints &points = *scene.series[s];
        p.setPen(QPen(colour(s), 1));
        // Drawing starts one point before x0 and ends one past x1, so the line reaches the edges
        // and the clip cuts it there.
        const qint64 from = std::max<qint64>(0, points.lowerBound(scene.x0) - 1);
        const qint64 to = std::min(points.size(), points.lowerBound(scene.x1) + 1);
        // When no more points are visible than there are pixel columns, each one is drawn. A lone
        // point also gets a dot, since a one-point polyline draws nothing.
        if (to - from <= plot.width()) {
            // Few enough to draw each point.
            QPolygonF line;
            line.reserve(to - from);
            for (qint64 i = from; i < to; ++i)
                line << QPointF(scene.xToPixel(plot, double(points.at(i).x)), scene.yToPixel(plot, s, points.at(i).y));
            p.drawPolyline(line);
            if (line.size() == 1)
                p.drawEllipse(line.first(), 2, 2);
            continue;
        }
        // One vertical stroke per pixel column, joined to the next.
        const QList<SeriesPoints::Span> columns = points.columns(scene.x0, scene.x1, plot.width());
        QList<QLineF> lines;
        lines.reserve(2 * columns.size());
        double lastY = std::nan("");
        double lastX = 0;
        // The point just before x0 seeds the join, so the line enters from the left edge.
        if (from < points.lowerBound(scene.x0)) {
            lastX = scene.xToPixel(plot, double(points.at(from).x));
            lastY = scene.yToPixel(plot, s, points.at(from).y);
        }
        for (int c = 0; c < columns.size(); ++c) {
            const SeriesPoints::Span &col = columns[c];
            if (col.count == 0)
                continue;
            const double x = plot.left() + c + 0.5;
            if (!std::isnan(lastY))
                lines << QLineF(lastX, lastY, x, scene.yToPixel(plot, s, col.first));
            lines << QLineF(x, scene.yToPixel(plot, s, col.min), x, scene.yToPixel(plot, s, col.max));
            lastX = x;
            lastY = scene.yToPixel(plot, s, col.last);
        }
        p.drawLines(lines);
    }
    p.restore();

    // The cursor is drawn only inside the shown span.
    if (scene.cursorX >= scene.x0 && scene.cursorX <= scene.x1) {
        const double px = scene.xToPixel(plot, scene.cursorX);
        p.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
        p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
        // Each series' value at the cursor: its nearest point.
        QStringList lines{QStringLiteral("%1 s").arg(scene.cursorX / 1e9, 0, 'f', 6)};
        QList<QColor> colours{Qt::black};
        for (int s = 0; s < n; ++s) {
            // A negative index means the series has no point to show, so it is left out of the
            // box.
            const qint64 i = scene.series[s]->nearest(scene.cursorX);
            if (i < 0)
                continue;
            lines << QStringLiteral("%1: %2").arg(scene.labels.value(s)).arg(scene.series[s]->at(i).y, 0, 'g', 10);
            colours << colour(s);
        }
        int w = 0;
        for (const QString &l : lines)
            w = std::max(w, fm.horizontalAdvance(l));
        QRect box(int(px) + 8, plot.top() + 4, w + 8, int(lines.size()) * fm.height() + 6);
        // The box moves to the cursor's left when it would pass the plot's right edge.
        if (box.right() > plot.right())
            box.moveRight(int(px) - 8);
        p.fillRect(box, QColor(255, 255, 255, 220));
        p.setPen(Qt::lightGray);
        p.drawRect(box);
        for (int k = 0; k < lines.size(); ++k) {
            // Line k takes colour k: the time line is black and each value line takes its series'
            // colour.
            p.setPen(colours[k]);
            p.drawText(box.left() + 4, box.top() + 3 + fm.ascent() + k * fm.height(), lines[k]);
        }
    }
}

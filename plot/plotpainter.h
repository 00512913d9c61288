#pragma once

#include "seriespoints.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QStringList>

#include <limits>
#include <utility>

class QPainter;

// What a plot shows: its series, the time span in view and each series'
// own y-range.
struct PlotScene
{
    QList<const SeriesPoints *> series;
    QStringList labels;
    double x0 = 0; // nanoseconds from the source's start
    double x1 = 1e9;
    QList<std::pair<double, double>> yRanges; // per series, low to high
    // Where the cursor line is; none when outside the span or NaN (a span
    // fitted to the points starts before 0, so no time can mean "none").
    double cursorX = NoCursor;
    static constexpr double NoCursor = std::numeric_limits<double>::quiet_NaN();

    // Where the points are drawn inside a widget of `area`: axes of the
    // series alternate left and right of it, the legend above, time below.
    QRect plotRect(const QRect &area) const;
    double xToPixel(const QRect &plot, double x) const;
    double pixelToX(const QRect &plot, double px) const;
    double yToPixel(const QRect &plot, int series, double y) const;
    double pixelToY(const QRect &plot, int series, double py) const;
};

// Draws a plot with QPainter: each series as the minimum and maximum of
// every pixel column its points fall in (read from its pyramid, so the cost
// follows the width, not the points), or as lines through its points where
// fewer than the columns are in view.
namespace PlotPainter {
QColor colour(int series);
// A range that shows the points of [x0, x1) with a margin; (0, 1) when none.
std::pair<double, double> fitRange(const SeriesPoints &points, double x0, double x1);
void draw(QPainter &painter, const QRect &area, const PlotScene &scene);
// Round steps of about `count` ticks over [low, high].
QList<double> ticks(double low, double high, int count);
} // namespace PlotPainter

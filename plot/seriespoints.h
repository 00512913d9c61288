#pragma once

#include <QList>
#include <QtGlobal>

#include <memory>
#include <vector>

// One plotted point: when (nanoseconds on the source's clock, from its
// start), its value, and the framed row it came from.
struct PlotPoint
{
    qint64 x = 0;
    double y = 0;
    qint64 row = 0;
};

// A series' points in time order, with a pyramid of the minimum and maximum
// of every block of 16, 32, 64... points, so that the extremes between any
// two points cost O(log n) and a redraw reads a few entries per pixel column
// instead of every point. Appending is O(1) (a live record grows it).
class SeriesPoints
{
public:
    // A span's extremes, its first and last points' values and its count
    // (first and last index among the points: `from`, `from + count - 1`).
    struct Span
    {
        double min = 0;
        double max = 0;
        double first = 0;
        double last = 0;
        qint64 from = 0;
        qint64 count = 0;
    };

    SeriesPoints();
    ~SeriesPoints();
    SeriesPoints(const SeriesPoints &) = delete;
    SeriesPoints &operator=(const SeriesPoints &) = delete;

    // `x` below the last point's is taken as the last's: the points stay in
    // time order.
    void append(qint64 x, double y, qint64 row);
    void clear();
    qint64 size() const { return m_size; }
    const PlotPoint &at(qint64 i) const { return m_chunks[size_t(i >> ChunkBits)][i & (ChunkSize - 1)]; }

    // The first point at or after `x` (size() when none).
    qint64 lowerBound(double x) const;
    // Extremes of the points [from, to).
    Span span(qint64 from, qint64 to) const;
    // The points with x in [x0, x1), for a y-range.
    Span spanIn(double x0, double x1) const { return span(lowerBound(x0), lowerBound(x1)); }
    // One span per pixel column of `width` columns over [x0, x1): a point
    // at x is in column floor((x - x0) * width / (x1 - x0)).
    QList<Span> columns(double x0, double x1, int width) const;
    // The point nearest to x (-1 when there is none).
    qint64 nearest(double x) const;

private:
    static constexpr int ChunkBits = 14;
    static constexpr qint64 ChunkSize = qint64(1) << ChunkBits;
    static constexpr int BlockBits = 4; // level 0 blocks hold 16 points
    struct MinMax
    {
        double min;
        double max;
    };
    void take(Span &s, double min, double max) const;

    std::vector<std::unique_ptr<PlotPoint[]>> m_chunks;
    qint64 m_size = 0;
    // m_levels[k][b]: extremes of points [b << (BlockBits + k), (b + 1) << (BlockBits + k)).
    std::vector<std::vector<MinMax>> m_levels;
};

/*
 * Stores a series' points in fixed-size chunks alongside a pyramid of min/max summaries, so the y
 * range of any run of points is found without visiting each point. append() keeps x non-decreasing
 * and merges each completed block's min/max upward through the levels. span() answers range
 * queries from those levels, columns() cuts an x interval into per-column spans, and lowerBound()
 * and nearest() search by x.
 */
#include "seriespoints.h"

#include <algorithm>
#include <cmath>

SeriesPoints::SeriesPoints() = default;
SeriesPoints::~SeriesPoints() = default;

void SeriesPoints::append(qint64 x, double y, qint64 row)
{
    // x is clamped to the last point's x so it never decreases, which the binary search in
    // lowerBound() needs.
    if (m_size > 0)
        x = std::max(x, at(m_size - 1).x);
    if ((m_size >> ChunkBits) == qint64(m_chunks.size()))
        m_chunks.push_back(std::make_unique<PlotPoint[]>(size_t(ChunkSize)));
    m_chunks[size_t(m_size >> ChunkBits)][m_size & (ChunkSize - 1)] = PlotPoint{x, y, row};
    ++m_size;
    // Each block that this point completes, from the smallest up.
    constexpr qint64 Block = qint64(1) << BlockBits;
    if (m_size % Block != 0)
        return;
    MinMax mm{y, y};
    // The block is the last Block points; the newest one already seeded mm, so the loop stops one
    // short of it.
    for (qint64 i = m_size - Block; i < m_size - 1; ++i) {
        mm.min = std::min(mm.min, at(i).y);
        mm.max = std::max(mm.max, at(i).y);
    }
    for (size_t level = 0;; ++level) {
        if (m_levels.size() == level)
            m_levels.emplace_back();
        std::vector<MinMax> &blocks = m_levels[level];
        blocks.push_back(mm);
        // An odd count means this block's partner is not yet complete; an even count merges the
        // pair and carries it up like a binary counter, so each entry at level L covers 2^L
        // blocks.
        if (blocks.size() % 2 != 0)
            break;
        const MinMax &a = blocks[blocks.size() - 2];
        mm = MinMax{std::min(a.min, mm.min), std::max(a.max, mm.max)};
    }
}

void SeriesPoints::clear()
{
    m_chunks.clear();
    m_levels.clear();
    m_size = 0;
}

qint64 SeriesPoints::lowerBound(double x) const
{
    qint64 lo = 0;
    qint64 hi = m_size;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (double(at(mid).x) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void SeriesPoints::take(Span &s, double min, double max) const
{
    s.min = std::min(s.min, min);
    s.max = std::max(s.max, max);
}

SeriesPoints::Span SeriesPoints::span(qint64 from, qint64 to) const
{
    Span s;
    from = std::clamp<qint64>(from, 0, m_size);
    // to is clamped to at least from, so a reversed range gives count 0.
    to = std::clamp<qint64>(to, from, m_size);
    s.from = from;
    s.count = to - from;
    if (s.count == 0)
        return s;
    s.first = at(from).y;
    s.last = at(to - 1).y;
    s.min = s.max = s.first;
    constexpr qint64 Block = qint64(1) << BlockBits;
    // The loose points at either end, then whole blocks, climbing a level
    // wherever a block's pair lies wholly inside.
    while (from < to && from % Block != 0) {
        const double y = at(from++).y;
        take(s, y, y);
    }
    while (to > from && to % Block != 0) {
        const double y = at(--to).y;
        take(s, y, y);
    }
    qint64 b0 = from >> BlockBits;
    qint64 b1 = to >> BlockBits;
    // An odd b0 is a block whose pair straddles the start, so it is taken alone, and an odd b1
    // likewise at the end. For blocks 1 to 3 (b0=1, b1=4), level 0 takes block 1, then level 1
    // takes the entry covering blocks 2 and 3.
    for (size_t level = 0; b0 < b1; ++level) {
        const std::vector<MinMax> &blocks = m_levels[level];
        if (b0 & 1) {
            take(s, blocks[size_t(b0)].min, blocks[size_t(b0)].max);
            ++b0;
        }
        if (b1 & 1) {
            --b1;
            take(s, blocks[size_t(b1)].min, blocks[size_t(b1)].max);
        }
        b0 >>= 1;
        b1 >>= 1;
    }
    return s;
}

QList<SeriesPoints::Span> SeriesPoints::columns(double x0, double x1, int width) const
{
    QList<Span> out;
    if (width <= 0 || !(x1 > x0))
        return out;
    out.reserve(width);
    const double perColumn = (x1 - x0) / width;
    // For x0=0, x1=10 and width=4, start(1) is ceil(2.5)=3 and start(2) is 5, so column 0 holds x
    // 0..2 and column 1 holds x 3..4.
    auto columnOf = [&](double x) { return std::floor((x - x0) * width / (x1 - x0)); };
    // Column c starts at the first whole x whose column is c or more.
    auto start = [&](int c) {
        double x = std::ceil(x0 + c * perColumn);
        // The formula's rounding moves a boundary by a unit at most.
        for (int k = 0; k < 4 && columnOf(x - 1) >= c; ++k)
            x -= 1;
        for (int k = 0; k < 4 && columnOf(x) < c; ++k)
            x += 1;
        return lowerBound(x);
    };
    qint64 from = start(0);
    for (int c = 0; c < width; ++c) {
        const qint64 to = start(c + 1);
        out.append(span(from, to));
        from = to;
    }
    return out;
}

qint64 SeriesPoints::nearest(double x) const
{
    if (m_size == 0)
        return -1;
    const qint64 i = lowerBound(x);
    if (i == 0)
        return 0;
    if (i == m_size)
        return m_size - 1;
    // Ties go to the earlier point.
    return x - double(at(i - 1).x) <= double(at(i).x) - x ? i - 1 : i;
}

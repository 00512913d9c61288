/*
 * Checks SeriesPoints against a plain copy of the same points kept in a list. fill builds the
 * points: times never fall, and values carry a large spike now and then. columnsMatchBruteForce
 * sorts each kept point into a pixel column by its time and compares count, min, max, first and
 * last for every column. spansMatchBruteForce appends points in stages and, after each stage,
 * compares random index ranges with a loop over the list.
 */
#include "seriespoints.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>

// The pyramid's extremes per pixel column and over any span, against a
// brute-force pass over every point.
class tst_SeriesPoints : public QObject
{
    Q_OBJECT

private slots:
    void columnsMatchBruteForce_data();
    void columnsMatchBruteForce();
    void spansMatchBruteForce();
};

namespace {

// Brute-force tally of one pixel column; min, max, first and last mean something only once count
// is above zero.
struct Column
{
    double min = 0, max = 0, first = 0, last = 0;
    qint64 count = 0;
};

// Times climb by random steps (some points share a time); values jump about.
void fill(SeriesPoints &points, qint64 n, quint32 seed, QList<PlotPoint> *kept)
{
    QRandomGenerator rng(seed);
    qint64 x = 1000;
    for (qint64 i = 0; i < n; ++i) {
        // One step in four adds nothing, so neighbouring points share a time; the other steps add
        // 1 to 1999.
        x += rng.bounded(4) == 0 ? 0 : rng.bounded(1, 2000);
        // Points 0, 5000, 10000 and so on gain 1e6, so any column or span holding one must report
        // it as its max.
        const double y = rng.generateDouble() * 2000 - 1000 + (i % 5000 == 0 ? 1e6 : 0);
        points.append(x, y, i);
        kept->append(PlotPoint{x, y, i});
    }
}

} // namespace

void tst_SeriesPoints::columnsMatchBruteForce_data()
{
    QTest::addColumn<qint64>("points");
    // Fractions of the time from first to last point; values below 0 or above 1 pan the view
    // beyond the data.
    QTest::addColumn<double>("from"); // share of the points' time span
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("width");
    QTest::newRow("everything, wide") << qint64(200000) << -0.05 << 1.05 << 1200;
    QTest::newRow("everything, narrow") << qint64(200000) << 0.0 << 1.0 << 7;
    QTest::newRow("middle tenth") << qint64(200000) << 0.45 << 0.55 << 1000;
    QTest::newRow("panned past the end") << qint64(200000) << 0.9 << 1.3 << 800;
    QTest::newRow("panned before the start") << qint64(200000) << -0.4 << 0.1 << 800;
    QTest::newRow("zoomed in: columns of one or none") << qint64(200000) << 0.3 << 0.3001 << 640;
    QTest::newRow("fewer points than a block") << qint64(13) << 0.0 << 1.0 << 50;
    QTest::newRow("odd count, pans across blocks") << qint64(4099) << 0.123 << 0.877 << 333;
}

void tst_SeriesPoints::columnsMatchBruteForce()
{
    QFETCH(qint64, points);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, width);
    SeriesPoints series;
    QList<PlotPoint> kept;
    fill(series, points, 20261214, &kept);
    const double first = double(kept.first().x);
    const double span = double(kept.last().x) - first;
    const double x0 = first + from * span;
    const double x1 = first + to * span;

    QList<Column> expected(width);
    for (const PlotPoint &p : std::as_const(kept)) {
        // Scales the time into columns, e.g. x0 = 0, x1 = 100, width 10: x = 37 gives 3.7, column
        // 3; x = x1 gives 10 and falls outside.
        const double c = std::floor((double(p.x) - x0) * width / (x1 - x0));
        if (c < 0 || c >= width)
            continue;
        Column &col = expected[qsizetype(c)];
        // The first point in a column sets all four values; later ones only widen min and max and
        // move last.
        if (col.count == 0) {
            col.min = col.max = col.first = p.y;
        }
        col.min = std::min(col.min, p.y);
        col.max = std::max(col.max, p.y);
        col.last = p.y;
        ++col.count;
    }

    const QList<SeriesPoints::Span> got = series.columns(x0, x1, width);
    QCOMPARE(got.size(), width);
    for (int c = 0; c < width; ++c) {
        const QString where = QStringLiteral("column %1").arg(c);
        // Counts must match in every column; the other values are compared only where the column
        // holds points.
        QVERIFY2(got[c].count == expected[c].count, qPrintable(where));
        if (expected[c].count == 0)
            continue;
        QVERIFY2(got[c].min == expected[c].min, qPrintable(where));
        QVERIFY2(got[c].max == expected[c].max, qPrintable(where));
        QVERIFY2(got[c].first == expected[c].first, qPrintable(where));
        QVERIFY2(got[c].last == expected[c].last, qPrintable(where));
    }
}

// Spans of every length and place, while the points are still coming (the
// pyramid is built as they are appended).
void tst_SeriesPoints::spansMatchBruteForce()
{
    QRandomGenerator rng(77);
    SeriesPoints series;
    QList<PlotPoint> kept;
    for (int stage = 0; stage < 6; ++stage) {
        QList<PlotPoint> more;
        SeriesPoints scratch;
        fill(scratch, rng.bounded(1, 3000), rng.generate(), &more);
        for (const PlotPoint &p : std::as_const(more)) {
            // Adding the last kept time keeps times climbing across stages, since fill's times
            // start above 1000.
            const qint64 x = p.x + (kept.isEmpty() ? 0 : kept.last().x);
            series.append(x, p.y, p.row);
            kept.append(PlotPoint{x, p.y, p.row});
        }
        QCOMPARE(series.size(), kept.size());
        for (int k = 0; k < 300; ++k) {
            // a lies in 0..size and b in a..size, so empty spans (a == b) occur too and are
            // checked only by their count.
            const qint64 a = rng.bounded(qint64(0), kept.size() + 1);
            const qint64 b = rng.bounded(a, kept.size() + 1);
            const SeriesPoints::Span s = series.span(a, b);
            QCOMPARE(s.count, b - a);
            if (a == b)
                continue;
            double min = kept[a].y;
            double max = kept[a].y;
            for (qint64 i = a; i < b; ++i) {
                min = std::min(min, kept[i].y);
                max = std::max(max, kept[i].y);
            }
            QCOMPARE(s.min, min);
            QCOMPARE(s.max, max);
            QCOMPARE(s.first, kept[a].y);
            QCOMPARE(s.last, kept[b - 1].y);
        }
    }
}

QTEST_APPLESS_MAIN(tst_SeriesPoints)
#include "tst_seriespoints.moc"

// Widgets fed by a data stream repaint once per frame, all together, and
// always end up showing their latest content.

#include "repaintthrottle.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QWidget>

namespace {

class CountingWidget : public QWidget
{
public:
    int paints = 0;
    int shown = -1;
    int value = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        shown = value;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

} // namespace

class TestRepaintThrottle : public QObject
{
    Q_OBJECT

private slots:
    void costlyChangesRunOncePerFrameWithTheLast()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *w = new CountingWidget;
        w->setParent(&window);
        QTest::qWait(3 * RepaintThrottle::LongestFrame); // let any frame end

        int runs = 0;
        // The first change after a quiet frame runs at once ...
        RepaintThrottle::Coalesce(w, [&] {
            ++runs;
            w->value = 1;
        });
        QCOMPARE(runs, 1);
        QCOMPARE(w->value, 1);
        // ... the rest of the frame's run once, the last one, at its end.
        for (int i = 2; i <= 50; ++i)
            RepaintThrottle::Coalesce(w, [&, i] {
                ++runs;
                w->value = i;
            });
        QCOMPARE(runs, 1);
        QTRY_COMPARE(w->value, 50);
        QCOMPARE(runs, 2);

        // A widget that goes before its frame ends gets nothing run.
        RepaintThrottle::Coalesce(w, [&] { ++runs; });
        delete w;
        QTest::qWait(3 * RepaintThrottle::LongestFrame);
        QVERIFY(runs <= 3);
        const int before = runs;
        QTest::qWait(3 * RepaintThrottle::LongestFrame);
        QCOMPARE(runs, before);
    }

    void spacedChangesRunEveryNthFrameAndEndWithTheLast()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *w = new CountingWidget;
        w->setParent(&window);
        QTest::qWait(3 * RepaintThrottle::LongestFrame); // let any frame end

        // A change every few milliseconds for 20 frames, as a count fed by a
        // steady line: the first runs at once, then at most one in 5 frames.
        constexpr int Every = 5;
        int runs = 0;
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        while (clock.elapsed() < 20 * RepaintThrottle::FrameInterval) {
            ++sent;
            RepaintThrottle::Coalesce(
                w,
                [&, sent] {
                    ++runs;
                    w->value = sent;
                },
                Every);
            QTest::qWait(3);
        }
        const qint64 frames = clock.elapsed() / RepaintThrottle::FrameInterval;
        QVERIFY2(runs >= 2 && runs <= frames / Every + 2, qPrintable(QStringLiteral("%1 runs").arg(runs)));
        // The last change is never lost: it lands when its frame comes ...
        QTRY_COMPARE(w->value, sent);

        // ... or at once when the window's state is wanted now.
        RepaintThrottle::Coalesce(w, [&] { w->value = -1; });
        RepaintThrottle::Coalesce(
            w, [&] { w->value = -2; }, Every);
        RepaintThrottle::Flush();
        QCOMPARE(w->value, -2);
    }
};

QTEST_MAIN(TestRepaintThrottle)
#include "tst_repaintthrottle.moc"

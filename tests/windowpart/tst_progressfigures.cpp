// The figures a send or transfer window shows, against sums done by hand.

#include "progressfigures.h"

#include <QTest>

// Table-driven test of the three ProgressFigures texts. Each row gives bytes done, total bytes and
// elapsed milliseconds, with the strings expected for the byte count, the rate and the time left;
// texts() checks all three. The rows cover rates under a KiB, in KiB and in MiB, hours left, no
// elapsed time and a finished transfer, and it runs without an application object.
class tst_ProgressFigures : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
};

void tst_ProgressFigures::texts_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("left");
    // 12 KiB a second, 1,036,288 bytes to go: 84.33 s.
    QTest::newRow("a twelfth of a MiB in a second")
        << qint64(12288) << qint64(1048576) << qint64(1000) << "12,288 of 1,048,576 bytes"
        << "12.0 KiB/s"
        << "1:24 left";
    // 500 bytes in a second gives 500 bytes/s, and the 4,500 bytes left take 9 s at that rate.
    QTest::newRow("under a KiB a second") << qint64(500) << qint64(5000) << qint64(1000) << "500 of 5,000 bytes"
                                          << "500 bytes/s"
                                          << "0:09 left";
    // 1.5 MiB/s; 0.5 s to go rounds up.
    QTest::newRow("MiB a second") << qint64(3145728) << qint64(3932160) << qint64(2000)
                                  << "3,145,728 of 3,932,160 bytes"
                                  << "1.5 MiB/s"
                                  << "0:01 left";
    // A byte a second, 7,199 bytes left: just under two hours.
    QTest::newRow("hours left") << qint64(1) << qint64(7200) << qint64(1000) << "1 of 7,200 bytes"
                                << "1 bytes/s"
                                << "1:59:59 left";
    // With no elapsed time there is no rate: the rate shows "-" and the time left is unknown.
    QTest::newRow("no time yet") << qint64(0) << qint64(10) << qint64(0) << "0 of 10 bytes"
                                 << "-"
                                 << "time left unknown";
    // 10 bytes in 40 ms is 250 bytes/s; with nothing left the time shows 0:00.
    QTest::newRow("all done") << qint64(10) << qint64(10) << qint64(40) << "10 of 10 bytes"
                              << "250 bytes/s"
                              << "0:00 left";
}

// Taken together the rows show the time left rounded to the nearest second: 84.33 s shows 1:24,
// while 0.5 s shows 0:01.
void tst_ProgressFigures::texts()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, bytes);
    QFETCH(QString, rate);
    QFETCH(QString, left);
    QCOMPARE(ProgressFigures::bytesText(done, total), bytes);
    QCOMPARE(ProgressFigures::rateText(done, elapsedMs), rate);
    QCOMPARE(ProgressFigures::timeLeftText(done, total, elapsedMs), left);
}

QTEST_APPLESS_MAIN(tst_ProgressFigures)
#include "tst_progressfigures.moc"

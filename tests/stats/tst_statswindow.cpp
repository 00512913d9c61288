#include "checks.h"
#include "framingchooser.h"
#include "histogramview.h"
#include "sessionrecord.h"
#include "statswindow.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 Ms = 1'000'000;

QByteArray withCrc(const char *hex)
{
    QByteArray frame = QByteArray::fromHex(hex);
    const quint16 crc = crc16Modbus(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// The timeline's rows selected, as the events their frames start at.
QList<qint64> selectedEvents(TimelineWindow &window)
{
    QList<qint64> events;
    for (const QModelIndex &i : window.view()->selectionModel()->selectedRows())
        events << window.model()->rowAt(i.row()).firstEvent;
    std::sort(events.begin(), events.end());
    return events;
}

} // namespace

class tst_StatsWindow : public QObject
{
    Q_OBJECT

private slots:
    void followsTheRecordAndShowsFramesInTheTimeline();
};

// From the timeline's "Statistics...": the window counts what the timeline
// frames, follows the record as it grows, and a click on a bar or a line
// selects those frames in the timeline; a table exports as CSV.
void tst_StatsWindow::followsTheRecordAndShowsFramesInTheTimeline()
{
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    const qint64 t0 = record.startMonotonic();
    record.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    // Event numbers: 0 the opening, then one a frame.
    // unit 1: answered after 3 ms and after 30 ms; unit 2: an exception after
    // 7 ms; unit 3: never answered.
    record.bytesSent(t0 + 100 * Ms, withCrc("010300000002"));        // 1
    record.bytesReceived(t0 + 103 * Ms, withCrc("01030400010002"));  // 2
    record.bytesSent(t0 + 200 * Ms, withCrc("020300000001"));        // 3
    record.bytesReceived(t0 + 207 * Ms, withCrc("028302"));          // 4
    record.bytesSent(t0 + 300 * Ms, withCrc("030300000001"));        // 5
    record.bytesSent(t0 + 2000 * Ms, withCrc("010300000002"));       // 6
    record.bytesReceived(t0 + 2030 * Ms, withCrc("01030400030004")); // 7
    record.flush();

    TimelineWindow timeline;
    timeline.setSource(&record);
    timeline.framingChooser->setSettings(*FramingSettings::parse(QStringLiteral("modbus-rtu")),
                                         *DecodeAs::fromKey(QStringLiteral("modbus-rtu")));
    timeline.show();
    timeline.finishWork();
    QVERIFY(timeline.statsButton->isVisible());
    QTest::mouseClick(timeline.statsButton, Qt::LeftButton);
    StatsWindow *window = timeline.statisticsWindow();
    QVERIFY(window && window->isVisible());
    window->finishWork();
    const ConversationStats &stats = window->stats();
    QCOMPARE(stats.dataFrames(), 7);
    QCOMPARE(stats.unanswered(), 1);
    QCOMPARE(stats.exceptions(), 1);

    // The histogram of response times: 3 ms and 7 ms in "2 ms - 5 ms" and
    // "5 ms - 10 ms", 30 ms in "20 ms - 50 ms". A click on a bar selects
    // its requests and responses.
    window->histogramKind->setCurrentIndex(0);
    const int bin = TimeHistogram::binOf(30 * Ms);
    QCOMPARE(window->histogram->counts().value(bin), 1);
    QCOMPARE(window->histogram->counts().value(TimeHistogram::binOf(5 * Ms)), 1);
    QTest::mouseClick(window->histogram, Qt::LeftButton, {}, window->histogram->barRect(bin).center());
    QCOMPARE(selectedEvents(timeline), (QList<qint64>{6, 7}));

    // A line of the table by unit: unit 1's four frames.
    int byUnit = -1;
    for (int t = 0; t < window->tables->count(); ++t) {
        if (window->tables->tabText(t) == QLatin1String("By modbus.unit"))
            byUnit = t;
    }
    QVERIFY(byUnit >= 0);
    window->tables->setCurrentIndex(byUnit);
    auto *units = qobject_cast<QTableWidget *>(window->tables->widget(byUnit));
    QCOMPARE(units->rowCount(), 3);
    QCOMPARE(units->item(0, 0)->text(), QStringLiteral("1"));
    QTest::mouseClick(units->viewport(), Qt::LeftButton, {}, units->visualItemRect(units->item(0, 1)).center());
    QCOMPARE(selectedEvents(timeline), (QList<qint64>{1, 2, 6, 7}));

    const QString csv = dir.filePath(QStringLiteral("units.csv"));
    QVERIFY(window->exportCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("modbus.unit,Frames,Requests,Responses,Exceptions,Failed\r\n"
                                        "1,4,2,2,0,0\r\n"
                                        "2,2,1,1,1,0\r\n"
                                        "3,1,1,0,0,0\r\n"));

    // The record grows: the window follows it from the event loop.
    record.bytesSent(t0 + 3000 * Ms, withCrc("040300000001"));
    record.bytesReceived(t0 + 3004 * Ms, withCrc("0403020007"));
    record.flush();
    QTRY_COMPARE_WITH_TIMEOUT(window->stats().dataFrames(), 9, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(units->rowCount(), 4, 20000);
    QCOMPARE(window->stats().pairs().size(), size_t(4));
}

QTEST_MAIN(tst_StatsWindow)
#include "tst_statswindow.moc"

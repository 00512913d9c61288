#include "checks.h"
#include "plotview.h"
#include "plotwindow.h"
#include "sessionrecord.h"
#include "framingchooser.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

// The plot opened from a timeline: a click on a point selects the frame it
// came from in the timeline, and the span in view exports as CSV.
class tst_PlotWindow : public QObject
{
    Q_OBJECT

private slots:
    void clickSelectsFrameAndExportsSpan();
};

namespace {
constexpr qint64 Ms = 1000000;

QByteArray rtu(QByteArray pdu)
{
    const quint16 crc = crc16Modbus(pdu);
    pdu.append(char(crc & 0xFF));
    pdu.append(char(crc >> 8));
    return pdu;
}
} // namespace

void tst_PlotWindow::clickSelectsFrameAndExportsSpan()
{
    QTemporaryDir dir;
    SessionRecord rec(dir.path());
    const qint64 t0 = rec.startMonotonic();
    const QString mode = QStringLiteral("19200,N,8,1");
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    // Event 0 opens the port; request k is event 1 + 2k, its response 2 + 2k.
    constexpr int Frames = 30;
    QList<qint64> responseTime;
    QList<int> value;
    for (int k = 0; k < Frames; ++k) {
        value << (k * 7919) % 1000;
        rec.bytesSent(t0 + (100 * k + 10) * Ms, rtu(QByteArray::fromHex("0103006400"
                                                                        "01")));
        QByteArray response = QByteArray::fromHex("010302");
        response.append(char(value[k] >> 8));
        response.append(char(value[k] & 0xFF));
        responseTime << (100 * k + 50) * Ms;
        rec.bytesReceived(t0 + responseTime[k], rtu(response));
    }
    rec.flush();

    TimelineWindow timeline;
    FramingSettings framing;
    framing.kind = FramingSettings::ModbusRtu;
    timeline.framingChooser->setSettings(framing, DecodeAs::Auto);
    timeline.setSource(&rec);
    timeline.finishWork();
    timeline.show();
    QVERIFY(QTest::qWaitForWindowExposed(&timeline));

    timeline.plotButton->click();
    PlotWindow *plot = timeline.plotWindow();
    QVERIFY(plot);
    QVERIFY(QTest::qWaitForWindowExposed(plot));
    SeriesChoice choice;
    choice.key = QStringLiteral("modbus.register");
    choice.fieldName = QStringLiteral("Register 100");
    plot->setSeries({choice});
    plot->finishWork();
    QCOMPARE(plot->feed().points(0).size(), Frames);

    PlotView *view = plot->view();
    for (int k : {17, 3, 29}) {
        const PlotScene scene = view->scene();
        const QRect area = view->plotRect();
        // A little off the point: a click need not hit it exactly.
        const QPoint at(int(scene.xToPixel(area, double(responseTime[k]))) + 3,
                        int(scene.yToPixel(area, 0, value[k])) - 2);
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        const QModelIndex current = timeline.view()->currentIndex();
        QVERIFY(current.isValid());
        QCOMPARE(timeline.model()->rowAt(current.row()).firstEvent, qint64(2 + 2 * k));
    }
    // A click far from every point chooses nothing.
    const int before = timeline.view()->currentIndex().row();
    const QRect area = view->plotRect();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(area.left() + 2, area.bottom() - 2));
    QCOMPARE(timeline.view()->currentIndex().row(), before);

    // Points 10 to 20 in view: those, and only those, are exported.
    view->setSpan(double(responseTime[10] - Ms), double(responseTime[20] + Ms));
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("plot.csv"));
    QVERIFY(plot->exportVisible(file));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QByteArray expected = "time_s,modbus.register Register 100\n";
    for (int k = 10; k <= 20; ++k)
        expected
            += QByteArray::number(double(responseTime[k]) / 1e9, 'f', 9) + ',' + QByteArray::number(value[k]) + '\n';
    QCOMPARE(csv.readAll(), expected);

    // The record grows: the plot reads on by itself, from the event loop,
    // and keeps the new points in view while it follows.
    view->fitAll();
    rec.bytesSent(t0 + 3100 * Ms, rtu(QByteArray::fromHex("0103006400"
                                                          "01")));
    rec.bytesReceived(t0 + 3150 * Ms, rtu(QByteArray::fromHex("0103020309")));
    rec.flush();
    QTRY_COMPARE_WITH_TIMEOUT(plot->feed().points(0).size(), Frames + 1, 20000);
    const SeriesPoints &points = plot->feed().points(0);
    QCOMPARE(points.at(Frames).y, 0x0309);
    QVERIFY(view->x1() > double(points.at(Frames).x));

    // A framing chosen in the timeline is the plot's too: lines of text
    // hold no register.
    FramingSettings lines;
    lines.kind = FramingSettings::Line;
    timeline.framingChooser->setSettings(lines, DecodeAs::Auto);
    emit timeline.framingChooser->changed();
    plot->finishWork();
    QCOMPARE(plot->feed().points(0).size(), 0);
}

QTEST_MAIN(tst_PlotWindow)
#include "tst_plotwindow.moc"

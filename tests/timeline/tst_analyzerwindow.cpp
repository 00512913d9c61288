#include "capturefile.h"
#include "capturesource.h"
#include "cp437.h"
#include "framedetail.h"
#include "framing.h"
#include "framingchooser.h"
#include "sessionrecord.h"
#include "sessionwriter.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

#include <memory>

// The timeline as an analyzer over a real session record, live or saved and
// opened again: a Modbus RTU conversation framed as Modbus RTU through the
// chooser, its bad CRC in red with the reason, filtered to the problems, read
// whole in the detail pane, and saved as one packet per frame.
class tst_AnalyzerWindow : public QObject
{
    Q_OBJECT

private slots:
    void modbusConversation_data();
    void modbusConversation();
};

namespace {

constexpr qint64 ms = 1000000;

QByteArray rtu(const char *hex)
{
    return FrameEncoding::modbusRtu(QByteArray::fromHex(hex));
}

QByteArray dumpBytes(const QPlainTextEdit *dump)
{
    QByteArray bytes;
    for (QTextBlock b = dump->document()->begin(); b.isValid(); b = b.next()) {
        const QString line = b.text();
        for (int c = 0; c < 16 && FrameDetail::hexColumn(c) + 1 < line.size(); ++c) {
            bool ok = false;
            const int v = line.mid(FrameDetail::hexColumn(c), 2).toInt(&ok, 16);
            if (!ok)
                break;
            bytes += char(v);
        }
    }
    return bytes;
}

} // namespace

void tst_AnalyzerWindow::modbusConversation_data()
{
    QTest::addColumn<bool>("opened");
    QTest::newRow("live record") << false;
    // Saved as Save Session saves it (packets cut at idle gaps, so the
    // response's two reads are one packet) and opened as a file.
    QTest::newRow("opened capture") << true;
}

void tst_AnalyzerWindow::modbusConversation()
{
    QFETCH(bool, opened);
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    QVERIFY(record.isValid());
    const qint64 t0 = record.startMonotonic();
    const QByteArray readRequest = rtu("010300100002");
    const QByteArray readResponse = rtu("01030400070009");
    const QByteArray writeRequest = rtu("010600200005");
    const QByteArray secondRead = rtu("010300300001");
    QByteArray badResponse = rtu("0103020042");
    badResponse[badResponse.size() - 1] = char(badResponse.back() ^ 0x5A);
    // Two registers asked for, one given: framed well, decoded as wrong.
    const QByteArray pairRequest = rtu("010300400002");
    const QByteArray shortAnswer = rtu("01030200FF");

    record.portOpened(t0 + 1 * ms, QStringLiteral("/dev/pts/7"), QStringLiteral("9600,N,8,1"), 0, false);
    record.bytesSent(t0 + 10 * ms, readRequest);
    // The response in two reads, closer than the 3.5 character silence.
    record.bytesReceived(t0 + 40 * ms, readResponse.first(4));
    record.bytesReceived(t0 + 41 * ms, readResponse.sliced(4));
    record.bytesSent(t0 + 100 * ms, writeRequest);
    record.bytesReceived(t0 + 130 * ms, writeRequest); // the echo
    record.bytesSent(t0 + 200 * ms, secondRead);
    record.bytesReceived(t0 + 230 * ms, badResponse);
    record.bytesSent(t0 + 300 * ms, pairRequest);
    record.bytesReceived(t0 + 330 * ms, shortAnswer);
    record.outputLines(t0 + 400 * ms, true, false);
    record.flush();

    EventSource *source = &record;
    CaptureSource capture;
    if (opened) {
        const QString path = dir.filePath(QStringLiteral("session.pcapng"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        SessionWriter writer(record, &out, SessionWriter::Options{});
        QVERIFY(writer.begin() && writer.write(record.committedCount()) && writer.finish());
        out.close();
        QString error;
        QVERIFY2(capture.open(path, &error), qPrintable(error));
        capture.indexAll();
        QVERIFY(!capture.isGrowing());
        source = &capture;
    }

    const QString ini = dir.filePath(QStringLiteral("portlark.ini"));
    QSettings settings(ini, QSettings::IniFormat);
    TimelineWindow window;
    window.setSettings(&settings);
    window.setSource(source);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TimelineModel *model = window.model();
    const auto cell = [model](int row, int column) { return model->index(row, column).data().toString(); };

    // Chosen as a user chooses it: the gap controls go, the rows are frames.
    QVERIFY(window.gapValue->isVisible());
    QComboBox *framing = window.framingChooser->framingKind;
    framing->setCurrentIndex(framing->findText(QStringLiteral("Modbus RTU")));
    window.finishWork();
    QVERIFY(!window.gapValue->isVisible());
    QCOMPARE(settings.value(QStringLiteral("Timeline/Framing")).toString(), QStringLiteral("modbus-rtu"));
    QCOMPARE(settings.value(QStringLiteral("Timeline/DecodeAs")).toString(), QStringLiteral("auto"));

    // Open, eight frames, the line event (whose time shows the silence
    // that ends the frame before it).
    QCOMPARE(model->rowCount(), 10);
    QCOMPARE(cell(2, TimelineModel::Hex), QString::fromLatin1(readResponse.toHex(' ').toUpper()));
    QCOMPARE(cell(2, TimelineModel::Direction), QStringLiteral("RX"));
    // The response is read with the addresses its request asked for.
    QVERIFY2(cell(2, TimelineModel::Decode).contains(QStringLiteral("Read Holding Registers")),
             qPrintable(cell(2, TimelineModel::Decode)));
    const auto colour = [model](int row) {
        return model->index(row, TimelineModel::Decode).data(Qt::BackgroundRole).value<QBrush>().color();
    };
    // Red: the frame whose CRC failed, and the answer that does not hold
    // what was asked for.
    QList<int> red;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (colour(row) == QColor(0xFF, 0xD6, 0xD6))
            red.append(row);
    }
    QCOMPARE(red, (QList<int>{6, 8}));
    const int bad = 6;
    QVERIFY(!model->index(8, TimelineModel::Decode).data(Qt::ToolTipRole).toString().isEmpty());
    QCOMPARE(cell(bad, TimelineModel::Hex), QString::fromLatin1(badResponse.toHex(' ').toUpper()));
    const QString reason = model->index(bad, TimelineModel::Decode).data(Qt::ToolTipRole).toString();
    QVERIFY2(reason.contains(QStringLiteral("CRC")), qPrintable(reason));
    QVERIFY(colour(2) != colour(bad));
    QVERIFY2(window.statusLabel->text().startsWith(QStringLiteral("10 rows")), qPrintable(window.statusLabel->text()));

    // Problems only: exactly those two.
    window.problemsOnly->setChecked(true);
    window.finishWork();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(cell(0, TimelineModel::Hex), QString::fromLatin1(badResponse.toHex(' ').toUpper()));
    QCOMPARE(cell(1, TimelineModel::Hex), QString::fromLatin1(shortAnswer.toHex(' ').toUpper()));
    QVERIFY2(window.statusLabel->text().startsWith(QStringLiteral("2 of 10 rows shown, 2 problems")),
             qPrintable(window.statusLabel->text()));

    // Its whole bytes and the reason, first, in the detail pane.
    window.view()->setCurrentIndex(model->index(0, 0));
    QCOMPARE(dumpBytes(window.detail->dump), badResponse);
    QVERIFY(window.detail->fields->topLevelItem(0)->text(1).contains(QStringLiteral("CRC")));

    // A search finds a match in the rows shown, and says when the filter
    // hides every match.
    window.problemsOnly->setChecked(false);
    window.showReceived->setChecked(false);
    window.finishWork();
    QCOMPARE(model->rowCount(), 6); // open, four requests, the line event
    // "01 03" starts every read and every answer: the answers are passed over.
    QSignalSpy searched(&window, &TimelineWindow::searchFinished);
    window.view()->setCurrentIndex(QModelIndex());
    window.findKind->setCurrentIndex(1);
    window.findText->setText(QStringLiteral("01 03"));
    window.findNext();
    QVERIFY(searched.wait(10000));
    QCOMPARE(window.view()->currentIndex().row(), 1);
    window.findNext();
    QCOMPARE(window.view()->currentIndex().row(), 3);
    window.findNext();
    QCOMPARE(window.view()->currentIndex().row(), 4);
    window.findNext(); // round to the first again
    QCOMPARE(window.view()->currentIndex().row(), 1);
    window.findText->setText(QString::fromLatin1(readResponse.sliced(3, 3).toHex(' ')));
    window.findNext();
    QVERIFY(searched.wait(10000));
    QCOMPARE(window.matchLabel->text(), QStringLiteral("No match in the rows shown"));

    // Save view: the rows shown, one packet per frame, read back as such.
    window.showReceived->setChecked(true);
    window.finishWork();
    window.view()->clearSelection();
    const QString saved = dir.filePath(QStringLiteral("view.pcapng"));
    QVERIFY(window.saveView(saved));
    CaptureFile file;
    QString error;
    QVERIFY2(file.open(saved, &error), qPrintable(error));
    while (file.indexMore()) {
    }
    QList<QByteArray> packets;
    for (qint64 i = 0; i < file.eventCount(); ++i) {
        const RecordEvent e = file.event(i);
        if (e.isData())
            packets.append(file.payload(i));
    }
    QCOMPARE(packets, (QList<QByteArray>{readRequest, readResponse, writeRequest, writeRequest, secondRead, badResponse,
                                         pairRequest, shortAnswer}));

    // Several rows selected: only those.
    window.view()->selectionModel()->select(QItemSelection(model->index(2, 0), model->index(3, 0)),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(window.saveView(saved));
    CaptureFile again;
    QVERIFY(again.open(saved, &error));
    while (again.indexMore()) {
    }
    packets.clear();
    for (qint64 i = 0; i < again.eventCount(); ++i) {
        if (again.event(i).isData())
            packets.append(again.payload(i));
    }
    QCOMPARE(packets, (QList<QByteArray>{readResponse, writeRequest}));
    window.setSource(nullptr);
}

QTEST_MAIN(tst_AnalyzerWindow)
#include "tst_analyzerwindow.moc"

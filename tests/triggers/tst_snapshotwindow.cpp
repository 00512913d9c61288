// The timeline's "Snapshot..." on a live record: the dialog refuses a
// condition that does not read (with its column), arms a trigger, and the
// status says armed, fired, saved; the file, read back with tshark, holds
// exactly the received bytes the record stamps within the window around the
// hit. Without a condition, the window is around the current row. Start
// Live Capture's "Start on:" and "Stop on:" cut a live capture by conditions.

#include "capturetriggerfields.h"
#include "dialogwatch.h"
#include "lineobserver.h"
#include "sessioncontroller.h"
#include "sessionrecord.h"
#include "snapshotdialog.h"
#include "timelinemodel.h"
#include "timelinewindow.h"
#include "triggeredlivecapture.h"
#include "tsharkread.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Chunk k of the feed: its number, then dots; the pattern AB CD EF 01 is cut
// between chunks 25 and 26.
QByteArray chunk(int k)
{
    QByteArray c = QByteArray::number(k).rightJustified(3, '0') + "...";
    if (k == 25)
        c += "\xAB\xCD";
    if (k == 26)
        c.prepend("\xEF\x01");
    return c;
}

// The received bytes of `record` stamped within [from, to], in order.
QByteArray receivedWithin(const SessionRecord &record, qint64 from, qint64 to)
{
    QByteArray bytes;
    for (qint64 i = 0; i < record.committedCount(); ++i) {
        const RecordEvent e = record.event(i);
        if (e.kind == RecordEvent::Received && e.time >= from && e.time <= to)
            bytes += record.payload(i);
    }
    return bytes;
}

} // namespace

class tst_SnapshotWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void snapshotOfATrigger();
    void snapshotOfTheCurrentRow();
    void liveCaptureStartsAndStopsOnConditions();

private:
    void feed(SessionRecord &record, int from, int to);
    QTemporaryDir m_dir;
};

void tst_SnapshotWindow::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    QVERIFY(m_dir.isValid());
}

void tst_SnapshotWindow::feed(SessionRecord &record, int from, int to)
{
    for (int k = from; k < to; ++k) {
        record.bytesReceived(LineObserver::now(), chunk(k));
        record.flush();
        QTest::qWait(20);
    }
}

void tst_SnapshotWindow::snapshotOfATrigger()
{
    SessionRecord record(m_dir.filePath(QStringLiteral("spool1")));
    QVERIFY(record.isValid());
    record.portOpened(LineObserver::now(), QStringLiteral("/dev/test"), QStringLiteral("115200,N,8,1"), 0, false);
    TimelineWindow window;
    window.setSource(&record);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    feed(record, 0, 20);

    const QString path = m_dir.filePath(QStringLiteral("trigger.pcapng"));
    QString refused;
    bool stayedOpen = false;
    ModalWatcher watcher([&](QWidget *w) {
        auto *dialog = qobject_cast<SnapshotDialog *>(w);
        if (!dialog)
            return;
        dialog->conditionEdit->setText(QStringLiteral("bytes:AB CD EG 01"));
        dialog->beforeBox->setValue(0.2);
        dialog->afterBox->setValue(0.2);
        dialog->fileEdit->setText(path);
        dialog->accept();
        refused = dialog->errorLabel->text();
        stayedOpen = dialog->isVisible();
        dialog->conditionEdit->setText(QStringLiteral("bytes:AB CD EF 01"));
        dialog->accept();
    });
    window.snapshotButton->click();
    QVERIFY2(refused.startsWith(QStringLiteral("column 14:")), qPrintable(refused));
    QVERIFY(stayedOpen);
    QVERIFY2(window.statusLabel->text().contains(QStringLiteral("Trigger armed: bytes:AB CD EF 01")),
             qPrintable(window.statusLabel->text()));

    feed(record, 20, 28);
    QVERIFY2(window.statusLabel->text().contains(QStringLiteral("Trigger fired at")),
             qPrintable(window.statusLabel->text()));
    QVERIFY(!QFileInfo::exists(path)); // written once the time after has passed
    feed(record, 28, 50);
    QTRY_VERIFY2_WITH_TIMEOUT(window.statusLabel->text().contains(QStringLiteral("saved: ") + path),
                              qPrintable(window.statusLabel->text()), 20000);

    // The hit: the event completing the pattern, chunk 26.
    qint64 hit = -1;
    for (qint64 i = 0; i < record.committedCount() && hit < 0; ++i) {
        if (record.payload(i).startsWith("\xEF\x01"))
            hit = record.event(i).time;
    }
    QVERIFY(hit >= 0);
    QString error;
    const QByteArray saved = tsharkPayloads(path, "0x02", &error).join();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray want = receivedWithin(record, hit - 200'000'000, hit + 200'000'000);
    QCOMPARE(saved, want);
    // A window of 0.4 s at 20 ms a chunk: far more than the hit alone.
    QVERIFY(want.size() > 8 * chunk(30).size());
}

void tst_SnapshotWindow::snapshotOfTheCurrentRow()
{
    SessionRecord record(m_dir.filePath(QStringLiteral("spool2")));
    QVERIFY(record.isValid());
    record.portOpened(LineObserver::now(), QStringLiteral("/dev/test"), QStringLiteral("115200,N,8,1"), 0, false);
    TimelineWindow window;
    window.setSource(&record);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    feed(record, 0, 30);
    window.finishWork();
    // The row of chunk 15.
    qint64 moment = -1;
    for (int r = 0; r < window.model()->rowCount(); ++r) {
        const qint64 event = window.model()->rowAt(r).firstEvent;
        if (record.payload(event).startsWith("015")) {
            window.view()->setCurrentIndex(window.model()->index(r, 0));
            moment = record.event(event).time;
        }
    }
    QVERIFY(moment >= 0);

    const QString path = m_dir.filePath(QStringLiteral("row.pcapng"));
    ModalWatcher watcher([&](QWidget *w) {
        if (auto *dialog = qobject_cast<SnapshotDialog *>(w)) {
            dialog->conditionEdit->clear();
            dialog->beforeBox->setValue(0.1);
            dialog->afterBox->setValue(0.1);
            dialog->fileEdit->setText(path);
            dialog->accept();
        }
    });
    window.snapshotButton->click();
    // Its window has passed already: saved at once.
    QTRY_VERIFY2_WITH_TIMEOUT(window.statusLabel->text().contains(QStringLiteral("saved: ") + path),
                              qPrintable(window.statusLabel->text()), 20000);
    QString error;
    const QByteArray saved = tsharkPayloads(path, "0x02", &error).join();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(saved, receivedWithin(record, moment - 100'000'000, moment + 100'000'000));
    QVERIFY(saved.contains("015...") && !saved.contains("000...") && !saved.contains("029..."));
}

void tst_SnapshotWindow::liveCaptureStartsAndStopsOnConditions()
{
    SessionRecord record(m_dir.filePath(QStringLiteral("spool3")));
    QVERIFY(record.isValid());
    record.portOpened(LineObserver::now(), QStringLiteral("/dev/test"), QStringLiteral("115200,N,8,1"), 0, false);
    QWidget window;
    SessionController session(
        &record, [] { return QStringLiteral("115200,N,8,1"); }, &window);
    // As the terminal window gives it.
    auto *conditional = new TriggeredLiveCapture(nullptr, &session);
    session.setConditionalCapture(conditional);
    const QString path = m_dir.filePath(QStringLiteral("live.pcapng"));
    bool offered = false;
    ModalWatcher watcher([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        auto *fields = dialog ? dialog->findChild<CaptureTriggerFields *>() : nullptr;
        if (!fields)
            return;
        offered = true;
        fields->startOn->setText(QStringLiteral("text:/GO/"));
        fields->stopOn->setText(QStringLiteral("text:/END/"));
        // The dialog fills its name box again while it loads the folder.
        QTimer::singleShot(200, dialog, [dialog, path] {
            dialog->selectFile(path);
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
    });
    session.startCaptureAction()->trigger();
    QVERIFY(offered);
    QVERIFY(conditional->capture());
    QCOMPARE(conditional->capture()->state(), TriggerCapture::State::Armed);
    QVERIFY(session.stopCaptureAction()->isEnabled());

    // GO and END each cut between chunks; END before GO is not looked for.
    for (const char *c : {"END ", "a ", "G", "O b", "c ", "EN", "D z", " more"}) {
        record.bytesReceived(LineObserver::now(), QByteArray(c));
        record.flush();
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(conditional->capture()->state(), TriggerCapture::State::Done, 20000);
    QVERIFY(!session.stopCaptureAction()->isEnabled());
    QString error;
    QCOMPARE(tsharkPayloads(path, "0x02", &error).join(), QByteArray("O bc END z"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QTEST_MAIN(tst_SnapshotWindow)
#include "tst_snapshotwindow.moc"

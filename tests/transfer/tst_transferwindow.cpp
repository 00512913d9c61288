// The Session menu's file transfers: the window that follows one, and its
// Cancel, which must tell the far end (CAN CAN ...) and end the transfer.

#include "filetransfers.h"
#include "porttransfer.h"
#include "portlink.h"
#include "socatpair.h"
#include "transferwindow.h"
#include "xmodemblock.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class tst_TransferWindow : public QObject
{
    Q_OBJECT

private slots:
    void cancelTellsTheFarEnd();
};

void tst_TransferWindow::cancelTellsTheFarEnd()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SocatPair cable;
    QVERIFY(cable.start());
    PortLink link;
    PortSettings settings;
    settings.setMode(QStringLiteral("115200,N,8,1"));
    QVERIFY(link.open(cable.pathA(), settings).isNull());
    RawTty far(cable.pathB());
    QVERIFY(far.isOpen());

    QWidget window;
    FileTransfers transfers(&link, &window);
    const QList<QAction *> actions = transfers.sessionActions();
    QCOMPARE(actions.size(), 2);
    TransferRequest request;
    request.send = false;
    request.options.protocol = TransferProtocol::Xmodem1k;
    request.paths << dir.filePath(QStringLiteral("got.bin"));
    QVERIFY(transfers.run(request));
    // One at a time: the menu items wait for the end.
    QVERIFY(!actions[0]->isEnabled() && !actions[1]->isEnabled());
    auto *shown = window.findChild<TransferWindow *>();
    QVERIFY(shown);

    // The receiver asks, one block comes and is taken.
    QCOMPARE(far.readExactly(1, 30000), QByteArray("C"));
    QVERIFY(far.writeAll(Xmodem::block(1, QByteArray(1024, 'x'), 1024, true)));
    QCOMPARE(far.readExactly(1, 30000), QByteArray(1, Xmodem::Ack));
    QTRY_COMPARE(shown->lblBlocks->text(), QStringLiteral("1 block, 0 retries"));

    QTest::mouseClick(shown->cmdCancel, Qt::LeftButton);
    // At least the two CANs that cancel.
    QCOMPARE(far.readExactly(Xmodem::CancelCount, 30000), QByteArray(Xmodem::CancelCount, Xmodem::Can));
    QTRY_COMPARE(shown->lblFile->text(), QStringLiteral("Failed: cancelled"));
    QCOMPARE(shown->cmdCancel->text(), QStringLiteral("Close"));
    QTRY_VERIFY(actions[0]->isEnabled() && actions[1]->isEnabled());
    QVERIFY(!link.isInputTaken());
    QVERIFY(!QFile::exists(request.paths[0]));
}

QTEST_MAIN(tst_TransferWindow)
#include "tst_transferwindow.moc"

#include "answerpanel.h"
#include "autoanswers.h"
#include "fakebackend.h"
#include "portlink.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

// The rules' panel: a rule that would answer itself is warned about before
// it is taken, and a rule the guard switched off says so in its row.
class tst_AnswerPanel : public QObject
{
    Q_OBJECT

private slots:
    void selfAnswerWarnedThenTaken();
};

void tst_AnswerPanel::selfAnswerWarnedThenTaken()
{
    FakeDevice device;
    PortLink link;
    link.port().setBackendFactory(
        [&device](const QString &, QObject *parent) -> SerialBackend * { return new FakeBackend(&device, parent); });
    QVERIFY(link.open(QStringLiteral("fake"), PortSettings()).isNull());
    AutoAnswers answers(&link);
    answers.setGuard({2, false});
    AnswerPanel panel(&answers);
    panel.txtPattern->setText(QStringLiteral("PONG"));
    panel.txtSend->setText(QStringLiteral("ok"));
    panel.cmdAdd->click();
    QCOMPARE(answers.rules().count(), 1);

    panel.txtName->setText(QStringLiteral("Ping"));
    panel.txtPattern->setText(QStringLiteral("PING"));
    panel.txtSend->setText(QStringLiteral("PING\\r\\n"));
    panel.cmdAdd->click();
    QCOMPARE(answers.rules().count(), 1);
    QVERIFY2(panel.lblError->text().contains(QLatin1String("each answer brings the next")),
             qPrintable(panel.lblError->text()));
    panel.cmdAdd->click();
    QCOMPARE(answers.rules().count(), 2);
    QCOMPARE(panel.lblError->text(), QString());

    device.deliver("PINGPINGPING");
    QCOMPARE(device.written(), QByteArray("PING\r\nPING\r\n"));
    QTableWidgetItem *then = panel.tblRules->item(1, 3);
    QVERIFY2(then->text().startsWith(QLatin1String("switched off: it matched more than 2 times")),
             qPrintable(then->text()));
    QCOMPARE(then->foreground().color(), QColor(0xb0, 0, 0));
    QCOMPARE(panel.tblRules->item(1, 0)->checkState(), Qt::Unchecked);
    QVERIFY(!panel.tblRules->item(0, 3)->text().contains(QLatin1String("switched off")));
    // Switched on again: the note goes, and it answers.
    panel.tblRules->item(1, 0)->setCheckState(Qt::Checked);
    QVERIFY(!panel.tblRules->item(1, 3)->text().contains(QLatin1String("switched off")));
    device.deliver("PING");
    QCOMPARE(device.written(), QByteArray("PING\r\nPING\r\nPING\r\n"));
}

QTEST_MAIN(tst_AnswerPanel)
#include "tst_answerpanel.moc"

// A repeating macro belongs to the port it was started on: the port closing
// or its device lost ends the repeat in that very call, the window's status
// line says so, and nothing more goes out, not even on another device
// opened at once.
#include "fakebackend.h"
#include "macros.h"
#include "portlink.h"

#include <QTest>
#include <QWidget>

class tst_MacroRunner : public QObject
{
    Q_OBJECT

private slots:
    void repeatEndsWithItsPort_data();
    void repeatEndsWithItsPort();
};

void tst_MacroRunner::repeatEndsWithItsPort_data()
{
    QTest::addColumn<bool>("lost");
    QTest::newRow("port closed") << false;
    QTest::newRow("device lost") << true;
}

void tst_MacroRunner::repeatEndsWithItsPort()
{
    QFETCH(bool, lost);
    FakeDevice first;
    FakeDevice second;
    PortLink link;
    link.setReopenWhenBack(false);
    link.port().setBackendFactory([&](const QString &device, QObject *parent) -> SerialBackend * {
        return new FakeBackend(device == QLatin1String("first") ? &first : &second, parent);
    });
    const PortSettings settings = *PortSettings::parse(QStringLiteral("9600,N,8,1"));
    QVERIFY(link.open(QStringLiteral("first"), settings).isNull());

    QWidget window;
    Macros macros(&link, &window);
    QString status;
    macros.setMessageLine([&status](const QString &text, int) { status = text; }, [&status] { return status; });
    Macro tick;
    tick.name = QStringLiteral("tick");
    tick.text = QStringLiteral("T\\x00");
    tick.repeat = Macro::Repeat::UntilStopped;
    tick.intervalMs = 20;
    MacroSet set;
    set.macros = {tick};
    macros.setMacros(set);
    macros.trigger(0);
    QTRY_VERIFY_WITH_TIMEOUT(first.written().size() >= 6, 20000);

    // What the runner holds when the link says the port ended, looked at by
    // the next handler of the same signal.
    bool runningAtEnd = true;
    const auto look = [&] { runningAtEnd = macros.runner()->isRunning(0); };
    connect(&link, &PortLink::closed, this, look);
    connect(&link, &PortLink::lost, this, look);
    if (lost) {
        first.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!link.isOpen(), 20000);
        first.plug();
    } else {
        link.close();
    }
    QVERIFY(!runningAtEnd);
    const QByteArray sent = first.written();
    QCOMPARE(sent, QByteArray("T\0", 2).repeated(sent.size() / 2));
    QCOMPARE(status, QStringLiteral("Macro \"tick\" stopped after %1 sends: the port closed").arg(sent.size() / 2));

    QVERIFY(link.open(QStringLiteral("second"), settings).isNull());
    QTest::qWait(10 * tick.intervalMs);
    QCOMPARE(second.written(), QByteArray());
    QCOMPARE(first.written(), sent);
    QVERIFY(!macros.runner()->isRunning(0));
}

QTEST_MAIN(tst_MacroRunner)
#include "tst_macrorunner.moc"

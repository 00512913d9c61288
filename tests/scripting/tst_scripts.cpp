/*
 * Runs JavaScript files through one Scripts object whose PortLink port is a FakeBackend over a
 * FakeDevice, so a script sees bytes the test delivers and its writes land in the device. The
 * single test writes four small scripts into a temporary directory and runs them one after another
 * on the same Scripts, ScriptPanel and finished spy: one that waits for input and passes, one
 * stopped from the panel's button, one that fails, and one ended by stop(). Each run is awaited
 * through ScriptRun::finished before the next starts, so the panel's labels and the spy's last
 * entry belong to the run just ended.
 */
#include "fakebackend.h"
#include "portlink.h"
#include "scriptpanel.h"
#include "scripts.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Scripts as the terminal window holds it: the run hears the port link, the
// panel shows the run and its Stop ends it.
class tst_Scripts : public QObject
{
    Q_OBJECT

private slots:
    void panelShowsARunFromStartToItsOutcome();

private:
    // Writes program into a file named name inside m_dir and returns its path for Scripts::run();
    // WriteOnly truncates, so a name used twice replaces the earlier program.
    QString script(const QString &name, const QByteArray &program);

    // Holds the script files; QTemporaryDir removes the directory and its files when the test
    // object is destroyed.
    QTemporaryDir m_dir;
};

QString tst_Scripts::script(const QString &name, const QByteArray &program)
{
    QFile file(m_dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(program);
    return file.fileName();
}

void tst_Scripts::panelShowsARunFromStartToItsOutcome()
{
    QWidget window;
    FakeDevice device;
    PortLink link;
    // Every name the port opens goes to a new FakeBackend over the one FakeDevice, so the name
    // "fake" below needs no real device.
    link.port().setBackendFactory(
        [&device](const QString &, QObject *parent) -> SerialBackend * { return new FakeBackend(&device, parent); });
    // A null PortError means the open succeeded.
    QVERIFY(link.open(QStringLiteral("fake"), PortSettings()).isNull());
    Scripts scripts(&link, &window);
    QCOMPARE(scripts.sessionActions().size(), 1);
    QCOMPARE(scripts.sessionActions().first()->text(), QStringLiteral("R&un Script..."));
    // Made before any run so each run's finished is counted; every later wait() returns on the
    // next one.
    QSignalSpy finished(scripts.scriptRun(), &ScriptRun::finished);

    // The script blocks in expect() until "ok" arrives, so the run is still going while the panel
    // is checked below.
    scripts.run(
        script(QStringLiteral("hello.js"), "var got = expect('ok', 20000);\nlog('seen ' + got);\nwrite('thanks');\n"));
    ScriptPanel *panel = scripts.panel();
    auto *stop = panel->findChild<QPushButton *>(QStringLiteral("cmdStop"));
    auto *outcome = panel->findChild<QLabel *>(QStringLiteral("lblOutcome"));
    auto *log = panel->findChild<QPlainTextEdit *>(QStringLiteral("txtLog"));
    QVERIFY(panel->isVisible());
    QVERIFY(stop->isEnabled());
    // "ok" arrives behind other bytes, yet the log line below shows expect() returned just "ok".
    device.deliver("...ok");
    QVERIFY(finished.wait(30000));
    QCOMPARE(outcome->text(), QStringLiteral("hello.js: passed"));
    QVERIFY(log->toPlainText().endsWith(QLatin1String("seen ok")));
    // Polled, since the device may see the write only after finished has fired.
    QTRY_COMPARE(device.written(), QByteArray("thanks"));
    QVERIFY(!stop->isEnabled());

    // Stop in the panel ends a script that never ends by itself.
    scripts.run(script(QStringLiteral("spin.js"), "log('spinning');\nwhile (true) {}\n"));
    // Waited for so the click lands while the script is inside its endless loop, not before it
    // starts.
    QTRY_VERIFY(log->toPlainText().endsWith(QLatin1String("spinning")));
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(outcome->text(), QStringLiteral("spin.js: stopped"));

    // A failure is shown red with its place; the window's stop() ends a
    // run still going when it closes.
    scripts.run(script(QStringLiteral("bad.js"), "\nfail('no board');\n"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(outcome->text(), QStringLiteral("Failed: bad.js:2: no board"));
    QCOMPARE(outcome->palette().color(QPalette::WindowText), QColor(192, 0, 0));
    scripts.run(script(QStringLiteral("wait.js"), "sleep(600000);\n"));
    // Called while sleep() still holds the run; finished's first argument then carries
    // Outcome::Stopped.
    scripts.stop();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.last().at(0).value<ScriptRun::Outcome>(), ScriptRun::Outcome::Stopped);
}

QTEST_MAIN(tst_Scripts)
#include "tst_scripts.moc"

#include "controlportactions.h"
#include "fakeserialportcontrol.h"
#include "lineobserver.h"
#include "scriptrun.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Keeps the marks a port reports; the rest of the line is not looked at here.
class MarkObserver : public LineObserver
{
public:
    QStringList marks;

    void portOpened(qint64, const QString &, const QString &, int, bool) override {}
    void portClosed(qint64) override {}
    void portLost(qint64, const QString &) override {}
    void bytesReceived(qint64, const QByteArray &) override {}
    void bytesSent(qint64, const QByteArray &) override {}
    void outputLines(qint64, bool, bool) override {}
    void inputLines(qint64, bool, bool, bool, bool) override {}
    void errorCounters(qint64, const ErrorCounters &) override {}
    void noErrorCounters(qint64) override {}
    void breakSent(qint64, int) override {}
    void marked(qint64, const QString &text) override { marks << text; }
};

QByteArray allBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

} // namespace

// The script functions against the real serial control over a scripted
// device, driven as a run without a window drives them.
class tst_ScriptRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeTakesEveryByteInEveryForm();
    void expectFindsPatternsAcrossChunks_data();
    void expectFindsPatternsAcrossChunks();
    void readTakesWhatCameWithinItsTime();
    void linesBreakModeAndMarkReachThePort();
    void failuresNameFileLineAndMessage_data();
    void failuresNameFileLineAndMessage();
    void stopEndsARunWhereverItIs_data();
    void stopEndsARunWhereverItIs();

private:
    // Writes `program` to name and starts it.
    void start(const QString &program, const QString &name = QStringLiteral("t.js"));
    // Waits for the run to end; its outcome and message.
    std::pair<ScriptRun::Outcome, QString> finish();
    QStringList portCalls() const;

    QTemporaryDir m_dir;
    std::unique_ptr<FakeSerialPortControl> m_control;
    std::unique_ptr<ControlPortActions> m_actions;
    std::unique_ptr<ScriptRun> m_run;
    std::unique_ptr<QSignalSpy> m_finished;
    QStringList m_log;
    MarkObserver m_observer;
};

void tst_ScriptRun::init()
{
    m_control = std::make_unique<FakeSerialPortControl>();
    m_control->setLineObserver(&m_observer);
    m_control->PortNumber(1);
    m_control->IsOpen(true);
    QVERIFY(m_control->IsOpen());
    m_control->log.clear();
    m_observer.marks.clear();
    m_actions = std::make_unique<ControlPortActions>(*m_control);
    m_run = std::make_unique<ScriptRun>(m_actions.get());
    m_finished = std::make_unique<QSignalSpy>(m_run.get(), &ScriptRun::finished);
    m_log.clear();
    connect(m_run.get(), &ScriptRun::logLine, this, [this](const QString &text) { m_log << text; });
    // As the window does: every block the port receives goes to the run.
    connect(m_control.get(), &SerialPortControl::SerialEvent, m_run.get(), [this] {
        if (m_control->EventCode() != SerialPortControl::EventReceive)
            return;
        while (m_control->InputCount() > 0)
            m_run->received(m_control->ReadInput());
    });
}

void tst_ScriptRun::cleanup()
{
    m_finished.reset();
    m_run.reset();
    m_actions.reset();
    m_control.reset();
}

void tst_ScriptRun::start(const QString &program, const QString &name)
{
    QFile file(m_dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(program.toUtf8());
    file.close();
    QString why;
    QVERIFY2(m_run->start(file.fileName(), &why), qPrintable(why));
}

std::pair<ScriptRun::Outcome, QString> tst_ScriptRun::finish()
{
    if (m_finished->isEmpty() && !m_finished->wait(30000))
        return {ScriptRun::Outcome::Stopped, QStringLiteral("never finished")};
    const QList<QVariant> args = m_finished->takeFirst();
    return {args.at(0).value<ScriptRun::Outcome>(), args.at(1).toString()};
}

QStringList tst_ScriptRun::portCalls() const
{
    QStringList calls;
    for (const QString &entry : m_control->log) {
        if (!entry.startsWith(QLatin1String("read ")) && !entry.startsWith(QLatin1String("WriteOutput")))
            calls << entry;
    }
    return calls;
}

void tst_ScriptRun::writeTakesEveryByteInEveryForm()
{
    start(QStringLiteral("var all = [];\n"
                         "for (var i = 0; i < 256; ++i) all.push(i);\n"
                         "var text = '';\n"
                         "for (var i = 0; i < 256; ++i) text += String.fromCharCode(i);\n"
                         "write(all);\n"
                         "write(text);\n"
                         "write(new Uint8Array(all));\n"
                         "write(new Uint8Array(all).buffer);\n"));
    const auto [outcome, message] = finish();
    QCOMPARE(outcome, ScriptRun::Outcome::Passed);
    QTRY_COMPARE(m_control->written, allBytes().repeated(4));
}

void tst_ScriptRun::expectFindsPatternsAcrossChunks_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("answer"); // "matched|the next five bytes"

    QTest::newRow("text") << QStringLiteral("'Password:'") << QByteArray("Password:| 0123");
    QTest::newRow("hex with wildcards") << QStringLiteral("{hex: 'FF 50 61 ?? 7?'}")
                                        << QByteArray("\xff"
                                                      "Pass|word:");
    QTest::newRow("regular expression") << QStringLiteral("/\\xffP\\w+d:/")
                                        << QByteArray("\xff"
                                                      "Password:| 0123");
    QTest::newRow("text, bytes zero and 255 before it") << QStringLiteral("'\\x00\\xffPass'")
                                                        << QByteArray("\x00\xff"
                                                                      "Pass|word:",
                                                                      12);
}

void tst_ScriptRun::expectFindsPatternsAcrossChunks()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, answer);
    start(QStringLiteral("log('waiting');\n"
                         "var matched = expect(%1, 20000);\n"
                         "write(matched + '|' + read(5, 20000));\n")
              .arg(pattern));
    QTRY_VERIFY(m_log.contains(QStringLiteral("waiting")));
    // The pattern begins in one read and ends in later ones.
    m_control->deliver(QByteArray("login ok\r\n\x00\xffPa", 14), 3);
    QTest::qWait(50);
    m_control->deliver(QByteArray("ssword: 0123"), 2);
    const auto [outcome, message] = finish();
    QCOMPARE(message, QStringLiteral("t.js: passed"));
    QCOMPARE(outcome, ScriptRun::Outcome::Passed);
    QTRY_COMPARE(m_control->written, answer);
}

void tst_ScriptRun::readTakesWhatCameWithinItsTime()
{
    start(QStringLiteral("var first = read(2, 20000);\n"
                         "var rest = read(10, 300);\n"
                         "var none = read(10, 0);\n"
                         "write(first + '|' + rest + '|' + none + '|');\n"));
    m_control->deliver("abcde");
    const auto [outcome, message] = finish();
    QCOMPARE(outcome, ScriptRun::Outcome::Passed);
    QTRY_COMPARE(m_control->written, QByteArray("ab|cde||"));
}

void tst_ScriptRun::linesBreakModeAndMarkReachThePort()
{
    start(QStringLiteral("setDtr(true);\n"
                         "setRts(false);\n"
                         "pulse('dtr', 20);\n"
                         "sendBreak(30);\n"
                         "setMode('19200,E,7,1');\n"
                         "mark('board reset');\n"
                         "write('after');\n"));
    const auto [outcome, message] = finish();
    QCOMPARE(message, QStringLiteral("t.js: passed"));
    QCOMPARE(outcome, ScriptRun::Outcome::Passed);
    // The mode goes onto the open port in place: no close, the lines as set.
    QCOMPARE(portCalls(), QStringList({"DtrEnabled=true", "RtsEnabled=false", "DtrEnabled=false", "DtrEnabled=true",
                                       "SendBreak=30", "ChangeMode=19200,E,7,1;0"}));
    QVERIFY(!m_control->RtsEnabled());
    QVERIFY(!m_control->device().rts());
    QVERIFY(m_control->device().dtr());
    QCOMPARE(m_control->ModeSettings(), QStringLiteral("19200,E,7,1"));
    QCOMPARE(m_control->device().settings().modeText(), QStringLiteral("19200,E,7,1"));
    QVERIFY(m_control->IsOpen());
    QCOMPARE(m_observer.marks, QStringList({"Mode changed to 19200,E,7,1, handshake none", "board reset"}));
    QCOMPARE(m_control->written, QByteArray("after"));
}

void tst_ScriptRun::failuresNameFileLineAndMessage_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("fail()") << QStringLiteral("write('a');\n\nfail('no answer from the board');\nwrite('b');\n")
                            << QStringLiteral("login.js:3: no answer from the board") << QByteArray("a");
    QTest::newRow("error thrown in a function")
        << QStringLiteral("function check() {\n  throw new Error('checksum wrong');\n}\ncheck();\n")
        << QStringLiteral("login.js:2: checksum wrong") << QByteArray();
    QTest::newRow("expect timed out")
        << QStringLiteral("write('tech\\r');\nexpect('Password:', 100);\nwrite('never');\n")
        << QStringLiteral("login.js:2: expect timed out after 100 ms waiting for \"Password:\"")
        << QByteArray("tech\r");
    QTest::newRow("hex expect timed out") << QStringLiteral("expect({hex: '7e ?? 0d'}, 50);\n")
                                          << QStringLiteral("login.js:1: expect timed out after 50 ms waiting for hex "
                                                            "\"7E ?? 0D\"")
                                          << QByteArray();
    QTest::newRow("not a byte") << QStringLiteral("\nwrite('caf\\u20ac');\n")
                                << QStringLiteral("login.js:2: TypeError: write: character 3 (U+20ac) is not a byte; "
                                                  "write it as its bytes")
                                << QByteArray();
    QTest::newRow("mode the port cannot use")
        << QStringLiteral("setMode('9600,Q,8,1');\n")
        << QStringLiteral("login.js:1: setMode: the parity \"Q\" is not one of N, O, E, M, S") << QByteArray();
    QTest::newRow("syntax error") << QStringLiteral("write('a');\nif (\n")
                                  << QStringLiteral("login.js:3: SyntaxError: ") << QByteArray();
}

void tst_ScriptRun::failuresNameFileLineAndMessage()
{
    QFETCH(QString, program);
    QFETCH(QString, message);
    QFETCH(QByteArray, written);
    start(program, QStringLiteral("login.js"));
    auto [outcome, said] = finish();
    // The engine's own words for a syntax error are its own; the place is ours.
    if (message.endsWith(QLatin1String(": ")))
        said.truncate(message.size());
    QCOMPARE(said, message);
    QCOMPARE(outcome, ScriptRun::Outcome::Failed);
    QCOMPARE(m_control->written, written);
}

void tst_ScriptRun::stopEndsARunWhereverItIs_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("endless loop") << QStringLiteral("while (true) {}");
    QTest::newRow("long sleep") << QStringLiteral("sleep(600000);");
    QTest::newRow("long expect") << QStringLiteral("expect('never', 600000);");
    QTest::newRow("long read") << QStringLiteral("read(100, 600000);");
    QTest::newRow("stopped loop swallows the error")
        << QStringLiteral("while (true) { try { sleep(600000); } catch (e) {} }");
}

void tst_ScriptRun::stopEndsARunWhereverItIs()
{
    QFETCH(QString, program);
    start(QStringLiteral("log('going');\n") + program + QStringLiteral("\nwrite('after');\n"));
    QTRY_VERIFY(m_log.contains(QStringLiteral("going")));
    m_run->stop();
    const auto [outcome, message] = finish();
    QCOMPARE(outcome, ScriptRun::Outcome::Stopped);
    QCOMPARE(message, QStringLiteral("t.js: stopped"));
    QCOMPARE(m_control->written, QByteArray());

    // The same run object takes the next script.
    start(QStringLiteral("write('next');\n"));
    QCOMPARE(finish().first, ScriptRun::Outcome::Passed);
    QTRY_COMPARE(m_control->written, QByteArray("next"));
}

QTEST_GUILESS_MAIN(tst_ScriptRun)
#include "tst_scriptrun.moc"

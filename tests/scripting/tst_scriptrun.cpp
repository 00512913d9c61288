/*
 * Drives ScriptRun's script functions against a PortLink whose backend is a FakeBackend over a
 * FakeDevice, so bytes and line states can be read straight from the device. init builds the
 * device, gives the link a factory that makes backends over it, keeps a session record in a
 * temporary directory, opens at 9600 with RTS on, and only then makes the run and a spy on its
 * finished signal; cleanup tears them down in reverse. Each test writes a program with start,
 * waits with finish, and checks the outcome and message, the device's writes, the log lines, or
 * the record's events as recorded() flattens them.
 */
#include "fakebackend.h"
#include "portlink.h"
#include "recordevent.h"
#include "scriptrun.h"
#include "sessionrecord.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Each byte value from 0 to 255 once, in order.
QByteArray allBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

} // namespace

// The script functions against a port link over a scripted device, as a run
// without a window has them: the run hears the link by itself, and what it
// did is read back from the device and the link's session record.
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
    // The device delivers `bytes` in reads of `chunk` bytes.
    void deliver(const QByteArray &bytes, int chunk);
    // What the record holds since the port opened, the input lines and
    // error counters left out: "DTR on, RTS off", "Break sent, 30 ms",
    // "Mark: ...", and "sent <bytes>".
    QStringList recorded() const;

    QTemporaryDir m_dir;
    std::unique_ptr<FakeDevice> m_device;
    std::unique_ptr<PortLink> m_link;
    // Returned by the link's keepRecord and set back to null in cleanup once the link is gone.
    SessionRecord *m_record = nullptr;
    std::unique_ptr<ScriptRun> m_run;
    std::unique_ptr<QSignalSpy> m_finished;
    QStringList m_log;
};

void tst_ScriptRun::init()
{
    m_device = std::make_unique<FakeDevice>();
    m_link = std::make_unique<PortLink>();
    // Ignores the port name, so every open of the link gets a backend over the same device; parent
    // is passed on to the backend.
    m_link->port().setBackendFactory([this](const QString &, QObject *parent) -> SerialBackend * {
        return new FakeBackend(m_device.get(), parent);
    });
    m_record = m_link->keepRecord(m_dir.path());
    QVERIFY(m_record->isValid());
    PortSettings settings = *PortSettings::parse(QStringLiteral("9600,N,8,1"));
    // With RTS on at open, the first line event after the open reads "DTR off, RTS on".
    settings.rts = true;
    QVERIFY(m_link->open(QStringLiteral("fake"), settings).isNull());
    m_run = std::make_unique<ScriptRun>(m_link.get());
    m_finished = std::make_unique<QSignalSpy>(m_run.get(), &ScriptRun::finished);
    m_log.clear();
    connect(m_run.get(), &ScriptRun::logLine, this, [this](const QString &text) { m_log << text; });
}

void tst_ScriptRun::cleanup()
{
    m_finished.reset();
    m_run.reset();
    m_link.reset();
    m_device.reset();
    m_record = nullptr;
}

void tst_ScriptRun::deliver(const QByteArray &bytes, int chunk)
{
    // Splits into reads of at most chunk bytes: 14 bytes with chunk 3 come as reads of 3, 3, 3, 3
    // and 2.
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        m_device->deliver(bytes.mid(at, chunk));
}

QStringList tst_ScriptRun::recorded() const
{
    QStringList events;
    bool opened = false;
    // Events before the Opened event, and the Opened event itself, are skipped. After it only line
    // changes, breaks, marks and sent payloads are kept; every other kind is dropped.
    for (qint64 i = 0; i < m_record->eventCount(); ++i) {
        const RecordEvent e = m_record->event(i);
        if (e.kind == RecordEvent::Opened) {
            opened = true;
            continue;
        }
        if (!opened)
            continue;
        switch (e.kind) {
        case RecordEvent::OutputLines:
        case RecordEvent::BreakSent:
        case RecordEvent::Marked:
            events << m_record->describe(i);
            break;
        case RecordEvent::Sent:
            // fromLatin1 maps each byte to one character, so every byte value shows as itself.
            events << QStringLiteral("sent ") + QString::fromLatin1(m_record->payload(i));
            break;
        default:
            break;
        }
    }
    return events;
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

void tst_ScriptRun::writeTakesEveryByteInEveryForm()
{
    // The same 256 byte values four ways: as an array of numbers, as a string of character codes,
    // as a Uint8Array and as an ArrayBuffer. Each form must reach the device as the same bytes,
    // 1024 in all.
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
    QTRY_COMPARE(m_device->written(), allBytes().repeated(4));
}

void tst_ScriptRun::expectFindsPatternsAcrossChunks_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("answer"); // "matched|the next five bytes"

    // The run writes the matched text, a bar, then five more bytes: after "Password:" those are "
    // 0123".
    QTest::newRow("text") << QStringLiteral("'Password:'") << QByteArray("Password:| 0123");
    // The five hex tokens, wildcards included, match five delivered bytes; the five bytes that
    // follow are "word:".
    QTest::newRow("hex with wildcards") << QStringLiteral("{hex: 'FF 50 61 ?? 7?'}")
                                        << QByteArray("\xff"
                                                      "Pass|word:");
    QTest::newRow("regular expression") << QStringLiteral("/\\xffP\\w+d:/")
                                        << QByteArray("\xff"
                                                      "Password:| 0123");
    // The explicit length of 12 keeps the leading zero byte, where the literal would otherwise end
    // the array.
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
    // Waits until the run has reached the line just before its expect, so every byte is delivered
    // while expect is waiting.
    QTRY_VERIFY(m_log.contains(QStringLiteral("waiting")));
    // The pattern begins in one read and ends in later ones.
    deliver(QByteArray("login ok\r\n\x00\xffPa", 14), 3);
    // The pause lets the first reads be taken in on their own before the rest arrive.
    QTest::qWait(50);
    deliver(QByteArray("ssword: 0123"), 2);
    const auto [outcome, message] = finish();
    QCOMPARE(message, QStringLiteral("t.js: passed"));
    QCOMPARE(outcome, ScriptRun::Outcome::Passed);
    QTRY_COMPARE(m_device->written(), answer);
}

void tst_ScriptRun::readTakesWhatCameWithinItsTime()
{
    // Of the five delivered bytes, read(2) takes "ab"; read(10, 300) returns the "cde" that came
    // within 300 ms without waiting for 10; read(10, 0) returns empty at once. The device thus
    // gets "ab|cde||".
    start(QStringLiteral("var first = read(2, 20000);\n"
                         "var rest = read(10, 300);\n"
                         "var none = read(10, 0);\n"
                         "write(first + '|' + rest + '|' + none + '|');\n"));
    m_device->deliver("abcde");
    const auto [outcome, message] = finish();
    QCOMPARE(outcome, ScriptRun::Outcome::Passed);
    QTRY_COMPARE(m_device->written(), QByteArray("ab|cde||"));
}

void tst_ScriptRun::linesBreakModeAndMarkReachThePort()
{
    // From the open state of DTR off and RTS on, setDtr and setRts give one event each, and pulse
    // switches DTR off and back on, two events: five line events in all before the break.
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
    // As opened, then in the script's order, each step done before the next
    // began (the pulse's end before the break); the mode goes onto the open port in
    // place: no close, the lines as set.
    QCOMPARE(recorded(),
             QStringList({"DTR off, RTS on", "DTR on, RTS on", "DTR on, RTS off", "DTR off, RTS off", "DTR on, RTS off",
                          "Break sent, 30 ms", "Mark: Mode changed to 19200,E,7,1, handshake none", "Mark: board reset",
                          "sent after"}));
    QVERIFY(!m_device->rts());
    QVERIFY(m_device->dtr());
    QCOMPARE(m_device->settings().modeText(), QStringLiteral("19200,E,7,1"));
    QCOMPARE(m_link->settings().modeText(), QStringLiteral("19200,E,7,1"));
    QVERIFY(m_link->isOpen());
    QCOMPARE(m_device->written(), QByteArray("after"));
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
    QCOMPARE(m_device->written(), written);
}

void tst_ScriptRun::stopEndsARunWhereverItIs_data()
{
    QTest::addColumn<QString>("program");
    // Each row leaves the run blocked in a different way; the last one catches whatever stop
    // raises inside sleep and must still end.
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
    // The script's log line shows it is running before stop is called; the "after" line must never
    // reach the device.
    start(QStringLiteral("log('going');\n") + program + QStringLiteral("\nwrite('after');\n"));
    QTRY_VERIFY(m_log.contains(QStringLiteral("going")));
    m_run->stop();
    const auto [outcome, message] = finish();
    QCOMPARE(outcome, ScriptRun::Outcome::Stopped);
    QCOMPARE(message, QStringLiteral("t.js: stopped"));
    QCOMPARE(m_device->written(), QByteArray());

    // The same run object takes the next script.
    start(QStringLiteral("write('next');\n"));
    QCOMPARE(finish().first, ScriptRun::Outcome::Passed);
    QTRY_COMPARE(m_device->written(), QByteArray("next"));
}

// No widgets are used here, so a non-GUI application is enough.
QTEST_GUILESS_MAIN(tst_ScriptRun)
#include "tst_scriptrun.moc"

/*
 * Runs a JavaScript login script through ScriptRun on a PortLink opened on one end of a socat
 * pseudo-terminal pair, while the test plays the device's console on the other end through RawTty.
 * init makes a new pair, link and run for each test and opens the link at 115200; cleanup destroys
 * them in reverse order. Each test writes the script to a file in a temporary directory, starts
 * it, answers or withholds the prompts, and reads the outcome and message from the finished
 * signal.
 */
#include "portlink.h"
#include "scriptrun.h"
#include "socatpair.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString LoginScript = QStringLiteral("expect('login:', 10000);\n"
                                           "write('tech\\r');\n"
                                           "expect('Password:', %1);\n"
                                           "write('s3cret\\r');\n"
                                           "var prompt = expect(/[$#] $/, 10000);\n"
                                           "log('logged in at ' + prompt);\n");
} // namespace

// A login script over a real pseudo-terminal cable, the far end played by
// the test as a device's console would.
class tst_ScriptLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginPasses();
    void silentFarEndFailsAtItsLine();

private:
    bool startScript(const QString &program);
    std::pair<ScriptRun::Outcome, QString> finish();

    std::unique_ptr<SocatPair> m_pair;
    QTemporaryDir m_dir;
    std::unique_ptr<PortLink> m_link;
    std::unique_ptr<ScriptRun> m_run;
    std::unique_ptr<QSignalSpy> m_finished;
    QStringList m_log;
};

void tst_ScriptLogin::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
}

void tst_ScriptLogin::init()
{
    m_pair = std::make_unique<SocatPair>();
    QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    m_link = std::make_unique<PortLink>();
    m_run = std::make_unique<ScriptRun>(m_link.get());
    m_finished = std::make_unique<QSignalSpy>(m_run.get(), &ScriptRun::finished);
    m_log.clear();
    connect(m_run.get(), &ScriptRun::logLine, this, [this](const QString &text) { m_log << text; });
    const PortError error = m_link->open(m_pair->pathA(), *PortSettings::parse(QStringLiteral("115200,N,8,1")));
    QVERIFY2(error.isNull(), qPrintable(error.text()));
}

void tst_ScriptLogin::cleanup()
{
    // The spy goes before the run it watches, and the run before the link it was given; the pair
    // goes last, once nothing holds its end open.
    m_finished.reset();
    m_run.reset();
    m_link.reset();
    m_pair.reset();
}

bool tst_ScriptLogin::startScript(const QString &program)
{
    QFile file(m_dir.filePath(QStringLiteral("login.js")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(program.toUtf8());
    file.close();
    return m_run->start(file.fileName());
}

std::pair<ScriptRun::Outcome, QString> tst_ScriptLogin::finish()
{
    // A run that already finished has its signal recorded, so the wait is skipped. A run that
    // never finishes is reported as Stopped with a message the test's comparison will show.
    if (m_finished->isEmpty() && !m_finished->wait(30000))
        return {ScriptRun::Outcome::Stopped, QStringLiteral("never finished")};
    const QList<QVariant> args = m_finished->takeFirst();
    return {args.at(0).value<ScriptRun::Outcome>(), args.at(1).toString()};
}

void tst_ScriptLogin::loginPasses()
{
    QVERIFY(startScript(LoginScript.arg(10000)));
    RawTty console(m_pair->pathB());
    QVERIFY2(console.isOpen(), qPrintable(console.errorString()));
    QVERIFY(console.writeAll("\r\nrouter1 login: "));
    // The script must answer the login prompt with exactly these five bytes within 20 s.
    QCOMPARE(console.readExactly(5, 20000), QByteArray("tech\r"));
    // The echo and the prompt come in pieces, as a slow console sends them.
    QVERIFY(console.writeAll("tech\r\nPass"));
    QVERIFY(console.writeAll("word: "));
    QCOMPARE(console.readExactly(7, 20000), QByteArray("s3cret\r"));
    // The trailing "$ " matches /[$#] $/, and expect returns the matched text, so the log line
    // ends in "$ ".
    QVERIFY(console.writeAll("\r\nLast login: today\r\ntech@router1:~$ "));
    const auto [outcome, message] = finish();
    QCOMPARE(message, QStringLiteral("login.js: passed"));
    QCOMPARE(outcome, ScriptRun::Outcome::Passed);
    QCOMPARE(m_log, QStringList({"logged in at $ "}));
}

void tst_ScriptLogin::silentFarEndFailsAtItsLine()
{
    QVERIFY(startScript(LoginScript.arg(500)));
    RawTty console(m_pair->pathB());
    QVERIFY(console.writeAll("login: "));
    QCOMPARE(console.readExactly(5, 20000), QByteArray("tech\r"));
    // The console never asks for the password.
    const auto [outcome, message] = finish();
    QCOMPARE(message, QStringLiteral("login.js:3: expect timed out after 500 ms waiting for \"Password:\""));
    QCOMPARE(outcome, ScriptRun::Outcome::Failed);
    QCOMPARE(console.readAvailable(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_ScriptLogin)
#include "tst_scriptlogin.moc"

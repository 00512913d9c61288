#include "autoanswers.h"
#include "checks.h"
#include "comportmap.h"
#include "controlportactions.h"
#include "realserialportcontrol.h"
#include "recordevent.h"
#include "sessionrecord.h"
#include "settingsstore.h"
#include "socatpair.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int TestCom = 7;

// Modbus RTU's CRC-16 (polynomial 0xA001 reflected, start 0xFFFF), low byte
// first, appended to the frame.
QByteArray withCrc(const QByteArray &frame)
{
    const quint16 crc = crc16Modbus(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

AnswerRule hexAnswer(const QString &name, const QByteArray &when, const QByteArray &send, int delayMs = 0)
{
    AnswerRule r;
    r.name = name;
    r.patternForm = AnswerRule::PatternForm::Hex;
    r.pattern = QString::fromLatin1(when.toHex(' '));
    r.sendForm = ByteSequence::Form::Hex;
    r.send = QString::fromLatin1(send.toHex(' '));
    r.delayMs = delayMs;
    return r;
}

} // namespace

// Automatic answers on a real pseudo-terminal port: the program as a Modbus
// slave, and what happens to an answer still waiting when the port closes.
class tst_AutoAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void answersAsAModbusSlave();
    void delayedAnswerDiesWithThePort();
    void rulesKeptInTheSettings();
    void answerThatAnswersItself_data();
    void answerThatAnswersItself();

private:
    std::unique_ptr<SocatPair> m_pair;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ComPortMap> m_map;
    std::unique_ptr<RealSerialPortControl> m_control;
    std::unique_ptr<SessionRecord> m_record;
    std::unique_ptr<ControlPortActions> m_actions;
    std::unique_ptr<AutoAnswers> m_answers;
    QStringList m_told;
};

void tst_AutoAnswers::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
}

void tst_AutoAnswers::init()
{
    m_pair = std::make_unique<SocatPair>();
    QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    m_dir = std::make_unique<QTemporaryDir>();
    m_map = std::make_unique<ComPortMap>();
    m_map->setEntries({{TestCom, m_pair->pathA()}});
    m_control = std::make_unique<RealSerialPortControl>(m_map.get());
    m_record = std::make_unique<SessionRecord>(m_dir->path());
    QVERIFY(m_record->isValid());
    m_control->setLineObserver(m_record.get());
    m_actions = std::make_unique<ControlPortActions>(*m_control);
    m_answers = std::make_unique<AutoAnswers>(
        m_actions.get(), [this] { return m_control->IsOpen() ? m_control->DeviceName() : QString(); });
    m_told.clear();
    connect(m_answers.get(), &AutoAnswers::dropped, this, [this](const QString &text) { m_told << text; });
    // As the window does: every block the port receives goes to the part.
    connect(m_control.get(), &SerialPortControl::SerialEvent, m_answers.get(), [this] {
        if (m_control->EventCode() != SerialPortControl::EventReceive)
            return;
        QByteArray block;
        while (m_control->InputCount() > 0)
            block += m_control->ReadInput();
        if (!block.isEmpty())
            m_answers->received(block);
    });
    m_control->PortNumber(TestCom);
    m_control->ModeSettings(QStringLiteral("115200,N,8,1"));
    m_control->IsOpen(true);
    QVERIFY2(m_control->IsOpen(), qPrintable(m_control->LastError()));
}

void tst_AutoAnswers::cleanup()
{
    m_answers.reset();
    m_actions.reset();
    if (m_control)
        m_control->IsOpen(false);
    m_control.reset();
    m_record.reset();
    m_map.reset();
    m_dir.reset();
    m_pair.reset();
}

void tst_AutoAnswers::answersAsAModbusSlave()
{
    // Slave 3: registers 0x6B..0x6C hold 42 and 500; a write is echoed.
    const QByteArray readRequest = withCrc(QByteArray::fromHex("0303006B0002"));
    const QByteArray readResponse = withCrc(QByteArray::fromHex("030304002A01F4"));
    const QByteArray writeRequest = withCrc(QByteArray::fromHex("030600010003"));
    m_answers->setRules({hexAnswer(QStringLiteral("Read holding registers"), readRequest, readResponse),
                         hexAnswer(QStringLiteral("Write single register"), writeRequest, writeRequest)});

    RawTty master(m_pair->pathB());
    QVERIFY2(master.isOpen(), qPrintable(master.errorString()));
    QRandomGenerator random(29);
    QList<QByteArray> requests;
    for (int round = 0; round < 8; ++round) {
        const QByteArray &request = round % 2 ? writeRequest : readRequest;
        const QByteArray &response = round % 2 ? writeRequest : readResponse;
        requests << request;
        // Cut into random pieces, some a byte long, with gaps between, so
        // the port reads the request in several blocks.
        for (qsizetype at = 0; at < request.size();) {
            const qsizetype piece = qMin<qsizetype>(random.bounded(1, 4), request.size() - at);
            QVERIFY(master.writeAll(request.mid(at, piece)));
            at += piece;
            QTest::qWait(random.bounded(0, 4));
        }
        QCOMPARE(master.readExactly(response.size(), 10000).toHex(' '), response.toHex(' '));
    }
    QTest::qWait(50);
    QCOMPARE(master.readAvailable(), QByteArray());
    QCOMPARE(m_answers->rules().hits(0), 4);
    QCOMPARE(m_answers->rules().hits(1), 4);

    // The record: each request's last byte is followed at once by the
    // answer's bytes, as sent when the device took them, and the note of the
    // answer, before anything else is received.
    QTRY_COMPARE(m_record->committedCount(), m_record->eventCount());
    QByteArray stream;
    qsizetype requestEnd = 0;
    int answered = 0;
    for (qint64 i = 0; i < m_record->eventCount() && answered < requests.size(); ++i) {
        if (m_record->event(i).kind != RecordEvent::Received)
            continue;
        stream += m_record->payload(i);
        if (stream.size() < requestEnd + requests[answered].size())
            continue;
        QCOMPARE(stream.size(), requestEnd + requests[answered].size());
        requestEnd = stream.size();
        QVERIFY(i + 2 < m_record->eventCount());
        QCOMPARE(m_record->event(i + 1).kind, RecordEvent::Sent);
        QCOMPARE(m_record->payload(i + 1).toHex(' '), (answered % 2 ? writeRequest : readResponse).toHex(' '));
        QCOMPARE(m_record->event(i + 2).kind, RecordEvent::Marked);
        const QString note = m_record->describe(i + 2);
        const QString expected = answered % 2 ? QStringLiteral("Answer \"Write single register\": sent %1")
                                                    .arg(QString::fromLatin1(writeRequest.toHex(' ').toUpper()))
                                              : QStringLiteral("Answer \"Read holding registers\": sent %1")
                                                    .arg(QString::fromLatin1(readResponse.toHex(' ').toUpper()));
        QVERIFY2(note.contains(expected), qPrintable(note));
        ++answered;
    }
    QCOMPARE(answered, requests.size());
}

void tst_AutoAnswers::delayedAnswerDiesWithThePort()
{
    m_answers->setRules({hexAnswer(QStringLiteral("Late"), "?", "late answer", 300)});
    RawTty far(m_pair->pathB());
    QVERIFY(far.isOpen());
    QVERIFY(far.writeAll("?"));
    QTRY_COMPARE(m_answers->pendingCount(), 1);
    // The port is switched to another device at once, before the delay is
    // over (as choosing another port does): the answer belonged to the first.
    SocatPair second;
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    QCOMPARE(m_answers->pendingCount(), 1);
    m_map->setEntries({{TestCom, second.pathA()}});
    m_control->IsOpen(false);
    m_control->IsOpen(true);
    QVERIFY(m_control->IsOpen());
    RawTty other(second.pathB());
    QTest::qWait(500);
    QCOMPARE(m_answers->pendingCount(), 0);
    QCOMPARE(other.readAvailable(), QByteArray());
    QCOMPARE(far.readAvailable(), QByteArray());
    QCOMPARE(m_told.size(), 1);
    QVERIFY2(m_told.first().contains(QLatin1String("\"Late\"")) && m_told.first().contains(QLatin1String("not sent")),
             qPrintable(m_told.first()));
    m_control->IsOpen(false);

    // Pending when the port closes: dropped, not sent when it opens again.
    m_map->setEntries({{TestCom, m_pair->pathA()}});
    m_control->IsOpen(true);
    QVERIFY(far.writeAll("?"));
    QTRY_COMPARE(m_answers->pendingCount(), 1);
    m_control->IsOpen(false);
    QTRY_COMPARE(m_answers->pendingCount(), 0);
    m_control->IsOpen(true);
    QTest::qWait(450);
    QCOMPARE(far.readAvailable(), QByteArray());
    QCOMPARE(m_told.size(), 2);
    QVERIFY2(m_told.last().contains(QLatin1String("port closed")), qPrintable(m_told.last()));

    // Pending when the window closes: dropped and said as well.
    QVERIFY(far.writeAll("?"));
    QTRY_COMPARE(m_answers->pendingCount(), 1);
    m_answers->stop();
    QCOMPARE(m_answers->pendingCount(), 0);
    QTest::qWait(450);
    QCOMPARE(far.readAvailable(), QByteArray());
    QCOMPARE(m_told.size(), 3);
    QVERIFY2(m_told.last().contains(QLatin1String("window closed")), qPrintable(m_told.last()));
}

void tst_AutoAnswers::rulesKeptInTheSettings()
{
    const QString path = m_dir->filePath(QStringLiteral("settings.ini"));
    AnswerRule text;
    text.name = QStringLiteral("Prompt, with a comma");
    text.pattern = QStringLiteral("login:\\r\\n");
    text.send = QStringLiteral("root,\\x03\\\\");
    text.line = AnswerRule::LineAction::PulseDtr;
    text.pulseMs = 250;
    text.note = QStringLiteral("logged in");
    text.enabled = false;
    AnswerRule hex = hexAnswer(QStringLiteral("Poll"), QByteArray::fromHex("7e00"), QByteArray::fromHex("06"), 40);
    hex.pattern = QStringLiteral("7E ?? 7?");
    {
        SettingsStore store(path);
        AutoAnswers::writeRules(store, {text, hex, hex});
        QVERIFY(store.Flush());
    }
    {
        SettingsStore store(path);
        QCOMPARE(AutoAnswers::readRules(store), (QList<AnswerRule>{text, hex, hex}));
        // Fewer rules saved: the removed ones do not come back.
        AutoAnswers::writeRules(store, {hex});
        QVERIFY(store.Flush());
    }
    {
        SettingsStore store(path);
        QCOMPARE(AutoAnswers::readRules(store), QList<AnswerRule>{hex});
        QVERIFY(store.GetAllSettings(QStringLiteral("Answers")).size() < 15);
        // Kept before the rules: not lost when they are written.
        AutoAnswers::writeGuard(store, {37, true});
        AutoAnswers::writeRules(store, {text});
        QVERIFY(store.Flush());
    }
    SettingsStore store(path);
    QCOMPARE(AutoAnswers::readGuard(store), (AnswerRules::Guard{37, true}));
    QCOMPARE(AutoAnswers::readRules(store), QList<AnswerRule>{text});
    // Settings from before the guard read as its defaults.
    SettingsStore old(m_dir->filePath(QStringLiteral("old.ini")));
    AutoAnswers::writeRules(old, {hex});
    QCOMPARE(AutoAnswers::readGuard(old), (AnswerRules::Guard{AnswerRules::DefaultMaxPerSecond, false}));
    QCOMPARE(AutoAnswers::readRules(old), QList<AnswerRule>{hex});
}

// PING answered with "PING\r\n" on the loopback plug, the request standing
// for a far end's (the answers did not send it): every answer comes back
// and matches again. Without the echo ignored the rule is switched off past
// the limit, said in the record and on the status line, and the record
// stops growing; with it the request is answered once.
void tst_AutoAnswers::answerThatAnswersItself_data()
{
    QTest::addColumn<bool>("ignoreEcho");
    QTest::newRow("switched off past the limit") << false;
    QTest::newRow("own echo ignored") << true;
}

void tst_AutoAnswers::answerThatAnswersItself()
{
    QFETCH(bool, ignoreEcho);
    constexpr int Limit = 20;
    m_control->IsOpen(false);
    m_map->setEntries({{TestCom, ComPortMap::Loopback}});
    m_control->IsOpen(true);
    QVERIFY(m_control->IsOpen());
    QStringList status;
    m_answers->setMessageLine([&status](const QString &text, int) { status << text; }, [] { return QString(); });
    AnswerRule ping;
    ping.name = QStringLiteral("Ping");
    ping.pattern = QStringLiteral("PING");
    ping.send = QStringLiteral("PING\\r\\n");
    m_answers->setGuard({Limit, ignoreEcho});
    m_answers->setRules({ping});
    QSignalSpy changed(m_answers.get(), &AutoAnswers::rulesChanged);

    m_actions->send("PING");
    const int answers = ignoreEcho ? 1 : Limit;
    const auto receivedBytes = [this] {
        qint64 bytes = 0;
        for (qint64 i = 0; i < m_record->eventCount(); ++i) {
            if (m_record->event(i).kind == RecordEvent::Received)
                bytes += m_record->payload(i).size();
        }
        return bytes;
    };
    QTRY_COMPARE_WITH_TIMEOUT(receivedBytes(), 4 + 6 * answers, 20000);
    if (!ignoreEcho)
        QTRY_VERIFY(!m_answers->rules().rule(0).enabled);
    // Nothing more comes round: the record stays as it is.
    QTest::qWait(300);
    const qint64 events = m_record->eventCount();
    QTest::qWait(300);
    QCOMPARE(m_record->eventCount(), events);
    QCOMPARE(receivedBytes(), 4 + 6 * answers);
    QVERIFY(m_record->spoolSize() < 64 * 1024);

    QStringList notes;
    for (qint64 i = 0; i < m_record->eventCount(); ++i) {
        if (m_record->event(i).kind == RecordEvent::Marked)
            notes << m_record->describe(i);
    }
    QCOMPARE(notes.filter(QStringLiteral("Answer \"Ping\": sent")).size(), answers);
    if (ignoreEcho) {
        QCOMPARE(m_answers->rules().hits(0), 1);
        QVERIFY(m_answers->rules().rule(0).enabled);
        QVERIFY(status.isEmpty());
        return;
    }
    QCOMPARE(m_answers->rules().hits(0), Limit + 1);
    const QString why = QStringLiteral("switched off: it matched more than %1 times within a second").arg(Limit);
    QCOMPARE(m_answers->rules().switchedOffWhy(0), why);
    QCOMPARE(notes.filter(why).size(), 1);
    QCOMPARE(status, QStringList{QStringLiteral("Automatic answer \"Ping\" ") + why});
    QCOMPARE(changed.size(), 1);
    // Kept off in the settings.
    SettingsStore store(m_dir->filePath(QStringLiteral("after.ini")));
    m_answers->saveSettings(store);
    QVERIFY(!AutoAnswers::readRules(store).constFirst().enabled);
}

QTEST_GUILESS_MAIN(tst_AutoAnswers)
#include "tst_autoanswers.moc"

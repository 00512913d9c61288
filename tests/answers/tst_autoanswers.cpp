#include "autoanswers.h"
#include "checks.h"
#include "comportmap.h"
#include "fakebackend.h"
#include "portlink.h"
#include "recordevent.h"
#include "sessionrecord.h"
#include "settingsstore.h"
#include "socatpair.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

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

// Automatic answers over a port link: on a real pseudo-terminal port the
// program as a Modbus slave; on scripted devices what happens to an answer
// still waiting when its port ends.
class tst_AutoAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void answersAsAModbusSlave();
    void delayedAnswerGoesOnlyToItsPort_data();
    void delayedAnswerGoesOnlyToItsPort();
    void rulesKeptInTheSettings();
    void answerThatAnswersItself_data();
    void answerThatAnswersItself();

private:
    std::unique_ptr<SocatPair> m_pair;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PortLink> m_link;
    SessionRecord *m_record = nullptr;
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
    m_link = std::make_unique<PortLink>();
    m_record = m_link->keepRecord(m_dir->path());
    QVERIFY(m_record->isValid());
    m_answers = std::make_unique<AutoAnswers>(m_link.get());
    m_told.clear();
    connect(m_answers.get(), &AutoAnswers::dropped, this, [this](const QString &text) { m_told << text; });
    const PortError error = m_link->open(m_pair->pathA(), *PortSettings::parse(QStringLiteral("115200,N,8,1")));
    QVERIFY2(error.isNull(), qPrintable(error.text()));
}

void tst_AutoAnswers::cleanup()
{
    m_answers.reset();
    m_link.reset();
    m_record = nullptr;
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

// A request with a delayed answer, then the port it came in on ends: closed,
// its device lost, or the window closed. The answer is dropped in that very
// call, said once, and never goes out, not even on another device opened at
// once. A port that stays open gets the answer after its delay.
void tst_AutoAnswers::delayedAnswerGoesOnlyToItsPort_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("told");
    QTest::newRow("port stays open") << QString() << QString();
    QTest::newRow("port closed") << QStringLiteral("close") << QStringLiteral("the port closed");
    QTest::newRow("device lost") << QStringLiteral("unplug") << QStringLiteral("the port closed");
    QTest::newRow("window closed") << QStringLiteral("stop") << QStringLiteral("the window closed");
}

void tst_AutoAnswers::delayedAnswerGoesOnlyToItsPort()
{
    QFETCH(QString, end);
    QFETCH(QString, told);
    constexpr int DelayMs = 150;
    FakeDevice asked;
    FakeDevice other;
    m_link->close();
    m_link->setReopenWhenBack(false);
    m_link->port().setBackendFactory([&](const QString &device, QObject *parent) -> SerialBackend * {
        return new FakeBackend(device == QLatin1String("asked") ? &asked : &other, parent);
    });
    m_answers->setRules({hexAnswer(QStringLiteral("Late"), "?", "late answer", DelayMs)});
    const PortSettings settings = *PortSettings::parse(QStringLiteral("9600,N,8,1"));
    QVERIFY(m_link->open(QStringLiteral("asked"), settings).isNull());
    // What is left waiting when the link says its port ended, looked at
    // by the next handler of the same signal.
    int pendingAtEnd = -1;
    const auto look = [&] { pendingAtEnd = m_answers->pendingCount(); };
    connect(m_link.get(), &PortLink::closed, this, look);
    connect(m_link.get(), &PortLink::lost, this, look);

    asked.deliver("?");
    QCOMPARE(m_answers->pendingCount(), 1);
    if (end.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(asked.written(), QByteArray("late answer"), 20000);
        QCOMPARE(m_answers->pendingCount(), 0);
        QCOMPARE(m_told, QStringList());
        return;
    }
    if (end == QLatin1String("close")) {
        m_link->close();
        QCOMPARE(pendingAtEnd, 0);
    } else if (end == QLatin1String("unplug")) {
        asked.unplug();
        // The loss comes from the event loop, as a real device's does.
        QTRY_VERIFY_WITH_TIMEOUT(!m_link->isOpen(), 20000);
        QCOMPARE(pendingAtEnd, 0);
        asked.plug();
    } else {
        m_answers->stop();
    }
    QCOMPARE(m_answers->pendingCount(), 0);
    QCOMPARE(m_told.size(), 1);
    QVERIFY2(m_told.first().startsWith(QLatin1String("1 delayed automatic answer not sent"))
                 && m_told.first().contains(told) && m_told.first().endsWith(QLatin1String(": \"Late\"")),
             qPrintable(m_told.first()));

    // Another device opened at once: well past the delay, it has had
    // nothing, nor has the one that asked.
    QVERIFY(m_link->open(QStringLiteral("other"), settings).isNull());
    if (end == QLatin1String("stop")) {
        // The window has closed; what the link still receives while the
        // last output drains is answered no more.
        other.deliver("?");
        QCOMPARE(m_answers->pendingCount(), 0);
    }
    QTest::qWait(3 * DelayMs);
    QCOMPARE(other.written(), QByteArray());
    QCOMPARE(asked.written(), QByteArray());
    QCOMPARE(m_told.size(), 1);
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
    QVERIFY(m_link->open(ComPortMap::Loopback, m_link->settings()).isNull());
    QStringList status;
    m_answers->setMessageLine([&status](const QString &text, int) { status << text; }, [] { return QString(); });
    AnswerRule ping;
    ping.name = QStringLiteral("Ping");
    ping.pattern = QStringLiteral("PING");
    ping.send = QStringLiteral("PING\\r\\n");
    m_answers->setGuard({Limit, ignoreEcho});
    m_answers->setRules({ping});
    QSignalSpy changed(m_answers.get(), &AutoAnswers::rulesChanged);

    m_link->send("PING");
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

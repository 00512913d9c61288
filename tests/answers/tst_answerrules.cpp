#include "answerrules.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(AnswerRule)
Q_DECLARE_METATYPE(QList<AnswerRule>)

namespace {

AnswerRule textRule(const QString &pattern, bool enabled = true)
{
    AnswerRule r;
    r.pattern = pattern;
    r.enabled = enabled;
    return r;
}

AnswerRule hexRule(const QString &pattern)
{
    AnswerRule r;
    r.patternForm = AnswerRule::PatternForm::Hex;
    r.pattern = pattern;
    return r;
}

// Firings as "rule@end" words, hits as "rule:count" words.
QString fed(AnswerRules &rules, const QByteArray &stream, qsizetype chunk)
{
    QStringList out;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        for (const AnswerRules::Firing &f : rules.feed(stream.mid(at, chunk)))
            out << QStringLiteral("%1@%2").arg(f.rule).arg(f.endsAt);
    }
    return out.join(u' ');
}

QString hitCounts(const AnswerRules &rules)
{
    QStringList out;
    for (int i = 0; i < rules.count(); ++i)
        out << QStringLiteral("%1:%2").arg(i).arg(rules.hits(i));
    return out.join(u' ');
}

} // namespace

// The rules' matching and refusals, without a port.
class tst_AnswerRules : public QObject
{
    Q_OBJECT

private slots:
    void matchesInEveryChunking_data();
    void matchesInEveryChunking();
    void enablingAndResetting();
    void refusedRules_data();
    void refusedRules();
    void answersItself_data();
    void answersItself();
    void firingLimit();
    void echoIgnored_data();
    void echoIgnored();
};

void tst_AnswerRules::matchesInEveryChunking_data()
{
    QTest::addColumn<QList<AnswerRule>>("rules");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("firings");
    QTest::addColumn<QString>("hits");

    QTest::newRow("text with escapes") << QList<AnswerRule>{textRule(QStringLiteral("OK\\r\\n"))}
                                       << QByteArray("xxOK\r\nyyOK\rOK\r\n") << QStringLiteral("0@6 0@15")
                                       << QStringLiteral("0:2");
    QTest::newRow("control bytes by \\xNN")
        << QList<AnswerRule>{textRule(QStringLiteral("\\x03\\x00A"))} << QByteArray("\x03\x00\x41\x03\x41", 5)
        << QStringLiteral("0@3") << QStringLiteral("0:1");
    QTest::newRow("hex whole-byte and digit wildcards")
        << QList<AnswerRule>{hexRule(QStringLiteral("01 03 ?? ?? 00 0?"))}
        << QByteArray::fromHex("0103006B00020103006B00120103FFFF000F") << QStringLiteral("0@6 0@18")
        << QStringLiteral("0:2");
    QTest::newRow("overlapping matches all count")
        << QList<AnswerRule>{textRule(QStringLiteral("AA"))} << QByteArray("AAAA") << QStringLiteral("0@2 0@3 0@4")
        << QStringLiteral("0:3");
    QTest::newRow("two rules on the same bytes, in stream order")
        << QList<AnswerRule>{textRule(QStringLiteral("ABC")), textRule(QStringLiteral("B")),
                             textRule(QStringLiteral("C"))}
        << QByteArray("ABCD") << QStringLiteral("1@2 0@3 2@3") << QStringLiteral("0:1 1:1 2:1");
    QTest::newRow("a disabled rule stays quiet")
        << QList<AnswerRule>{textRule(QStringLiteral("ping"), false), textRule(QStringLiteral("ng"))}
        << QByteArray("ping ping") << QStringLiteral("1@4 1@9") << QStringLiteral("0:0 1:2");
    QTest::newRow("a rule that does not read matches nothing")
        << QList<AnswerRule>{hexRule(QStringLiteral("0G")), textRule(QStringLiteral("G"))} << QByteArray("0G")
        << QStringLiteral("1@2") << QStringLiteral("0:0 1:1");
}

void tst_AnswerRules::matchesInEveryChunking()
{
    QFETCH(QList<AnswerRule>, rules);
    QFETCH(QByteArray, stream);
    QFETCH(QString, firings);
    QFETCH(QString, hits);

    for (qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(5), stream.size()}) {
        AnswerRules answers;
        answers.setRules(rules);
        QCOMPARE(fed(answers, stream, chunk), firings);
        QCOMPARE(hitCounts(answers), hits);
    }
}

void tst_AnswerRules::enablingAndResetting()
{
    AnswerRules answers;
    answers.setRules({textRule(QStringLiteral("ABC")), textRule(QStringLiteral("C"))});
    answers.setEnabled(0, false);
    QCOMPARE(fed(answers, "AB", 1), QString());
    // Turned on mid-pattern: the bytes it did not see do not count.
    answers.setEnabled(0, true);
    QCOMPARE(fed(answers, "CABC", 1), QStringLiteral("1@3 0@6 1@6"));
    QCOMPARE(hitCounts(answers), QStringLiteral("0:1 1:2"));

    // Editing one rule keeps the others' counts; the edited one starts over.
    QList<AnswerRule> edited = answers.rules();
    edited[1].pattern = QStringLiteral("B");
    answers.setRules(edited);
    QCOMPARE(hitCounts(answers), QStringLiteral("0:1 1:0"));

    answers.resetHits();
    QCOMPARE(hitCounts(answers), QStringLiteral("0:0 1:0"));
    // After a restart no match spans the break.
    QCOMPARE(fed(answers, "AB", 2), QStringLiteral("1@8"));
    answers.restart();
    QCOMPARE(fed(answers, "C", 1), QString());
}

void tst_AnswerRules::refusedRules_data()
{
    QTest::addColumn<AnswerRule>("rule");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("at");

    const auto sending = [](const QString &send, ByteSequence::Form form) {
        AnswerRule r = textRule(QStringLiteral("x"));
        r.send = send;
        r.sendForm = form;
        return r;
    };
    QTest::newRow("empty text pattern") << textRule(QString()) << QStringLiteral("pattern")
                                        << QStringLiteral("no bytes") << 0;
    QTest::newRow("empty hex pattern") << hexRule(QStringLiteral("  ")) << QStringLiteral("pattern")
                                       << QStringLiteral("") << -2;
    QTest::newRow("hex with a letter beyond F")
        << hexRule(QStringLiteral("01 0G")) << QStringLiteral("pattern") << QStringLiteral("") << 4;
    QTest::newRow("hex with an odd digit count")
        << hexRule(QStringLiteral("01 234")) << QStringLiteral("pattern") << QStringLiteral("") << -2;
    QTest::newRow("text character beyond one byte")
        << textRule(QStringLiteral("ab\u20ACc")) << QStringLiteral("pattern") << QStringLiteral("not a single byte")
        << 2;
    QTest::newRow("text with an unknown escape")
        << textRule(QStringLiteral("ok\\q")) << QStringLiteral("pattern") << QStringLiteral("") << 2;
    QTest::newRow("send with a short \\x") << sending(QStringLiteral("A\\x4"), ByteSequence::Form::Text)
                                           << QStringLiteral("send") << QStringLiteral("") << 1;
    QTest::newRow("send hex with a stray character") << sending(QStringLiteral("01 03 Z4"), ByteSequence::Form::Hex)
                                                     << QStringLiteral("send") << QStringLiteral("") << 6;
    QTest::newRow("send hex with no byte") << sending(QStringLiteral(" , "), ByteSequence::Form::Hex)
                                           << QStringLiteral("send") << QStringLiteral("") << -2;
    AnswerRule delayed = textRule(QStringLiteral("x"));
    delayed.delayMs = -5;
    QTest::newRow("negative delay") << delayed << QStringLiteral("delay") << QStringLiteral("0..") << -1;
}

void tst_AnswerRules::refusedRules()
{
    QFETCH(AnswerRule, rule);
    QFETCH(QString, field);
    QFETCH(QString, reason);
    QFETCH(int, at);

    const AnswerRules::Compiled compiled = AnswerRules::compile(rule);
    QVERIFY2(!compiled.ok(), "the rule was taken");
    QCOMPARE(compiled.field, field);
    QVERIFY2(compiled.error.contains(reason), qPrintable(compiled.error));
    // -2: somewhere in the text, as the parser finds it.
    if (at == -2)
        QVERIFY(compiled.errorAt >= 0);
    else
        QCOMPARE(compiled.errorAt, qsizetype(at));
}

void tst_AnswerRules::answersItself_data()
{
    QTest::addColumn<AnswerRule>("rule");
    QTest::addColumn<bool>("itself");

    const auto rule = [](AnswerRule r, const QString &send, ByteSequence::Form form) {
        r.send = send;
        r.sendForm = form;
        return r;
    };
    using F = ByteSequence::Form;
    QTest::newRow("reply holds the pattern")
        << rule(textRule(QStringLiteral("PING")), QStringLiteral("PING\\r\\n"), F::Text) << true;
    QTest::newRow("reply differs") << rule(textRule(QStringLiteral("PING")), QStringLiteral("PONG\\r\\n"), F::Text)
                                   << false;
    QTest::newRow("hex wildcards match the reply")
        << rule(hexRule(QStringLiteral("7E ?? 0?")), QStringLiteral("01 7E FF 03"), F::Hex) << true;
    QTest::newRow("hex digit wildcard misses")
        << rule(hexRule(QStringLiteral("7E ?? 0?")), QStringLiteral("7E FF 13"), F::Hex) << false;
    // Each "A" heard back completes "AA" with the one before it.
    QTest::newRow("across answers in a row")
        << rule(textRule(QStringLiteral("AA")), QStringLiteral("A"), F::Text) << true;
    QTest::newRow("nothing sent") << rule(textRule(QStringLiteral("PING")), QString(), F::Text) << false;
}

void tst_AnswerRules::answersItself()
{
    QFETCH(AnswerRule, rule);
    QFETCH(bool, itself);
    const AnswerRules::Compiled compiled = AnswerRules::compile(rule);
    QVERIFY(compiled.ok());
    QCOMPARE(AnswerRules::answersItself(compiled), itself);
    if (itself)
        return;
    // Where it says no, the answer heard back many times over, after its
    // own request, brings no match (an independent look, by matching).
    AnswerRules rules;
    rules.setRules({rule});
    rules.feed(QByteArray("x"), 0);
    QByteArray heard;
    for (int i = 0; i < 20; ++i)
        heard += compiled.send;
    QVERIFY(rules.feed(heard, 0).isEmpty());
}

// Firings at random moments against the limit, checked by counting the
// firings within the second before each one directly: the rule is never
// switched off while it keeps to the limit over every second, and it is
// switched off once more than the limit come within 0.9 s.
void tst_AnswerRules::firingLimit()
{
    for (quint32 seed = 1; seed <= 16; ++seed) {
        QRandomGenerator random(seed);
        const int limit = random.bounded(1, 12);
        AnswerRules rules;
        rules.setGuard({limit, false});
        rules.setRules({textRule(QStringLiteral("A"))});
        QList<qint64> times;
        qint64 now = random.bounded(0, 100000);
        int switchedAt = -1;
        for (int k = 0; k < 400 && switchedAt < 0; ++k) {
            // About the limit a second on average: now under it, now over.
            now += random.bounded(0, 2200 / limit);
            times << now;
            const QList<AnswerRules::Firing> firings = rules.feed(QByteArray("A"), now);
            QCOMPARE(firings.size(), 1);
            if (firings.first().switchedOff)
                switchedAt = k;
        }
        const auto within = [&times](int k, qint64 span) {
            return int(
                std::count_if(times.begin(), times.begin() + k + 1, [&](qint64 t) { return t > times[k] - span; }));
        };
        const int last = switchedAt < 0 ? int(times.size()) - 1 : switchedAt;
        for (int k = 0; k < last; ++k)
            QVERIFY2(within(k, 900) <= limit, qPrintable(QStringLiteral("seed %1, firing %2").arg(seed).arg(k)));
        if (switchedAt < 0)
            continue;
        QVERIFY2(within(switchedAt, 1000) > limit, qPrintable(QStringLiteral("seed %1").arg(seed)));
        QVERIFY(!rules.rule(0).enabled);
        QVERIFY2(rules.switchedOffWhy(0).contains(QString::number(limit)), qPrintable(rules.switchedOffWhy(0)));
        QVERIFY(rules.feed(QByteArray("A"), now + 5000).isEmpty());
        // On again: it starts counting afresh, its note gone.
        rules.setEnabled(0, true);
        QVERIFY(rules.switchedOffWhy(0).isEmpty());
        QCOMPARE(rules.feed(QByteArray("A"), now + 5000).size(), 1);
    }
}

void tst_AnswerRules::echoIgnored_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("laterMs"); // after the sending
    QTest::addColumn<QString>("firings");

    QTest::newRow("the echo, then the far end's request")
        << QByteArray("PING\r\n") << QByteArray("PING\r\nPING") << 5 << QStringLiteral("0@10");
    QTest::newRow("the far end speaks instead of an echo")
        << QByteArray("PING\r\n") << QByteArray("xPING") << 5 << QStringLiteral("0@5");
    QTest::newRow("an echo garbled halfway")
        << QByteArray("PING\r\n") << QByteArray("PINxPING") << 5 << QStringLiteral("0@8");
    QTest::newRow("no echo comes: it is not waited for for ever")
        << QByteArray("PING\r\n") << QByteArray("PING") << 3000 << QStringLiteral("0@4");
}

void tst_AnswerRules::echoIgnored()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);
    QFETCH(int, laterMs);
    QFETCH(QString, firings);

    for (qsizetype chunk : {qsizetype(1), qsizetype(3), received.size()}) {
        AnswerRules rules;
        rules.setGuard({AnswerRules::DefaultMaxPerSecond, true});
        rules.setRules({textRule(QStringLiteral("PING"))});
        rules.sent(sent, 1000);
        QStringList out;
        for (qsizetype at = 0; at < received.size(); at += chunk) {
            for (const AnswerRules::Firing &f : rules.feed(received.mid(at, chunk), 1000 + laterMs))
                out << QStringLiteral("%1@%2").arg(f.rule).arg(f.endsAt);
        }
        QCOMPARE(out.join(u' '), firings);
    }
    // Without the choice, the echo is looked at as any byte.
    AnswerRules plain;
    plain.setRules({textRule(QStringLiteral("PING"))});
    plain.sent(sent, 1000);
    QVERIFY(!plain.feed(sent, 1001).isEmpty());
}

QTEST_APPLESS_MAIN(tst_AnswerRules)
#include "tst_answerrules.moc"

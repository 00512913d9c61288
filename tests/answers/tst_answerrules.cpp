#include "answerrules.h"

#include <QTest>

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

QTEST_APPLESS_MAIN(tst_AnswerRules)
#include "tst_answerrules.moc"

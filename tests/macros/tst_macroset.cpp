// Macros as values: what a written sequence means and what it refuses, and
// a set of macros kept in the settings file and in a macro file without
// losing any byte value, any form or any repeat.
#include "macroset.h"
#include "settingsstore.h"

#include <QTemporaryDir>
#include <QTest>

using Form = ByteSequence::Form;

namespace {

// Returns the 256 byte values 0 to 255 in order; the first two sample macros and formatReadsBack
// must turn this back into exactly these bytes.
QByteArray everyByte()
{
    // Left uninitialized because the loop below writes every one of the 256 slots.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    return all;
}

// Every character U+0001..U+00FF typed as is (no escapes), the backslash
// written as its escape: what a pasted line of raw text holds.
QString rawText()
{
    QString text;
    // Starts at 1, so U+0000 is not in the text: 255 characters, with the backslash doubled, gives
    // a string of length 256.
    for (int c = 1; c < 256; ++c)
        text += c == '\\' ? QStringLiteral("\\\\") : QString(QChar(c));
    return text;
}

// Builds a Macro field by field. The defaults (Once, 1000 ms, 2 times) let each row name only what
// differs.
Macro macro(const QString &name, const QString &text, Form form, Macro::Repeat repeat = Macro::Repeat::Once,
            int interval = 1000, int times = 2)
{
    Macro m;
    m.name = name;
    m.text = text;
    m.form = form;
    m.repeat = repeat;
    m.intervalMs = interval;
    m.times = times;
    return m;
}

// Five macros that together use both forms and the Once, UntilStopped and Times repeats. Each call
// builds the same set, so refusedImport can compare against a fresh sample() to prove nothing
// changed.
MacroSet sample()
{
    MacroSet set;
    // The names carry commas, quotes, semicolons, '=' and brackets, which have meaning in an INI
    // file, and leading and trailing spaces. The texts carry every byte value, surrounding spaces,
    // and hex with a 0x prefix and mixed separators. A store that trims, splits or drops any of
    // these fails the round trips.
    set.macros = {
        macro(QStringLiteral("every byte as text"), ByteSequence::format(everyByte(), Form::Text), Form::Text),
        macro(QStringLiteral("every byte in hex"), ByteSequence::format(everyByte(), Form::Hex), Form::Hex,
              Macro::Repeat::UntilStopped, 100),
        macro(QStringLiteral("raw, commas \"quotes\" ; = [x]"), rawText(), Form::Text, Macro::Repeat::Times, 10,
              1000000),
        macro(QStringLiteral(" spaced name "), QStringLiteral("  AT\\r\\n  "), Form::Text),
        macro(QStringLiteral("hex written loosely"), QStringLiteral("0x7E,0x00 ff"), Form::Hex),
    };
    return set;
}

} // namespace

class tst_MacroSet : public QObject
{
    Q_OBJECT

private slots:
    void sequence_data();
    void sequence();
    void formatReadsBack();
    void settingsRoundTrip();
    void jsonRoundTrip();
    void refusedImport_data();
    void refusedImport();
    void keptBytesChooseTheirForm();
};

void tst_MacroSet::sequence_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("form");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // the column and a word of the message
    // Forms travel through the data table as ints and are cast back to Form in sequence().
    const int text = int(Form::Text), hex = int(Form::Hex);

    QTest::newRow("plain text") << "AT+GMR" << text << QByteArray("AT+GMR") << QString();
    QTest::newRow("each escape") << "\\r\\n\\t\\0\\\\\\x7f\\xA0" << text << QByteArray("\r\n\t\0\\\x7f\xa0", 7)
                                 << QString();
    QTest::newRow("Latin-1 character is its byte")
        << QStringLiteral("\u00e9") << text << QByteArray("\xe9") << QString();
    QTest::newRow("hex pairs") << "01 03 00 6b" << hex << QByteArray("\x01\x03\x00\x6b", 4) << QString();
    // The backslash is the fifth character, so the reported column is 5, the start of the escape,
    // not the short digit after it.
    QTest::newRow("short \\x") << "abcd\\x4" << text << QByteArray() << "column 5: two hex digits";
    QTest::newRow("\\x with a non-digit") << "\\xg1" << text << QByteArray() << "column 1: two hex digits";
    QTest::newRow("unknown escape") << "ok\\q" << text << QByteArray() << "column 3: no escape";
    QTest::newRow("lone backslash") << "end\\" << text << QByteArray() << "column 4: lone";
    QTest::newRow("beyond one byte") << QStringLiteral("a\u20acb") << text << QByteArray() << "column 2: single byte";
    // A single trailing digit is read as one byte, so "7" gives 0x07.
    QTest::newRow("lone hex digit is its byte") << "01 7" << hex << QByteArray("\x01\x07") << QString();
    QTest::newRow("not a hex digit") << "01 0G" << hex << QByteArray() << "column 5:";
    QTest::newRow("hex wildcard") << "01 ??" << hex << QByteArray() << "column 4: wildcard";
    QTest::newRow("nothing to send") << "" << text << QByteArray() << ": no bytes";
}

void tst_MacroSet::sequence()
{
    QFETCH(QString, text);
    QFETCH(int, form);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const Macro::Checked c = macro(QStringLiteral("m"), text, Form(form)).check();
    if (error.isEmpty()) {
        QVERIFY2(c.ok(), qPrintable(c.error));
        QCOMPARE(c.bytes, bytes);
        return;
    }
    QVERIFY(!c.ok());
    QVERIFY(c.bytes.isEmpty());
    // For "column 5: two hex digits" this gives "column 5" and "two hex digits", so the error must
    // end with "at column 5". For ": no bytes" the column part is empty, and only the word is
    // checked.
    const QString column = error.section(u':', 0, 0);
    const QString word = error.section(u':', 1).trimmed();
    if (!column.isEmpty())
        QVERIFY2(c.error.endsWith(QStringLiteral("at ") + column), qPrintable(c.error));
    QVERIFY2(c.error.contains(word), qPrintable(c.error));
}

void tst_MacroSet::formatReadsBack()
{
    const QByteArray all = everyByte();
    // Parsing what format wrote must give back all 256 bytes in both forms, whatever escapes or
    // spacing format chooses.
    for (Form form : {Form::Text, Form::Hex}) {
        const QString written = ByteSequence::format(all, form);
        const ByteSequence::Parse p = ByteSequence::parse(written, form);
        QVERIFY2(p.ok(), qPrintable(p.error));
        QCOMPARE(p.bytes, all);
    }
}

void tst_MacroSet::settingsRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    const MacroSet set = sample();
    {
        SettingsStore store(path);
        // A setting outside the macros, written first, so the checks at the end can see that
        // writing macros keeps other sections.
        store.SaveSetting(QStringLiteral("Settings"), QStringLiteral("ModeString"), QStringLiteral("9600,N,8,1"));
        set.toSettings(store);
        // Flushed inside the scope so the store is gone before a new SettingsStore reads the same
        // file.
        QVERIFY(store.Flush());
    }
    SettingsStore again(path);
    const MacroSet read = MacroSet::fromSettings(again);
    QCOMPARE(read.macros.size(), set.macros.size());
    for (qsizetype i = 0; i < set.macros.size(); ++i) {
        QCOMPARE(read.macros[i].name, set.macros[i].name);
        QCOMPARE(read.macros[i].text, set.macros[i].text);
        // Name and text are compared on their own first, so a failure shows which string differs.
        // The == then also covers form, repeat, interval and times.
        QVERIFY(read.macros[i] == set.macros[i]);
        QCOMPARE(read.macros[i].check().bytes, set.macros[i].check().bytes);
    }
    // Macro 0 is the text form and macro 1 the hex form of every byte; both must still give all
    // 256 values after the file round trip.
    QCOMPARE(read.macros[0].check().bytes, everyByte());
    QCOMPARE(read.macros[1].check().bytes, everyByte());

    // A shorter list leaves nothing of the longer one behind, and other
    // sections stay.
    MacroSet one;
    one.macros = {set.macros[3]};
    one.toSettings(again);
    QVERIFY(again.Flush());
    SettingsStore third(path);
    QVERIFY(MacroSet::fromSettings(third) == one);
    // After one macro is written over five, the Macros section holds exactly 7 entries.
    QCOMPARE(third.GetAllSettings(QStringLiteral("Macros")).size(), 7);
    QCOMPARE(third.GetSetting(QStringLiteral("Settings"), QStringLiteral("ModeString"), QString()),
             QStringLiteral("9600,N,8,1"));
}

void tst_MacroSet::jsonRoundTrip()
{
    const MacroSet set = sample();
    MacroSet read;
    QString why;
    // fromJson returns false and fills why on refusal; on success it fills read.
    QVERIFY2(MacroSet::fromJson(set.toJson(), &read, &why), qPrintable(why));
    QVERIFY(read == set);
    // An empty set must also round trip, to an empty list rather than a refusal.
    QVERIFY(MacroSet::fromJson(MacroSet().toJson(), &read, &why));
    QVERIFY(read.macros.isEmpty());
}

void tst_MacroSet::refusedImport_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");
    // Each row appends a list and the closing brace to this header, so only the part under test
    // varies.
    const QByteArray head = R"({"kind": "portlark-macros", "version": 1, "macros": )";
    QTest::newRow("not JSON") << QByteArray("Name1=AT\n") << "not a macro file";
    QTest::newRow("other JSON") << QByteArray(R"({"macros": []})") << "not a macro file";
    QTest::newRow("a JSON list") << QByteArray("[1, 2]") << "not a macro file";
    QTest::newRow("later version") << QByteArray(R"({"kind": "portlark-macros", "version": 9, "macros": []})")
                                   << "later version";
    QTest::newRow("no list") << head + "{}}"
                             << "no list";
    QTest::newRow("nameless") << head + R"([{"bytes": "AT"}]})"
                              << "macro 1 has no name";
    // In the JSON source "\\x4" is one backslash, so the macro text is \x4. It is refused at
    // column 1, and the message names the macro by position and by name.
    QTest::newRow("malformed second") << head + R"([{"name": "a", "bytes": "AT"}, {"name": "b", "bytes": "\\x4"}]})"
                                      << "macro 2 (\"b\"): \\x needs two hex digits at column 1";
    QTest::newRow("unknown repeat") << head + R"([{"name": "a", "bytes": "A", "repeat": "often"}]})"
                                    << "unknown repeat";
    QTest::newRow("interval too short") << head + R"([{"name": "a", "bytes": "A", "intervalMs": 0}]})"
                                        << "outside";
}

void tst_MacroSet::refusedImport()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    MacroSet set = sample();
    QString said;
    QVERIFY(!MacroSet::fromJson(json, &set, &said));
    QVERIFY2(said.contains(why), qPrintable(said));
    QVERIFY(set == sample());
}

void tst_MacroSet::keptBytesChooseTheirForm()
{
    // CR LF beside printable text gives the Text form with escapes. The bytes 0x01, 0x03, 0x00,
    // 0x6B give Hex, written as upper-case pairs separated by spaces.
    const Macro text = Macro::holding("AT+CSQ\r\n");
    QCOMPARE(text.form, Form::Text);
    QCOMPARE(text.text, QStringLiteral("AT+CSQ\\r\\n"));
    const Macro binary = Macro::holding(QByteArray("\x01\x03\x00\x6b", 4));
    QCOMPARE(binary.form, Form::Hex);
    QCOMPARE(binary.text, QStringLiteral("01 03 00 6B"));
}

// Runs without a GUI, since these tests use only values and files.
QTEST_GUILESS_MAIN(tst_MacroSet)
#include "tst_macroset.moc"

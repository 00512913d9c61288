/*
 * Tests parsing of typed hex text into a value and mask per byte, building patterns from text, and
 * a matcher that is fed a stream in tagged pieces. Each `_data` slot fills a table of rows, and
 * its paired slot reads the row back with QFETCH. The feedPieces helper gives each piece the next
 * tag and collects every reported match as a (tag, offset) pair. The random test checks the
 * matcher against a plain scan with matchesAt. The restart test feeds pieces both before and after
 * restart().
 */
#include "bytepattern.h"
#include "patternmatcher.h"

#include <QRandomGenerator>
#include <QTest>

#include <utility>
#include <vector>

using namespace BytePatterns;

// Byte patterns as typed into a search box, and finding them in a stream that
// arrives in pieces of any size.
class tst_ByteSearch : public QObject
{
    Q_OBJECT

private slots:
    void parseHex_data();
    void parseHex();
    void parseHexErrors_data();
    void parseHexErrors();
    void textPattern();
    void textPatternIgnoringCase();
    void matchesAcrossPieces_data();
    void matchesAcrossPieces();
    void randomPiecesAgreeWithWholeStream();
    void restartBreaksTheStream();
};

// Each int is cut to a char, so 0xFF is stored as one byte and a zero value adds a NUL byte
// instead of ending the array.
static QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

void tst_ByteSearch::parseHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QString>("canonical");

    QTest::newRow("spaced with wildcard byte")
        << "7E ?? 00 0D" << bytes({0x7E, 0, 0, 0x0D}) << bytes({0xFF, 0, 0xFF, 0xFF}) << QStringLiteral("7E ?? 00 0D");
    QTest::newRow("run without spaces, lower case")
        << "7e??000d" << bytes({0x7E, 0, 0, 0x0D}) << bytes({0xFF, 0, 0xFF, 0xFF}) << QStringLiteral("7E ?? 00 0D");
    QTest::newRow("C array items") << "0x7E, 0X00,\n0xff" << bytes({0x7E, 0, 0xFF}) << bytes({0xFF, 0xFF, 0xFF})
                                   << QStringLiteral("7E 00 FF");
    // A '?' nibble clears those four mask bits and leaves zero in the value, so "7?" gives value
    // 0x70 and mask 0xF0.
    QTest::newRow("nibble wildcards") << "7? ?E" << bytes({0x70, 0x0E}) << bytes({0xF0, 0x0F})
                                      << QStringLiteral("7? ?E");
    // A lone digit becomes the low nibble (7 gives 07), and a lone '?' becomes a whole wildcard
    // byte.
    QTest::newRow("lone digit and lone wildcard")
        << "7 ? A" << bytes({0x07, 0, 0x0A}) << bytes({0xFF, 0, 0xFF}) << QStringLiteral("07 ?? 0A");
    QTest::newRow("every separator") << " \t01,\r\n02  " << bytes({1, 2}) << bytes({0xFF, 0xFF})
                                     << QStringLiteral("01 02");
}

void tst_ByteSearch::parseHex()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, mask);
    const BytePatternParse parsed = ParseHexPattern(text);
    QVERIFY2(parsed.ok(), qPrintable(parsed.error));
    QCOMPARE(parsed.pattern.value, value);
    QCOMPARE(parsed.pattern.mask, mask);
    QFETCH(QString, canonical);
    QCOMPARE(FormatHexPattern(parsed.pattern), canonical);
    // Parsing the canonical text must give back an equal pattern, so formatting and parsing
    // round-trip.
    QCOMPARE(ParseHexPattern(canonical).pattern, parsed.pattern);
}

void tst_ByteSearch::parseHexErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("errorAt");

    // errorAt is the index in the text where parsing stops; "7E 123" fails at 3, where the odd run
    // begins, and "7E 0G" fails at 4, the 'G'.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("separators only") << " , " << 0;
    QTest::newRow("odd run") << "7E 123" << 3;
    QTest::newRow("not a digit") << "7E 0G" << 4;
    QTest::newRow("prefix without digits") << "01 0x" << 3;
    QTest::newRow("prefix inside a run") << "010x02" << 3;
    QTest::newRow("wide character") << QStringLiteral(u"7E \u263A") << 3;
}

void tst_ByteSearch::parseHexErrors()
{
    QFETCH(QString, text);
    QFETCH(int, errorAt);
    const BytePatternParse parsed = ParseHexPattern(text);
    QVERIFY(!parsed.ok());
    // A failed parse also leaves the pattern empty, not partly filled.
    QVERIFY(parsed.pattern.isEmpty());
    QCOMPARE(parsed.errorAt, qsizetype(errorAt));
}

void tst_ByteSearch::textPattern()
{
    // NUL and Latin-1 are single bytes; beyond U+00FF the UTF-8 sequence,
    // a surrogate pair as one character.
    const QString text = QString(QChar(0)) + QStringLiteral(u"A\u00FF\u263A") + QString::fromUcs4(U"\U0001F600");
    const BytePattern p = TextPattern(text);
    // The length is given because the literal starts with NUL; 1 + 1 + 1 + 3 bytes for U+263A + 4
    // bytes for U+1F600 makes 10.
    QCOMPARE(p.value, QByteArray("\0A\xFF\xE2\x98\xBA\xF0\x9F\x98\x80", 10));
    QCOMPARE(p.mask, QByteArray(10, char(0xFF)));
}

// (tag, offset) of each match.
using Hits = std::vector<std::pair<qint64, qsizetype>>;

// Every piece takes a tag, empty ones too, so a tag is firstTag plus the piece's index; each
// offset is counted from the start of that piece.
static Hits feedPieces(PatternMatcher &matcher, const QList<QByteArray> &pieces, qint64 firstTag = 0)
{
    Hits hits;
    qint64 tag = firstTag;
    for (const QByteArray &piece : pieces)
        matcher.feed(piece, tag++, [&](qint64 t, qsizetype o) { hits.emplace_back(t, o); });
    return hits;
}

// Either case of an ASCII letter matches, across pieces too; every other
// byte (digits, '@' and '`' beside the letters, Latin-1 letters) stays exact.
void tst_ByteSearch::textPatternIgnoringCase()
{
    const BytePattern p = TextPattern(QStringLiteral(u"aT\r0\u00E9"), Qt::CaseInsensitive);
    QCOMPARE(p.value, QByteArray("AT\r0\xE9"));
    // A mask of 0xDF ignores bit 0x20, which is the only bit that differs between an ASCII
    // upper-case and lower-case letter; the value holds the upper-case form.
    QCOMPARE(p.mask, QByteArray("\xDF\xDF\xFF\xFF\xFF"));
    QCOMPARE(TextPattern(QStringLiteral("aT"), Qt::CaseSensitive).mask, QByteArray(2, char(0xFF)));

    PatternMatcher matcher(p);
    const Hits hits = feedPieces(matcher, {"xxA", "t\r0\xE9", "at\r0\xE9", "@T\r0\xE9", "`t\r0\xE9", "AT\r\x10\xE9",
                                           "at\r0\xC9", "At", "\r", "0\xE9"});
    // "xxA" + "t\r0\xE9" match at tag 0, offset 2. Piece 2 matches at 0. '@' and '`' differ from
    // 'A' in more than bit 0x20. Piece 5 has 0x10 where '0' should be, and in piece 6 0xC9 is not
    // folded to 0xE9. Pieces 7 to 9 together match at tag 7, offset 0.
    QCOMPARE(hits, (Hits{{0, 2}, {2, 0}, {7, 0}}));
}

void tst_ByteSearch::matchesAcrossPieces_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<int>>("hits"); // tag, offset, tag, offset...

    QTest::newRow("within one piece") << "7E ?? 00 0D"
                                      << QList<QByteArray>{bytes({1, 0x7E, 5, 0, 0x0D, 0x7E, 0, 0, 0x0D})}
                                      << QList<int>{0, 1, 0, 5};
    QTest::newRow("one byte a piece") << "7E ?? 00 0D"
                                      << QList<QByteArray>{bytes({0x7E}), bytes({0xAA}), bytes({0}), bytes({0x0D})}
                                      << QList<int>{0, 0};
    // The stream is 9 9 0 0 0 0, so matches start at byte 2 (tag 0, offset 2) and byte 3 (tag 1,
    // offset 0); at byte 4 only two bytes remain.
    QTest::newRow("begins in the last byte of a piece")
        << "00 00 00" << QList<QByteArray>{bytes({9, 9, 0}), bytes({0, 0, 0})} << QList<int>{0, 2, 1, 0};
    // The stream is AAAA, so matches start at bytes 0, 1 and 2. The empty piece takes tag 2, so
    // the last 'A' has tag 3.
    QTest::newRow("overlapping, every one counted")
        << "41 41" << QList<QByteArray>{"AA", "A", "", "A"} << QList<int>{0, 0, 0, 1, 1, 0};
    // The stream is x \r \r \n \r x; only the pair at byte 2 matches, which is tag 1, offset 0.
    QTest::newRow("near miss at a boundary")
        << "0D 0A" << QList<QByteArray>{"x\r", "\r", "\n\r", "x"} << QList<int>{1, 0};
    QTest::newRow("all wildcards") << "?? ??" << QList<QByteArray>{"a", "bc"} << QList<int>{0, 0, 1, 0};
}

void tst_ByteSearch::matchesAcrossPieces()
{
    QFETCH(QString, pattern);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<int>, hits);
    const BytePatternParse parsed = ParseHexPattern(pattern);
    QVERIFY(parsed.ok());
    PatternMatcher matcher(parsed.pattern);
    const Hits found = feedPieces(matcher, pieces);
    Hits expected;
    // The test `i + 1 < size` skips a trailing unpaired value.
    for (qsizetype i = 0; i + 1 < hits.size(); i += 2)
        expected.emplace_back(hits[i], hits[i + 1]);
    QCOMPARE(found, expected);
    QCOMPARE(matcher.matchCount(), qint64(expected.size()));
}

void tst_ByteSearch::randomPiecesAgreeWithWholeStream()
{
    // Any split of a stream finds exactly the matches a plain scan of the
    // whole stream finds, at the same places. A small alphabet makes matches
    // and near misses common.
    QRandomGenerator rng(1234);
    const QStringList patterns = {"01", "01 02 01", "0? ?1 ??", "?? 00 ?? 00 03", "02 02 02 02 02 02 02 02"};
    for (int round = 0; round < 200; ++round) {
        QByteArray stream(int(rng.bounded(1, 400)), Qt::Uninitialized);
        for (char &c : stream)
            c = char(rng.bounded(4) == 0 ? 0x10 : rng.bounded(4));
        const BytePattern pattern = ParseHexPattern(patterns[round % patterns.size()]).pattern;

        std::vector<qsizetype> whole;
        // Every start that leaves room for the whole pattern is checked; matchesAt reads
        // pattern.size() bytes from there.
        for (qsizetype s = 0; s + pattern.size() <= stream.size(); ++s) {
            if (pattern.matchesAt(stream.constData() + s))
                whole.push_back(s);
        }

        QList<QByteArray> pieces;
        std::vector<qsizetype> starts;
        for (qsizetype at = 0; at < stream.size();) {
            // Lengths run from 0 to 11, so empty pieces occur; min() keeps the last piece inside
            // the stream.
            const qsizetype len = std::min<qsizetype>(stream.size() - at, rng.bounded(0, 12));
            starts.push_back(at);
            pieces.append(stream.mid(at, len));
            at += len;
        }
        PatternMatcher matcher(pattern);
        std::vector<qsizetype> split;
        for (const auto &[tag, offset] : feedPieces(matcher, pieces)) {
            // A match is reported with the piece where it begins, never with an empty piece.
            QVERIFY(offset < pieces[tag].size());
            // starts turns a tag back into an absolute position in the stream.
            split.push_back(starts[size_t(tag)] + offset);
        }
        QCOMPARE(split, whole);
    }
}

void tst_ByteSearch::restartBreaksTheStream()
{
    PatternMatcher matcher(ParseHexPattern(u"41 42").pattern);
    Hits hits = feedPieces(matcher, {"xA"});
    // restart() drops the pending "A", so the "B" that follows completes nothing; only "AB" in tag
    // 2 matches.
    matcher.restart();
    hits = feedPieces(matcher, {"B", "AB"}, 1);
    QCOMPARE(hits, (Hits{{2, 0}}));
}

// No application object is created, since the test uses no widgets.
QTEST_APPLESS_MAIN(tst_ByteSearch)
#include "tst_bytesearch.moc"

/*
 * Tests the field filter expression language in four ways: parsing with its column-numbered errors
 * and the decode detail each expression needs, how two detail needs combine, evaluation over
 * decoded Modbus field trees against the test's own predicates, and filtering a real session
 * record through RowFilter. init runs before every test and writes a fresh record of 300 random
 * Modbus RTU frames, about one in five with a spoiled CRC. It frames that record and keeps in
 * m_written what each row holds, so the row tests can compare the shown rows with expectations
 * worked out from the bytes. decodedFields uses none of that and builds its own frames and trees.
 */
#include "fieldfilter.h"
#include "framedrows.h"
#include "decoderregistry.h"
#include "rowfilter.h"
#include "sessionrecord.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Record times are monotonic nanoseconds, so 50 * Ms is 50 ms, and init divides by 1e9 to get the
// seconds that frame.time compares.
constexpr qint64 Ms = 1000000;

// CRC-16/MODBUS worked bit by bit, apart from the program's own table.
quint16 crc16(const QByteArray &bytes)
{
    // Reflected polynomial 0xA001, initial value 0xFFFF, no final xor; init appends the low byte
    // first.
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// A Modbus frame as the test knows it, whatever any decoder makes of it.
struct Pdu
{
    int unit = 1;
    int function = 3;
    // -1 in exception, address or quantity means the field is absent: treeOf leaves it out and the
    // predicates test for >= 0.
    int exception = -1;
    int address = -1;
    int quantity = -1;
    QList<int> values;
    QString functionName;
    // The frame around it.
    bool sent = false;
    bool failed = false;
    // The frame length is drawn apart from the fields, so frame facts vary independently of
    // decoded values.
    int length = 8;
};

// A leaf carrying both the decimal shown text and the numeric raw value, as a decoder that sets
// raw gives it.
DecodedField leaf(const QString &name, const QString &key, int raw)
{
    DecodedField f;
    f.name = name;
    f.key = key;
    f.value = QString::number(raw);
    f.raw = raw;
    return f;
}

// The field tree a decoder names for `p`, values under a node of their own;
// every other value is given only as shown text (0x hex), as a decoder
// that leaves `raw` unset gives it.
Decoded treeOf(const Pdu &p)
{
    DecodedField root;
    root.name = QStringLiteral("Modbus RTU");
    root.children << leaf(QStringLiteral("Unit"), QStringLiteral("modbus.unit"), p.unit);
    DecodedField fn = leaf(QStringLiteral("Function"), QStringLiteral("modbus.function"), p.function);
    // Function's shown text is its name followed by the number in parentheses, so the matches and
    // contains cases read the name, while comparisons read raw.
    fn.value = QStringLiteral("%1 (%2)").arg(p.functionName).arg(p.function);
    root.children << fn;
    if (p.exception >= 0)
        root.children << leaf(QStringLiteral("Exception"), QStringLiteral("modbus.exception"), p.exception);
    if (p.address >= 0)
        root.children << leaf(QStringLiteral("Address"), QStringLiteral("modbus.address"), p.address);
    if (p.quantity >= 0)
        root.children << leaf(QStringLiteral("Quantity"), QStringLiteral("modbus.quantity"), p.quantity);
    // The Registers node has no key of its own, so the filter must find modbus.value below the top
    // level of the tree.
    DecodedField values;
    values.name = QStringLiteral("Registers");
    for (qsizetype k = 0; k < p.values.size(); ++k) {
        DecodedField v = leaf(QStringLiteral("Register"), QStringLiteral("modbus.value"), p.values[k]);
        // Odd-indexed registers lose raw and keep only "0x" hex text, so comparisons such as
        // modbus.value > 1000 hold only if the filter takes the number from that text.
        if (k % 2) {
            v.raw = QVariant();
            v.value = QStringLiteral("0x%1").arg(p.values[k], 4, 16, QLatin1Char('0'));
        }
        values.children << v;
    }
    root.children << values;
    Decoded d;
    d.summary = QStringLiteral("unit %1").arg(p.unit);
    d.fields << root;
    return d;
}

// Four shapes: a read request with an address and a quantity from 1 to 0x7D, a read response with
// one to five values, a write request, and an exception under a function from 1 to 6. bounded(lo,
// hi) excludes hi, so units run from 1 to 247 and lengths from 5 to 39.
Pdu randomPdu(QRandomGenerator &rng)
{
    Pdu p;
    p.sent = rng.bounded(2) == 0;
    p.failed = rng.bounded(6) == 0;
    p.length = rng.bounded(5, 40);
    p.unit = rng.bounded(1, 248);
    switch (rng.bounded(4)) {
    case 0:
        p.function = 3;
        p.functionName = QStringLiteral("Read Holding Registers");
        p.address = rng.bounded(0, 64);
        p.quantity = rng.bounded(1, 0x7E);
        break;
    case 1:
        p.function = 3;
        p.functionName = QStringLiteral("Read Holding Registers");
        for (int k = rng.bounded(1, 6); k > 0; --k)
            p.values << (rng.bounded(3) == 0 ? 0 : rng.bounded(0, 2000));
        break;
    case 2:
        p.function = 16;
        p.functionName = QStringLiteral("Write Multiple Registers");
        p.address = rng.bounded(0, 64);
        p.quantity = rng.bounded(1, 4);
        break;
    default:
        p.function = rng.bounded(1, 7);
        p.functionName = QStringLiteral("Other");
        p.exception = rng.bounded(1, 5);
        break;
    }
    return p;
}

} // namespace

class tst_FieldFilter : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void deeperDetail_data();
    void deeperDetail();
    void decodedFields();
    // QTest calls init before each test function, so every test gets a freshly written record and
    // a fresh framing.
    void init();
    void frameFieldsOnRows();
    void decodedFieldsOnRows();

private:
    // What init wrote for one row: time is seconds after the open, and unit is the frame's first
    // byte, or -1 for the port-opened row.
    struct Written
    {
        bool sent;
        int length;
        bool crcOk;
        double time;
        int unit;
    };
    QTemporaryDir m_dir;
    // Replaced on each init, which destroys the previous record.
    std::unique_ptr<SessionRecord> m_record;
    FramedRows m_framed;
    QList<Written> m_written; // row 0 is the port opened
};

// A column of 0 marks a valid expression; otherwise the message must read exactly "column N:
// error". For valid rows, detail is the decode the expression needs: none for frame facts alone,
// Verdict for check.ok or frame.problem, Fields for keyed values, Full when a number field's shown
// text is searched or matched.
void tst_FieldFilter::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("column"); // 0: valid
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("detail"); // -1 none, else DecodeDetail

    const int none = -1;
    const int full = int(DecodeDetail::Full);
    const int verdict = int(DecodeDetail::Verdict);
    const int fields = int(DecodeDetail::Fields);
    QTest::newRow("frame facts need no decode")
        << "frame.len > 200 && dir == tx || frame.number in {1, 3..6}" << 0 << QString() << none;
    QTest::newRow("words for operators") << "not (frame.len ge 0x10 and dir eq rx) or frame.time lt 1.5" << 0
                                         << QString() << none;
    QTest::newRow("check.ok needs a verdict") << "!check.ok && frame.len < 9" << 0 << QString() << verdict;
    QTest::newRow("frame.problem needs a verdict") << R"(frame.problem contains "CRC")" << 0 << QString() << verdict;
    QTest::newRow("a decoded field needs its key's values")
        << "modbus.unit == 5 && modbus.function in {3, 16} && !check.ok" << 0 << QString() << fields;
    QTest::newRow("text with escapes") << R"(nmea.sentence == "G\x47A" && nmea.talker matches "^g[pn]$")" << 0
                                       << QString() << fields;
    QTest::newRow("negative number") << "modbus.value > -1" << 0 << QString() << fields;
    QTest::newRow("a key spelt with a hyphen")
        << "nmea.semi-major_axis_error > 2 && modbus.value>-1" << 0 << QString() << fields;
    // contains or matches on a number field reads its shown text, and these rows show that this
    // needs Full rather than Fields.
    QTest::newRow("a number field's shown text needs the tree")
        << R"(dir == rx || modbus.unit contains "broadcast")" << 0 << QString() << full;
    QTest::newRow("a number field matched needs the tree")
        << R"(modbus.crc > 3 && modbus.function matches "Read")" << 0 << QString() << full;

    // Columns count characters from 1 and point at the token at fault. That is the misspelt name
    // at 21, the operator a field's type refuses, or the value of the wrong type. An error found
    // at the end of the text points one past its last character, as with 28 for the 27-character
    // unclosed-paren text.
    QTest::newRow("unknown field") << "modbus.unit == 5 && modbus.unti == 3" << 21 << "unknown field 'modbus.unti'"
                                   << none;
    QTest::newRow("single =") << "frame.len = 3" << 11 << "'=' is no operator: == compares" << none;
    QTest::newRow("text field ordered") << R"(nmea.sentence < 3)" << 15
                                        << "'nmea.sentence' is not a number: it has no order for <" << none;
    QTest::newRow("number field with text")
        << R"(modbus.unit == "5")" << 16 << "'modbus.unit' is a number: compare it with a number" << none;
    QTest::newRow("text field with number")
        << "nmea.sentence == 5" << 18 << "'nmea.sentence' is text: compare it with \"text\"" << none;
    QTest::newRow("bare word as text") << "nmea.sentence == GGA" << 18
                                       << "'GGA' is not a value (text goes in quotes: \"GGA\")" << none;
    QTest::newRow("dir takes tx or rx") << "dir == 1" << 8 << "dir is tx or rx" << none;
    QTest::newRow("unclosed paren") << "(frame.len > 3 || dir == tx" << 28 << "')' expected for the '(' at column 1"
                                    << none;
    QTest::newRow("unclosed text") << R"(frame.problem == "abc)" << 18 << "text not closed: \" expected" << none;
    QTest::newRow("dangling and") << "frame.len > 3 &&" << 17 << "a field name expected at the end" << none;
    QTest::newRow("missing value") << "frame.len >" << 12 << "a value expected at the end" << none;
    QTest::newRow("two tests without and")
        << "frame.len > 3 dir == tx" << 15 << "unexpected 'dir': && or || expected" << none;
    QTest::newRow("bad number") << "frame.len > 12ab" << 13 << "'12ab' is not a number" << none;
    QTest::newRow("backwards range") << "frame.len in {9..3}" << 15 << "the range ends before it starts" << none;
    QTest::newRow("set not closed") << "frame.len in {1, 2" << 19 << "'}' expected at the end" << none;
    QTest::newRow("bad regex") << R"(frame.problem matches "a(b")" << 27
                               << "bad regular expression: missing closing parenthesis" << none;
    QTest::newRow("contains on truth") << R"(check.ok contains "x")" << 10 << "'check.ok' has no text to search"
                                       << none;
    QTest::newRow("stray character") << "frame.len > 3 # x" << 15 << "unexpected '#'" << none;
}

void tst_FieldFilter::parse()
{
    QFETCH(QString, text);
    QFETCH(int, column);
    QFETCH(QString, error);
    QFETCH(int, detail);

    // Each parse uses the field list of every registered decoder, which is what makes modbus.* and
    // nmea.* names known.
    const FieldFilterParse p = FieldFilter::parse(text, DecoderRegistry::instance().fields());
    if (column == 0) {
        QVERIFY2(p.ok(), qPrintable(p.message()));
        QVERIFY(!p.filter.isEmpty());
        // A valid expression must give a non-empty filter and exactly the expected detail, with
        // nullopt standing for none.
        QCOMPARE(p.filter.detail().has_value(), detail >= 0);
        if (detail >= 0)
            QCOMPARE(int(*p.filter.detail()), detail);
    } else {
        QVERIFY(!p.ok());
        QCOMPARE(p.message(), QStringLiteral("column %1: %2").arg(column).arg(error));
    }
}

// A decode serving two readers must hold what each needs: a summary and
// keyed fields together only the full decode holds.
void tst_FieldFilter::deeperDetail_data()
{
    QTest::addColumn<int>("a"); // -1 none, else DecodeDetail
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("deeper");

    const int none = -1;
    const int full = int(DecodeDetail::Full);
    const int summary = int(DecodeDetail::Summary);
    const int verdict = int(DecodeDetail::Verdict);
    const int fields = int(DecodeDetail::Fields);
    // These rows place Verdict under both Summary and Fields, and need Full for Summary and Fields
    // together; swapped pairs give the same answer.
    QTest::newRow("none, verdict") << none << verdict << verdict;
    QTest::newRow("fields, none") << fields << none << fields;
    QTest::newRow("verdict, summary") << verdict << summary << summary;
    QTest::newRow("fields, verdict") << fields << verdict << fields;
    QTest::newRow("summary, fields") << summary << fields << full;
    QTest::newRow("fields, summary") << fields << summary << full;
    QTest::newRow("full, fields") << full << fields << full;
    QTest::newRow("verdict, full") << verdict << full << full;
    QTest::newRow("fields, fields") << fields << fields << fields;
}

void tst_FieldFilter::deeperDetail()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, deeper);
    // -1 in the data stands for nullopt, meaning no decode is needed.
    const auto detail = [](int d) { return d < 0 ? std::nullopt : std::optional<DecodeDetail>(DecodeDetail(d)); };
    QCOMPARE(::deeperDetail(detail(a), detail(b)), detail(deeper));
}

// Expressions over decoded fields against predicates written on the test's
// own description of each frame, 400 random frames (fixed seed).
void tst_FieldFilter::decodedFields()
{
    using Pred = std::function<bool(const Pdu &)>;
    const auto any = [](const QList<int> &v, auto f) { return std::any_of(v.begin(), v.end(), f); };
    // A bare key is true when the field occurs. != 0 is false on a frame without values, while
    // !(== 0) is true there, as the paired value cases expect.
    const QList<std::pair<QString, Pred>> cases = {
        {"modbus.unit == 5 || modbus.unit in {3, 16, 100..120}",
         [](const Pdu &p) { return p.unit == 5 || p.unit == 3 || p.unit == 16 || (p.unit >= 100 && p.unit <= 120); }},
        {"modbus.function in {3, 16} && modbus.unit < 0x40",
         [](const Pdu &p) { return (p.function == 3 || p.function == 16) && p.unit < 64; }},
        // Several occurrences: any of them; != means none of them.
        {"modbus.value > 1000", [&](const Pdu &p) { return any(p.values, [](int v) { return v > 1000; }); }},
        {"modbus.value != 0",
         [&](const Pdu &p) { return !p.values.isEmpty() && !any(p.values, [](int v) { return v == 0; }); }},
        {"!(modbus.value == 0)", [&](const Pdu &p) { return !any(p.values, [](int v) { return v == 0; }); }},
        {"modbus.value", [](const Pdu &p) { return !p.values.isEmpty(); }},
        {"modbus.exception && modbus.function le 3", [](const Pdu &p) { return p.exception >= 0 && p.function <= 3; }},
        {R"(modbus.function matches "^read" and not modbus.address)",
         [](const Pdu &p) { return p.functionName.startsWith(QLatin1String("Read")) && p.address < 0; }},
        {R"(modbus.function contains "Multiple" or modbus.quantity >= 0x70)",
         [](const Pdu &p) { return p.function == 16 || p.quantity >= 0x70; }},
        // Frame facts beside fields: where the facts settle it, the fields
        // are not needed (see below).
        {"dir == rx && modbus.unit > 100", [](const Pdu &p) { return !p.sent && p.unit > 100; }},
        {"frame.len > 30 || !check.ok || modbus.value >= 1500",
         [&](const Pdu &p) { return p.length > 30 || p.failed || any(p.values, [](int v) { return v >= 1500; }); }},
        {"not (check.ok and modbus.unit < 50)", [](const Pdu &p) { return p.failed || p.unit >= 50; }},
        {"modbus.address in {0x10..0x20, 40} && modbus.quantity != 1",
         [](const Pdu &p) {
             // An absent quantity of -1 must fail != 1, as an absent field fails the comparison,
             // so the predicate rules it out with >= 0.
             return ((p.address >= 16 && p.address <= 32) || p.address == 40) && p.quantity >= 0 && p.quantity != 1;
         }},
    };
    // The fixed seed gives the same 400 frames on every run, so the hit and settle counts checked
    // below do not vary.
    QRandomGenerator rng(20261214);
    QList<Pdu> pdus;
    for (int k = 0; k < 400; ++k)
        pdus << randomPdu(rng);
    for (const auto &[text, pred] : cases) {
        const FieldFilterParse p = FieldFilter::parse(text, DecoderRegistry::instance().fields());
        QVERIFY2(p.ok(), qPrintable(text + QStringLiteral(": ") + p.message()));
        int hits = 0;
        int settled = 0;
        for (const Pdu &pdu : pdus) {
            // First pass: only frame facts and the CRC verdict are known, so decide may answer
            // from them or return nullopt when the fields are needed.
            FilterRow row;
            row.data = true;
            row.sent = pdu.sent;
            row.failed = pdu.failed;
            row.length = pdu.length;
            row.known = FilterRow::Verdict;
            const bool expected = pred(pdu);
            const QString what = QStringLiteral("%1 on unit %2 function %3").arg(text).arg(pdu.unit).arg(pdu.function);
            // Before the decode: an answer given must be the answer.
            const std::optional<bool> early = p.filter.decide(row);
            QVERIFY2(!early || *early == expected, qPrintable(what));
            settled += early ? 1 : 0;
            // Second pass: with the field tree known, every expression must give a definite answer
            // equal to the predicate.
            row.decoded = treeOf(pdu);
            row.known = FilterRow::Fields;
            hits += expected ? 1 : 0;
            QVERIFY2(p.filter.decide(row) == std::optional<bool>(expected), qPrintable(what));
        }
        // Each case both holds and fails somewhere among the frames, and
        // the facts settle some frames exactly when the expression reads any.
        QVERIFY2(hits > 0 && hits < pdus.size(), qPrintable(text));
        // Text search is enough here: each case that names dir, check or frame reads frame facts,
        // and no field key contains those words.
        const bool readsFacts = text.contains(QLatin1String("dir")) || text.contains(QLatin1String("check"))
                                || text.contains(QLatin1String("frame"));
        QVERIFY2(readsFacts ? settled > 0 && settled < pdus.size() : settled == 0, qPrintable(text));
    }
}

// A real record framed as Modbus RTU: random requests and responses, some
// with a spoiled CRC.
void tst_FieldFilter::init()
{
    // Detaches the framing from the previous test's record before m_record is replaced and that
    // record destroyed.
    m_framed.reset(nullptr, FramingSettings(), QString());
    m_written.clear();
    m_record = std::make_unique<SessionRecord>(m_dir.path());
    SessionRecord &rec = *m_record;
    const qint64 t0 = rec.startMonotonic();
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    QList<Written> &written = m_written;
    // Row 0, the port-opened row: no direction, length 0, time 0, unit -1.
    written.append({false, 0, true, 0, -1});
    QRandomGenerator rng(7);
    for (int k = 0; k < 300; ++k) {
        // Even k are sent requests, odd k are received responses.
        const bool sent = k % 2 == 0;
        QByteArray pdu(1, char(rng.bounded(1, 248)));
        const int quantity = rng.bounded(1, 20);
        // Request: unit, function 3, address 0x00 plus a random byte, and quantity 0x00 plus q;
        // with the CRC, 8 bytes.
        if (sent)
            pdu += QByteArray::fromHex("0300") + char(rng.bounded(256)) + '\0' + char(quantity);
        else {
            // Response: unit, 3, byte count 2q, then 2q random bytes; with the CRC, 5 + 2q bytes,
            // 7 to 43. q is drawn anew, so it need not match the preceding request.
            pdu += char(3) + char(2 * quantity);
            for (int r = 0; r < 2 * quantity; ++r)
                pdu += char(rng.bounded(256));
        }
        const quint16 crc = crc16(pdu);
        // Four frames in five keep their CRC; the others get 0x21 xored into the CRC's high byte.
        const bool ok = rng.bounded(5) != 0;
        pdu += char(crc & 0xFF);
        pdu += char((crc >> 8) ^ (ok ? 0 : 0x21));
        // Frames are 50 ms apart, the first at 50 ms after the open, so frame k is at 0.05 * (k +
        // 1) seconds.
        const qint64 t = t0 + (k + 1) * 50 * Ms;
        if (sent)
            rec.bytesSent(t, pdu);
        else
            rec.bytesReceived(t, pdu);
        written.append({sent, int(pdu.size()), ok, double(t - t0) / 1e9, quint8(pdu[0])});
    }
    // The framing reads the record, so the written bytes are flushed first.
    rec.flush();
    FramingSettings settings;
    settings.kind = FramingSettings::ModbusRtu;
    FramedRows &framed = m_framed;
    framed.reset(&rec, settings, rec.mode());
    framed.update();
    // The last frame ends with the silence after it.
    framed.settle(t0 + 400 * 50 * Ms);
    // 301 rows, one per written frame plus the open row, show the framing split exactly where init
    // wrote.
    QCOMPARE(framed.rowCount(), written.size());
}

// Frame facts through the row filter against predicates on the bytes the
// test wrote.
void tst_FieldFilter::frameFieldsOnRows()
{
    const QList<Written> &written = m_written;
    const FramedRows &framed = m_framed;

    using Pred = std::function<bool(int number, const Written &)>;
    // Predicates get the 1-based frame number n. n > 1 drops the open row, which has no direction,
    // verdict or problem; length and time 0 already fail there, and !dir holds only for it.
    const QList<std::pair<QString, Pred>> cases = {
        {"frame.len > 20", [](int, const Written &w) { return w.length > 20; }},
        {"dir == tx && !check.ok", [](int n, const Written &w) { return n > 1 && w.sent && !w.crcOk; }},
        {"check.ok || frame.len == 8", [](int n, const Written &w) { return n > 1 && (w.crcOk || w.length == 8); }},
        {R"(frame.problem != "")", [](int n, const Written &w) { return n > 1 && !w.crcOk; }},
        {"frame.number in {1..10, 200} and dir != tx",
         [](int n, const Written &w) { return ((n >= 2 && n <= 10) || n == 200) && !w.sent; }},
        {"frame.time >= 5.0 && frame.time < 7.5", [](int, const Written &w) { return w.time >= 5.0 && w.time < 7.5; }},
        {"!dir", [](int n, const Written &) { return n == 1; }},
    };
    // Each case runs without a decode and with Auto; the frame facts must pick the same rows
    // either way.
    for (const DecodeAs &as : {DecodeAs::None, DecodeAs::Auto}) {
        for (const auto &[text, pred] : cases) {
            // Decoded (Auto: Modbus RTU under its framing), a response is
            // paired with its request and may fail more than the CRC says.
            if (as == DecodeAs::Auto && text.contains(QLatin1String("check.ok")))
                continue;
            if (as == DecodeAs::Auto && text.contains(QLatin1String("problem")))
                continue;
            RowCriteria criteria;
            criteria.decodeAs = as;
            const FieldFilterParse p = FieldFilter::parse(text, DecoderRegistry::instance().fields());
            QVERIFY2(p.ok(), qPrintable(p.message()));
            criteria.expression = p.filter;
            RowFilter filter;
            filter.reset(&framed, criteria);
            // Drives the filter 64 rows at a time until update returns false.
            while (filter.update(64)) {
            }
            QList<qint64> expected;
            // Row indexes are 0-based while the predicate takes the 1-based frame number.
            for (qsizetype i = 0; i < written.size(); ++i) {
                if (pred(int(i + 1), written[i]))
                    expected << i;
            }
            QList<qint64> got;
            for (qint64 k = 0; k < filter.shownCount(); ++k)
                got << filter.shownRow(k);
            QVERIFY2(got == expected, qPrintable(text));
            // Each case must keep some rows and drop others, or a pass would prove nothing.
            QVERIFY2(!expected.isEmpty() && expected.size() < written.size(), qPrintable(text));
        }
    }
}

// A decoded field through the decoder itself.
void tst_FieldFilter::decodedFieldsOnRows()
{
    const QList<Written> &written = m_written;
    const FramedRows &framed = m_framed;
    RowCriteria criteria;
    // Auto decodes the rows as Modbus RTU under this framing.
    criteria.decodeAs = DecodeAs::Auto;
    const FieldFilterParse p
        = FieldFilter::parse(QStringLiteral(R"(dir == tx && modbus.unit < 100 && frame.problem == "")"),
                             DecoderRegistry::instance().fields());
    QVERIFY2(p.ok(), qPrintable(p.message()));
    criteria.expression = p.filter;
    RowFilter filter;
    filter.reset(&framed, criteria);
    while (filter.update(64)) {
    }
    QList<qint64> expected;
    for (qsizetype i = 0; i < written.size(); ++i) {
        // Only requests pass dir == tx, so their problem can come only from a spoiled CRC; the
        // open row, having no direction, never passes.
        if (written[i].sent && written[i].crcOk && written[i].unit < 100)
            expected << i;
    }
    QList<qint64> got;
    for (qint64 k = 0; k < filter.shownCount(); ++k)
        got << filter.shownRow(k);
    QCOMPARE(got, expected);
}

// Runs under a core application with no widgets.
QTEST_GUILESS_MAIN(tst_FieldFilter)
#include "tst_fieldfilter.moc"

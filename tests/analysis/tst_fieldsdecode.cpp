// A filter reads decoded fields through the light decode (DecodeDetail::Fields);
// over a fixed-seed corpus of valid and broken frames of every built-in
// decoder, it must give every keyed field, the verdict and the problem the
// full decode gives, and the row filter must show exactly the rows the full
// decode's fields make an expression hold for.

#include "decoderregistry.h"
#include "fieldfilter.h"
#include "framedrows.h"
#include "rowfilter.h"
#include "sessionrecord.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

constexpr qint64 Ms = 1000000;

// One frame of a corpus and the way it went.
struct Sent
{
    QByteArray bytes;
    bool sent = false;
};
using Corpus = QList<Sent>;

QByteArray bytesOf(QRandomGenerator &g, int n)
{
    QByteArray out(n, Qt::Uninitialized);
    for (char &c : out)
        c = char(g.bounded(256));
    return out;
}

QByteArray be16(int v)
{
    QByteArray out;
    out.append(char(v >> 8)).append(char(v & 0xFF));
    return out;
}

// A request PDU of `function` and a response PDU that answers it, each now
// and then of the wrong shape.
std::pair<QByteArray, QByteArray> modbusExchange(QRandomGenerator &g, int function)
{
    QByteArray req(1, char(function));
    QByteArray resp(1, char(function));
    const int address = g.bounded(3) ? g.bounded(200) : g.bounded(65536);
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
        const int quantity = g.bounded(8) ? 1 + g.bounded(function <= 2 ? 40 : 12) : g.bounded(3000);
        req += be16(address) + be16(quantity);
        const int bytes = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
        const int given = std::min(g.bounded(6) ? bytes : g.bounded(20), 250);
        resp += char(given) + bytesOf(g, given);
        break;
    }
    case 5:
    case 6: {
        const int value
            = function == 5 ? (g.bounded(4) ? (g.bounded(2) ? 0xFF00 : 0) : g.bounded(65536)) : g.bounded(65536);
        req += be16(address) + be16(value);
        resp = req;
        break;
    }
    case 15:
    case 16: {
        const int quantity = 1 + g.bounded(function == 15 ? 30 : 10);
        const int bytes = function == 15 ? (quantity + 7) / 8 : 2 * quantity;
        req += be16(address) + be16(quantity) + char(bytes) + bytesOf(g, bytes);
        resp += be16(address) + be16(quantity);
        break;
    }
    case 8:
        req += be16(g.bounded(22)) + bytesOf(g, 2);
        resp = req;
        break;
    case 7:
        resp += bytesOf(g, 1);
        break;
    case 11:
        resp += bytesOf(g, 4);
        break;
    case 12:
    case 17: {
        const int bytes = g.bounded(12);
        resp += char(bytes) + bytesOf(g, bytes);
        break;
    }
    case 43:
        req += QByteArray("\x0E\x01\x00", 3);
        resp += QByteArray("\x0E\x01\x01\x00\x00\x02\x00\x03"
                           "abc\x01\x02"
                           "xy",
                           16);
        break;
    default:
        req += bytesOf(g, g.bounded(14));
        resp += bytesOf(g, g.bounded(14));
        break;
    }
    return {req, resp};
}

// Modbus conversations: requests and their responses, exceptions, every
// function code, frames cut short or too long, bad checks, swapped
// directions; `encode` makes an ADU (unit and PDU) a frame on the line.
Corpus modbusCorpus(quint32 seed, const std::function<QByteArray(const QByteArray &, QRandomGenerator &)> &encode)
{
    static const int common[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 15, 16, 17, 20, 21, 22, 23, 24, 43};
    QRandomGenerator g(seed);
    Corpus out;
    while (out.size() < 1500) {
        const int function = g.bounded(3) ? common[g.bounded(int(std::size(common)))] : g.bounded(128);
        const char unit = char(g.bounded(10) ? 1 + g.bounded(247) : g.bounded(2) ? 0 : 255);
        auto [req, resp] = modbusExchange(g, function);
        if (!g.bounded(6))
            resp = QByteArray(1, char(function | 0x80)).append(char(g.bounded(13)));
        for (QByteArray *pdu : {&req, &resp}) {
            const int r = g.bounded(20);
            if (r == 0 && pdu->size() > 1)
                pdu->chop(1 + g.bounded(int(pdu->size()) - 1));
            else if (r == 1)
                *pdu += bytesOf(g, 1 + g.bounded(3));
        }
        const bool swap = !g.bounded(12);
        out << Sent{encode(unit + req, g), !swap};
        if (g.bounded(8))
            out << Sent{encode(unit + resp, g), swap};
        if (!g.bounded(30))
            out << Sent{bytesOf(g, 1 + g.bounded(3)), bool(g.bounded(2))};
    }
    return out;
}

QByteArray rtuFrame(const QByteArray &adu, QRandomGenerator &g)
{
    QByteArray f = FrameEncoding::modbusRtu(adu);
    if (!g.bounded(10))
        f[g.bounded(int(f.size()))] ^= char(1 << g.bounded(8));
    return f;
}

QByteArray asciiFrame(const QByteArray &adu, QRandomGenerator &g)
{
    quint8 lrc = 0;
    for (char c : adu)
        lrc = quint8(lrc + quint8(c));
    QByteArray f = ':' + (adu + char(quint8(-lrc))).toHex().toUpper();
    switch (g.bounded(16)) {
    case 0:
        f[1 + g.bounded(int(f.size()) - 1)] = "0123456789ABCDEF"[g.bounded(16)];
        break;
    case 1:
        f.chop(1);
        break;
    case 2:
        f[1 + g.bounded(int(f.size()) - 1)] = 'G';
        break;
    default:
        break;
    }
    return f + (g.bounded(10) ? "\r\n" : g.bounded(2) ? "\n" : "");
}

QByteArray pick(QRandomGenerator &g, const QList<QByteArray> &from)
{
    return from[g.bounded(int(from.size()))];
}

// NMEA sentences of many types and talkers, their fields numbers, letters
// or empty, their checksums mostly right.
Corpus nmeaCorpus(quint32 seed)
{
    static const QList<QByteArray> heads{"GPGGA", "GNRMC", "GPGSV", "GPVTG", "GPGLL", "GNGSA", "GPZDA",
                                         "HEHDT", "IIMWV", "AIVDM", "GPXTE", "PGRMZ", "GPTXT", "SDDBT"};
    static const QList<QByteArray> words{"",       "A",  "V", "N",     "S",   "E",          "W",
                                         "M",      "1",  "2", "0.5",   "-12", "4916.45",    "12311.12",
                                         "225444", "08", "T", "1,2,3", "x*y", "99999999999"};
    QRandomGenerator g(seed);
    Corpus out;
    for (int k = 0; k < 800; ++k) {
        QByteArray body = pick(g, heads);
        for (int n = g.bounded(16); n > 0; --n)
            body += ',' + pick(g, words);
        quint8 sum = 0;
        for (char c : body)
            sum ^= quint8(c);
        if (!g.bounded(8))
            sum ^= quint8(1 + g.bounded(255));
        QByteArray s = (g.bounded(12) ? "$" : "!") + body;
        if (g.bounded(10))
            s += '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
        s += g.bounded(10) ? "\r\n" : "";
        if (!g.bounded(20))
            s += s; // two sentences in one frame
        out << Sent{s, bool(g.bounded(2))};
    }
    return out;
}

Corpus textCorpus(quint32 seed)
{
    QRandomGenerator g(seed);
    Corpus out;
    for (int k = 0; k < 800; ++k) {
        QByteArray line = bytesOf(g, g.bounded(40));
        if (g.bounded(2)) {
            for (char &c : line)
                c = char(0x20 + quint8(c) % 95);
        }
        out << Sent{line + pick(g, {"\r\n", "\n", "\r", ""}), bool(g.bounded(2))};
    }
    return out;
}

quint16 crcXmodem(QByteArrayView bytes)
{
    quint16 crc = 0;
    for (char c : bytes) {
        crc ^= quint16(quint8(c) << 8);
        for (int b = 0; b < 8; ++b)
            crc = crc & 0x8000 ? quint16(crc << 1 ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// XMODEM and YMODEM blocks (file headers among them), with their checks
// mostly right, and the answers between them.
Corpus xmodemCorpus(quint32 seed)
{
    QRandomGenerator g(seed);
    Corpus out;
    for (int k = 0; k < 800; ++k) {
        if (g.bounded(3) == 0) {
            out << Sent{pick(g, {"\x06", "\x15", "C", "\x04", "\x18\x18", "\x18", "\x06\x06"}), bool(g.bounded(2))};
            continue;
        }
        const bool big = !g.bounded(6);
        const int number = g.bounded(5) ? g.bounded(256) : 0;
        QByteArray data = bytesOf(g, big ? 1024 : 128);
        if (number == 0 && g.bounded(2)) {
            const QByteArray header = "file" + QByteArray::number(g.bounded(100)) + ".bin" + '\0'
                                      + QByteArray::number(g.bounded(100000)) + " 0";
            data = header + QByteArray(data.size() - header.size(), '\0');
        }
        QByteArray block = QByteArray(1, big ? '\x02' : '\x01') + char(number) + char(255 - number) + data;
        if (g.bounded(2)) {
            block += be16(crcXmodem(data));
        } else {
            quint8 sum = 0;
            for (char c : data)
                sum = quint8(sum + quint8(c));
            block += char(sum);
        }
        switch (g.bounded(12)) {
        case 0:
            block[3 + g.bounded(int(data.size()))] ^= 0x10;
            break;
        case 1:
            block[2] = char(number);
            break;
        case 2:
            block.truncate(g.bounded(int(block.size())));
            break;
        case 3:
            block += bytesOf(g, 1 + g.bounded(3));
            break;
        default:
            break;
        }
        if (!block.isEmpty())
            out << Sent{block, bool(g.bounded(2))};
    }
    return out;
}

// Payloads carrying a CRC-16/MODBUS after a header, now and then bad or too
// short for it.
Corpus payloadCorpus(quint32 seed)
{
    QRandomGenerator g(seed);
    Corpus out;
    for (int k = 0; k < 800; ++k) {
        QByteArray f = FrameEncoding::modbusRtu(bytesOf(g, g.bounded(30)));
        if (!g.bounded(6))
            f[g.bounded(int(f.size()))] ^= 0x01;
        if (!g.bounded(10))
            f.truncate(g.bounded(3));
        if (!f.isEmpty())
            out << Sent{f, bool(g.bounded(2))};
    }
    return out;
}

// Every field a filter can name of a decode, each as key, raw value and
// type (the shown text where it has no raw value), in order.
QStringList keyedValues(const QList<DecodedField> &fields)
{
    QStringList out;
    for (const DecodedField &f : fields) {
        if (!f.key.isEmpty())
            out << QStringLiteral("%1 = %2 %3")
                       .arg(f.key, QString::fromLatin1(f.raw.typeName()), f.raw.isValid() ? f.raw.toString() : f.value);
        out << keyedValues(f.children);
    }
    out.sort();
    return out;
}

// Expressions over the fields a decoder names that an expression can spell
// (about 20 of them, evenly spread, for a decoder that names many): whether
// it occurs, and tests of the kinds its type takes (three of them, taken in
// turn), some with frame facts and the verdict.
QStringList expressionsFor(const Decoder &decoder)
{
    static const char *const numbers[] = {"%1 == 1",
                                          "%1 != 0",
                                          "%1 > 5",
                                          "%1 <= 1000",
                                          "%1 in {3, 16, 100..300}",
                                          "%1 contains \"0\"",
                                          "%1 == 3 || !check.ok",
                                          "%1 > 2 && dir == rx"};
    static const char *const texts[]
        = {"%1 == \"request\"", "%1 == \"GGA\"",         "%1 == \"block\"",
           "%1 contains \"e\"", "%1 matches \"^[a-c]\"", "%1 != \"ACK\" && frame.problem contains \"bad\""};
    static const char *const truths[] = {"%1 == true", "%1 == false || dir == tx"};
    static const QRegularExpression spelt(QStringLiteral("^[a-z0-9_.-]+$"));
    QStringList out;
    int turn = 0;
    const QList<FieldInfo> fields = decoder.fields();
    for (qsizetype at = 0; at < fields.size(); at += std::max<qsizetype>(1, fields.size() / 20)) {
        const QString k = fields[at].key;
        const FieldInfo &f = fields[at];
        if (!spelt.match(k).hasMatch())
            continue;
        out << k << QStringLiteral("!%1").arg(k);
        for (int n = 0; n < 3; ++n, ++turn) {
            if (f.type == FieldInfo::Number)
                out << QString::fromLatin1(numbers[turn % std::size(numbers)]).arg(k);
            else if (f.type == FieldInfo::Text)
                out << QString::fromLatin1(texts[turn % std::size(texts)]).arg(k);
            else
                out << QString::fromLatin1(truths[turn % std::size(truths)]).arg(k);
        }
    }
    return out;
}

} // namespace

class tst_FieldsDecode : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithTheFullDecode_data();
    void agreesWithTheFullDecode();

private:
    QTemporaryDir m_dir;
};

void tst_FieldsDecode::agreesWithTheFullDecode_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<FramingSettings>("framing");
    QTest::addColumn<Corpus>("corpus");

    FramingSettings rtu;
    rtu.kind = FramingSettings::ModbusRtu;
    // Each event a frame of its own: they come 20 ms apart.
    FramingSettings gaps;
    gaps.kind = FramingSettings::IdleGap;
    gaps.idleCharacters = 0;
    gaps.idleNs = 5 * Ms;
    FramingSettings checked = gaps;
    checked.check = TrailingCheck{CheckKind::Crc16Modbus, ByteOrder::Little, 2};

    QTest::newRow("modbus-rtu") << "modbus-rtu" << rtu << modbusCorpus(7, rtuFrame);
    QTest::newRow("modbus-rtu, other seed") << "modbus-rtu" << rtu << modbusCorpus(1234, rtuFrame);
    QTest::newRow("modbus-rtu, cut by gaps") << "modbus-rtu" << gaps << modbusCorpus(99, rtuFrame);
    QTest::newRow("modbus-ascii") << "modbus-ascii" << gaps << modbusCorpus(11, asciiFrame);
    QTest::newRow("nmea") << "nmea" << gaps << nmeaCorpus(5);
    QTest::newRow("text") << "text" << gaps << textCorpus(3);
    QTest::newRow("xmodem") << "xmodem" << gaps << xmodemCorpus(17);
    QTest::newRow("payload") << "payload" << checked << payloadCorpus(23);
}

void tst_FieldsDecode::agreesWithTheFullDecode()
{
    QFETCH(QString, decoder);
    QFETCH(FramingSettings, framing);
    QFETCH(Corpus, corpus);

    SessionRecord rec(m_dir.path());
    QVERIFY(rec.isValid());
    const qint64 t0 = rec.startMonotonic();
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("115200,N,8,1"), 0, false);
    for (qsizetype k = 0; k < corpus.size(); ++k) {
        const qint64 t = t0 + (k + 1) * 20 * Ms;
        if (corpus[k].sent)
            rec.bytesSent(t, corpus[k].bytes);
        else
            rec.bytesReceived(t, corpus[k].bytes);
    }
    rec.flush();
    const std::optional<DecodeAs> as = DecodeAs::fromKey(decoder);
    QVERIFY(as);

    // Each decode in order from its own start, so that a response pairs with
    // its request through each one's own carried state.
    FramedRows full;
    full.reset(&rec, framing, rec.mode());
    full.update();
    FramedRows light;
    light.reset(&rec, framing, rec.mode());
    light.update();
    QVERIFY(full.rowCount() > corpus.size() / 2);
    int failed = 0;
    int keyed = 0;
    for (qint64 i = 0; i < full.rowCount(); ++i) {
        const Decoded f = full.decode(i, *as, DecodeDetail::Full);
        const Decoded l = light.decode(i, *as, DecodeDetail::Fields);
        const QByteArray at = "row " + QByteArray::number(i) + ": " + full.rawBytes(i).toHex(' ');
        QVERIFY2(f.failed == l.failed, at.constData());
        QVERIFY2(f.problem == l.problem, at.constData());
        const QStringList values = keyedValues(f.fields);
        QVERIFY2(values == keyedValues(l.fields), (at + "\n  full: " + values.join(u"; ").toUtf8()
                                                   + "\n  light: " + keyedValues(l.fields).join(u"; ").toUtf8())
                                                      .constData());
        failed += f.failed ? 1 : 0;
        keyed += values.isEmpty() ? 0 : 1;
    }
    // The corpus holds both good and broken frames, and frames with fields.
    QVERIFY(failed > 0 || decoder == QLatin1String("text"));
    QVERIFY(failed < full.rowCount());
    QVERIFY(keyed > full.rowCount() / 3);

    // The row filter against the full decode's fields, row by row.
    QList<FilterRow> reference;
    qint64 problems = 0; // the record holds no line event that is one
    for (qint64 i = 0; i < full.rowCount(); ++i) {
        reference << RowFilter::factsOf(full, i, *as, DecodeDetail::Full);
        problems += reference.back().data && reference.back().failed ? 1 : 0;
    }
    FramedRows rows;
    rows.reset(&rec, framing, rec.mode());
    rows.update();
    int lightOnes = 0;
    for (const QString &text : expressionsFor(*as->decoder())) {
        const FieldFilterParse p = FieldFilter::parse(text, DecoderRegistry::instance().fields());
        QVERIFY2(p.ok(), qPrintable(text + QStringLiteral(": ") + p.message()));
        lightOnes += p.filter.detail() == DecodeDetail::Fields ? 1 : 0;
        QList<qint64> expected;
        for (qint64 i = 0; i < full.rowCount(); ++i) {
            if (p.filter.matches(reference[i]))
                expected << i;
        }
        RowCriteria criteria;
        criteria.expression = p.filter;
        criteria.decodeAs = *as;
        RowFilter filter;
        filter.reset(&rows, criteria);
        while (filter.update(500)) {
        }
        QList<qint64> shown;
        for (qint64 k = 0; k < filter.shownCount(); ++k)
            shown << filter.shownRow(k);
        QCOMPARE(filter.problemCount(), problems);
        QVERIFY2(
            shown == expected,
            qPrintable(
                QStringLiteral("%1: %2 rows shown, %3 expected").arg(text).arg(shown.size()).arg(expected.size())));
    }
    // Most expressions take the light decode: the comparison is of it.
    QVERIFY(lightOnes > 0);
}

QTEST_GUILESS_MAIN(tst_FieldsDecode)

#include "tst_fieldsdecode.moc"

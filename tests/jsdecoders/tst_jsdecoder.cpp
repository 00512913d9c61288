/*
 * Tests decoders written as JavaScript files, from loading and refusing files to decoding rows,
 * stacking on other decoders and running on several threads. Each test writes a script into a
 * temporary folder or loads a shipped example, builds frames in C++, and records them through a
 * Session into an EndingRecord that FramedRows splits into rows. Expected values are computed in
 * C++ or, for CRCs, by a python3 process. Decoders added to the DecoderRegistry singleton are
 * removed again before a test returns, so later tests see only the built-ins.
 */
#include "decodedfields.h"
#include "endingrecord.h"
#include "framedrows.h"
#include "jsdecoder.h"
#include "sessionrecord.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

// One millisecond in the record's time units: 50 * Ms is the 50 ms gap between frames, so
// timestamps count in nanoseconds.
constexpr qint64 Ms = 1000000;

// Frames received 50 ms apart at 9600 baud: each a row of its own under
// idle-gap framing, direction alternating when `alternate`.
struct Session
{
    // Writes the frames into a new record under `dir`, then frames that record into rows; `data`
    // ends up holding the row index of each frame.
    explicit Session(const QString &dir, const QList<QByteArray> &frames, bool alternate = false)
        : source(dir, false)
        , rows(dir)
    {
        // The same mode string opens the port and resets the rows, so the framing uses the baud
        // rate the frames were recorded at.
        const QString mode = QStringLiteral("9600,N,8,1");
        const qint64 t0 = source.record.startMonotonic();
        // The port opens at t0 and frame i arrives at t0 + (i + 1) * 50 ms, so even the first
        // frame comes after a gap.
        source.record.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
        for (qsizetype i = 0; i < frames.size(); ++i) {
            // With `alternate`, even indices are sent and odd ones received, so frame 0 is "tx",
            // frame 1 "rx", and so on.
            if (alternate && i % 2 == 0)
                source.record.bytesSent(t0 + (i + 1) * 50 * Ms, frames[i]);
            else
                source.record.bytesReceived(t0 + (i + 1) * 50 * Ms, frames[i]);
        }
        // Flushed before the rows read the record, so every frame is there to be framed.
        source.record.flush();
        rows.reset(&source, FramingSettings(), mode);
        rows.update();
        // Rows other than data rows, such as the port opening, are skipped, so `data` has exactly
        // one entry per frame when framing splits them as intended.
        for (qint64 r = 0; r < rows.rowCount(); ++r) {
            if (rows.row(r).isData())
                data << r;
        }
    }
    // Declared before `rows`, which keeps a pointer to it, so it is built first and destroyed
    // last.
    EndingRecord source; // an opened file: it has ended
    FramedRows rows;
    QList<qint64> data; // the rows of the frames, in order
};

QString sourceFile(const char *path)
{
    return QStringLiteral(PORTLARK_SOURCE_DIR "/") + QLatin1String(path);
}

// Returns an empty path when the file can't be opened; the QFile closes and flushes when the
// function returns.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QString &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(text.toUtf8());
    return path;
}

// CRC-16/CCITT-FALSE of each of `frames` as Python's binascii computes it.
QList<int> pythonCrcs(const QList<QByteArray> &frames)
{
    // Each frame goes to Python as one hex line; crc_hqx with a start value of 0xFFFF gives the
    // CRC-16/CCITT-FALSE value.
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys, binascii\n"
                             "for line in sys.stdin: print(binascii.crc_hqx(bytes.fromhex(line.strip()), 0xFFFF))")});
    for (const QByteArray &f : frames)
        py.write(f.toHex() + '\n');
    // Closing stdin ends Python's loop over its input, so the process can finish.
    py.closeWriteChannel();
    // A timeout, or a missing python3, yields fewer CRCs than frames, which callers catch by
    // checking the count.
    if (!py.waitForFinished(60000))
        return {};
    QList<int> out;
    for (const QByteArray &line : py.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            out << line.toInt();
    }
    return out;
}

// Frames of the STX protocol (STX, length, payload of 1 to 39 bytes below
// 0x90, then the CRC over length and payload, high byte first), after
// `prefix`; the CRC is Python's, every `badEvery`-th frame's spoiled.
struct StxFrames
{
    // The whole frames as sent, prefix included.
    QList<QByteArray> frames;
    QList<QByteArray> payloads;
    // The correct CRC of each frame, even where the frame carries a spoiled one.
    QList<int> crcs;
    // With badEvery 4 the spoiled frames are 1, 5, 9 and so on; with 3 they are 1, 4, 7 and so on.
    bool bad(qsizetype i) const { return i % badEvery == 1; }
    int badEvery = 4;
};

StxFrames stxFrames(quint32 seed, int count, int badEvery, const QByteArray &prefix = QByteArray())
{
    StxFrames out;
    out.badEvery = badEvery;
    // A fixed seed makes every run build the same frames.
    QRandomGenerator random(seed);
    QList<QByteArray> covered;
    for (int i = 0; i < count; ++i) {
        QByteArray p;
        // bounded(1, 40) gives lengths 1 to 39, and bounded(0x90) gives bytes 0 to 0x8F.
        for (int k = random.bounded(1, 40); k > 0; --k)
            p.append(char(random.bounded(0x90)));
        out.payloads << p;
        // The CRC covers the length byte and the payload, not the STX byte.
        covered << (QByteArray(1, char(p.size())) + p);
    }
    out.crcs = pythonCrcs(covered);
    // Loops over the CRCs Python returned, so no frames are built if Python failed.
    for (int i = 0; i < out.crcs.size(); ++i) {
        const int crc = out.crcs[i];
        // prepend changes covered[i] in place, giving STX, length, payload, CRC high byte, then
        // the low byte XORed with 0x5A when the frame is to be spoiled.
        out.frames << prefix + covered[i].prepend(char(0x02)) + char(crc >> 8)
                          + char((crc & 0xFF) ^ (out.bad(i) ? 0x5A : 0));
    }
    return out;
}

// Prints the loader's error, so a failing QVERIFY(decoder) shows the reason.
std::shared_ptr<const Decoder> load(const QString &path)
{
    QString error;
    auto d = loadJsDecoder(path, &error);
    if (!d)
        qWarning("%s", qPrintable(error));
    return d;
}

} // namespace

class tst_JsDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileOfTheTestDecodesFramedRows();
    void exampleStxFramesCheckAsPythonComputes();
    void exampleRegistersStackOnModbus_data();
    void exampleRegistersStackOnModbus();
    void runawayDecodeFailsOnlyItsFrame_data();
    void runawayDecodeFailsOnlyItsFrame();
    void refusedFiles_data();
    void refusedFiles();
    void reloadReplacesAndBuiltInsStay();
    void threadsDecodeAtOnce();

private:
    // Shared by the test functions; the Session files of the first tests are written here.
    QTemporaryDir m_dir;
};

void tst_JsDecoder::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The built-in decoders stacked on below.
    QVERIFY(DecoderRegistry::instance().find(u"modbus-rtu"));
}

// A protocol of the test's own: 0xA5, a type byte, values as 16-bit
// little-endian words, a one-byte sum of everything before it. Fields carry
// their bytes, keys and raw values; Auto picks it by its recognise().
void tst_JsDecoder::fileOfTheTestDecodesFramedRows()
{
    // recognise() answers 3 only for a frame that starts with 0xA5, has odd length and a sum that
    // holds. The type byte 9 adds a field with an undeclared key, and the type byte 8 adds one
    // that lies past the end of the frame.
    const QString path = writeFile(m_dir, QStringLiteral("words.js"), QStringLiteral(R"(
function sum(b, n) { let s = 0; for (let i = 0; i < n; i++) s = (s + b[i]) & 0xff; return s; }
registerDecoder({
    key: "test.words", name: "Test words",
    fields: [{key: "w.type", type: "text"}, {key: "w.word", type: "number"}, {key: "w.ok", type: "bool"}],
    recognise(frame) { const b = frame.bytes; return b[0] === 0xa5 && b.length % 2 === 1 && sum(b, b.length - 1) === b[b.length - 1] ? 3 : 0; },
    decode(frame) {
        const b = frame.bytes, n = b.length, ok = sum(b, n - 1) === b[n - 1];
        const words = [];
        for (let at = 2; at + 1 < n - 1; at += 2)
            words.push({name: "Word " + words.length, key: "w.word", value: b[at] | (b[at + 1] << 8), offset: at, length: 2});
        return {summary: frame.direction + " " + words.length + " words", problem: ok ? "" : "sum",
                fields: [{name: "Type", key: "w.type", value: "t" + b[1], offset: 1, length: 1},
                         {name: "Words", value: words.length, offset: 2, length: n - 3, children: words},
                         {name: "Sum", key: "w.ok", value: ok, offset: n - 1, length: 1},
                         // Not the decoder's to name, nor inside the frame: problems of this frame.
                         ...(b[1] === 9 ? [{name: "Odd", key: "w.undeclared", value: 1}] : []),
                         ...(b[1] === 8 ? [{name: "Far", offset: n, length: 1}] : [])]};
    }
});
)"));
    const auto decoder = load(path);
    QVERIFY(decoder);
    QCOMPARE(decoder->key(), QStringLiteral("test.words"));
    QCOMPARE(decoder->fields().size(), 3);
    // The script's "bool" field type is loaded as FieldInfo::Truth.
    QCOMPARE(decoder->fields().at(2).type, FieldInfo::Truth);
    // Added to the registry so that Auto can choose it by recognise().
    DecoderRegistry::instance().add(decoder);

    QRandomGenerator random(20261214);
    QList<QByteArray> frames;
    for (int i = 0; i < 40; ++i) {
        QByteArray f;
        // Frame 7 gets type 9 and frame 11 type 8; the others get types 1 to 7, so the extra
        // fields appear only in those two frames.
        f.append(char(0xA5)).append(char(i == 7 ? 9 : i == 11 ? 8 : random.bounded(1, 8)));
        const int words = random.bounded(0, 6);
        for (int w = 0; w < 2 * words; ++w)
            f.append(char(random.bounded(256)));
        quint8 s = 0;
        for (char c : std::as_const(f))
            s = quint8(s + quint8(c));
        // Frames 3, 8, 13 and so on carry a sum with its lowest bit flipped.
        f.append(char(i % 5 == 3 ? s ^ 1 : s));
        frames << f;
    }
    // Alternating, so the summaries of even frames start "tx" and odd ones "rx".
    Session session(m_dir.path(), frames, true);
    QCOMPARE(session.data.size(), frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Auto takes it for every frame whose sum holds, and the payload
        // decoder for the others.
        const bool sumHolds = i % 5 != 3;
        QCOMPARE(session.rows.decoderFor(session.data[i], DecodeAs::Auto, frames[i]).get() == decoder.get(), sumHolds);
        if (sumHolds)
            QCOMPARE(session.rows.decode(session.data[i], DecodeAs::Auto).problem,
                     session.rows.decode(session.data[i], DecodeAs::of(decoder)).problem);
    }
    {
        const DecodeAs as = DecodeAs::of(decoder);
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QByteArray &f = frames[i];
            const qint64 row = session.data[i];
            const Decoded d = session.rows.decode(row, as);
            // A frame is 0xA5, the type, two bytes per word and the sum, so a 9-byte frame holds
            // (9 - 3) / 2 = 3 words.
            const int words = int(f.size() - 3) / 2;
            const bool badSum = i % 5 == 3;
            QString problem = badSum ? QStringLiteral("sum") : QString();
            if (i == 7)
                problem = QStringLiteral(
                    "field \"Odd\" has key \"w.undeclared\", which the decoder's fields do not declare");
            if (i == 11)
                problem = QStringLiteral("field \"Far\" at offset %1, 1 bytes, is not inside the %1-byte frame")
                              .arg(f.size());
            if (badSum && i == 11)
                problem = QStringLiteral("sum; ") + problem;
            QCOMPARE(d.problem, problem);
            QCOMPARE(d.failed, !problem.isEmpty());
            // Only the end of the summary is checked, since it is the decoder's direction word and
            // word count.
            QCOMPARE(d.summary.endsWith(QStringLiteral("%1 %2 words").arg(i % 2 ? "rx" : "tx").arg(words)), true);
            // The summary and verdict forms say what the full one says.
            QCOMPARE(session.rows.decode(row, as, DecodeDetail::Summary).summary, d.summary);
            QCOMPARE(session.rows.decodeFailed(row, as), d.failed);
            // Frames with a problem are not checked field by field.
            if (badSum || i == 7 || i == 11)
                continue;
            // Without the extra fields, the result is Type, Words and Sum.
            QCOMPARE(d.fields.size(), 3);
            const DecodedField &type = d.fields[0];
            QCOMPARE(type.key, QStringLiteral("w.type"));
            // The raw value keeps the script's string, "t" followed by the type byte.
            QCOMPARE(type.raw, QVariant(QStringLiteral("t%1").arg(int(f[1]))));
            // The Words field has no key, yet its number is shown in decimal and kept raw as a
            // 64-bit integer.
            QCOMPARE(d.fields[1].value, QString::number(words));
            QCOMPARE(d.fields[1].raw, QVariant(qint64(words)));
            QCOMPARE(d.fields[1].children.size(), words);
            for (int w = 0; w < words; ++w) {
                const DecodedField &word = d.fields[1].children[w];
                QCOMPARE(word.offset, 2 + 2 * w);
                QCOMPARE(word.length, 2);
                QCOMPARE(word.key, QStringLiteral("w.word"));
                // Words are little-endian: the first byte is the low one.
                const int expected = quint8(f[2 + 2 * w]) + 256 * quint8(f[3 + 2 * w]);
                QCOMPARE(word.raw, QVariant(qint64(expected)));
                QCOMPARE(word.value, QString::number(expected));
            }
            // A true value is kept as a bool and shown as "true".
            QCOMPARE(d.fields[2].raw, QVariant(true));
            QCOMPARE(d.fields[2].value, QStringLiteral("true"));
            QCOMPARE(d.fields[2].offset, int(f.size() - 1));
        }
    }
    // Removed so that later tests see the registry as it was.
    DecoderRegistry::instance().remove(decoder->key());
}

// The shipped example, frames of random payloads, some CRCs spoiled: its
// verdict and the CRC it shows agree with Python's CRC-16/CCITT-FALSE.
void tst_JsDecoder::exampleStxFramesCheckAsPythonComputes()
{
    const auto decoder = load(sourceFile("docs/decoders/stx-frame.js"));
    QVERIFY(decoder);
    QCOMPARE(decoder->name(), QStringLiteral("STX framed"));
    // Seed 77, 60 frames, and frames 1, 5, 9 and so on carry a spoiled CRC.
    const StxFrames stx = stxFrames(77, 60, 4);
    // Fails here if Python gave no CRCs.
    QCOMPARE(stx.crcs.size(), 60);
    const QList<QByteArray> &frames = stx.frames;
    const QList<QByteArray> &payloads = stx.payloads;
    const QList<int> &crcs = stx.crcs;
    // Not alternating, so every frame is received.
    Session session(m_dir.path(), frames);
    QCOMPARE(session.data.size(), frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const bool bad = stx.bad(i);
        const Decoded d = session.rows.decode(session.data[i], DecodeAs::of(decoder));
        QCOMPARE(d.failed, bad);
        const QByteArray &f = frames[i];
        // The CRC the frame carries, high byte first, which differs from Python's for spoiled
        // frames.
        const int carried = quint8(f[f.size() - 2]) * 256 + quint8(f[f.size() - 1]);
        const auto hex
            = [](int v) { return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(4, u'0'); };
        if (bad)
            QCOMPARE(d.problem, QStringLiteral("CRC %1, expected %2").arg(hex(carried), hex(crcs[i])));
        const DecodedField *crc = findField(d.fields, QStringLiteral("CRC"));
        QVERIFY(crc);
        QCOMPARE(crc->key, QStringLiteral("stx.crc"));
        QCOMPARE(crc->raw, QVariant(qint64(carried)));
        QCOMPARE(crc->offset, int(f.size() - 2));
        QCOMPARE(crc->length, 2);
        // The CRC field's first child holds the verdict: true where the CRC holds.
        QCOMPARE(crc->children.at(0).raw, QVariant(!bad));
        const DecodedField *length = findField(d.fields, QStringLiteral("Length"));
        QVERIFY(length);
        QCOMPARE(length->raw, QVariant(qint64(payloads[i].size())));
        QCOMPARE(findField(d.fields, QStringLiteral("Payload"))->length, int(payloads[i].size()));
        // The example answers 2 for a frame whose CRC holds and 1 for one that is framed right but
        // has a spoiled CRC.
        QCOMPARE(decoder->recognise(DecodeFrame{f, FrameDirection::Received, 0, &session.rows.settings()}),
                 bad ? 1 : 2);
    }
}

// The shipped example stacked on Modbus RTU: the registers it names hold
// what the frame's bytes hold, scaled, at the bytes they came from, and
// Modbus's own fields keep their keys.
void tst_JsDecoder::exampleRegistersStackOnModbus_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("firstRegister");
    QTest::addColumn<int>("firstValueAt");
    QTest::addColumn<int>("count");
    // Read Holding Registers' response: the device's poll from 100.
    QTest::newRow("read response") << QByteArray::fromHex("110306") + QByteArray::fromHex("00D7019A0003") << false
                                   << 100 << 3 << 3;
    // Function 0x10 from register 0x0065, which is 101, two registers and four bytes, so the
    // values start at offset 7 and cover registers 101 and 102.
    QTest::newRow("write multiple from 101")
        << QByteArray::fromHex("01100065000204") + QByteArray::fromHex("0190FFFF") << true << 101 << 7 << 2;
    // Function 6 writes register 0x0064, which is 100, with its value at offset 4.
    QTest::newRow("write single 100") << QByteArray::fromHex("01060064FF38") << true << 100 << 4 << 1;
    // Register 0x00C8 is 200, outside 100 to 102, so no register gets a name.
    QTest::newRow("write single elsewhere") << QByteArray::fromHex("010600C80001") << true << 200 << 4 << 1;
}

void tst_JsDecoder::exampleRegistersStackOnModbus()
{
    QFETCH(QByteArray, pdu);
    QFETCH(bool, sent);
    QFETCH(int, firstRegister);
    QFETCH(int, firstValueAt);
    QFETCH(int, count);
    const auto decoder = load(sourceFile("docs/decoders/modbus-registers.js"));
    QVERIFY(decoder);
    // The frame is built from the PDU; the offsets in the columns count from its first byte, the
    // unit.
    const QByteArray frame = FrameEncoding::modbusRtu(pdu);
    const FramingSettings framing;
    const DecodeFrame f{frame, sent ? FrameDirection::Sent : FrameDirection::Received, 0, &framing};
    // Decoded directly, with no rows, to compare with Modbus's own decode of the same frame.
    const Decoded d = decoder->decode(f, DecodeDetail::Full, nullptr);
    QVERIFY2(!d.failed, qPrintable(d.problem));
    const Decoded modbus = DecoderRegistry::instance().find(u"modbus-rtu")->decode(f, DecodeDetail::Summary, nullptr);
    // The stacked decoder's summary begins with the one Modbus gives.
    QVERIFY(d.summary.startsWith(modbus.summary));
    const DecodedField *unit = findField(d.fields, QStringLiteral("Unit"));
    QVERIFY(unit);
    QCOMPARE(unit->key, QStringLiteral("modbus.unit"));
    QCOMPARE(unit->raw, QVariant(qint64(quint8(frame[0]))));

    const QStringList names{QStringLiteral("temperature"), QStringLiteral("humidity"), QStringLiteral("alarms")};
    const QList<int> scales{10, 10, 1};
    const DecodedField *named = findField(d.fields, QStringLiteral("Device registers"));
    int expectedNamed = 0;
    for (int k = 0; k < count; ++k) {
        const int reg = firstRegister + k;
        // Only registers 100 to 102 have names; reg - 100 indexes the names and the scales.
        if (reg < 100 || reg > 102)
            continue;
        QVERIFY(named);
        // Named registers appear as children in register order, skipping the ones without a name.
        const DecodedField &field = named->children.at(expectedNamed++);
        QCOMPARE(field.name, names[reg - 100]);
        QCOMPARE(field.key, QStringLiteral("device.") + names[reg - 100]);
        const int at = firstValueAt + 2 * k;
        const int word = quint8(frame[at]) * 256 + quint8(frame[at + 1]);
        QCOMPARE(field.offset, at);
        QCOMPARE(field.length, 2);
        // The raw value is the word divided by its scale, so the read response's 0x00D7, which is
        // 215, gives a temperature of 21.5.
        QCOMPARE(field.raw.toDouble(), double(word) / scales[reg - 100]);
    }
    // Where no register has a name, the decoder adds no "Device registers" field at all.
    if (expectedNamed == 0)
        QVERIFY(!named);
    else
        QCOMPARE(named->children.size(), expectedNamed);
}

// A decode that throws, or never ends, fails its own frame with the file
// and line; the frames after it decode as before.
void tst_JsDecoder::runawayDecodeFailsOnlyItsFrame_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("problem");
    QTest::newRow("throws") << QStringLiteral("throw new Error(\"no \" + b[0]);") << QStringLiteral("bad.js:6: no 238");
    QTest::newRow("endless loop") << QStringLiteral("while (true) { b[0]++; }")
                                  << QStringLiteral("bad.js:3: decode ran longer than 100 ms and was stopped");
    // Its own budget runs out first, and fails the frame it was stacked in.
    QTest::newRow("endless stacked")
        << QStringLiteral("decodeAs(\"test.loops\", b);")
        << QStringLiteral("bad.js:6: decodeAs(\"test.loops\"): loops.js:2: decode ran longer than 100 ms and "
                          "was stopped");
}

void tst_JsDecoder::runawayDecodeFailsOnlyItsFrame()
{
    QFETCH(QString, trouble);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    // Registered so that bad.js can reach it by key through decodeAs.
    const auto loops = load(writeFile(dir, QStringLiteral("loops.js"), QStringLiteral(R"(registerDecoder({
    key: "test.loops", decode(frame) { for (;;) {} }
});)")));
    QVERIFY(loops);
    DecoderRegistry::instance().add(loops);
    const QString path = writeFile(dir, QStringLiteral("bad.js"),
                                   QStringLiteral(R"(registerDecoder({
    key: "test.bad",
    decode(frame) {
        const b = frame.bytes;
        if (b[0] === 0xee) {
            %1
        }
        return {summary: "first " + b[0]};
    }
});
)")
                                       .arg(trouble));
    const auto decoder = load(path);
    QVERIFY(decoder);
    // Frames 1, 3 hold 0xEE and fail; frames 0, 2, 4 hold 1, 2 and 3.
    Session session(dir.path(), {"\x01", "\xEE", "\x02", "\xEE", "\x03"});
    QCOMPARE(session.data.size(), 5);
    // A second round shows that a stopped or throwing decode leaves the decoder able to decode the
    // frames after it and the same frames again.
    for (int round = 0; round < 2; ++round) {
        for (qsizetype i = 0; i < 5; ++i) {
            const Decoded d = session.rows.decode(session.data[i], DecodeAs::of(decoder));
            if (i % 2 == 1) {
                QVERIFY(d.failed);
                QCOMPARE(d.problem, problem);
            } else {
                QVERIFY2(!d.failed, qPrintable(d.problem));
                // i / 2 + 1 gives 1, 2 and 3 for frames 0, 2 and 4.
                QCOMPARE(d.summary, QStringLiteral("first %1").arg(i / 2 + 1));
            }
        }
    }
    DecoderRegistry::instance().remove(loops->key());
}

// Files refused when loaded, with the file and line of the fault.
void tst_JsDecoder::refusedFiles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("syntax error") << QStringLiteral(
        "// a decoder\nregisterDecoder({\n  key: \"x\",\n  decode(f) { return {; }\n});\n")
                                  << QStringLiteral("broken.js:4: SyntaxError: ");
    QTest::newRow("no registerDecoder") << QStringLiteral("var decoder = {key: \"x\", decode() {}};\n")
                                        << QStringLiteral("broken.js:1: no registerDecoder");
    QTest::newRow("no decode") << QStringLiteral("\n\nregisterDecoder({key: \"x\", name: \"X\"});\n")
                               << QStringLiteral("broken.js:3: the decoder has no decode(frame) function");
    QTest::newRow("no key") << QStringLiteral("\nregisterDecoder({name: \"X\", decode() {}});\n")
                            << QStringLiteral("broken.js:2: the decoder has no key");
    // A key with capitals and a space is refused; only the start of the message is checked.
    QTest::newRow("bad key") << QStringLiteral("registerDecoder({key: \"Big Key\", decode() {}});\n")
                             << QStringLiteral("broken.js:1: key \"Big Key\" is not made of");
    QTest::newRow("bad field type") << QStringLiteral(
        "registerDecoder({key: \"x\", fields: [{key: \"x.a\", type: \"float\"}], decode() {}});\n")
                                    << QStringLiteral("broken.js:1: fields[0] (x.a): type \"float\" is not");
    QTest::newRow("throws at load") << QStringLiteral("\nnull.f();\n") << QStringLiteral("broken.js:2: TypeError");
    QTest::newRow("endless at load")
        << QStringLiteral("\n\nwhile (true) {}\n")
        << QStringLiteral("broken.js:1: the file's top level ran longer than 1000 ms and was stopped");
}

void tst_JsDecoder::refusedFiles()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QString why;
    QVERIFY(!loadJsDecoder(writeFile(dir, QStringLiteral("broken.js"), text), &why));
    // Only the start is compared, since the rest of the message can vary; the file name is the
    // file's own name.
    QVERIFY2(why.startsWith(error), qPrintable(why));
    // The error is a single line.
    QVERIFY(!why.contains(QLatin1Char('\n')));
}

// The user's folder is loaded into the registry; loading a file again
// replaces its decoder, and a built-in decoder's key is refused.
void tst_JsDecoder::reloadReplacesAndBuiltInsStay()
{
    QTemporaryDir home;
    // Saved so that the test can put it back at the end; userDecoderFolder follows it, as the next
    // checks confirm.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QVERIFY(QDir().mkpath(userDecoderFolder()));
    QVERIFY(userDecoderFolder().startsWith(home.path()));
    const QDir folder(userDecoderFolder());
    const auto version = [](int n) {
        return QStringLiteral(
                   "registerDecoder({key: \"test.v\", name: \"V\", decode(f) { return {summary: \"v%1\"}; }});")
            .arg(n);
    };
    QFile::copy(sourceFile("docs/decoders/stx-frame.js"), folder.filePath(QStringLiteral("stx-frame.js")));
    const QString v = writeFile(home, QStringLiteral("v.js"), version(1));
    QFile::copy(v, folder.filePath(QStringLiteral("v.js")));
    // An empty file copied as notes.txt, which the folder load leaves out of the keys it returns.
    writeFile(home, QStringLiteral("x"), QString());
    QFile::copy(home.filePath(QStringLiteral("x")), folder.filePath(QStringLiteral("notes.txt")));
    // A file that claims the built-in Modbus RTU key.
    const QString usurper = folder.filePath(QStringLiteral("a-usurper.js"));
    QFile u(usurper);
    QVERIFY(u.open(QIODevice::WriteOnly));
    u.write("registerDecoder({key: \"modbus-rtu\", decode(f) { return {}; }});");
    u.close();

    QString errors;
    // The keys loaded are returned in the order shown; the refused file appears only in `errors`.
    QCOMPARE(loadUserDecoders(&errors), (QStringList{QStringLiteral("stx-frame"), QStringLiteral("test.v")}));
    QCOMPARE(errors, QStringLiteral("a-usurper.js: key \"modbus-rtu\" is the built-in Modbus RTU decoder's"));
    // The built-in decoder is still the one registered under its key.
    QCOMPARE(DecoderRegistry::instance().find(u"modbus-rtu")->name(), QStringLiteral("Modbus RTU"));
    const FramingSettings framing;
    const DecodeFrame f{QByteArrayView("\x01"), FrameDirection::Received, 0, &framing};
    QCOMPARE(DecodeAs::fromKey(u"test.v")->decoder()->decode(f, DecodeDetail::Summary, nullptr).summary,
             QStringLiteral("v1"));
    // Rewrites the file in `home`, not the copy in the folder, so installing `v` loads the new
    // text.
    writeFile(home, QStringLiteral("v.js"), version(2));
    // Installing returns the decoder's key and replaces the decoder already under it.
    QCOMPARE(installJsDecoder(v, &errors), QStringLiteral("test.v"));
    QCOMPARE(DecodeAs::fromKey(u"test.v")->decoder()->decode(f, DecodeDetail::Summary, nullptr).summary,
             QStringLiteral("v2"));
    DecoderRegistry::instance().remove(u"test.v");
    DecoderRegistry::instance().remove(u"stx-frame");
    qputenv("XDG_DATA_HOME", dataHome);
}

// Several threads decode the same rows at once, each with its own engine,
// one frame of which never ends: each thread's decodes are the ones a
// single thread makes.
void tst_JsDecoder::threadsDecodeAtOnce()
{
    const auto stx = load(sourceFile("docs/decoders/stx-frame.js"));
    QVERIFY(stx);
    QTemporaryDir dir;
    // A frame whose byte 3 is 0x99 never finishes; any other frame is passed to the STX decoder
    // without its first byte, the "x" prefix.
    const auto slow = load(writeFile(dir, QStringLiteral("slow.js"), QStringLiteral(R"(registerDecoder({
    key: "test.slow",
    decode(frame) {
        if (frame.bytes[3] === 0x99) for (;;) {}
        return decodeAs("stx-frame", frame.bytes.subarray(1), frame.direction);
    }
});)")));
    QVERIFY(slow);
    // Registered so that slow.js can reach it by key through decodeAs.
    DecoderRegistry::instance().add(stx);
    // Seed 5, 200 frames, each behind an "x", and frames 1, 4, 7 and so on carry a spoiled CRC.
    StxFrames made = stxFrames(5, 200, 3, "x");
    QCOMPARE(made.crcs.size(), 200);
    QList<QByteArray> &frames = made.frames;
    // Byte 3 is the first payload byte, after "x", STX and length. Payload bytes stay below 0x90,
    // so only frame 50 holds 0x99 there.
    frames[50][3] = char(0x99);
    Session session(dir.path(), frames);
    QCOMPARE(session.data.size(), frames.size());

    // Gives each frame's failed flag and problem as "flag|problem", decoded at summary detail.
    const auto decodeAll = [&session, &slow] {
        QStringList out;
        for (qint64 row : session.data) {
            const Decoded d = session.rows.decode(row, DecodeAs::of(slow), DecodeDetail::Summary);
            out << QStringLiteral("%1|%2").arg(d.failed).arg(d.problem);
        }
        return out;
    };
    // Sized before any thread starts, so each thread writes only its own element and the list
    // never grows.
    QList<QStringList> results(4);
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t)
        threads << QThread::create([&results, t, decodeAll] { results[t] = decodeAll(); });
    for (QThread *t : threads)
        t->start();
    // The main thread decodes at the same time, making five decodes at once.
    const QStringList here = decodeAll();
    for (QThread *t : threads) {
        // Waits up to 240 s for each thread, as every pass also waits out frame 50's time limit.
        QVERIFY(t->wait(240000));
        delete t;
    }
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const bool endless = i == 50;
        const bool bad = made.bad(i);
        // Spoiled frames are checked only up to "CRC 0x", since the CRC values differ from frame
        // to frame.
        const QString expected = endless ? QStringLiteral("1|slow.js:3: decode ran longer than 100 ms and was stopped")
                                 : bad   ? QStringLiteral("1|CRC 0x")
                                         : QStringLiteral("0|");
        QCOMPARE(here[i].left(expected.size()), expected);
    }
    // Every thread's results must equal the main thread's.
    for (const QStringList &r : std::as_const(results))
        QCOMPARE(r, here);
    DecoderRegistry::instance().remove(u"stx-frame");
}

// Runs without a GUI; the .moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(tst_JsDecoder)
#include "tst_jsdecoder.moc"

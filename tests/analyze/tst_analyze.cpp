/*
 * Runs the built program's capture analysis end to end and checks its JSON, CSV and pcapng output,
 * its exit statuses and its --filter against tshark's Modbus RTU dissector and Python's csv
 * module. The captures come from the test's own Python scripts. The timeline window is also driven
 * directly, through CaptureSource and TimelineWindow, to check row export and per-port framing.
 * initTestCase writes one conversation capture that most slots read. The two-port tests write
 * their own, and the tests that need tshark skip when it is not on the path.
 */
#include "capturesource.h"
#include "framingchooser.h"
#include "programrun.h"
#include "timelinemodel.h"
#include "timelinewindow.h"
#include "tsharkread.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Run = ProgramRun;

// The real program, as a script on a machine without a display runs it.
Run portlark(const QStringList &arguments)
{
    // The binary's path comes from a build-time macro; the result carries the exit code, standard
    // output and standard error as the tests read them.
    return runWithoutDisplay(QStringLiteral(PORTLARK_BINARY), arguments);
}

// Requests and responses, an exception each from two units, a bad CRC,
// written by a Python script of the test's own as classic pcap.
QString writeConversation(const QTemporaryDir &dir)
{
    // The file lives in the temporary folder and goes when the folder does.
    const QString path = dir.filePath(QStringLiteral("modbus.pcap"));
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(MODBUS_PCAP_SCRIPT), path});
    // An empty path tells the caller that python3 failed or took longer than 60 s; every caller
    // turns that into a failed check.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    return path;
}

// Two tapped ports, PLC speaking Modbus RTU and meter NMEA sentences cut into
// packets at random, written by a Python script of the test's own, with
// every frame of each port as the script cut it in `expected`.
QString writePorts(const QTemporaryDir &dir, QJsonObject *expected)
{
    const QString path = dir.filePath(QStringLiteral("ports.pcapng"));
    QProcess python;
    // The script writes the capture to path; the last argument is its seed, and the later check
    // that both ports have failing frames rests on it.
    python.start(QStringLiteral("python3"), {QStringLiteral(PORTS_CAPTURE_SCRIPT), path, QStringLiteral("20261214")});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    *expected = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    return path;
}

// The bytes of each frame of `port` as hex, in the order the script lists
// them.
QStringList hexOf(const QJsonObject &expected, const QString &port)
{
    QStringList out;
    // A port the script did not list gives an empty list.
    for (const QJsonValue &v : expected.value(port).toArray())
        out << v.toObject().value(QStringLiteral("hex")).toString();
    return out;
}

QStringList errLines(const Run &run)
{
    // Standard error split into lines, which exitStatus counts and matches.
    return run.errLines();
}

// Field values by a name both sides share: our keys, and "register N" and
// "bit N" for a register's or a coil's value.
using Fields = QMap<QString, QStringList>;

// tshark's names for our keys.
const QList<std::pair<QString, QString>> kTsharkNames = {
    {QStringLiteral("modbus.unit"), QStringLiteral("mbrtu.unit_id")},
    {QStringLiteral("modbus.function"), QStringLiteral("modbus.func_code")},
    {QStringLiteral("modbus.exception"), QStringLiteral("modbus.exception_code")},
    {QStringLiteral("modbus.byte_count"), QStringLiteral("modbus.byte_cnt")},
    {QStringLiteral("modbus.address"), QStringLiteral("modbus.reference_num")},
    {QStringLiteral("modbus.quantity"), QStringLiteral("modbus.word_cnt")},
    {QStringLiteral("modbus.quantity"), QStringLiteral("modbus.bit_cnt")},
};

// Flattens our field tree, depth first through each field's children, into the shared names. A
// register or bit is keyed by the number its name ends in, so a register field whose name ends in
// 108 becomes "register 108"; other keys count only if kTsharkNames maps them. Each value is
// appended as decimal text, so repeats keep their order for the comparison.
void collectOurs(const QJsonArray &fields, Fields *out)
{
    static const QRegularExpression trailingNumber(QStringLiteral("(\\d+)$"));
    for (const QJsonValue &v : fields) {
        const QJsonObject f = v.toObject();
        const QString key = f.value(QStringLiteral("key")).toString();
        const QJsonValue raw = f.value(QStringLiteral("raw"));
        // A name without trailing digits captures nothing, which gives the bare key "register " or
        // "bit ".
        const QString n = trailingNumber.match(f.value(QStringLiteral("name")).toString()).captured(1);
        if (key == QLatin1String("modbus.register"))
            (*out)[QStringLiteral("register ") + n] << QString::number(raw.toInteger());
        else if (key == QLatin1String("modbus.bit"))
            (*out)[QStringLiteral("bit ") + n] << (raw.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
        else if (std::any_of(kTsharkNames.cbegin(), kTsharkNames.cend(), [&](const auto &p) { return p.first == key; }))
            (*out)[key] << QString::number(raw.toInteger());
        // Children are walked whether or not the field itself matched, so fields nested under a
        // collected one are still found.
        collectOurs(f.value(QStringLiteral("children")).toArray(), out);
    }
}

// Collects tshark's JSON fields under the same names. tshark gives values as text, so ours must
// print decimals the same way. A register number and its value, or a bit number and its value, sit
// in one object. Any other key named in kTsharkNames is added under our key, and every nested
// object is searched too.
void collectTheirs(const QJsonObject &tree, Fields *out)
{
    if (tree.contains(QStringLiteral("modbus.regnum16")))
        (*out)[QStringLiteral("register ") + tree.value(QStringLiteral("modbus.regnum16")).toString()]
            << tree.value(QStringLiteral("modbus.regval_uint16")).toString();
    if (tree.contains(QStringLiteral("modbus.bitnum")))
        (*out)[QStringLiteral("bit ") + tree.value(QStringLiteral("modbus.bitnum")).toString()]
            << tree.value(QStringLiteral("modbus.bitval")).toString();
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        // Two of tshark's names, the word and bit counts, feed the same quantity key, so either
        // one is compared as ours.
        for (const auto &[ours, theirs] : kTsharkNames) {
            if (it.key() == theirs)
                (*out)[ours] << it.value().toString();
        }
        if (it.value().isObject())
            collectTheirs(it.value().toObject(), out);
    }
}

// The value of the first field under `key` in a row's field tree.
QJsonValue fieldValue(const QJsonArray &fields, const QString &key)
{
    // Depth first: a field's own key is checked before its children, and the first match in that
    // order wins.
    for (const QJsonValue &v : fields) {
        const QJsonObject f = v.toObject();
        // A null raw falls back to the field's displayed value.
        if (f.value(QStringLiteral("key")).toString() == key)
            return f.value(QStringLiteral("raw")).isNull() ? f.value(QStringLiteral("value"))
                                                           : f.value(QStringLiteral("raw"));
        const QJsonValue below = fieldValue(f.value(QStringLiteral("children")).toArray(), key);
        if (!below.isUndefined())
            return below;
    }
    // Undefined, not null, marks an absent key, so a field present with a null value is still
    // found; the callers' toInteger and toString then read an absent one as 0 or empty.
    return QJsonValue(QJsonValue::Undefined);
}

QJsonArray frameRows(const QByteArray &json)
{
    // Keeps only rows whose kind is "frame"; invalid JSON or a non-array gives an empty list.
    QJsonArray frames;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array()) {
        if (v.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("frame"))
            frames.append(v);
    }
    return frames;
}

} // namespace

// Slots run in declaration order after initTestCase has filled m_capture.
class tst_Analyze : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void jsonAgreesWithTshark();
    void exitStatus_data();
    void exitStatus();
    void csvReadsAsTheJson();
    void writeOpensInTshark();
    void filterKeepsWhatTsharksFilterKeeps_data();
    void filterKeepsWhatTsharksFilterKeeps();
    void javaScriptDecoderFromAFile();
    void windowExportMatchesCommandLine();
    void eachPortFramedAndDecodedByItsOwn();
    void portChosenApartIsReframedAlone();

private:
    // Holds every file the tests write and is removed with the object.
    QTemporaryDir m_dir;
    // The shared conversation capture; initTestCase fails if python3 could not write it.
    QString m_capture;
};

void tst_Analyze::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_capture = writeConversation(m_dir);
    QVERIFY2(!m_capture.isEmpty(), "python3 could not write the capture");
}

// Frame for frame, our decode and tshark's Modbus RTU dissector agree on
// every field both name; a field tshark names that ours lacks is a fault.
void tst_Analyze::jsonAgreesWithTshark()
{
    // A test comparing with tshark is skipped, not failed, when tshark cannot be found.
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed (scripts/setup.sh installs it)");
    const Run ours
        = portlark({QStringLiteral("--analyze"), m_capture, QStringLiteral("--format"), QStringLiteral("json")});
    QVERIFY2(ours.exitCode == 0, ours.err.constData());
    const QJsonArray frames = frameRows(ours.out);

    QProcess tshark;
    // -d hands the serial capture's data to the Modbus RTU dissector, and the option turns on its
    // CRC check so mbrtu.crc16.status appears. --no-duplicate-keys merges repeated keys within one
    // JSON object.
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), m_capture, QStringLiteral("-d"), QStringLiteral("rtacser.data,mbrtu"),
                  QStringLiteral("-o"), QStringLiteral("mbrtu.crc_verification:TRUE"), QStringLiteral("-T"),
                  QStringLiteral("json"), QStringLiteral("--no-duplicate-keys")});
    // Two minutes at most, so a hang fails the test instead of stalling it.
    QVERIFY(tshark.waitForFinished(120000));
    const QJsonArray packets = QJsonDocument::fromJson(tshark.readAllStandardOutput()).array();
    // Our sixteen frames and tshark's packets must pair one to one, because the loop matches them
    // by index.
    QCOMPARE(frames.size(), 16);
    QCOMPARE(packets.size(), frames.size());

    QSet<QString> compared;
    int bad = 0;
    for (int i = 0; i < frames.size(); ++i) {
        const QJsonObject row = frames[i].toObject();
        const QJsonObject layers = packets[i]
                                       .toObject()
                                       .value(QStringLiteral("_source"))
                                       .toObject()
                                       .value(QStringLiteral("layers"))
                                       .toObject();
        Fields mine;
        Fields theirs;
        collectOurs(row.value(QStringLiteral("fields")).toArray(), &mine);
        // tshark's fields sit in two layers, so both feed one map.
        collectTheirs(layers.value(QStringLiteral("mbrtu")).toObject(), &theirs);
        collectTheirs(layers.value(QStringLiteral("modbus")).toObject(), &theirs);
        const QString context
            = QStringLiteral("frame %1 (%2)").arg(i + 1).arg(row.value(QStringLiteral("summary")).toString());
        // A frame where tshark found no field would compare nothing, so it fails here instead.
        QVERIFY2(!theirs.isEmpty(), qPrintable(context));
        // The time as tshark reads it from the file, to the microsecond.
        const QJsonObject frame = layers.value(QStringLiteral("frame")).toObject();
        const QStringList epoch = frame.value(QStringLiteral("frame.time_epoch")).toString().split(u'.');
        QCOMPARE(epoch.size(), 2);
        // Our time is UTC in ISO form with six decimals. tshark's seconds go through QDateTime,
        // and its fraction is cut, not rounded, to six digits, so a fraction of 123456789 becomes
        // .123456.
        QCOMPARE(row.value(QStringLiteral("time")).toString(),
                 QDateTime::fromSecsSinceEpoch(epoch[0].toLongLong(), Qt::UTC)
                         .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss."))
                     + epoch[1].left(6) + u'Z');
        // Both relative times are printed to six decimals before comparing, so the doubles' last
        // digits do not count.
        QCOMPARE(QString::number(row.value(QStringLiteral("relative")).toDouble(), 'f', 6),
                 QString::number(frame.value(QStringLiteral("frame.time_relative")).toString().toDouble(), 'f', 6));
        QCOMPARE(row.value(QStringLiteral("length")).toInt(),
                 frame.value(QStringLiteral("frame.len")).toString().toInt() - 12); // less the serial header
        // Each field tshark names must be ours too, with the same values in the same order; fields
        // that only we have are not checked.
        for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
            QVERIFY2(mine.contains(it.key()), qPrintable(context + QStringLiteral(": no ") + it.key()));
            QVERIFY2(mine.value(it.key()) == it.value(),
                     qPrintable(context
                                + QStringLiteral(": %1 is %2, tshark %3")
                                      .arg(it.key(), mine.value(it.key()).join(u','), it.value().join(u','))));
            // Only the word before a space is kept, so every register counts as "register" for the
            // coverage checks below.
            compared.insert(it.key().section(u' ', 0, 0));
        }
        const QString crc
            = layers.value(QStringLiteral("mbrtu")).toObject().value(QStringLiteral("mbrtu.crc16.status")).toString();
        // A row has no problem exactly when tshark reports a good CRC ("1"); any other status, or
        // none, must come with a problem.
        QVERIFY2(row.value(QStringLiteral("problem")).isNull() == (crc == QLatin1String("1")), qPrintable(context));
        // Only a status of "0", a CRC checked and failed, counts, and the conversation holds
        // exactly one.
        bad += crc == QLatin1String("0") ? 1 : 0;
    }
    QCOMPARE(bad, 1);
    // Each mapped key, and registers and bits, must have been compared in some frame, so no name
    // passes merely by being absent everywhere.
    for (const auto &[key, name] : kTsharkNames)
        QVERIFY2(compared.contains(key), qPrintable(key));
    QVERIFY(compared.contains(QStringLiteral("register")));
    QVERIFY(compared.contains(QStringLiteral("bit")));
}

// Exit 0 on success, 1 when --fail-on-problems meets a problem, and 2 for a wrong argument or
// input; each case prints one line on standard error.
void tst_Analyze::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says"); // a pattern the one line matches

    // A placeholder: exitStatus puts the capture's path in its place.
    const QString file = QStringLiteral("@FILE@");
    const QString analyze = QStringLiteral("--analyze");
    QTest::newRow("read") << QStringList{analyze, file} << 0 << QStringLiteral("^16 frames, 1 problems$");
    QTest::newRow("problem found") << QStringList{analyze, file, QStringLiteral("--fail-on-problems")} << 1
                                   << QStringLiteral("^16 frames, 1 problems$");
    // With no decoder no problem is counted, so --fail-on-problems still exits 0.
    QTest::newRow("no problem when not decoded")
        << QStringList{analyze, file, QStringLiteral("--decode"), QStringLiteral("none"),
                       QStringLiteral("--fail-on-problems")}
        << 0 << QStringLiteral("^16 frames, 0 problems$");
    QTest::newRow("unknown option") << QStringList{analyze, file, QStringLiteral("--colour")} << 2
                                    << QStringLiteral("^portlark: .*colour");
    QTest::newRow("bad format") << QStringList{analyze, file, QStringLiteral("--format"), QStringLiteral("xml")} << 2
                                << QStringLiteral("^portlark: --format \"xml\"");
    QTest::newRow("missing file") << QStringList{analyze, QStringLiteral("/nonexistent/capture.pcap")} << 2
                                  << QStringLiteral("^portlark: /nonexistent/capture.pcap: No such file");
    QTest::newRow("bad framing") << QStringList{analyze, file, QStringLiteral("--framing"), QStringLiteral("idle:fast")}
                                 << 2 << QStringLiteral("^portlark: --framing \"idle:fast\": ");
    QTest::newRow("unknown decoder") << QStringList{analyze, file, QStringLiteral("--decode"),
                                                    QStringLiteral("profibus")}
                                     << 2 << QStringLiteral("^portlark: --decode \"profibus\" is no decoder");
    QTest::newRow("missing script decoder")
        << QStringList{analyze, file, QStringLiteral("--decode"), QStringLiteral("/nonexistent/decoder.js")} << 2
        << QStringLiteral("^portlark: --decode /nonexistent/decoder.js: ");
    QTest::newRow("bad expression") << QStringList{analyze, file, QStringLiteral("--filter"),
                                                   QStringLiteral("modbus.unit ==")}
                                    << 2 << QStringLiteral("^portlark: --filter ");
    QTest::newRow("write into a folder") << QStringList{analyze, file, QStringLiteral("--write"), QStringLiteral("/")}
                                         << 2 << QStringLiteral("^portlark: --write /: ");
    // --port does not combine with --analyze.
    QTest::newRow("with a port") << QStringList{analyze, file, QStringLiteral("--port"), QStringLiteral("COM1")} << 2
                                 << QStringLiteral("^portlark: --port is for a port");
}

void tst_Analyze::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    arguments.replaceInStrings(QStringLiteral("@FILE@"), m_capture);
    const Run run = portlark(arguments);
    QCOMPARE(run.exitCode, status);
    const QStringList lines = errLines(run);
    // Exactly one line on standard error, whatever the outcome.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(says).match(lines.first()).hasMatch(), qPrintable(lines.first()));
    // An error writes nothing to standard output; otherwise there are sixteen lines, one for each
    // of the sixteen frames.
    if (status == 2)
        QVERIFY(run.out.isEmpty());
    else
        QCOMPARE(run.out.count('\n'), 16);
}

// Python's csv module reads the CSV back to the rows the JSON holds.
void tst_Analyze::csvReadsAsTheJson()
{
    // The same capture in both formats, so rows pair by index.
    const Run csv
        = portlark({QStringLiteral("--analyze"), m_capture, QStringLiteral("--format"), QStringLiteral("csv")});
    const Run json
        = portlark({QStringLiteral("--analyze"), m_capture, QStringLiteral("--format"), QStringLiteral("json")});
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(json.exitCode, 0);
    // The CSV goes through a file because the Python snippet reads its path from argv.
    const QString path = m_dir.filePath(QStringLiteral("rows.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csv.out);
    file.close();
    QProcess python;
    // csv.DictReader keys each row by the header line, and the snippet prints all rows as one JSON
    // array.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "print(json.dumps(list(csv.DictReader(open(sys.argv[1], newline='')))))"),
                  path});
    QVERIFY(python.waitForFinished(60000));
    const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    const QJsonArray rows = QJsonDocument::fromJson(json.out).array();
    // Sixteen rows on each side, paired by index.
    QCOMPARE(read.size(), 16);
    QCOMPARE(read.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject c = read[i].toObject();
        const QJsonObject j = rows[i].toObject();
        const auto text = [&j](const char *name) {
            const QJsonValue v = j.value(QString::fromLatin1(name));
            // JSON numbers are compared as integer text and everything else as its string, so a
            // null problem reads as empty, like its CSV cell.
            return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
        };
        for (const char *name : {"number", "time", "kind", "direction", "length", "summary", "problem", "bytes"})
            QCOMPARE(c.value(QString::fromLatin1(name)).toString(), text(name));
        // relative is compared as a number, since its CSV text need not match the JSON's digits.
        QCOMPARE(c.value(QStringLiteral("relative")).toString().toDouble(),
                 j.value(QStringLiteral("relative")).toDouble());
    }
}

// --write saves the frames shown as pcapng: tshark reads the same frames.
void tst_Analyze::writeOpensInTshark()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed (scripts/setup.sh installs it)");
    const QString saved = m_dir.filePath(QStringLiteral("shown.pcapng"));
    // --write runs together with the JSON output, so the frames shown and the frames saved come
    // from one run.
    const Run run = portlark({QStringLiteral("--analyze"), m_capture, QStringLiteral("--format"),
                              QStringLiteral("json"), QStringLiteral("--write"), saved});
    QCOMPARE(run.exitCode, 0);
    QString error;
    const QList<TsharkPacket> packets = tsharkPackets(saved, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray frames = frameRows(run.out);
    // Every frame shown is saved, in the same order, and nothing else is.
    QCOMPARE(packets.size(), frames.size());
    for (int i = 0; i < frames.size(); ++i) {
        const QJsonObject f = frames[i].toObject();
        QCOMPARE(packets[i].data.toHex(), f.value(QStringLiteral("bytes")).toString().toLatin1());
        // The saved packets carry the direction as a serial event type: 0x01 for a sent frame,
        // 0x02 for any other.
        QCOMPARE(packets[i].eventType, f.value(QStringLiteral("direction")).toString() == QLatin1String("tx")
                                           ? QByteArray("0x01")
                                           : QByteArray("0x02"));
    }
}

// Each row pairs our filter with tshark's display filter of the same meaning; tshark's event type
// 2 is the received direction, the 0x02 that writeOpensInTshark sees.
void tst_Analyze::filterKeepsWhatTsharksFilterKeeps_data()
{
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("theirs");
    QTest::newRow("unit") << "modbus.unit == 17"
                          << "mbrtu.unit_id == 17";
    QTest::newRow("functions received") << "modbus.function in {1, 3, 16} && dir == rx"
                                        << "modbus.func_code in {1, 3, 16} && rtacser.eventtype == 2";
    QTest::newRow("exceptions") << "modbus.exception"
                                << "modbus.exception_code";
    // A failed check in our terms is a CRC status of 0 in tshark's.
    QTest::newRow("bad crc") << "!check.ok"
                             << "mbrtu.crc16.status == 0";
    QTest::newRow("register value") << "modbus.register > 100 || modbus.unit != 1"
                                    << "modbus.regval_uint16 > 100 || mbrtu.unit_id != 1";
}

// Frames kept by --filter are those tshark's display filter of the same
// meaning keeps, by frame number.
void tst_Analyze::filterKeepsWhatTsharksFilterKeeps()
{
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed (scripts/setup.sh installs it)");
    const Run run = portlark({QStringLiteral("--analyze"), m_capture, QStringLiteral("--format"),
                              QStringLiteral("json"), QStringLiteral("--filter"), ours});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QStringList kept;
    for (const QJsonValue &f : frameRows(run.out))
        kept << QString::number(f.toObject().value(QStringLiteral("number")).toInteger());
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), m_capture, QStringLiteral("-d"), QStringLiteral("rtacser.data,mbrtu"),
                  QStringLiteral("-o"), QStringLiteral("mbrtu.crc_verification:TRUE"), QStringLiteral("-Y"), theirs,
                  QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                  QStringLiteral("frame.number")});
    QVERIFY(tshark.waitForFinished(120000));
    // tshark prints one frame number per line; the empty last line is dropped.
    const QStringList expected = QString::fromLatin1(tshark.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Empty lists on both sides would pass unseen, so tshark must keep at least one frame.
    QVERIFY2(!expected.isEmpty(), qPrintable(theirs));
    QCOMPARE(kept, expected);
}

// The example decoder stacked on Modbus RTU, given by its file: its fields
// are filtered on and printed. The conversation's three read responses are
// the frames it names registers in (read as its device's poll from 100).
void tst_Analyze::javaScriptDecoderFromAFile()
{
    // REGISTERS_DECODER is the example decoder's file; --filter can use its field
    // device.temperature, and dir == rx keeps received frames only.
    const Run run = portlark(
        {QStringLiteral("--analyze"), m_capture, QStringLiteral("--framing"), QStringLiteral("modbus-rtu"),
         QStringLiteral("--decode"), QStringLiteral(REGISTERS_DECODER), QStringLiteral("--filter"),
         QStringLiteral("device.temperature > 0 && dir == rx"), QStringLiteral("--format"), QStringLiteral("json")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray frames = frameRows(run.out);
    // Only the three read responses both carry a temperature and were received.
    QCOMPARE(frames.size(), 3);
    // Each response's first register, from its bytes: unit, function, count, value.
    const QList<QPair<int, QByteArray>> expected{{2, QByteArray::fromHex("110306AE41")},
                                                 {11, QByteArray::fromHex("010402000A")},
                                                 {15, QByteArray::fromHex("0F03040001")}};
    for (qsizetype k = 0; k < frames.size(); ++k) {
        const QJsonObject row = frames[k].toObject();
        QCOMPARE(row.value(QStringLiteral("number")).toInt(), expected[k].first);
        const QByteArray &b = expected[k].second;
        // The value is the big-endian 16-bit word in bytes 3 and 4, in tenths. 0xAE41 is 44609, so
        // the summary reads temperature 4460.9; 0x000A gives 1, which arg prints without decimals.
        const double temperature = ((quint8(b[3]) << 8) | quint8(b[4])) / 10.0;
        QVERIFY2(
            row.value(QStringLiteral("summary")).toString().contains(QStringLiteral("temperature %1").arg(temperature)),
            qPrintable(row.value(QStringLiteral("summary")).toString()));
    }
    // A key the file does not declare is refused before anything runs.
    const Run refused = portlark({QStringLiteral("--analyze"), m_capture, QStringLiteral("--decode"),
                                  QStringLiteral(REGISTERS_DECODER), QStringLiteral("--filter"),
                                  QStringLiteral("device.pressure > 0")});
    // The refusal is a usage error, status 2.
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("unknown field 'device.pressure'"), refused.err.constData());
}

// The window's Export Rows of a selection writes the command line's CSV
// rows of the same frames, header and all.
void tst_Analyze::windowExportMatchesCommandLine()
{
    const Run csv
        = portlark({QStringLiteral("--analyze"), m_capture, QStringLiteral("--format"), QStringLiteral("csv")});
    QCOMPARE(csv.exitCode, 0);
    // lines[0] is the CSV header, and model row n is lines[n + 1].
    const QList<QByteArray> lines = csv.out.split('\n');

    CaptureSource source(m_dir.path());
    QString error;
    QVERIFY2(source.open(m_capture, &error), qPrintable(error));
    source.indexAll();
    TimelineWindow window;
    window.setSource(&source);
    // The model is read only after finishWork, so every row is present.
    window.finishWork();
    // Sixteen model rows, one per CSV line after the header.
    QCOMPARE(window.view()->model()->rowCount(), 16);
    QItemSelectionModel *selection = window.view()->selectionModel();
    // Each call adds whole rows to the selection without clearing what is already selected.
    auto select = [&](int first, int last) {
        selection->select(
            QItemSelection(window.view()->model()->index(first, 0), window.view()->model()->index(last, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select(4, 5);   // a request and its exception
    select(8, 8);   // the bad CRC
    select(15, 15); // the other unit's exception
    const QString exported = m_dir.filePath(QStringLiteral("selected.csv"));
    QVERIFY(window.exportRows(exported));
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected
        = lines[0] + '\n' + lines[5] + '\n' + lines[6] + '\n' + lines[9] + '\n' + lines[16] + '\n';
    QCOMPARE(file.readAll(), expected);
}

// A capture of two tapped ports, PLC speaking Modbus RTU and meter NMEA
// sentences cut into packets at random, each framed and decoded by its own
// choice: every frame of each port is the one the script that wrote it
// lists, in its order, with the fields and the verdict it gives.
void tst_Analyze::eachPortFramedAndDecodedByItsOwn()
{
    QJsonObject expected;
    // Each two-port test writes this capture again into the same file.
    const QString path = writePorts(m_dir, &expected);
    QVERIFY2(!path.isEmpty(), "python3 could not write the capture");
    // The script's frames per port, in the order the rows must meet them: index 0 is PLC, 1 is
    // meter.
    QList<QJsonArray> queues{expected.value(QStringLiteral("PLC")).toArray(),
                             expected.value(QStringLiteral("meter")).toArray()};
    // Over a hundred frames per port, so the random cuts come up many times.
    QVERIFY(queues[0].size() > 100 && queues[1].size() > 100);

    // Framing is named per port as name=kind. Decoding defaults to none and is then named per
    // port. plc in lower case still reaches the port named PLC, since the unit and function of its
    // rows are checked below.
    const Run run
        = portlark({QStringLiteral("--analyze"), path, QStringLiteral("--format"), QStringLiteral("json"),
                    QStringLiteral("--framing"), QStringLiteral("PLC=modbus-rtu"), QStringLiteral("--framing"),
                    QStringLiteral("meter=line:crlf"), QStringLiteral("--decode"), QStringLiteral("none"),
                    QStringLiteral("--decode"), QStringLiteral("plc=modbus-rtu"), QStringLiteral("--decode"),
                    QStringLiteral("meter=nmea")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray rows = frameRows(run.out);
    // Every frame of both ports appears, and nothing else does.
    QCOMPARE(rows.size(), queues[0].size() + queues[1].size());
    // next holds, per port, how many of its frames have been met; each row takes its port's next
    // one.
    QList<qsizetype> next{0, 0};
    int failed[2] = {0, 0};
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const QString hex = row.value(QStringLiteral("bytes")).toString();
        // Each row names its port; an NMEA sentence starts with '$', a
        // Modbus frame with unit 3 or 5.
        const QString name = row.value(QStringLiteral("port")).toString();
        QVERIFY2(name == QLatin1String("PLC") || name == QLatin1String("meter"), qPrintable(hex));
        const int port = name == QLatin1String("meter") ? 1 : 0;
        // Only meter rows start with 0x24, '$'; a PLC frame starts with unit 3 or 5, never with
        // it.
        QCOMPARE(hex.startsWith(QLatin1String("24")), port == 1);
        // Checked before indexing, so a surplus row fails instead of reading past the list.
        QVERIFY2(next[port] < queues[port].size(), qPrintable(hex));
        const QJsonObject frame = queues[port][next[port]++].toObject();
        const QString context = QStringLiteral("%1 frame %2: %3").arg(port ? "meter" : "PLC").arg(next[port]).arg(hex);
        QVERIFY2(hex == frame.value(QStringLiteral("hex")).toString(),
                 qPrintable(context + QStringLiteral(", expected ") + frame.value(QStringLiteral("hex")).toString()));
        const QJsonArray fields = row.value(QStringLiteral("fields")).toArray();
        const bool ok = frame.value(QStringLiteral("ok")).toBool();
        // Our problem is null exactly when the script marks the frame ok.
        QVERIFY2(row.value(QStringLiteral("problem")).isNull() == ok, qPrintable(context));
        failed[port] += ok ? 0 : 1;
        // PLC rows must carry the unit and function the script chose; meter rows, its talker and
        // sentence.
        if (port == 0) {
            QCOMPARE(fieldValue(fields, QStringLiteral("modbus.unit")).toInteger(),
                     frame.value(QStringLiteral("unit")).toInteger());
            QCOMPARE(fieldValue(fields, QStringLiteral("modbus.function")).toInteger(),
                     frame.value(QStringLiteral("function")).toInteger());
        } else {
            QCOMPARE(fieldValue(fields, QStringLiteral("nmea.talker")).toString(),
                     frame.value(QStringLiteral("talker")).toString());
            QCOMPARE(fieldValue(fields, QStringLiteral("nmea.sentence")).toString(),
                     frame.value(QStringLiteral("sentence")).toString());
        }
    }
    // Each port's list is used up, so no frame went missing.
    QCOMPARE(next[0], queues[0].size());
    QCOMPARE(next[1], queues[1].size());
    // The seed gives each port frames whose check fails.
    QVERIFY(failed[0] > 0 && failed[1] > 0);

    // A port the file does not have is a mistyped name, not a choice.
    const Run mistyped
        = portlark({QStringLiteral("--analyze"), path, QStringLiteral("--framing"), QStringLiteral("metre=line:crlf")});
    // metre names no port, so the run is refused with status 2 and a message listing the real
    // ports.
    QCOMPARE(mistyped.exitCode, 2);
    QVERIFY2(mistyped.err.contains("no port metre; its ports are PLC, meter"), mistyped.err.constData());
}

// In the timeline, a framing chosen for one port of several frames that
// port's rows by it, and leaves every other port's rows as they were.
void tst_Analyze::portChosenApartIsReframedAlone()
{
    QJsonObject expected;
    const QString path = writePorts(m_dir, &expected);
    QVERIFY2(!path.isEmpty(), "python3 could not write the capture");
    CaptureSource source(m_dir.path());
    QString error;
    QVERIFY2(source.open(path, &error), qPrintable(error));
    source.indexAll();
    TimelineWindow window;
    window.setSource(&source);
    window.finishWork();
    // In this capture the Direction column shows a row's port, so rows are picked by port name;
    // bytesOf is capped at 1 << 20 bytes per frame.
    const auto framesOf = [&window](const QString &port) {
        QStringList out;
        const TimelineModel *model = window.model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, TimelineModel::Direction).data().toString() == port)
                out << QString::fromLatin1(model->framedRows().bytesOf(model->rowAt(row), 1 << 20).toHex());
        }
        return out;
    };
    const QStringList plcBefore = framesOf(QStringLiteral("PLC"));
    QVERIFY(plcBefore.size() > 10);
    // Idle gaps cut the meter's sentences where its packets pause.
    QVERIFY(framesOf(QStringLiteral("meter")) != hexOf(expected, QStringLiteral("meter")));

    FramingChooser *chooser = window.framingChooser;
    QComboBox *port = chooser->framingPort;
    // All ports first, then each of the two ports.
    QCOMPARE(port->count(), 3);
    QCOMPARE(port->itemText(0), QStringLiteral("All ports"));
    // Choosing the meter port first makes the kind and line-end choices apply to it alone.
    port->setCurrentIndex(port->findText(QStringLiteral("meter")));
    chooser->framingKind->setCurrentIndex(chooser->framingKind->findText(QStringLiteral("Line end")));
    chooser->lineEnd->setCurrentIndex(chooser->lineEnd->findText(QStringLiteral("CR LF")));
    // The new framing reaches the rows only after finishWork.
    window.finishWork();
    // The meter's rows now match the script frame for frame, while the PLC's stay byte for byte as
    // before.
    QCOMPARE(framesOf(QStringLiteral("meter")), hexOf(expected, QStringLiteral("meter")));
    QCOMPARE(framesOf(QStringLiteral("PLC")), plcBefore);
    // The settings text is the default for all ports, then each port's own choice after '|'.
    QCOMPARE(chooser->settings().toText(), QStringLiteral("idle:3.5ch|meter=line:crlf"));

    // Back on all ports, the controls show what the rest are framed by.
    port->setCurrentIndex(0);
    // The default is idle gap, though the controls were last set to Line end for the meter.
    QCOMPARE(chooser->framingKind->currentText(), QStringLiteral("Idle gap"));
    QCOMPARE(chooser->settings().toText(), QStringLiteral("idle:3.5ch|meter=line:crlf"));
    window.setSource(nullptr);
}

// A full application object, since the test builds widgets.
QTEST_MAIN(tst_Analyze)
#include "tst_analyze.moc"

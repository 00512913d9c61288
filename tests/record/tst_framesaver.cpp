/*
 * Checks that FrameSaver writes framed rows as pcapng packets, one or more per row, with the right
 * bytes and times. Each test fills a SessionRecord with timed sent and received bytes and frames
 * it with FramedRows, as Modbus RTU or as lines. The first test filters the frames with RowFilter
 * before saving. Each file is read back with CaptureFile or readPcapngFile and, when tshark is
 * installed, decoded by tshark. columns() reduces this program's decode to the pipe-separated
 * fields tshark prints, so the two views of each packet compare as strings.
 */
#include "capturefile.h"
#include "decodedfields.h"
#include "framedrows.h"
#include "framesaver.h"
#include "pcapngfile.h"
#include "rowfilter.h"
#include "sessionrecord.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One millisecond, in the nanosecond units that event times and wallTimeNs use.
constexpr qint64 Ms = 1000000;

// fromHex skips the spaces inside some literals below; modbusRtu gives the bytes as sent in a
// frame.
QByteArray rtu(const char *hex)
{
    return FrameEncoding::modbusRtu(QByteArray::fromHex(hex));
}

// Returns the leading digits of the named field's value, or an empty string if the field is
// missing or starts with no digit.
QString leading(const Decoded &d, const char *name)
{
    const DecodedField *f = findField(d.fields, QString::fromLatin1(name));
    static const QRegularExpression number(QStringLiteral("^\\d+"));
    return f ? number.match(f->value).captured() : QString();
}

// unit | function | exception | register values | CRC good (1) or bad (0),
// as tshark prints them.
QString columns(const Decoded &d)
{
    QStringList values;
    // Each register child's value ends in its decimal value in parentheses; only that number is
    // kept, and the numbers are joined with commas.
    if (const DecodedField *registers = findField(d.fields, QStringLiteral("Registers"))) {
        static const QRegularExpression decimal(QStringLiteral("\\((\\d+)\\)$"));
        for (const DecodedField &r : registers->children)
            values << decimal.match(r.value).captured(1);
    }
    const QString function = leading(d, "Function");
    const DecodedField *crc = findField(d.fields, QStringLiteral("CRC"));
    // The function code is masked to its low seven bits, so 131 compares as 3; the CRC column is
    // "1" for a value ending "(good)", "0" otherwise, and empty when there is no CRC field.
    return QStringList{leading(d, "Unit"), function.isEmpty() ? QString() : QString::number(function.toInt() & 0x7F),
                       leading(d, "Exception code"), values.join(QLatin1Char(',')),
                       crc ? QLatin1String(crc->value.endsWith(QStringLiteral("(good)")) ? "1" : "0") : QString()}
        .join(QLatin1Char('|'));
}

bool save(const FramedRows &rows, const RowFilter &filter, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The saver gets the filter's shown index to row mapping and the shown count.
    FrameSaver saver(
        rows, [&filter](qint64 k) { return filter.shownRow(k); }, filter.shownCount(), &file);
    qint64 progressed = -1;
    const bool ok = saver.run(nullptr, [&](qint64 done, qint64) { progressed = done; });
    // Success needs run() to return true and the last progress report to reach the shown count;
    // progressed starts at -1, so a run that never reports fails.
    return ok && progressed == filter.shownCount();
}

} // namespace

// Both tests put their records and saved files in the one m_dir, which lives as long as the test
// object.
class tst_FrameSaver : public QObject
{
    Q_OBJECT

private slots:
    void modbusFramesReadBackFrameForFrame();
    void longFrameInPieces();

private:
    QTemporaryDir m_dir;
};

// Frames cut across reads and several frames in one read, saved one packet
// per frame: tshark decodes each packet as the frame this program decodes,
// and the capture reader reads back the same bytes at the same times.
void tst_FrameSaver::modbusFramesReadBackFrameForFrame()
{
    SessionRecord rec(m_dir.path());
    const QString mode = QStringLiteral("9600,N,8,1");
    // t is advanced inside each call, so every event is later than the one before.
    qint64 t = rec.startMonotonic();
    QByteArray bad = rtu("01030000000A");
    // One byte of an otherwise whole frame is changed.
    bad[7] = char(bad[7] ^ 0x5A);
    rec.portOpened(t, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    const QByteArray request = rtu("1103006B0003");
    // The request is sent in two writes with an output-lines event between them; framing still
    // makes one row of it, which is needed for the count of 10.
    rec.bytesSent(t += 10 * Ms, request.first(3));
    rec.outputLines(t += Ms, true, true);
    rec.bytesSent(t += Ms, request.sliced(3));
    // Two responses in one read (a slow reader), then a second read.
    const QByteArray response = rtu("110306AE4156524340");
    // One read holds a whole response and the first two bytes of the next; the second read brings
    // the rest.
    rec.bytesReceived(t += 20 * Ms, response + rtu("018302").first(2));
    rec.bytesReceived(t += Ms, rtu("018302").sliced(2));
    rec.bytesSent(t += 20 * Ms, bad);
    rec.bytesSent(t += 20 * Ms, rtu("0104000800 01"));
    rec.bytesReceived(t += 20 * Ms, rtu("010402000A"));
    rec.bytesSent(t += 20 * Ms, rtu("0110000100020400 0A0102"));
    rec.bytesReceived(t += 20 * Ms, rtu("011000010002"));
    // Only five bytes arrive; tshark reports this packet as a BoundError, handled in the loop
    // below.
    rec.bytesReceived(t += 20 * Ms, rtu("010304AE415652").first(5)); // cut short
    rec.bytesSent(t += 20 * Ms, rtu("0101001300 13"));
    rec.portClosed(t += 20 * Ms);
    rec.flush();

    FramingSettings settings;
    settings.kind = FramingSettings::ModbusRtu;
    FramedRows rows(m_dir.path());
    rows.reset(&rec, settings, mode);
    rows.update();

    for (const bool problemsOnly : {false, true}) {
        RowCriteria criteria;
        // Port and output-line events are left out, so the shown rows are frames only.
        criteria.otherEvents = false;
        criteria.problemsOnly = problemsOnly;
        RowFilter filter;
        filter.reset(&rows, criteria);
        // update returns true while rows are left to filter; the loop runs it to the end.
        while (filter.update(1000)) {
        }
        QCOMPARE(filter.shownCount(), problemsOnly ? 2 : 10);
        const QString path = m_dir.filePath(QStringLiteral("frames%1.pcapng").arg(problemsOnly));
        QVERIFY(save(rows, filter, path));

        // The capture reader: one event per frame, its bytes, direction and time.
        CaptureFile file;
        QVERIFY(file.open(path));
        while (file.indexMore()) {
        }
        QCOMPARE(file.eventCount(), filter.shownCount());
        for (qint64 k = 0; k < filter.shownCount(); ++k) {
            const TimelineRow r = rows.row(filter.shownRow(k));
            const RecordEvent e = file.event(k);
            // Each packet must hold the row's raw bytes and its direction, stamped with the wall
            // time of the row's first event.
            QCOMPARE(file.payload(k), rows.rawBytes(filter.shownRow(k)));
            QCOMPARE(e.kind, r.kind);
            QCOMPARE(e.time, rec.wallTimeNs(rec.event(r.firstEvent).time));
        }

        // QSKIP ends the whole test function here, so without tshark the problems-only pass never
        // runs.
        if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
            QSKIP("tshark is not installed (scripts/setup.sh installs it)");
        // The capture's data is decoded as Modbus RTU with CRC checking on, and the chosen fields
        // are printed one line per packet, separated by '|'.
        QStringList args{QStringLiteral("-r"), path,
                         QStringLiteral("-d"), QStringLiteral("rtacser.data,mbrtu"),
                         QStringLiteral("-o"), QStringLiteral("mbrtu.crc_verification:TRUE"),
                         QStringLiteral("-T"), QStringLiteral("fields"),
                         QStringLiteral("-E"), QStringLiteral("separator=|")};
        for (const char *field : {"mbrtu.unit_id", "modbus.func_code", "modbus.exception_code", "modbus.regval_uint16",
                                  "mbrtu.crc16.status", "_ws.col.Info"})
            args << QStringLiteral("-e") << QString::fromLatin1(field);
        const QStringList lines = tshark(args);
        QCOMPARE(lines.size(), filter.shownCount());
        for (qint64 k = 0; k < filter.shownCount(); ++k) {
            const qint64 row = filter.shownRow(k);
            const Decoded d = rows.decode(row, DecodeAs::Auto);
            const QStringList theirs = lines[k].split(QLatin1Char('|'));
            QCOMPARE(theirs.size(), 6);
            const QString context = QStringLiteral("frame %1: tshark \"%2\", ours \"%3\" (%4; %5)")
                                        .arg(k + 1)
                                        .arg(lines[k], columns(d), d.summary, d.problem);
            // tshark stops at the unit, so only the first column is compared, and this program's
            // decode must fail and say the frame is too short.
            if (theirs[5].contains(QStringLiteral("BoundError"))) {
                // Cut short: tshark stops at the unit; this program says why.
                QVERIFY2(columns(d).section(QLatin1Char('|'), 0, 0) == theirs[0], qPrintable(context));
                QVERIFY2(d.failed && d.problem.contains(QStringLiteral("too short")), qPrintable(context));
                continue;
            }
            // The first five columns must match exactly, and the decode must fail exactly when
            // tshark's CRC status is not 1.
            QVERIFY2(columns(d) == theirs.mid(0, 5).join(QLatin1Char('|')), qPrintable(context));
            QVERIFY2(d.failed == (theirs[4] != QLatin1String("1")), qPrintable(context));
        }
    }
}

// A frame longer than a reader takes goes out in pieces, each stamped with
// the time its first byte was seen.
void tst_FrameSaver::longFrameInPieces()
{
    SessionRecord rec(m_dir.path());
    const qint64 t0 = rec.startMonotonic();
    QByteArray line(150000, 'x');
    line.append('\n');
    // There are 150001 bytes in six reads of at most 30000 bytes, one millisecond apart; the last
    // read holds only the newline.
    for (qsizetype at = 0, k = 0; at < line.size(); at += 30000, ++k)
        rec.bytesReceived(t0 + k * Ms, line.mid(at, 30000));
    rec.flush();
    FramingSettings settings;
    settings.kind = FramingSettings::Line;
    // maxFrame is set well above the line's length, so the whole line stays one row.
    settings.maxFrame = 1 << 20;
    FramedRows rows;
    rows.reset(&rec, settings, QString());
    rows.update();
    QCOMPARE(rows.rowCount(), 1);
    QCOMPARE(rows.row(0).length, quint32(line.size()));

    const QString path = m_dir.filePath(QStringLiteral("long.pcapng"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    FrameSaver saver(
        rows, [](qint64 k) { return k; }, 1, &file);
    QVERIFY(saver.run());
    file.close();

    const PcapngFile read = readPcapngFile(path);
    QVERIFY2(read.ok, qPrintable(read.error));
    // 150001 bytes in pieces of 65536 give 65536, 65536 and 18929.
    QCOMPARE(read.packets.size(), 3);
    QByteArray joined;
    // Pieces of 65536 bytes: the second begins in the third read (at 60000),
    // the third in the fifth (at 120000).
    const int readOf[] = {0, 2, 4};
    // Each piece's timestamp is the time of the read holding its first byte; the joined payloads
    // must give back the line exactly.
    for (int p = 0; p < 3; ++p) {
        joined += read.packets[p].payload;
        QCOMPARE(qint64(read.packets[p].timestamp), rec.wallTimeNs(t0 + readOf[p] * Ms));
    }
    QCOMPARE(joined, line);
}

QTEST_GUILESS_MAIN(tst_FrameSaver)
#include "tst_framesaver.moc"

#include "checks.h"
#include "decode.h"
#include "decodedfields.h"
#include "modbus.h"
#include "nmea.h"
#include "payload.h"
#include "textline.h"
#include "pcapngfile.h"
#include "sessionrecord.h"
#include "sessionwriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray withCrc(const char *hex)
{
    QByteArray frame = QByteArray::fromHex(hex);
    const quint16 crc = crc16Modbus(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

struct TsharkFrame
{
    QByteArray bytes;
    bool sent;
};

// A conversation on one line: requests, normal and exception responses, a
// write echoed back, a request with a bad CRC and a response cut short.
QList<TsharkFrame> conversation()
{
    QByteArray badCrc = withCrc("01030000000A");
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x5A);
    return {
        {withCrc("1103006B0003"), true},
        {withCrc("110306AE4156524340"), false},
        {withCrc("010600010003"), true},
        {withCrc("010600010003"), false},
        {withCrc("01030000000A"), true},
        {withCrc("018302"), false},
        {withCrc("0110000100020400 0A0102"), true},
        {withCrc("011000010002"), false},
        {badCrc, true},
        {withCrc("0104000800 01"), true},
        {withCrc("010402000A"), false},
        {withCrc("010300640002"), true},
        {withCrc("010304AE415652").left(5), false}, // cut short: its last two bytes taken for the CRC
        {withCrc("0101001300 13"), true},
        {withCrc("010103CD6B05"), false},
        {withCrc("0A8401"), false},
    };
}

// The leading number of a field's value ("3 (Read Holding Registers)").
QString number(const Decoded &d, const char *name)
{
    const DecodedField *f = findField(d.fields, QString::fromLatin1(name));
    if (!f)
        return {};
    static const QRegularExpression leading(QStringLiteral("^\\d+"));
    return leading.match(f->value).captured();
}

// This program's decode in the columns tshark prints.
QString columns(const Decoded &d)
{
    QStringList values;
    if (const DecodedField *registers = findField(d.fields, QStringLiteral("Registers"))) {
        static const QRegularExpression decimal(QStringLiteral("\\((\\d+)\\)$"));
        for (const DecodedField &r : registers->children)
            values << decimal.match(r.value).captured(1);
    }
    const QString function = number(d, "Function");
    const DecodedField *crc = findField(d.fields, QStringLiteral("CRC"));
    QString crcStatus;
    if (crc)
        crcStatus = crc->value.endsWith(QStringLiteral("(good)")) ? QStringLiteral("1") : QStringLiteral("0");
    return QStringList{number(d, "Unit"),
                       function.isEmpty() ? QString() : QString::number(function.toInt() & 0x7F),
                       number(d, "Address"),
                       number(d, "Quantity"),
                       values.join(QLatin1Char(',')),
                       number(d, "Exception code"),
                       crcStatus}
        .join(QLatin1Char('|'));
}

} // namespace

class tst_DecodeTshark : public QObject
{
    Q_OBJECT

private slots:
    void modbusAgreesWithTshark();
};

// The conversation saved by the session writer, one packet per frame, reads
// in tshark as Modbus RTU frame for frame as this program decodes it.
void tst_DecodeTshark::modbusAgreesWithTshark()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed (scripts/setup.sh installs it)");
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    const QString mode = QStringLiteral("9600,N,8,1");
    qint64 time = LineObserver::now();
    record.portOpened(time, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    const QList<TsharkFrame> frames = conversation();
    // Each frame well past the idle gap after the one before: its own packet.
    constexpr qint64 Apart = 50'000'000;
    for (const TsharkFrame &f : frames) {
        time += Apart;
        if (f.sent)
            record.bytesSent(time, f.bytes);
        else
            record.bytesReceived(time, f.bytes);
    }
    record.flush();

    SessionWriter::Options o;
    o.format = SessionFormat::Pcapng;
    o.gapNs = idleGapNs(mode);
    QVERIFY(o.gapNs < Apart);
    const QString path = dir.filePath(QStringLiteral("modbus.pcapng"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    SessionWriter w(record, &file, o);
    QVERIFY(w.begin() && w.write(record.eventCount()) && w.finish());
    file.close();

    QStringList args{QStringLiteral("-r"), path,
                     QStringLiteral("-d"), QStringLiteral("rtacser.data,mbrtu"),
                     QStringLiteral("-o"), QStringLiteral("mbrtu.crc_verification:TRUE"),
                     QStringLiteral("-Y"), QStringLiteral("rtacser.eventtype == 1 || rtacser.eventtype == 2"),
                     QStringLiteral("-T"), QStringLiteral("fields"),
                     QStringLiteral("-E"), QStringLiteral("separator=|")};
    for (const char *field :
         {"mbrtu.unit_id", "modbus.func_code", "modbus.reference_num", "modbus.word_cnt", "modbus.bit_cnt",
          "modbus.regval_uint16", "modbus.exception_code", "mbrtu.crc16.status", "_ws.col.Info"})
        args << QStringLiteral("-e") << QString::fromLatin1(field);
    const QStringList lines = tshark(args);
    QCOMPARE(lines.size(), frames.size());

    ModbusPairing pairing;
    int unclassified = 0;
    int malformed = 0;
    for (int i = 0; i < frames.size(); ++i) {
        const Decoded d
            = pairing.rtu(frames[i].bytes, frames[i].sent ? FrameDirection::Sent : FrameDirection::Received);
        const QStringList theirs = lines[i].split(QLatin1Char('|'));
        QCOMPARE(theirs.size(), 9);
        const QString info = theirs[8];
        // unit | function | address | quantity (registers or bits) | register values | exception | CRC status
        const QString expected
            = QStringList{theirs[0], theirs[1], theirs[2], theirs[3].isEmpty() ? theirs[4] : theirs[3],
                          theirs[5], theirs[6], theirs[7]}
                  .join(QLatin1Char('|'));
        const QString ours = columns(d);
        const QString context
            = QStringLiteral("frame %1 %2: tshark \"%3\", ours \"%4\" (%5; %6)")
                  .arg(i + 1)
                  .arg(QString::fromLatin1(frames[i].bytes.toHex(' ')), lines[i], ours, d.summary, d.problem);
        if (info.contains(QStringLiteral("Unable to classify"))) {
            // A write echoed back reads the same either way: tshark cannot
            // tell, the direction does, and the decode says which it took.
            ++unclassified;
            QVERIFY2(ours.section(QLatin1Char('|'), 0, 1) == expected.section(QLatin1Char('|'), 0, 1)
                         && ours.section(QLatin1Char('|'), 6) == expected.section(QLatin1Char('|'), 6),
                     qPrintable(context));
            const QString role = findField(d.fields, QStringLiteral("Role"))->value;
            QVERIFY2(
                role.startsWith(QLatin1String(frames[i].sent ? "request (sent by a master"
                                                             : "response (echo of the request) (received by a master")),
                qPrintable(role));
        } else if (info.contains(QStringLiteral("BoundError"))) {
            // Cut short: tshark stops at the unit and names the function
            // only in its summary; ours fails the frame and says why.
            ++malformed;
            static const QRegularExpression func(QStringLiteral("Func:\\s+(\\d+)"));
            QVERIFY2(ours.section(QLatin1Char('|'), 0, 0) == theirs[0]
                         && ours.section(QLatin1Char('|'), 1, 1) == func.match(info).captured(1),
                     qPrintable(context));
            QVERIFY2(d.failed && d.problem.contains(QStringLiteral("too short")), qPrintable(context));
        } else {
            QVERIFY2(ours == expected, qPrintable(context));
            QVERIFY2(d.failed == (theirs[7] != QLatin1String("1")), qPrintable(context));
        }
    }
    QCOMPARE(unclassified, 2);
    QCOMPARE(malformed, 1);
}

QTEST_GUILESS_MAIN(tst_DecodeTshark)
#include "tst_decodetshark.moc"

/*
 * Tests CaptureFile, which opens a capture, indexes it in steps and then answers per-event
 * queries: event, payload and describe. Inputs come from a SessionRecord spool written by the
 * program, from files built byte by byte by Blocks and pcap() in either byte order, and, when
 * editcap is installed, from copies rewritten by Wireshark's tools. Each test writes a file into a
 * temporary directory, opens and indexes it whole with indexAll, and compares events, often
 * through summary strings. Damaged inputs must yield Skipped events that carry a Damage kind, the
 * byte stretch they cover and the previous event's time, while the intact packets around them
 * still read.
 */
#include "capturefile.h"
#include "pcapng.h"
#include "sessionrecord.h"
#include "testbytes.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// One millisecond in nanoseconds, the unit event times are written in here.
constexpr qint64 Ms = 1000000;

// Blocks of a pcapng file in either byte order, built by hand so that the
// reader meets what other writers make.
class Blocks
{
public:
    explicit Blocks(bool bigEndian)
        : m_big(bigEndian)
    {}

    QByteArray u16(quint16 v) const
    {
        char b[2];
        // m_big picks the byte order of every field, so one builder writes a section in either
        // order.
        m_big ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        return QByteArray(b, 2);
    }
    QByteArray u32(quint32 v) const
    {
        char b[4];
        m_big ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        return QByteArray(b, 4);
    }
    QByteArray option(quint16 code, const QByteArray &value) const
    {
        // An option is code, length and value, padded to 4 bytes: a 14-byte value gives 4 + 14 =
        // 18, padded by 2 to 20.
        QByteArray o = u16(code) + u16(quint16(value.size())) + value;
        // The outer % 4 makes the padding 0, not 4, when the size is already a multiple of 4.
        return o + QByteArray((4 - o.size() % 4) % 4, '\0');
    }
    QByteArray endOfOptions() const { return u32(0); }
    QByteArray block(quint32 type, QByteArray body) const
    {
        // Block bodies are padded to 4 bytes as pcapng requires.
        body += QByteArray((4 - body.size() % 4) % 4, '\0');
        // 12 counts the type, the leading length and the trailing length; a 20-byte body makes a
        // 32-byte block.
        const quint32 total = quint32(12 + body.size());
        return u32(type) + u32(total) + body + u32(total);
    }
    QByteArray section() const
    {
        // A pcapng section header: byte-order magic, version 1.0 and a section length of all ones,
        // meaning not given.
        return block(0x0A0D0D0A, u32(0x1A2B3C4D) + u16(1) + u16(0) + u32(0xFFFFFFFF) + u32(0xFFFFFFFF));
    }
    QByteArray interface(quint16 linkType, const QByteArray &options = QByteArray()) const
    {
        // Link type, a reserved field and a snapshot length of 0, then any options.
        return block(1, u16(linkType) + u16(0) + u32(0) + options);
    }
    QByteArray enhanced(quint32 interface, quint64 ts, const QByteArray &data, const QByteArray &options = {}) const
    {
        // The 64-bit time goes out as high word then low word, in units set by the interface;
        // captured and original lengths are both the data size.
        QByteArray body = u32(interface) + u32(quint32(ts >> 32)) + u32(quint32(ts)) + u32(quint32(data.size()))
                          + u32(quint32(data.size())) + data;
        // Data is padded on its own so that the options start on a 4-byte boundary.
        body += QByteArray((4 - body.size() % 4) % 4, '\0');
        return block(6, body + options);
    }
    QByteArray obsolete(quint16 interface, quint64 ts, const QByteArray &data) const
    {
        // The obsolete packet block has a 16-bit interface id and a 16-bit drops count where the
        // enhanced block has a 32-bit id.
        return block(2, u16(interface) + u16(0) + u32(quint32(ts >> 32)) + u32(quint32(ts)) + u32(quint32(data.size()))
                            + u32(quint32(data.size())) + data);
    }
    // A simple packet block holds only a length and the data: no interface and no time.
    QByteArray simple(const QByteArray &data) const { return block(3, u32(quint32(data.size())) + data); }

private:
    bool m_big;
};

// Packet data of link type 250: the serial header, then the line bytes.
QByteArray rtac(quint8 type, quint8 lines, const QByteArray &payload = QByteArray())
{
    // The serial header is 12 bytes; byte 8 holds the type and byte 9 the line bits, the rest
    // stays zero.
    QByteArray h(12, '\0');
    h[8] = char(type);
    h[9] = char(lines);
    return h + payload;
}

// A classic pcap file of link type 250 with the records given.
struct PcapRecord
{
    quint32 seconds;
    quint32 fraction;
    QByteArray data;
};

QByteArray pcap(bool big, bool nanoseconds, const QList<PcapRecord> &records, quint32 linkType = 250)
{
    const Blocks b(big);
    // The magic picks micro- or nanosecond fractions and, by being written in the chosen order,
    // tells the reader the byte order; then version 2.4, two zero fields, snapshot length and link
    // type, 24 bytes in all.
    QByteArray out = b.u32(nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4) + b.u16(2) + b.u16(4) + b.u32(0) + b.u32(0)
                     + b.u32(262144) + b.u32(linkType);
    for (const PcapRecord &r : records)
        out += b.u32(r.seconds) + b.u32(r.fraction) + b.u32(quint32(r.data.size())) + b.u32(quint32(r.data.size()))
               + r.data;
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Succeeds only when every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Opens and indexes `path` whole, a few blocks at a time as a window would.
bool indexAll(CaptureFile &file, const QString &path)
{
    QString error;
    if (!file.open(path, &error)) {
        qWarning() << error;
        return false;
    }
    int calls = 0;
    // Indexing goes seven blocks per call until indexMore returns false; the cap on calls stops a
    // reader that never finishes from hanging the test.
    while (file.indexMore(7))
        if (++calls > 10000000)
            return false;
    // Indexing counts only when it reached the end and accounted for every byte of the file.
    return file.atEnd() && file.bytesIndexed() == file.fileSize();
}

// What a reader sees of one event, to compare whole lists at once.
QString summary(const CaptureFile &f, qint64 i)
{
    const RecordEvent e = f.event(i);
    // Time, kind, line bits in two hex digits, length, the no-time flag, payload hex and
    // description, so two files compare event by event in one list.
    return QStringLiteral("%1 k%2 l%3 n%4 f%5 %6 [%7]")
        .arg(e.time)
        .arg(e.kind)
        .arg(e.lines, 2, 16, QLatin1Char('0'))
        .arg(e.length)
        .arg(e.flags & RecordEvent::FlagNoTime ? QStringLiteral("notime") : QString())
        .arg(QString::fromLatin1(f.payload(i).toHex()), f.describe(i));
}

QStringList summaries(const CaptureFile &f)
{
    QStringList out;
    for (qint64 i = 0; i < f.eventCount(); ++i)
        out << summary(f, i);
    return out;
}

// One of each event a session records, with data of every byte value and a
// chunk longer than one packet takes.
void recordSession(SessionRecord &r, qint64 t0)
{
    // The last argument is false here and true in the second portOpened, so both forms are
    // recorded.
    r.portOpened(t0, QStringLiteral("/dev/ttyS0"), QStringLiteral("9600,N,8,1"), 0, false);
    r.outputLines(t0 + Ms, true, false);
    r.bytesSent(t0 + 2 * Ms, QByteArray::fromHex("010300000002c40b"));
    r.bytesReceived(t0 + 3 * Ms, allByteValues());
    r.inputLines(t0 + 4 * Ms, true, false, true, false);
    // Counters all zero, then with a framing error, so both cases reach the file.
    r.errorCounters(t0 + 5 * Ms, LineObserver::ErrorCounters{});
    LineObserver::ErrorCounters more;
    more.framing = 2;
    r.errorCounters(t0 + 6 * Ms, more);
    r.noErrorCounters(t0 + 7 * Ms);
    r.breakSent(t0 + 8 * Ms, 250);
    // 1000 bytes more than one packet can take, so the chunk is written across packets.
    r.bytesReceived(t0 + 9 * Ms, randomBytes(Pcapng::MaxPayload + 1000, 7));
    r.markNotKept(t0 + 10 * Ms, QStringLiteral("Not kept by the input pane: 12 bytes"));
    r.portLost(t0 + 11 * Ms, QStringLiteral("device removed"));
    r.portOpened(t0 + 12 * Ms, QStringLiteral("/dev/ttyS0"), QStringLiteral("9600,N,8,1"), 0, true);
    r.portClosed(t0 + 13 * Ms);
}

QString which(const QString &program)
{
    return QStandardPaths::findExecutable(program);
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // Succeeds only when the process ends normally with exit code 0 within 60 seconds.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class tst_CaptureFile : public QObject
{
    Q_OBJECT

private slots:
    void sessionSpoolReadsBackAsRecorded();
    void otherWritersCopiesReadTheSame();
    void sectionsInterfacesAndResolutions();
    void classicPcap_data();
    void classicPcap();
    void plainBytesAreOneReceivedStream();
    void packetsLargerThanOneRead();
    void damage_data();
    void damage();
};

void tst_CaptureFile::sessionSpoolReadsBackAsRecorded()
{
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    QVERIFY(record.isValid());
    recordSession(record, LineObserver::now());
    // The spool must be flushed before another reader opens it.
    record.flush();

    CaptureFile file(dir.path());
    QVERIFY(indexAll(file, record.spoolPath()));
    QCOMPARE(file.format(), CaptureFile::Format::Pcapng);
    QCOMPARE(file.eventCount(), record.eventCount());
    for (qint64 i = 0; i < record.eventCount(); ++i) {
        const RecordEvent want = record.event(i);
        const RecordEvent got = file.event(i);
        QCOMPARE(got.kind, want.kind);
        QCOMPARE(got.lines, want.lines);
        QCOMPARE(got.length, want.length);
        // The record keeps its own time base; wallTimeNs gives the wall-clock nanoseconds the file
        // must hold.
        QCOMPARE(got.time, record.wallTimeNs(want.time));
        // Every recorded event has a time, so none carries the no-time flag.
        QCOMPARE(got.flags, quint16(0));
        QCOMPARE(file.payload(i), record.payload(i));
        QCOMPARE(file.describe(i), record.describe(i));
    }
}

void tst_CaptureFile::otherWritersCopiesReadTheSame()
{
    const QString editcap = which(QStringLiteral("editcap"));
    // The test depends on an outside tool, so it is skipped rather than failed when editcap is
    // absent.
    if (editcap.isEmpty())
        QSKIP("editcap is not installed");
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    recordSession(record, LineObserver::now());
    record.flush();
    CaptureFile own;
    QVERIFY(indexAll(own, record.spoolPath()));
    const QStringList expected = summaries(own);

    // Wireshark's own pcapng writer keeps the comments; its classic pcap
    // writers keep the bytes and times (to the microsecond in the older one).
    struct Copy
    {
        const char *format;
        CaptureFile::Format read;
        // Time resolution of the copy in nanoseconds: 1000 for the microsecond pcap writer.
        qint64 unit;
        bool comments;
    };
    for (const Copy &c :
         {Copy{"pcapng", CaptureFile::Format::Pcapng, 1, true}, Copy{"pcap", CaptureFile::Format::Pcap, 1000, false},
          Copy{"nsecpcap", CaptureFile::Format::Pcap, 1, false}}) {
        const QString out = dir.filePath(QStringLiteral("copy.") + QLatin1String(c.format));
        QVERIFY(run(editcap, {QStringLiteral("-F"), QLatin1String(c.format), record.spoolPath(), out}));
        CaptureFile copy;
        QVERIFY(indexAll(copy, out));
        QCOMPARE(copy.format(), c.read);
        QCOMPARE(copy.eventCount(), own.eventCount());
        for (qint64 i = 0; i < own.eventCount(); ++i) {
            const RecordEvent a = own.event(i);
            const RecordEvent b = copy.event(i);
            // A microsecond copy truncates: 1700000000123456789 becomes 1700000000123456000.
            QCOMPARE(b.time, a.time / c.unit * c.unit);
            QCOMPARE(b.lines, a.lines);
            QCOMPARE(copy.payload(i), own.payload(i));
            if (c.comments) {
                QCOMPARE(summary(copy, i), expected[i]);
            } else if (RecordEvent::isDataKind(a.kind) || a.kind == RecordEvent::NotKept
                       || a.kind == RecordEvent::OutputLines) {
                // Without comments, events are told by the header alone: all
                // status changes read as line changes.
                QCOMPARE(b.kind, a.kind == RecordEvent::OutputLines ? quint8(RecordEvent::InputLines) : a.kind);
            }
        }
    }
}

void tst_CaptureFile::sectionsInterfacesAndResolutions()
{
    const Blocks be(true);
    const Blocks le(false);
    const quint8 dtr = RecordEvent::Dtr | RecordEvent::Rts;
    // Section 1, big-endian: interface 0 in microseconds (the default),
    // interface 1 Ethernet, interface 2 in nanoseconds five seconds ahead.
    QByteArray f = be.section();
    f += be.interface(250);
    f += be.interface(1);
    // Option 9 is the time resolution, 9 meaning 10^-9 s; option 14 is a time offset of 5 seconds
    // added to every packet of the interface.
    f += be.interface(250, be.option(9, QByteArray(1, char(9))) + be.option(14, QByteArray::fromHex("0000000000000005"))
                               + be.endOfOptions());
    f += be.enhanced(0, 1700000000123456ULL, rtac(0x02, dtr, "abc"));
    f += be.enhanced(1, 1, QByteArray(60, 'e'));                      // Ethernet: left out
    f += be.block(5, be.u32(0) + be.u32(0) + be.u32(0));              // interface statistics: nothing to show
    // Nanosecond ticks plus the 5-second offset give 1700000005123456789 ns.
    f += be.enhanced(2, 1700000000123456789ULL, rtac(0x01, 0, "xy")); // ns + 5 s
    // With no time of its own, the simple block takes the previous event's time and the no-time
    // flag.
    f += be.simple(rtac(0x02, 0, "no time"));
    f += be.obsolete(0, 1700000001000000ULL, rtac(0x00, RecordEvent::Cts));
    // Two comments on one packet: the description shows only the first.
    f += be.enhanced(0, 1700000002000000ULL, rtac(0x00, dtr),
                     be.option(1, "DTR on, RTS on") + be.option(1, "second comment") + be.endOfOptions());
    // Section 2, little-endian: its interfaces start again from 0, in 2^-10 s.
    f += le.section();
    // 0x8A has the high bit set, so the resolution is 2^-10 s, a power of two rather than ten.
    f += le.interface(250, le.option(9, QByteArray(1, char(0x8A))) + le.endOfOptions());
    // 3 * 1024 + 512 ticks of 2^-10 s is 3.5 s, 3500000000 ns.
    f += le.enhanced(0, 3 * 1024 + 512, rtac(0x09, 0));
    f += le.block(0x0BAD, le.u32(12345) + QByteArray(8, 'c'));  // custom: nothing to show
    // An empty options argument leaves the block ending right after the padded data.
    f += le.enhanced(0, 4 * 1024, rtac(0x0A, 0), QByteArray()); // no options at all

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two.pcapng"));
    QVERIFY(writeFile(path, f));
    CaptureFile file;
    QVERIFY(indexAll(file, path));
    QCOMPARE(file.format(), CaptureFile::Format::Pcapng);
    const QStringList expected = {
        QStringLiteral("0 k12 l00 n20 fnotime  [An interface of link type 1, not RTAC serial: "
                       "its packets are left out]"),
        QStringLiteral("1700000000123456000 k0 l18 n3 f 616263 [Received 3 bytes]"),
        QStringLiteral("1700000005123456789 k1 l00 n2 f 7879 [Sent 2 bytes]"),
        QStringLiteral("1700000005123456789 k0 l00 n7 fnotime 6e6f2074696d65 [Received 7 bytes]"),
        QStringLiteral("1700000001000000000 k3 l01 n0 f  [CTS on, DSR off, CD off, RI off]"),
        QStringLiteral("1700000002000000000 k2 l18 n0 f  [DTR on, RTS on]"),
        QStringLiteral("3500000000 k10 l00 n0 f  [Break]"),
        QStringLiteral("4000000000 k8 l00 n0 f  [Line errors: overrun]"),
    };
    QCOMPARE(summaries(file), expected);
    // Only the one Ethernet packet is left out; the statistics and custom blocks are not counted
    // as packets.
    QCOMPARE(file.packetsLeftOut(), 1);
}

void tst_CaptureFile::classicPcap_data()
{
    QTest::addColumn<bool>("big");
    QTest::addColumn<bool>("nanoseconds");
    QTest::newRow("little-endian microseconds") << false << false;
    QTest::newRow("big-endian microseconds") << true << false;
    QTest::newRow("little-endian nanoseconds") << false << true;
    QTest::newRow("big-endian nanoseconds") << true << true;
}

void tst_CaptureFile::classicPcap()
{
    QFETCH(bool, big);
    QFETCH(bool, nanoseconds);
    // Nanoseconds per unit of the fraction field.
    const quint32 unit = nanoseconds ? 1 : 1000;
    const QByteArray bytes = allByteValues();
    QByteArray f = pcap(big, nanoseconds,
                        {{1700000000, 999999, rtac(0x02, RecordEvent::Cd, bytes)},
                         {1700000001, 5, rtac(0x01, 0, "AT\r")},
                         {1700000002, 0, rtac(0x00, RecordEvent::Dsr)},
                         {1700000003, 0, rtac(0x07, 0)},
                         {1700000004, 0, rtac(0x42, 0)}});
    const qint64 whole = f.size();
    // The last record cut short, as a crash leaves it.
    f += pcap(big, nanoseconds, {{1700000005, 0, rtac(0x02, 0, "lost")}}).mid(24, 20);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.pcap"));
    QVERIFY(writeFile(path, f));
    CaptureFile file;
    QVERIFY(indexAll(file, path));
    QCOMPARE(file.format(), CaptureFile::Format::Pcap);
    // Five whole records and one event for the cut record.
    QCOMPARE(file.eventCount(), 6);
    // Time is seconds * 10^9 plus the fraction times its unit.
    QCOMPARE(file.event(0).time, 1700000000000000000 + qint64(999999) * unit);
    QCOMPARE(file.event(0).kind, quint8(RecordEvent::Received));
    QCOMPARE(file.event(0).lines, quint8(RecordEvent::Cd));
    QCOMPARE(file.payload(0), bytes);
    QCOMPARE(file.event(1).time, 1700000001000000000 + qint64(5) * unit);
    QCOMPARE(file.payload(1), QByteArray("AT\r"));
    QCOMPARE(file.describe(1), QStringLiteral("Sent 3 bytes"));
    QCOMPARE(file.event(2).kind, quint8(RecordEvent::InputLines));
    QCOMPARE(file.describe(2), QStringLiteral("CTS off, DSR on, CD off, RI off"));
    QCOMPARE(file.describe(3), QStringLiteral("Line errors: framing error"));
    // Type 0x42 is not one the reader handles, so it gives a Skipped event whose wording is
    // checked loosely.
    QCOMPARE(file.event(4).kind, quint8(RecordEvent::Skipped));
    QVERIFY2(file.describe(4).contains(QLatin1String("unknown"))
                 || file.describe(4).contains(QLatin1String("not know")),
             qPrintable(file.describe(4)));
    const RecordEvent cut = file.event(5);
    QCOMPARE(cut.kind, quint8(RecordEvent::Skipped));
    QCOMPARE(CaptureFile::damageOf(cut), CaptureFile::Damage::CutShort);
    QCOMPARE(cut.offset, whole);
    // The cut record covers its 20 bytes from the end of the whole file.
    QCOMPARE(cut.length, 20u);
    QVERIFY(file.payload(5).isEmpty());

    // A record of impossible length: nothing after it can be trusted.
    Blocks b(big);
    QByteArray bad = pcap(big, nanoseconds, {{1, 0, rtac(0x02, 0, "ok")}});
    // The captured length 0x7FFFFFF0 cannot fit, so the reader cannot find the next record.
    bad += b.u32(2) + b.u32(0) + b.u32(0x7FFFFFF0) + b.u32(16) + rtac(0x02, 0, "never read");
    QVERIFY(writeFile(path, bad));
    QVERIFY(indexAll(file, path));
    // The good record, then one event for everything from the bad record on.
    QCOMPARE(file.eventCount(), 2);
    QCOMPARE(file.payload(0), QByteArray("ok"));
    QCOMPARE(CaptureFile::damageOf(file.event(1)), CaptureFile::Damage::RestUnreadable);
    // The file less its 24-byte header, the first record's 16-byte header and its 14 bytes of
    // data: the rest of the file in one stretch.
    QCOMPARE(file.event(1).length, quint32(bad.size() - 24 - 16 - 14));
}

void tst_CaptureFile::plainBytesAreOneReceivedStream()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dump.bin"));
    // Starts like a pcapng section header, but without the byte-order magic
    // it is no capture.
    const QByteArray bytes = QByteArray::fromHex("0a0d0d0a1c000000") + randomBytes(2 * 65536 + 1234, 3);
    QVERIFY(writeFile(path, bytes));
    CaptureFile file;
    QVERIFY(indexAll(file, path));
    QCOMPARE(file.format(), CaptureFile::Format::Raw);
    // Raw files are split into events of at most RawEventBytes bytes, which for this size makes
    // three.
    QCOMPARE(file.eventCount(), 3);
    QByteArray joined;
    for (qint64 i = 0; i < file.eventCount(); ++i) {
        const RecordEvent e = file.event(i);
        QCOMPARE(e.kind, quint8(RecordEvent::Received));
        QCOMPARE(e.time, 0);
        QVERIFY(e.flags & RecordEvent::FlagNoTime);
        // Raw events have no time, so they read 0 with the no-time flag.
        QVERIFY(e.length <= CaptureFile::RawEventBytes);
        joined += file.payload(i);
    }
    QCOMPARE(joined, bytes);

    // An empty file opens and gives no events rather than failing.
    QVERIFY(writeFile(path, QByteArray()));
    QVERIFY(indexAll(file, path));
    QCOMPARE(file.eventCount(), 0);

    QString error;
    // A directory cannot be opened, and the failure comes with an error text.
    QVERIFY(!file.open(dir.path(), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!file.open(dir.filePath(QStringLiteral("missing")), &error));
}

void tst_CaptureFile::packetsLargerThanOneRead()
{
    // Packets beyond the reader's buffer, one beyond what it takes at all,
    // and a large last block cut short.
    const QByteArray big = randomBytes(3 << 20, 11);
    // One byte over MaxPacket, so the reader refuses the packet but keeps going.
    const QByteArray huge(qsizetype(CaptureFile::MaxPacket) + 1, 'h');
    QByteArray f = Pcapng::fileHeader();
    Pcapng::appendPacket(f, 1000, Pcapng::DataRxStart, 0, big.constData(), big.size());
    Pcapng::appendPacket(f, 2000, Pcapng::DataTxStart, 0, huge.constData(), huge.size());
    Pcapng::appendPacket(f, 3000, Pcapng::StatusChange, 0, nullptr, 0, QStringLiteral("Port closed"));
    // Offset of the last block, where the cut event must start.
    const qint64 last = f.size();
    Pcapng::appendPacket(f, 4000, Pcapng::DataRxStart, 0, big.constData(), big.size());
    // Chopping 100 bytes leaves the last block incomplete.
    f.chop(100);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.pcapng"));
    QVERIFY(writeFile(path, f));
    CaptureFile file;
    QVERIFY(indexAll(file, path));
    QCOMPARE(file.eventCount(), 4);
    QCOMPARE(file.payload(0), big);
    QCOMPARE(CaptureFile::damageOf(file.event(1)), CaptureFile::Damage::TooLarge);
    // A packet too large to read gives an event but no payload.
    QVERIFY(file.payload(1).isEmpty());
    QCOMPARE(file.event(2).kind, quint8(RecordEvent::Closed));
    QCOMPARE(file.describe(2), QStringLiteral("Port closed"));
    QCOMPARE(CaptureFile::damageOf(file.event(3)), CaptureFile::Damage::CutShort);
    QCOMPARE(file.event(3).offset, last);
}

void tst_CaptureFile::damage_data()
{
    // A file as the program writes it: five received packets "p0".."p4".
    QByteArray good = Pcapng::fileHeader(QStringLiteral("test"));
    QList<qint64> at;
    for (int k = 0; k < 5; ++k) {
        at << good.size();
        const QByteArray p = "p" + QByteArray::number(k);
        // Each packet is a millisecond after the one before.
        Pcapng::appendPacket(good, 1700000000000000000 + k * Ms, Pcapng::DataRxStart, 0, p.constData(), p.size());
    }
    // All five packets have the same size, so this is the length of one block.
    const qint64 packet = at[1] - at[0];
    const Blocks le(false);

    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected"); // payloads, and the damage at its place
    QTest::addColumn<int>("damage");

    QTest::newRow("whole") << good << "p0 p1 p2 p3 p4" << int(CaptureFile::Damage::None);
    QTest::newRow("torn last block") << good.left(good.size() - 5) << "p0 p1 p2 p3 !"
                                     << int(CaptureFile::Damage::CutShort);
    // at[4] + 6 ends inside the block-length field of the last block, bytes 4 to 7.
    QTest::newRow("torn inside a length")
        << good.left(at[4] + 6) << "p0 p1 p2 p3 !" << int(CaptureFile::Damage::CutShort);
    QTest::newRow("garbage between blocks")
        << good.left(at[2]) + QByteArray("\x01\x02garbage of odd length") + good.mid(at[2]) << "p0 p1 ! p2 p3 p4"
        << int(CaptureFile::Damage::NoBlock);
    QByteArray badLength = good;
    // Offset 4 of a block is its total length; this one runs past the file.
    qToLittleEndian(quint32(0x7FFFFFF0), badLength.data() + at[1] + 4);
    QTest::newRow("impossible length") << badLength << "p0 ! p2 p3 p4" << int(CaptureFile::Damage::NoBlock);
    QByteArray badTrailer = good;
    // at[2] - 4 is the trailing length of p1's block; packet + 4 no longer matches its leading
    // length.
    qToLittleEndian(quint32(packet + 4), badTrailer.data() + at[2] - 4);
    QTest::newRow("length not repeated") << badTrailer << "p0 ! p2 p3 p4" << int(CaptureFile::Damage::NoBlock);
    QTest::newRow("unknown block type") << good.left(at[3]) + le.block(0x12345, "what is this") + good.mid(at[3])
                                        << "p0 p1 p2 ! p3 p4" << int(CaptureFile::Damage::UnknownBlock);
    // An option whose length runs past the end of its block.
    const QByteArray truncated = le.enhanced(0, 1, rtac(0x02, 0, "xx"), le.option(1, "long comment").left(8));
    QTest::newRow("truncated option") << good.left(at[1]) + truncated + good.mid(at[1]) << "p0 ! p1 p2 p3 p4"
                                      << int(CaptureFile::Damage::OptionsPastEnd);
    QByteArray pastEnd = good;
    // Offset 20 into the block is where an enhanced packet block keeps its captured length; the
    // size of a whole block there cannot fit.
    qToLittleEndian(quint32(packet), pastEnd.data() + at[4] + 20);
    QTest::newRow("packet longer than its block")
        << pastEnd << "p0 p1 p2 p3 !" << int(CaptureFile::Damage::PacketPastEnd);
    // Five bytes of data are too few for the 12-byte serial header.
    QTest::newRow("packet too short for the header") << good.left(at[2]) + le.enhanced(0, 1, "short") + good.mid(at[2])
                                                     << "p0 p1 ! p2 p3 p4" << int(CaptureFile::Damage::ShortPacket);
    QTest::newRow("packet of an interface never described")
        << good.left(at[2]) + le.enhanced(7, 1, rtac(0x02, 0, "x")) + good.mid(at[2]) << "p0 p1 ! p2 p3 p4"
        << int(CaptureFile::Damage::UnknownInterface);
    QTest::newRow("interface with a truncated option")
        << good.left(at[0]) + le.interface(250, le.u16(9) + le.u16(40) + QByteArray("\x06\0\0\0", 4)) + good.mid(at[0])
        << "! p0 p1 p2 p3 p4" << int(CaptureFile::Damage::OptionsPastEnd);
}

void tst_CaptureFile::damage()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QFETCH(int, damage);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.pcapng"));
    QVERIFY(writeFile(path, file));
    CaptureFile f;
    QVERIFY(indexAll(f, path));
    QStringList got;
    for (qint64 i = 0; i < f.eventCount(); ++i) {
        const RecordEvent e = f.event(i);
        if (e.kind != RecordEvent::Skipped) {
            got << QString::fromLatin1(f.payload(i));
            continue;
        }
        got << QStringLiteral("!");
        QCOMPARE(int(CaptureFile::damageOf(e)), damage);
        // A skipped stretch lies within the file.
        QVERIFY(e.offset >= 0 && e.offset + e.length <= file.size());
        QVERIFY(f.payload(i).isEmpty());
        QVERIFY(!f.describe(i).isEmpty());
        // A skipped stretch keeps the order of time.
        QCOMPARE(e.time, i > 0 ? f.event(i - 1).time : 0);
    }
    QCOMPARE(got.join(QLatin1Char(' ')), expected);
}

// GUILESS gives a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(tst_CaptureFile)
#include "tst_capturefile.moc"

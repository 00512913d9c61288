// The Telnet COM Port Control codec against byte transcripts written out from
// the protocol's message formats, and where a network address is taken for a
// port: the port map, --port, the address check.

#include "commandline.h"
#include "comportmap.h"
#include "networkbackend.h"
#include "rfc2217.h"
#include "settingsstore.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

struct Decoded
{
    QByteArray data;
    QList<Rfc2217::Decoder::Notification> notifications;
    QByteArray reply;
};

// The stream read in pieces cut at the given offsets.
Decoded decodeInPieces(const QByteArray &stream, const QList<qsizetype> &cuts)
{
    Rfc2217::Decoder decoder;
    Decoded out;
    qsizetype at = 0;
    for (const qsizetype cut : cuts) {
        decoder.feed(stream.mid(at, cut - at), &out.data, &out.notifications, &out.reply);
        at = cut;
    }
    decoder.feed(stream.mid(at), &out.data, &out.notifications, &out.reply);
    return out;
}

} // namespace

class tst_Rfc2217 : public QObject
{
    Q_OBJECT

private slots:
    void clientMessages();
    void serverTranscriptAtEveryReadBoundary();
    void optionRequestsAnsweredOnce();
    void networkAddressesAsPorts();
};

// What the client puts on the wire, byte for byte.
void tst_Rfc2217::clientMessages()
{
    // WILL/DO BINARY, WILL/DO SUPPRESS-GO-AHEAD, WILL COM-PORT-OPTION.
    QCOMPARE(Rfc2217::negotiation(), bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
    // 115200 = 0x0001C200 in network byte order.
    QCOMPARE(Rfc2217::setBaudRate(115200), bytes({255, 250, 44, 1, 0x00, 0x01, 0xC2, 0x00, 255, 240}));
    // A value byte 0xFF inside a subnegotiation is doubled too.
    QCOMPARE(Rfc2217::setBaudRate(0x0100FFFF), bytes({255, 250, 44, 1, 0x01, 0x00, 255, 255, 255, 255, 255, 240}));
    QCOMPARE(Rfc2217::setDataSize(7), bytes({255, 250, 44, 2, 7, 255, 240}));
    QCOMPARE(Rfc2217::setParity(Rfc2217::ParityEven), bytes({255, 250, 44, 3, 3, 255, 240}));
    QCOMPARE(Rfc2217::setStopSize(Rfc2217::Stop1_5), bytes({255, 250, 44, 4, 3, 255, 240}));
    QCOMPARE(Rfc2217::setControl(Rfc2217::FlowHardware), bytes({255, 250, 44, 5, 3, 255, 240}));
    QCOMPARE(Rfc2217::setControl(Rfc2217::BreakOn), bytes({255, 250, 44, 5, 5, 255, 240}));
    QCOMPARE(Rfc2217::setControl(Rfc2217::DtrOff), bytes({255, 250, 44, 5, 9, 255, 240}));
    QCOMPARE(Rfc2217::setControl(Rfc2217::RtsOn), bytes({255, 250, 44, 5, 11, 255, 240}));
    QCOMPARE(Rfc2217::setLineStateMask(0x1E), bytes({255, 250, 44, 10, 0x1E, 255, 240}));
    QCOMPARE(Rfc2217::setModemStateMask(0xFF), bytes({255, 250, 44, 11, 255, 255, 255, 240}));

    // Data: every byte value, 0xFF doubled and nothing else touched, and
    // read back exactly.
    QByteArray all;
    for (int v = 0; v < 256; ++v)
        all.append(char(v));
    const QByteArray wire = Rfc2217::escape(all + all);
    QCOMPARE(wire.size(), 2 * 257);
    QCOMPARE(wire.mid(0, 257), all + char(255));
    QCOMPARE(decodeInPieces(wire, {}).data, all + all);
}

// A server's side of a session: its negotiation, answers to the settings, a
// modem-state and a line-state notification between data holding 0xFF. Read
// whole and cut into two reads at every offset (an IAC, an escaped 0xFF, a
// subnegotiation split anywhere), it decodes to the same data and
// notifications.
void tst_Rfc2217::serverTranscriptAtEveryReadBoundary()
{
    const QByteArray stream = bytes({
        255, 253, 0,   255, 251,  0,    255,  253,  3,   255, 251, 3, // DO/WILL BINARY, SGA
        255, 253, 44,                                                 // DO COM-PORT-OPTION
        'a', 255, 255, 'b',                                           // data a 0xFF b
        255, 250, 44,  101, 0x00, 0x01, 0xC2, 0x00, 255, 240,         // SET-BAUDRATE answer 115200
        255, 250, 44,  107, 0xB1, 255,  240,                          // NOTIFY-MODEMSTATE CD DSR CTS, CTS changed
        255, 255,                                                     // data 0xFF
        255, 241,                                                     // NOP, no data
        255, 250, 44,  106, 0x1E, 255,  240,                          // NOTIFY-LINESTATE overrun parity framing break
        255, 250, 44,  111, 255,  255,  255,  240,                    // SET-MODEMSTATE-MASK answer 0xFF
        0,   13,  10,  254, 255,  255,                                // data ending on an escaped 0xFF
    });
    const QByteArray data = QByteArray("a\xff"
                                       "b\xff",
                                       4)
                            + bytes({0, 13, 10, 254, 255});
    const QList<Rfc2217::Decoder::Notification> notifications{
        {101, bytes({0x00, 0x01, 0xC2, 0x00})},
        {107, bytes({0xB1})},
        {106, bytes({0x1E})},
        {111, bytes({0xFF})},
    };
    const auto check = [&](const Decoded &got, const QByteArray &where) {
        QVERIFY2(got.data == data, where.constData());
        QVERIFY2(got.notifications.size() == notifications.size(), where.constData());
        for (qsizetype i = 0; i < notifications.size(); ++i) {
            QVERIFY2(got.notifications[i].command == notifications[i].command, where.constData());
            QVERIFY2(got.notifications[i].value == notifications[i].value, where.constData());
        }
        // Everything asked for is what this client offered itself: no answer.
        QVERIFY2(got.reply.isEmpty(), where.constData());
    };
    check(decodeInPieces(stream, {}), "whole");
    for (qsizetype cut = 1; cut < stream.size(); ++cut)
        check(decodeInPieces(stream, {cut}), "cut at " + QByteArray::number(cut));
    // One byte at a time.
    QList<qsizetype> every;
    for (qsizetype cut = 1; cut < stream.size(); ++cut)
        every.append(cut);
    check(decodeInPieces(stream, every), "byte by byte");

    Rfc2217::Decoder decoder;
    QByteArray ignored, reply;
    QList<Rfc2217::Decoder::Notification> none;
    QVERIFY(!decoder.comPortAgreed());
    decoder.feed(stream.left(12), &ignored, &none, &reply);
    QVERIFY(!decoder.comPortAgreed());
    decoder.feed(stream.mid(12, 3), &ignored, &none, &reply);
    QVERIFY(decoder.comPortAgreed());
}

// Options the client has no use for are refused, the server's echo above all
// (it would come back as data); each once, so a server repeating itself does
// not start an endless exchange. A subnegotiation that never ends keeps a
// bounded amount.
void tst_Rfc2217::optionRequestsAnsweredOnce()
{
    const QByteArray requests = bytes({255, 251, 1, 255, 253, 24, 255, 253, 31, 255, 251, 1, 255, 253, 24});
    const Decoded got = decodeInPieces(requests, {1, 5});
    QCOMPARE(got.reply, bytes({255, 254, 1, 255, 252, 24, 255, 252, 31}));
    QVERIFY(got.data.isEmpty());

    Rfc2217::Decoder decoder;
    Decoded endless;
    decoder.feed(bytes({255, 250, 44, 107}) + QByteArray(100000, 'x'), &endless.data, &endless.notifications,
                 &endless.reply);
    decoder.feed(bytes({255, 240, 'z'}), &endless.data, &endless.notifications, &endless.reply);
    QCOMPARE(endless.data, QByteArray("z"));
    QCOMPARE(endless.notifications.size(), 1);
    QCOMPARE(endless.notifications[0].command, 107);
    QCOMPARE(endless.notifications[0].value.size(), Rfc2217::Decoder::MaxSubnegotiation - 2);
}

void tst_Rfc2217::networkAddressesAsPorts()
{
    // The address check.
    const auto address = [](const QString &device) { return NetworkBackend::parse(device); };
    QCOMPARE(address(QStringLiteral("rfc2217://localhost:7001")).host, QStringLiteral("localhost"));
    QCOMPARE(address(QStringLiteral("rfc2217://localhost:7001")).port, 7001);
    QVERIFY(address(QStringLiteral("RFC2217://10.0.0.5:2001")).scheme == NetworkBackend::Scheme::Rfc2217);
    QCOMPARE(address(QStringLiteral("tcp://[::1]:4001")).host, QStringLiteral("::1"));
    QVERIFY(address(QStringLiteral("tcp://[::1]:4001")).scheme == NetworkBackend::Scheme::Tcp);
    QVERIFY(address(QStringLiteral("/dev/ttyUSB0")).scheme == NetworkBackend::Scheme::None);
    QVERIFY(address(QStringLiteral("loopback")).scheme == NetworkBackend::Scheme::None);
    for (const char *bad : {"rfc2217://localhost", "rfc2217://:7001", "tcp://host:0", "tcp://host:65536",
                            "tcp://host:7001x", "rfc2217://::1:7001", "tcp://a/b:1"}) {
        QString why;
        const NetworkBackend::Address a = NetworkBackend::parse(QString::fromLatin1(bad), &why);
        QVERIFY2(a.scheme != NetworkBackend::Scheme::None && a.host.isEmpty(), bad);
        QVERIFY2(!why.isEmpty(), bad);
    }

    // The map keeps an address exactly as written (no path cleaning folds
    // its "//") and finds it again.
    ComPortMap map;
    const QString remote = QStringLiteral("rfc2217://localhost:7001");
    QCOMPARE(map.assignDevice(remote), ComPortMap::FirstAutoCom);
    QCOMPARE(map.device(ComPortMap::FirstAutoCom), remote);
    QCOMPARE(map.comOf(remote), ComPortMap::FirstAutoCom);
    QCOMPARE(map.assignDevice(remote), ComPortMap::FirstAutoCom);
    QCOMPARE(map.assignDevice(QStringLiteral("tcp://localhost:7001")), ComPortMap::FirstAutoCom + 1);
    QVERIFY(map.describe(ComPortMap::FirstAutoCom).startsWith(remote));

    // --port takes an address, gives it a COM number, and refuses a broken one.
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("portlark.ini")));
    const CommandLine line = CommandLine::parse(
        {QStringLiteral("portlark"), QStringLiteral("--port"), QStringLiteral("tcp://127.0.0.1:4001")},
        CommandLine::Unknown::Refuse);
    QVERIFY2(line.outcome() == CommandLine::Outcome::Start, qPrintable(line.message()));
    QString why;
    QVERIFY2(line.applyTo(store, &why), qPrintable(why));
    const int com = store.GetSetting(QStringLiteral("Settings"), QStringLiteral("CommPort"), {}).toInt();
    QVERIFY(com >= 1);
    ComPortMap saved;
    saved.readSettings(store.settings());
    QCOMPARE(saved.device(com), QStringLiteral("tcp://127.0.0.1:4001"));

    const CommandLine broken = CommandLine::parse(
        {QStringLiteral("portlark"), QStringLiteral("--port"), QStringLiteral("rfc2217://localhost")},
        CommandLine::Unknown::Refuse);
    QVERIFY(broken.outcome() == CommandLine::Outcome::Fail);
    QVERIFY2(broken.message().contains(QStringLiteral("rfc2217://localhost: no port number")),
             qPrintable(broken.message()));
}

QTEST_GUILESS_MAIN(tst_Rfc2217)
#include "tst_rfc2217.moc"

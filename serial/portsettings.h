#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

// Everything a port is opened with, as one value: the line format, the
// handshake and the output lines. Written as text like
// "9600,N,8,1;flow=none;dtr=off;rts=on" (the mode string, then the rest as
// named fields), read back by parse() into the same value.
struct PortSettings
{
    // The handshake. NoneRtsOff is no handshaking with RTS held off, for
    // devices that take a raised RTS as a reset or a direction switch.
    enum class Flow { None, XonXoff, RtsCts, NoneRtsOff };

    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    // 1.5 stop bits has no termios setting of its own: it is opened with the
    // two-stop-bit setting, which a UART sends as 1.5 stop bits on 5-bit
    // characters. oneAndHalfStop remembers what was asked for.
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    bool oneAndHalfStop = false;
    Flow flow = Flow::None;
    bool dtr = false;
    bool rts = false;

    // The settings' handshake number (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 none
    // with RTS off); nullopt for any other number.
    static std::optional<Flow> flowFromNumber(int number);
    static int flowNumber(Flow flow);
    // The handshake as the text form names it ("none-rts-off").
    static QString flowName(Flow flow);
    // The driver's own handshake: what a port asks the device for.
    QSerialPort::FlowControl driverFlow() const;
    // With RTS/CTS the driver owns RTS; the program must not set it.
    bool driverOwnsRts() const { return flow == Flow::RtsCts; }

    // Reads the mode string alone ("115200,E,7,1.5"), keeping the other
    // fields. false, with a sentence in *why saying which field is wrong,
    // leaves the value as it was.
    bool setMode(const QString &mode, QString *why = nullptr);
    // The mode string alone, canonical ("115200,E,7,1.5").
    QString modeText() const;

    // Reads the whole text form. The fields after the mode are optional
    // (missing ones keep their defaults), each at most once: flow=none,
    // xonxoff, rtscts or none-rts-off; dtr= and rts= on or off. RTS cannot be
    // on with none-rts-off. Anything else gives nullopt and, when `why` is
    // given, a sentence naming what is wrong.
    static std::optional<PortSettings> parse(const QString &text, QString *why = nullptr);
    // The canonical text form, every field written; parse() gives this value
    // back from it.
    QString toString() const;

    friend bool operator==(const PortSettings &, const PortSettings &) = default;
};

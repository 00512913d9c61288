/*
 * Maps between termios flags and PortSettings. decodeTermios reads a terminal's flags and rate
 * into PortSettings. programOnPort lays what a program asked for over the port's running settings.
 * parityLetter and describeLine take their letters and words from one shared parity table.
 */
#include "termiossettings.h"

#include <termios.h>

PortSettings decodeTermios(quint32 cflag, quint32 iflag, qint32 rate)
{
    PortSettings s;
    // The rate is taken as given, with no check.
    s.baudRate = rate;
    switch (cflag & CSIZE) {
    case CS5:
        s.dataBits = QSerialPort::Data5;
        break;
    case CS6:
        s.dataBits = QSerialPort::Data6;
        break;
    case CS7:
        s.dataBits = QSerialPort::Data7;
        break;
    default:
        s.dataBits = QSerialPort::Data8;
        break;
    }
    if (cflag & PARENB) {
        // CMSPAR turns odd into a constant 1 (mark) and even into 0 (space).
        if (cflag & CMSPAR)
            s.parity = (cflag & PARODD) ? QSerialPort::MarkParity : QSerialPort::SpaceParity;
        else
            s.parity = (cflag & PARODD) ? QSerialPort::OddParity : QSerialPort::EvenParity;
    }
    // CSTOPB always reads as TwoStop, and oneAndHalfStop is not set here.
    s.stopBits = (cflag & CSTOPB) ? QSerialPort::TwoStop : QSerialPort::OneStop;
    if (cflag & CRTSCTS)
        s.flow = PortSettings::Flow::RtsCts;
    else if (iflag & IXON)
        s.flow = PortSettings::Flow::XonXoff;
    return s;
}

PortSettings programOnPort(const PortSettings &program, const PortSettings &port, bool formatCarried)
{
    // Everything not assigned below stays as the port has it.
    PortSettings merged = port;
    merged.baudRate = program.baudRate;
    if (formatCarried) {
        merged.parity = program.parity;
        merged.dataBits = program.dataBits;
    }
    // When the program's stop bits equal the port's, the port's oneAndHalfStop stays. When they
    // differ, the program's value applies and 1.5 is cleared, so a port at 1.5 asked for OneStop
    // goes to one stop bit.
    if (program.stopBits != port.stopBits) {
        merged.stopBits = program.stopBits;
        merged.oneAndHalfStop = false;
    }
    // A terminal has no word for RTS held off: to the program it is no
    // handshake, and the device behind must not see RTS rise.
    if (!(program.flow == PortSettings::Flow::None && port.flow == PortSettings::Flow::NoneRtsOff))
        merged.flow = program.flow;
    return merged;
}

namespace {

struct ParityNames
{
    QSerialPort::Parity parity;
    char letter;
    const char *word;
};
constexpr ParityNames Parities[] = {
    {QSerialPort::NoParity, 'N', "no"},       {QSerialPort::OddParity, 'O', "odd"},
    {QSerialPort::EvenParity, 'E', "even"},   {QSerialPort::MarkParity, 'M', "mark"},
    {QSerialPort::SpaceParity, 'S', "space"},
};

// A linear search of the table for the entry matching the parity.
const ParityNames &namesOf(QSerialPort::Parity parity)
{
    for (const ParityNames &names : Parities)
        if (names.parity == parity)
            return names;
    // A parity not in the table reads as no parity, giving 'N' and "no".
    return Parities[0];
}

} // namespace

QChar parityLetter(QSerialPort::Parity parity)
{
    return QLatin1Char(namesOf(parity).letter);
}

QString describeLine(const PortSettings &settings)
{
    const char *parity = namesOf(settings.parity).word;
    const char *flow = "no handshake";
    switch (settings.flow) {
    case PortSettings::Flow::XonXoff:
        flow = "XON/XOFF";
        break;
    case PortSettings::Flow::RtsCts:
        flow = "RTS/CTS";
        break;
    case PortSettings::Flow::NoneRtsOff:
        flow = "no handshake, RTS held off";
        break;
    case PortSettings::Flow::None:
        break;
    }
    // oneAndHalfStop is tested first, so it wins over stopBits.
    const QString stop = settings.oneAndHalfStop                     ? QStringLiteral("1.5 stop bits")
                         : settings.stopBits == QSerialPort::TwoStop ? QStringLiteral("2 stop bits")
                                                                     : QStringLiteral("1 stop bit");
    // The data-bits enum cast to int gives the count itself, for example 7 for Data7.
    return QStringLiteral("%1 baud, %2 parity, %3 data bits, %4, %5")
        .arg(settings.baudRate)
        .arg(QLatin1String(parity))
        .arg(int(settings.dataBits))
        .arg(stop, QLatin1String(flow));
}

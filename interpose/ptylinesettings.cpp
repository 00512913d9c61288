/*
 * Turns PtyLineSettings to and from text and termios flags. mode() and fromMode() write and read
 * the comma-separated mode string, and describe() words the settings for the record. decodeTermios
 * reads a terminal's c_cflag and c_iflag into the struct. mergedSettings keeps the port's parity
 * and data bits when the terminal does not carry them.
 */
#include "ptylinesettings.h"

#include <QStringList>

#include <termios.h>

QString PtyLineSettings::mode() const
{
    // Stop bits are written only as 1 or 2. For example, rate 19200, parity 'E', 7 data bits and
    // twoStopBits give "19200,E,7,2".
    return QStringLiteral("%1,%2,%3,%4")
        .arg(rate)
        .arg(QLatin1Char(parity))
        .arg(dataBits)
        .arg(twoStopBits ? QStringLiteral("2") : QStringLiteral("1"));
}

QString PtyLineSettings::describe() const
{
    const char *parityName = "no";
    // Any letter other than O, E, M or S, 'N' included, is worded "no".
    switch (parity) {
    case 'O':
        parityName = "odd";
        break;
    case 'E':
        parityName = "even";
        break;
    case 'M':
        parityName = "mark";
        break;
    case 'S':
        parityName = "space";
        break;
    default:
        break;
    }
    const char *flow = handshake == 2 ? "RTS/CTS" : handshake == 1 ? "XON/XOFF" : "no handshake";
    return QStringLiteral("%1 baud, %2 parity, %3 data bits, %4 stop bit%5, %6")
        .arg(rate)
        .arg(QLatin1String(parityName))
        .arg(dataBits)
        .arg(twoStopBits ? 2 : 1)
        .arg(twoStopBits ? QStringLiteral("s") : QString())
        .arg(QLatin1String(flow));
}

PtyLineSettings PtyLineSettings::fromMode(const QString &mode, int handshake)
{
    PtyLineSettings s;
    // Fields past the fourth are ignored. An empty string gives one empty field, which fails toInt
    // and leaves the rate at 9600.
    const QStringList fields = mode.split(u',');
    bool ok = false;
    if (fields.size() > 0) {
        const qint32 rate = fields[0].trimmed().toInt(&ok);
        if (ok && rate > 0)
            s.rate = rate;
    }
    if (fields.size() > 1 && !fields[1].trimmed().isEmpty()) {
        // Only the first character counts, upper-cased: "even" reads as 'E', while "x" leaves 'N'.
        const char p = fields[1].trimmed().at(0).toUpper().toLatin1();
        if (QByteArrayView("NOEMS").contains(p))
            s.parity = p;
    }
    if (fields.size() > 2) {
        const int bits = fields[2].trimmed().toInt(&ok);
        if (ok && bits >= 5 && bits <= 8)
            s.dataBits = bits;
    }
    // Any text but exactly "1" means two stop bits, an empty field included.
    if (fields.size() > 3)
        s.twoStopBits = fields[3].trimmed() != QLatin1String("1");
    s.handshake = handshake >= 0 && handshake <= 2 ? handshake : 0;
    return s;
}

PtyLineSettings decodeTermios(quint32 cflag, quint32 iflag, qint32 rate)
{
    PtyLineSettings s;
    s.rate = rate;
    // CS8 and any other size value fall to the default of 8 bits.
    switch (cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    if (cflag & PARENB) {
        // CMSPAR turns odd into a constant 1 (mark) and even into 0 (space).
        if (cflag & CMSPAR)
            s.parity = (cflag & PARODD) ? 'M' : 'S';
        else
            s.parity = (cflag & PARODD) ? 'O' : 'E';
    }
    s.twoStopBits = (cflag & CSTOPB) != 0;
    // CRTSCTS is tested first, so a termios with both flags reads as handshake 2.
    if (cflag & CRTSCTS)
        s.handshake = 2;
    else if (iflag & IXON)
        s.handshake = 1;
    return s;
}

PtyLineSettings mergedSettings(const PtyLineSettings &program, const PtyLineSettings &port, bool formatCarried)
{
    PtyLineSettings merged = program;
    // Rate, stop bits and handshake always come from the program.
    if (!formatCarried) {
        merged.parity = port.parity;
        merged.dataBits = port.dataBits;
    }
    return merged;
}

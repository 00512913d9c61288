#pragma once

#include <QString>
#include <QtGlobal>

// The line settings a program gives a pseudo-terminal, read from its termios:
// what Portlark applies to the real port when that program changes them.
struct PtyLineSettings
{
    qint32 rate = 9600;
    char parity = 'N'; // N, O, E, M, S
    int dataBits = 8;
    bool twoStopBits = false;
    int handshake = 0; // 0 none, 1 XON/XOFF, 2 RTS/CTS

    // "19200,E,7,2": the mode string a port is opened with.
    QString mode() const;
    // What the settings name in words, for the record ("19200 baud, even
    // parity, 7 data bits, 2 stop bits, RTS/CTS").
    QString describe() const;

    // Reads a mode string ("9600,N,8,1") and a handshake number; fields it
    // cannot read keep their defaults. "1.5" stop bits reads as two, as a
    // termios has only one bit for both.
    static PtyLineSettings fromMode(const QString &mode, int handshake);

    friend bool operator==(const PtyLineSettings &, const PtyLineSettings &) = default;
};

// The settings of a termios: c_cflag, c_iflag and the output rate in bits
// per second (as TCGETS2 reports it). RTS/CTS wins over XON/XOFF when a
// program asks for both, as a port cannot run both at once.
PtyLineSettings decodeTermios(quint32 cflag, quint32 iflag, qint32 rate);

// The settings the port should run with when the program asked for `program`:
// rate and stop bits are the program's; parity and data bits are the
// program's only where the pseudo-terminal carries them (`formatCarried`),
// else the port's own (`port`) stay.
PtyLineSettings mergedSettings(const PtyLineSettings &program, const PtyLineSettings &port, bool formatCarried);

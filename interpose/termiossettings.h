#pragma once

#include "portsettings.h"

#include <QString>
#include <QtGlobal>

// The port settings a termios names: c_cflag, c_iflag and the output rate in
// bits per second (as TCGETS2 reports it). Only the line format and the
// handshake are a terminal's to say; DTR and RTS are left off. Two stop bits
// (CSTOPB) read as two. RTS/CTS wins over XON/XOFF when a program asks for
// both, as a port cannot run both at once.
PortSettings decodeTermios(quint32 cflag, quint32 iflag, qint32 rate);

// The settings the port runs with when a program asked for `program` while
// the port runs with `port`: the rate, stop bits and handshake are the
// program's, parity and data bits too where the pseudo-terminal carries them
// (`formatCarried`); everything else is the port's own. What a termios cannot
// tell apart stays as the port has it: "no handshake" leaves RTS held off
// (none-rts-off) as it is, and two stop bits leave 1.5.
PortSettings programOnPort(const PortSettings &program, const PortSettings &port, bool formatCarried);

// The parity as the mode string writes it (N, O, E, M, S).
QChar parityLetter(QSerialPort::Parity parity);

// The line settings in words, for the record ("19200 baud, even parity, 7
// data bits, 2 stop bits, RTS/CTS").
QString describeLine(const PortSettings &settings);

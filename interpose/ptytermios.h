#pragma once

#include "portsettings.h"

// The termios calls on a pseudo-terminal, through the kernel's termios2 so
// that any rate (not only the B-constants) is read and written as a number.
// Each returns false with errno set when the call fails.
namespace PtyTermios {

// Makes the terminal raw (every byte 0..255 passes unchanged, no echo, no
// line editing, no CR/LF mapping), with EXTPROC set so that a master in
// packet mode hears of every later termios change, and with the rate, stop
// bits and handshake of `initial`. `formatCarried` tells whether the
// terminal keeps a data size and parity written to it (many kernels force
// their pseudo-terminals to 8 bits without parity).
bool prepare(int fd, const PortSettings &initial, bool *formatCarried);

// The settings a program has set on the terminal now (decodeTermios).
bool read(int fd, PortSettings *settings);

// Sets EXTPROC again if a program cleared it: without it the master hears of
// no further change.
bool keepReporting(int fd);

} // namespace PtyTermios

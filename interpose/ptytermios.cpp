/*
 * Does the termios2 work on a pseudo-terminal's slave. get and set wrap TCGETS2 and TCSETS2.
 * prepare first probes whether the terminal keeps a 7-bit even-parity format, then makes it raw
 * with the initial rate, stop bits and handshake. read decodes the current termios through
 * decodeTermios, and keepReporting puts EXTPROC back.
 */
#include "ptytermios.h"

#include "termiossettings.h"

// The kernel's own termios2 and its constants: the C library's <termios.h>
// cannot be included beside it, so this file stays apart from the decoder.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace {

// A call cut short by a signal is retried, so it never reads as a failure.
bool get(int fd, termios2 *t)
{
    int r;
    do
        r = ::ioctl(fd, TCGETS2, t);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

bool set(int fd, const termios2 &t)
{
    int r;
    do
        r = ::ioctl(fd, TCSETS2, &t);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

} // namespace

namespace PtyTermios {

bool prepare(int fd, const PortSettings &initial, bool *formatCarried)
{
    termios2 t{};
    if (!get(fd, &t))
        return false;

    // Ask for 7 bits with even parity and see whether it stays.
    termios2 probe = t;
    // The probe is read back after it is set. If the kernel turned it back to CS8 or cleared
    // PARENB, the format is not carried.
    probe.c_cflag = (probe.c_cflag & ~tcflag_t(CSIZE | PARODD | CMSPAR)) | CS7 | PARENB;
    if (!set(fd, probe) || !get(fd, &probe))
        return false;
    *formatCarried = (probe.c_cflag & CSIZE) == CS7 && (probe.c_cflag & PARENB);

    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL
                           | IUCLC);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN);
    t.c_lflag |= EXTPROC;
    // Clearing CBAUD and its input copy and setting BOTHER makes c_ispeed and c_ospeed count as
    // plain numbers. A baudRate of 250000, for example, is stored as 250000.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    // With a null formatCarried, or a format that is not carried, the terminal stays at CS8 with
    // no parity.
    if (formatCarried && *formatCarried) {
        t.c_cflag &= ~tcflag_t(CSIZE);
        t.c_cflag |= initial.dataBits == QSerialPort::Data5   ? CS5
                     : initial.dataBits == QSerialPort::Data6 ? CS6
                     : initial.dataBits == QSerialPort::Data7 ? CS7
                                                              : CS8;
        // Mark is PARENB|PARODD|CMSPAR and space is PARENB|CMSPAR, the same mapping decodeTermios
        // reads back.
        const bool odd = initial.parity == QSerialPort::OddParity || initial.parity == QSerialPort::MarkParity;
        const bool fixed = initial.parity == QSerialPort::MarkParity || initial.parity == QSerialPort::SpaceParity;
        if (initial.parity != QSerialPort::NoParity)
            t.c_cflag |= PARENB | (odd ? PARODD : 0) | (fixed ? CMSPAR : 0);
    }
    // 1.5 stop bits is the two-stop-bit setting, as on a real port.
    if (initial.stopBits != QSerialPort::OneStop)
        t.c_cflag |= CSTOPB;
    if (initial.flow == PortSettings::Flow::RtsCts)
        t.c_cflag |= CRTSCTS;
    else if (initial.flow == PortSettings::Flow::XonXoff)
        t.c_iflag |= IXON;
    t.c_ispeed = t.c_ospeed = speed_t(initial.baudRate);
    // A read on the slave returns as soon as one byte is there, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // t was read before the probe, so the probe's 7-bit format is overwritten here.
    return set(fd, t);
}

bool read(int fd, PortSettings *settings)
{
    termios2 t{};
    if (!get(fd, &t))
        return false;
    *settings = decodeTermios(t.c_cflag, t.c_iflag, qint32(t.c_ospeed));
    return true;
}

bool keepReporting(int fd)
{
    termios2 t{};
    if (!get(fd, &t))
        return false;
    // The set is skipped when EXTPROC is still on.
    if (t.c_lflag & EXTPROC)
        return true;
    t.c_lflag |= EXTPROC;
    return set(fd, t);
}

} // namespace PtyTermios

#include "ptytermios.h"

// The kernel's own termios2 and its constants: the C library's <termios.h>
// cannot be included beside it, so this file stays apart from the decoder.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace {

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

bool prepare(int fd, const PtyLineSettings &initial, bool *formatCarried)
{
    termios2 t{};
    if (!get(fd, &t))
        return false;

    // Ask for 7 bits with even parity and see whether it stays.
    termios2 probe = t;
    probe.c_cflag = (probe.c_cflag & ~tcflag_t(CSIZE | PARODD | CMSPAR)) | CS7 | PARENB;
    if (!set(fd, probe) || !get(fd, &probe))
        return false;
    *formatCarried = (probe.c_cflag & CSIZE) == CS7 && (probe.c_cflag & PARENB);

    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL
                           | IUCLC);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN);
    t.c_lflag |= EXTPROC;
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    if (formatCarried && *formatCarried) {
        t.c_cflag &= ~tcflag_t(CSIZE);
        t.c_cflag |= initial.dataBits == 5 ? CS5 : initial.dataBits == 6 ? CS6 : initial.dataBits == 7 ? CS7 : CS8;
        if (initial.parity != 'N')
            t.c_cflag |= PARENB | (initial.parity == 'O' || initial.parity == 'M' ? PARODD : 0)
                         | (initial.parity == 'M' || initial.parity == 'S' ? CMSPAR : 0);
    }
    if (initial.twoStopBits)
        t.c_cflag |= CSTOPB;
    if (initial.handshake == 2)
        t.c_cflag |= CRTSCTS;
    else if (initial.handshake == 1)
        t.c_iflag |= IXON;
    t.c_ispeed = t.c_ospeed = speed_t(initial.rate);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return set(fd, t);
}

bool read(int fd, PtyLineSettings *settings)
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
    if (t.c_lflag & EXTPROC)
        return true;
    t.c_lflag |= EXTPROC;
    return set(fd, t);
}

} // namespace PtyTermios

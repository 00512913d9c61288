/*
 * Presents an owned descriptor as a write-only, unbuffered device: writeData() loops until every
 * byte is taken or records why not, and close() ends both the device and the descriptor.
 */
#include "fddevice.h"

#include "userfile.h"

#include <cerrno>
#include <unistd.h>

FdDevice::~FdDevice()
{
    close();
}

void FdDevice::openFd(int fd)
{
    // Any descriptor held before is closed first.
    close();
    m_fd = fd;
    m_failed = false;
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void FdDevice::close()
{
    if (isOpen())
        QIODevice::close();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

qint64 FdDevice::readData(char *, qint64)
{
    return -1;
}

qint64 FdDevice::writeData(const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        // Interrupted before anything was written: tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without an error cannot go on either.
            setErrorString(UserFile::reason(n < 0 ? errno : EIO));
            m_failed = true;
            return -1;
        }
        done += n;
    }
    return done;
}

#pragma once

#include <QIODevice>

// A file descriptor open for writing, as a device the writers take: every
// write goes to the system at once and whole, or fails with errorString()
// saying why as the program words it ("disk full"). QFile reports a write
// the disk could take only part of as an "Unknown error"; the writers buffer
// for themselves, so nothing is lost by writing through at once.
class FdDevice : public QIODevice
{
public:
    FdDevice() = default;
    ~FdDevice() override;
    FdDevice(const FdDevice &) = delete;
    FdDevice &operator=(const FdDevice &) = delete;

    // Takes `fd` (closed with the device) and opens for writing.
    void openFd(int fd);
    int handle() const { return m_fd; }
    // Whether a write has failed since openFd().
    bool hasFailed() const { return m_failed; }
    void close() override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    int m_fd = -1;
    bool m_failed = false;
};

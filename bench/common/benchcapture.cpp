/*
 * Writes the benchmarks' synthetic pcapng capture and pre-reads files into the page cache.
 * writeBenchCapture builds the header, the opening status event and every packet in one buffer,
 * writing it out whenever it reaches 4 MiB. warmCache reads a file in 1 MiB blocks and throws the
 * bytes away.
 */
#include "benchcapture.h"

#include "pcapng.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

bool writeBenchCapture(const QString &path, qint64 packets, int payloadBytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 t0 = 1'800'000'000'000'000'000LL;
    QByteArray buffer = Pcapng::fileHeader(QStringLiteral("Benchmark capture"));
    Pcapng::appendPacket(buffer, t0, Pcapng::StatusChange, 0, nullptr, 0,
                         QStringLiteral("Port opened: /dev/ttyUSB0, 115200,N,8,1, handshake none"));
    QByteArray payload(payloadBytes, Qt::Uninitialized);
    for (int i = 0; i < payloadBytes; ++i)
        payload[i] = char(i * 7 + 1);
    // Timestamps step by 1'000'000, so packet i lies (i + 1) ms after the opening event.
    for (qint64 i = 0; i < packets; ++i) {
        // The low 16 bits of the index go into the first two bytes so that neighbouring payloads
        // differ; for example, i = 300 gives 0x2C, 0x01.
        payload[0] = char(i);
        payload[1] = char(i >> 8);
        Pcapng::appendPacket(buffer, t0 + (i + 1) * 1'000'000, i % 2 ? Pcapng::DataRxStart : Pcapng::DataTxStart, 0,
                             payload.constData(), payloadBytes);
        if (buffer.size() >= (4 << 20)) {
            if (out.write(buffer) != buffer.size())
                return false;
            buffer.truncate(0);
        }
    }
    // The remainder under 4 MiB is written here, and a failed write or flush returns false.
    return out.write(buffer) == buffer.size() && out.flush();
}

void warmCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static char block[1 << 20];
    while (::read(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
}

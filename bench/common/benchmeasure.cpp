/*
 * Supplies the benchmarks' per-thread CPU clock and their Modbus frames, each built from its index
 * alone.
 */
#include "benchmeasure.h"

#include "framing.h"

#include <time.h>

double threadCpuS()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QByteArray modbusFrameAt(qint64 k)
{
    // Each pair of frames shares a unit, cycling 1..247; for example, k = 5 gives 5 / 2 % 247 + 1
    // = 3.
    const char unit = char(k / 2 % 247 + 1);
    if (k % 2 == 0) {
        const char request[] = {unit, 0x03, 0x00, 0x64, 0x00, 0x04};
        return FrameEncoding::modbusRtu(QByteArrayView(request, sizeof request));
    }
    const char response[]
        = {unit, 0x03, 0x08, char(k % 65536 >> 8), char(k % 256), 0x00, 0x01, 0x00, 0x02, char(0xAB), char(0xCD)};
    return FrameEncoding::modbusRtu(QByteArrayView(response, sizeof response));
}

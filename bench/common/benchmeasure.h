#pragma once

#include <QByteArray>
#include <QtGlobal>

// This thread's CPU time so far, in seconds: the measure of work that other
// programs on a shared machine do not swell.
double threadCpuS();

// Frame `k` of the benchmarks' Modbus RTU conversation: a read of 4
// registers from unit 1..247, then its response. Made cheaply, as a port
// hands its bytes ready made.
QByteArray modbusFrameAt(qint64 k);

#pragma once

#include <QString>

class QObject;
class SerialBackend;

// The backend that opens `device` as a port names it: the loopback plug,
// a network address (rfc2217:// or tcp://) or a terminal device. The
// backend is made, not opened.
SerialBackend *makeSerialBackend(const QString &device, QObject *parent = nullptr);

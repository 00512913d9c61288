/*
 * Chooses the backend by the device string: the loopback name first, then a network address, else
 * a device path.
 */
#include "backendchoice.h"

#include "comportmap.h"
#include "devicebackend.h"
#include "loopbackbackend.h"
#include "networkbackend.h"

SerialBackend *makeSerialBackend(const QString &device, QObject *parent)
{
    if (device == ComPortMap::Loopback)
        return new LoopbackBackend(parent);
    if (NetworkBackend::isNetworkAddress(device))
        return new NetworkBackend(parent);
    return new DeviceBackend(parent);
}

#include "flowcontrol.h"

#include "portsettings.h"
#include "serialportcontrol.h"

void ApplyFlowControl(SerialPortControl &comm, int handshakeMode)
{
    const std::optional<PortSettings::Flow> flow = PortSettings::flowFromNumber(handshakeMode);
    if (!flow)
        return;
    // Holding RTS off is no handshake for the driver; the line is simply
    // kept down.
    const bool rtsHeldOff = *flow == PortSettings::Flow::NoneRtsOff;
    comm.FlowControl(PortSettings::flowNumber(rtsHeldOff ? PortSettings::Flow::None : *flow));
    comm.RtsEnabled(!rtsHeldOff);
}

#pragma once

class SerialPortControl;

// Turns the flow-control number of the settings into writes to the control:
// 0, 1, 2 write that FlowControl with RTS on; 3 writes no handshaking with RTS
// off; any other value writes nothing, so the control keeps what it had.
void ApplyFlowControl(SerialPortControl &comm, int handshakeMode);

// The flow-control number after a program or script that sees the port as a
// plain terminal asks for `asked` while the settings hold `current`: asking
// for no handshake leaves 3 (no handshake, RTS held off) as it is, since the
// line is the same to it and RTS must stay off.
int KeptHandshake(int current, int asked);

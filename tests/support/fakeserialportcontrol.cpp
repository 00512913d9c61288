/*
 * Wraps the real serial control around a FakeDevice: the constructor names every COM number and
 * makes the port build each backend over the one m_device, so any open reaches that device. Each
 * setter, and the getters for DTR, RTS, open state and input lines, appends an entry to log and
 * then calls the real control, which acts on the device through the backend. The input lines live
 * in the cd, cts and dsr fields and reach the device only when setLines, raise or an open pushes
 * them. An open also plugs the device back in and applies failOpen.
 */
#include "fakeserialportcontrol.h"

#include <QCoreApplication>

static QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

FakeSerialPortControl::FakeSerialPortControl(QObject *parent)
    : RealSerialPortControl(&m_map, parent)
{
    // Names 1 to MaxCom as "COMn", so any number in that range maps to an entry.
    QMap<int, QString> entries;
    for (int n = 1; n <= ComPortMap::MaxCom; ++n)
        entries.insert(n, QStringLiteral("COM%1").arg(n));
    m_map.setEntries(entries);
    // The factory ignores the name it is given, so every backend the port builds wraps the same
    // m_device.
    port().setBackendFactory(
        [this](const QString &, QObject *parent) -> SerialBackend * { return new FakeBackend(&m_device, parent); });
}

void FakeSerialPortControl::record(const QString &entry) const
{
    // log is mutable, so the const getters can record their reads as well.
    log.append(entry);
}

int FakeSerialPortControl::lineFlags() const
{
    // Packs the three line fields into LineState bits; for example, cd and dsr set give Cd | Dsr.
    return (cd ? LineState::Cd : 0) | (cts ? LineState::Cts : 0) | (dsr ? LineState::Dsr : 0);
}

void FakeSerialPortControl::deliver(const QByteArray &bytes, int chunk)
{
    // A chunk of 0 or less delivers everything as one read; otherwise 10 bytes with chunk 4 arrive
    // as reads of 4, 4 and 2.
    if (chunk <= 0) {
        m_device.deliver(bytes);
        return;
    }
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        m_device.deliver(bytes.mid(at, chunk));
}

void FakeSerialPortControl::setLines(bool cdLine, bool ctsLine, bool dsrLine)
{
    cd = cdLine;
    cts = ctsLine;
    dsr = dsrLine;
    m_device.setLines(lineFlags());
}

void FakeSerialPortControl::raise(int code)
{
    if (code == EventDeviceGone) {
        m_device.unplug();
        // The loss reaches the port from the event loop; here it is let
        // through before the test looks.
        while (port().isOpen())
            QCoreApplication::processEvents();
        return;
    }
    // Any other code keeps the current lines and passes the code along as the event to raise.
    m_device.setLines(lineFlags(), {code});
}

// Each override below logs before it defers, so the entry is in the log even when the real control
// then refuses the call.
void FakeSerialPortControl::PortNumber(int number)
{
    record(QStringLiteral("PortNumber=%1").arg(number));
    RealSerialPortControl::PortNumber(number);
}

int FakeSerialPortControl::PortNumber() const
{
    return RealSerialPortControl::PortNumber();
}

void FakeSerialPortControl::ModeSettings(const QString &mode)
{
    record(QStringLiteral("ModeSettings=%1").arg(mode));
    RealSerialPortControl::ModeSettings(mode);
}

QString FakeSerialPortControl::ModeSettings() const
{
    return RealSerialPortControl::ModeSettings();
}

void FakeSerialPortControl::FlowControl(int mode)
{
    record(QStringLiteral("FlowControl=%1").arg(mode));
    RealSerialPortControl::FlowControl(mode);
}

int FakeSerialPortControl::FlowControl() const
{
    return RealSerialPortControl::FlowControl();
}

void FakeSerialPortControl::DtrEnabled(bool enabled)
{
    record(QStringLiteral("DtrEnabled=%1").arg(boolText(enabled)));
    RealSerialPortControl::DtrEnabled(enabled);
}

// Reads of DTR and RTS are logged as "read ...", unlike reads of port number, mode and flow, which
// lets a test see when the lines are queried.
bool FakeSerialPortControl::DtrEnabled() const
{
    record(QStringLiteral("read DtrEnabled"));
    return RealSerialPortControl::DtrEnabled();
}

void FakeSerialPortControl::RtsEnabled(bool enabled)
{
    record(QStringLiteral("RtsEnabled=%1").arg(boolText(enabled)));
    RealSerialPortControl::RtsEnabled(enabled);
}

bool FakeSerialPortControl::RtsEnabled() const
{
    record(QStringLiteral("read RtsEnabled"));
    return RealSerialPortControl::RtsEnabled();
}

bool FakeSerialPortControl::ChangeMode(const QString &mode, int handshake)
{
    record(QStringLiteral("ChangeMode=%1;%2").arg(mode).arg(handshake));
    return RealSerialPortControl::ChangeMode(mode, handshake);
}

void FakeSerialPortControl::IsOpen(bool open)
{
    record(QStringLiteral("IsOpen=%1").arg(boolText(open)));
    // Before the real open, the device is plugged in again (undoing an EventDeviceGone). It is set
    // to refuse with failReason when failOpen is set, or given an empty PortError otherwise, and
    // it gets the current lines, so the open sees the script as it stands.
    if (open) {
        m_device.plug();
        m_device.setBroken(failOpen ? failReason : PortError());
        m_device.setLines(lineFlags());
    }
    RealSerialPortControl::IsOpen(open);
}

bool FakeSerialPortControl::IsOpen() const
{
    record(QStringLiteral("read IsOpen"));
    return RealSerialPortControl::IsOpen();
}

bool FakeSerialPortControl::CarrierDetect() const
{
    record(QStringLiteral("read CarrierDetect"));
    return RealSerialPortControl::CarrierDetect();
}

bool FakeSerialPortControl::ClearToSend() const
{
    record(QStringLiteral("read ClearToSend"));
    return RealSerialPortControl::ClearToSend();
}

bool FakeSerialPortControl::DataSetReady() const
{
    record(QStringLiteral("read DataSetReady"));
    return RealSerialPortControl::DataSetReady();
}

void FakeSerialPortControl::WriteOutput(const QByteArray &bytes)
{
    record(QStringLiteral("WriteOutput=%1").arg(QString::fromLatin1(bytes.toHex())));
    ++writeCalls;
    RealSerialPortControl::WriteOutput(bytes);
    // written is copied from the device after each write, so it holds what the device has taken
    // overall, not only this call's bytes.
    written = m_device.written();
}

QString FakeSerialPortControl::DeviceName() const
{
    // An empty deviceName falls through to the real control's answer.
    return deviceName.isEmpty() ? RealSerialPortControl::DeviceName() : deviceName;
}

void FakeSerialPortControl::DropOutput()
{
    record(QStringLiteral("DropOutput"));
    RealSerialPortControl::DropOutput();
}

bool FakeSerialPortControl::SendBreak(int milliseconds)
{
    record(QStringLiteral("SendBreak=%1").arg(milliseconds));
    return RealSerialPortControl::SendBreak(milliseconds);
}

#pragma once

#include "comportmap.h"
#include "fakebackend.h"
#include "realserialportcontrol.h"

#include <QStringList>

// The real serial control over a scripted FakeDevice, for tests: the window's
// calls run the real control's code, and every operation is also recorded
// with its value in order ("IsOpen=true", "read IsOpen"). Every COM number
// opens the device (it is named "COMn"); opens can be refused, and the
// device delivers bytes and changes its lines on request.
class FakeSerialPortControl : public RealSerialPortControl
{
    Q_OBJECT

public:
    explicit FakeSerialPortControl(QObject *parent = nullptr);

    // Script
    bool failOpen = false; // the next opens are refused by the device
    PortError failReason = PortError::make(PortError::Kind::NotFound, QStringLiteral("/dev/ttyFAKE"),
                                           QStringLiteral("No such file or directory"));
    bool cd = false, cts = false, dsr = false; // the device's input lines, in force at the next open or raise()
    mutable QStringList log;                   // every operation, in order
    QByteArray written;                        // every byte the device has taken
    int writeCalls = 0;
    QString deviceName; // what DeviceName() gives; empty: the device the port number opens

    // The device delivers bytes; with `chunk`, in reads of that many bytes.
    void deliver(const QByteArray &bytes, int chunk = 0);
    // The device's lines change as cd, cts and dsr say, raising the line
    // event `code` on the open port. EventDeviceGone unplugs the device and
    // lets the port hear of it before returning; the next IsOpen(true) plugs
    // it in again.
    void raise(int code);
    void setLines(bool cd, bool cts, bool dsr);

    FakeDevice &device() { return m_device; }

    void PortNumber(int number) override;
    int PortNumber() const override;
    void ModeSettings(const QString &mode) override;
    QString ModeSettings() const override;
    void FlowControl(int mode) override;
    int FlowControl() const override;
    void DtrEnabled(bool enabled) override;
    bool DtrEnabled() const override;
    void RtsEnabled(bool enabled) override;
    bool RtsEnabled() const override;
    bool ChangeMode(const QString &mode, int handshake) override; // logged "ChangeMode=9600,N,8,1;0"
    void IsOpen(bool open) override;
    bool IsOpen() const override;
    bool CarrierDetect() const override;
    bool ClearToSend() const override;
    bool DataSetReady() const override;
    void WriteOutput(const QByteArray &bytes) override;
    QString DeviceName() const override;
    void DropOutput() override;                // logged "DropOutput"
    bool SendBreak(int milliseconds) override; // logged "SendBreak=250"

private:
    void record(const QString &entry) const;
    int lineFlags() const;

    ComPortMap m_map;
    FakeDevice m_device;
};

#pragma once

#include "serialbackend.h"

#include <QPointer>

class FakeBackend;

// A device that a test holds and scripts as state, for running the real
// port and control above it without hardware: plugged in or not, refusing
// opens with a given error, its input lines, and what it delivers. It keeps
// every byte written to it. Ports open it through FakeBackend.
class FakeDevice : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Present (the default): opens succeed unless the device is broken.
    void plug() { m_plugged = true; }
    // Gone: an open line hears so from the event loop with `reason`, and
    // opens fail as for a missing node until plug().
    void unplug(const QString &reason = QStringLiteral("Input/output error"));
    // Opens fail with `error` until setBroken(PortError()).
    void setBroken(const PortError &error) { m_broken = error; }
    // Changes of the mode on the open line are refused with `error` (a
    // device or driver that cannot run a mode) until refuseModes(PortError()).
    void refuseModes(const PortError &error) { m_refusesModes = error; }

    // Bytes from the far end, received by the open line at once.
    void deliver(const QByteArray &bytes);
    // The input lines (ModemLineWatch::LineState flags) with the events
    // their change raises, in order.
    void setLines(int lines, const QList<int> &events = {});

    bool isOpen() const { return m_line != nullptr; }
    // Every byte written while open, in order.
    QByteArray written() const { return m_written; }
    bool dtr() const { return m_dtr; }
    bool rts() const { return m_rts; }
    // The settings of the latest open or change of mode.
    PortSettings settings() const { return m_settings; }

private:
    friend class FakeBackend;

    bool m_plugged = true;
    PortError m_broken;
    PortError m_refusesModes;
    int m_lines = 0;
    bool m_dtr = false;
    bool m_rts = false;
    PortSettings m_settings;
    QByteArray m_written;
    QPointer<FakeBackend> m_line;
};

// The line to a FakeDevice. Written bytes are taken at once.
class FakeBackend : public SerialBackend
{
    Q_OBJECT

public:
    explicit FakeBackend(FakeDevice *device, QObject *parent = nullptr);
    ~FakeBackend() override;

    bool open(const OpenSettings &settings, PortError *error) override;
    QByteArray close() override;
    bool apply(const PortSettings &settings, PortError *error) override;
    QString path() const override { return m_path; }
    void setDtr(bool on) override;
    void setRts(bool on) override;
    int lines() const override;
    void write(const QByteArray &bytes) override;
    qint64 pending() const override { return 0; }
    void drop() override {}
    bool setBreak(bool on) override;
    bool errorCounters(LineObserver::ErrorCounters *counters) const override;

private:
    friend class FakeDevice;

    QPointer<FakeDevice> m_device;
    QString m_path;
    bool m_open = false;
    bool m_gonePending = false;
};

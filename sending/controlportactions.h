#pragma once

#include "linepulser.h"
#include "portactions.h"

class SerialPortControl;

// A bare port driven by a part that acts by itself when no window shows it
// (a run from the command line, a test): bytes go out as they are, lines and
// modes are set on the control directly, marks go to its line observer.
// Lives on the control's thread.
class ControlPortActions : public PortActions
{
public:
    explicit ControlPortActions(SerialPortControl &port);

    bool isOpen() const override;
    void send(const QByteArray &bytes) override;
    qint64 queued() const override;
    bool setLine(Line line, bool on, QString *why) override;
    bool pulse(Line line, int milliseconds, QString *why) override;
    bool isPulsing(Line line) const override;
    bool sendBreak(int milliseconds, QString *why) override;
    bool setMode(const QString &mode, QString *why) override;
    void mark(const QString &text) override;

private:
    SerialPortControl &m_port;
    LinePulser m_pulser;
};

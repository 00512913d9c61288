#pragma once

#include "portactions.h"

class MainForm;

// The terminal window's port as macros, answers and scripts drive it: sent
// bytes go through the window's paced sending, a line set ticks its box, a
// mode change is put on the open port in place and becomes the window's, a
// mark goes into the session record.
class WindowPortActions : public PortActions
{
public:
    explicit WindowPortActions(MainForm &window)
        : m_window(window)
    {}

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
    MainForm &m_window;
};

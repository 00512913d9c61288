#pragma once

#include "linepulser.h"
#include "pacing.h"
#include "sendfileprogress.h"
#include "windowpart.h"

#include <QObject>
#include <QPointer>

class FileSend;
class PacedWriter;
class QAction;
class QLabel;
class QSettings;
class QToolButton;
class PortLink;

// The terminal's sending tools: paced sending for the Send button, sending a
// file with its progress window, break and line pulses, and the count of
// bytes still waiting to go out (with a way to drop them) on the status line.
// It offers its menu items and status widgets; the window places them.
class SendingTools
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    static constexpr int MaxBreak = 10000;    // ms
    static constexpr int CloseWaitMs = 10000; // ms

    SendingTools(PortLink *link, QWidget *window);
    ~SendingTools() override;

    QList<QAction *> sessionActions() const override;
    QList<QWidget *> statusWidgets() const override;
    void loadSettings(SettingsStore &store) override;
    void saveSettings(SettingsStore &store) const override;
    void stop() override;

    // Sends bytes at the pace set (straight to the port when unpaced).
    void send(const QByteArray &bytes);

    void setPacing(const Pacing &pacing);
    Pacing pacing() const;

    // Starts sending a file with its progress window; false, with the
    // reason shown, when the file cannot be read or the port is closed.
    bool startFileSend(const QString &path);
    // Break and pulses with the durations given; false, with the reason in
    // the status bar, when they cannot be done.
    bool sendBreak(int milliseconds);
    bool pulse(LinePulser::Line line, int milliseconds);
    bool isPulsing(LinePulser::Line line) const;
    // Drops every byte not yet on the line.
    void dropOutput();
    // The window closes: waits, the event loop running, for the bytes still
    // queued to go out (a file send is cancelled as by Cancel), at most
    // CloseWaitMs in all. Gives what
    // did not go out, in words ("1024 bytes were not sent: the port took
    // none for 5 s"); empty when all went.
    QString finishOutput();

    PacedWriter *writer() const { return m_writer; }
    FileSend *fileSend() const { return m_fileSend; }
    SendFileProgress *progress() const { return m_progress; }

    // Menu handlers: they ask for what they need, then act.
    void mnuSendFile_Click();
    void mnuSendPacing_Click();
    void mnuSendBreak_Click();
    void mnuPulseDTR_Click();
    void mnuPulseRTS_Click();

public:
    QAction *mnuSendFile = nullptr;
    QAction *mnuSendPacing = nullptr;
    QAction *mnuSendBreak = nullptr;
    QAction *mnuPulseDTR = nullptr;
    QAction *mnuPulseRTS = nullptr;
    QAction *mnuDropOutput = nullptr;
    QLabel *lblQueued = nullptr;
    QToolButton *cmdDropQueued = nullptr;

private:
    void showPending(qint64 bytes);
    void onFileSendFinished(bool completed, const QString &reason);
    void askPulse(LinePulser::Line line);
    void onPulseEnded(LinePulser::Line line);

    QPointer<PortLink> m_link;
    QWidget *m_window = nullptr;
    PacedWriter *m_writer = nullptr;
    FileSend *m_fileSend = nullptr;
    LinePulser *m_pulser = nullptr;
    QPointer<SendFileProgress> m_progress;
    int m_breakMs = 250;
    int m_pulseMs = 100;
    QString m_lastDir;
    QString m_pulseMessage[2]; // the status message each running pulse showed
};

#pragma once

#include "portsettings.h"
#include "windowpart.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QTimer;
class QWidget;
class PtyInterposer;
class PortLink;

// Sits between another program and the open port: that program opens a
// pseudo-terminal as if it were the device, every byte it writes is sent to
// the port (and recorded as sent when the device takes it), every byte the
// port receives reaches it too, and the line settings it sets are applied to
// the port. The window places its action and its status line note; the
// rest happens here.
class Interposer
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    // Puts settings on the open port in place: the program's line format
    // and handshake, with DTR and RTS as the port has them. true when the
    // port runs with them, false (the port's last error saying why) when it
    // runs on as it was.
    using Applier = std::function<bool(const PortSettings &settings)>;

    // Its dialogs open over `parent` when that is a window. `link` is the
    // port it forwards to and hears; everything it asks of the port is in
    // the few functions under "The port" below.
    explicit Interposer(PortLink &link, QObject *parent = nullptr);
    ~Interposer() override;

    // "Interpose..." (asks for a path and starts, or offers to stop), and
    // "Interposed at PATH" on the status line while it runs.
    // Both are made when the window asks for them, so that the rest works
    // in a program without widgets.
    QList<QAction *> sessionActions() const override;
    QList<QWidget *> statusWidgets() const override;

    // How settings the program sets reach the port; by default they are put
    // on the port in place (putOnPort()).
    void setApplier(Applier applier) { m_applier = std::move(applier); }

    // Makes the pseudo-terminal with its link at `path` (the port's own
    // settings on it) and starts forwarding. Refuses when no port is open or
    // the path exists; false with the reason in `why`.
    bool start(const QString &path, QString *why);
    void stop() override;
    bool isActive() const;
    QString path() const;
    PtyInterposer *terminal() const { return m_pty; }

    // Bytes the port received, for the program. What the program has not
    // read is held up to this much; the rest is noted, not passed on until
    // the program has taken half of what waits.
    static constexpr qint64 MaxHeldForProgram = 64 * 1024 * 1024;
    // While the program's share is full, how often it is looked at to say
    // whether the program reads at all.
    static constexpr int ReadingCheckInterval = 1000; // ms
    void takeReceived(const QByteArray &bytes);

    // What the record says of the terminal's limits when interposing starts.
    static QString limitsText(bool formatCarried, const PortSettings &port);

signals:
    void activeChanged(bool active);
    // The settings the program asked for were applied (`ok`) or refused by
    // the port.
    void settingsApplied(const PortSettings &settings, bool ok);

private:
    void fromProgram(const QByteArray &bytes);
    void programSettings(const PortSettings &settings);
    void applyWaiting();
    // Says whether the program reads, while its share is full.
    void checkReading();
    void note(const QString &what);
    void chooseAndStart(QWidget *dialogParent);
    void showActive(bool active);

    // The port: every use of the link is in these, in note() (the link's
    // record takes the notes) and in the constructor (which hears what the
    // port receives and follows its output queue).
    bool portOpen() const;
    // What the port runs with now, as one value.
    PortSettings portSettings() const;
    // Puts `settings` on the open port in place: the default applier, and
    // how DTR goes low while the program hangs up.
    bool putOnPort(const PortSettings &settings);
    void sendToPort(const QByteArray &bytes);
    qint64 portPending() const;
    QString portDevice() const;
    QString portError() const;

    PortLink &m_link;
    PtyInterposer *m_pty = nullptr;
    QWidget *m_dialogParent = nullptr;
    mutable QAction *m_action = nullptr;
    mutable QPointer<QLabel> m_state;
    Applier m_applier;
    // Settings the program set while bytes it wrote before were still on
    // their way out: applied once they are gone.
    std::optional<PortSettings> m_waiting;
    // The program's bytes dropped while the port is closed have been told.
    bool m_droppedTold = false;
    // Bytes received while the program's share was full, not passed on.
    qint64 m_notPassedOn = 0;
    // While the share is full: what the terminal had taken at the last look,
    // and what was said of the program's reading (0 nothing yet, 1 that it
    // reads nothing, 2 that it reads more slowly than the device sends).
    QTimer *m_readingCheck = nullptr;
    qint64 m_takenAtCheck = 0;
    int m_readingSaid = 0;
    // The program hung up (0 baud): DTR is held low until it sets a rate;
    // what DTR was before.
    bool m_hungUp = false;
    bool m_dtrBeforeHangUp = false;
};

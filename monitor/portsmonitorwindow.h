#pragma once

#include "portsmonitor.h"
#include "sessionwriter.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QPushButton;
class SessionRecord;
class TimelineWindow;

// Several tapped ports in a window of their own: every port's bytes and line
// changes on one timeline under the port's name, how much each has heard and
// whether it is lost, Save to keep them as pcapng (an interface per port),
// and Stop. The window owns its record and its ports; closing it ends them.
class PortsMonitorWindow : public QWidget
{
    Q_OBJECT

public:
    // `spoolDirectory` empty: the session record's default folder.
    explicit PortsMonitorWindow(QWidget *parent = nullptr, const QString &spoolDirectory = QString());
    ~PortsMonitorWindow() override;

    // The session menu's "Monitor Ports...": a dialog chooses the ports, in
    // the mode `currentMode` gives by default, and they open in a new window
    // beside `terminal`. The dialog keeps the choice in `settings` (may be
    // null).
    static QAction *createAction(std::function<QString()> currentMode, QWidget *terminal,
                                 QSettings *settings = nullptr);

    // Opens the ports (names blank: "Port 1"...); false with the reason.
    bool start(const TappedPorts &ports, const QString &mode, QString *error);
    // Closes every port; the record and the timeline stay.
    void stop();
    // Writes the whole record to `path` as pcapng, one interface per port.
    bool save(const QString &path, QString *error);

    PortsMonitor *monitor() const { return m_monitor.get(); }
    SessionRecord *record() const { return m_record.get(); }
    TimelineWindow *timeline() const { return m_timeline; }

    QLabel *statusLabel = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *stopButton = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showStatus();
    bool saveToFile();
    qint64 heard() const;

    std::unique_ptr<SessionRecord> m_record;
    std::unique_ptr<PortsMonitor> m_monitor;
    TimelineWindow *m_timeline = nullptr;
    QString m_mode;
    PacketGap m_gap; // the timeline's
    QString m_lostText;
    qint64 m_savedBytes = 0;
    QPointer<QSettings> m_settings;
    QTimer m_statusPace;
};

#pragma once

#include "linemonitor.h"
#include "sessionwriter.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class SessionRecord;
class TimelineWindow;

// One monitored link in a window of its own: the two ports' bytes on one
// timeline ("A to B", "B to A"), how much each end has heard, Save to keep
// it as pcapng, and Stop. The window owns its record and its ports; closing
// it ends both.
class MonitorWindow : public QWidget
{
    Q_OBJECT

public:
    // `spoolDirectory` empty: the session record's default folder.
    explicit MonitorWindow(QWidget *parent = nullptr, const QString &spoolDirectory = QString());
    ~MonitorWindow() override;

    // The session menu's "Monitor Two Ports...": a dialog chooses the ports,
    // in the mode `currentMode` gives by default, and each link opens in a
    // new window beside `terminal`. The dialog keeps the ports last tried in
    // `settings` (may be null).
    static QAction *createAction(std::function<QString()> currentMode, QWidget *terminal,
                                 QSettings *settings = nullptr);

    // Opens the two ports; false with the reason in *error.
    bool start(const QString &deviceA, const QString &deviceB, const QString &mode, QString *error);
    // Closes both ports; the record and the timeline stay.
    void stop();
    // Writes the whole record to `path` as pcapng, A to B as sent and B to
    // A as received, cut into packets at the timeline's idle gap.
    bool save(const QString &path, QString *error);

    // Writes `record` whole to `path` as pcapng, cut into packets at `gap`
    // at `mode`: the save of every monitor's window.
    static bool saveRecord(SessionRecord &record, const QString &mode, const PacketGap &gap, const QString &path,
                           QString *error);
    // Whether a monitor's window whose record holds bytes not yet saved
    // (`unsaved`) may close: the user is asked, and `save` saves. False
    // when cancelled or the save failed.
    static bool mayClose(QWidget *window, const QString &title, bool unsaved, const std::function<bool()> &save);

    LineMonitor *monitor() const { return m_monitor.get(); }
    SessionRecord *record() const { return m_record.get(); }
    TimelineWindow *timeline() const { return m_timeline; }

    QLabel *statusLabel = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *stopButton = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showStatus();
    // Asks for a file and saves; false when cancelled or failed.
    bool saveToFile();

    std::unique_ptr<SessionRecord> m_record;
    std::unique_ptr<LineMonitor> m_monitor;
    TimelineWindow *m_timeline = nullptr;
    QString m_mode;
    PacketGap m_gap; // the timeline's
    QString m_lostText;
    qint64 m_savedBytes = 0;        // bytes heard at the latest save
    QPointer<QSettings> m_settings; // where Save... finds the folder last used
    QTimer m_statusPace;
};

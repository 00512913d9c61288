#pragma once

#include "sessionwriter.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class SessionRecord;
class TapMonitor;
class TimelineWindow;

// What the two-port and the several-port monitor windows share: a record of
// what the tapped ports hear on one timeline, a status line with what each
// port has heard and whether it is lost, Save to keep the record as pcapng
// (cut at the timeline's packet gap), Stop, and a question before the
// record goes with an unsaved window. The window owns its record and the
// monitor attach() gives it; closing the window ends both.
class TapWindow : public QWidget
{
    Q_OBJECT

public:
    // The words and names a kind of monitor window is known by.
    struct Texts
    {
        QString objectName;
        QString title;      // the window's, and its closing question's
        QString saveTip;    // Save's tool tip
        QString stopTip;    // Stop's tool tip
        QString saveDialog; // the save dialog's title
        bool wrapStatus = false;
    };

    ~TapWindow() override;

    // Closes every port; the record and the timeline stay.
    void stop();
    // Writes the whole record to `path` as pcapng, cut at the timeline's gap.
    bool save(const QString &path, QString *error);

    SessionRecord *record() const { return m_record.get(); }
    TimelineWindow *timeline() const { return m_timeline; }

    QLabel *statusLabel = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *stopButton = nullptr;

protected:
    // `spoolDirectory` empty: the session record's default folder.
    TapWindow(QWidget *parent, const QString &spoolDirectory, const Texts &texts);

    // A new window of kind W for `terminal`, Save's folder kept in
    // `settings`, started with `args` (W::start(args..., error)); null, with
    // the reason in *error, when it could not start.
    template<class W, class... Args>
    static W *startNew(QWidget *terminal, QSettings *settings, QString *error, const Args &...args)
    {
        auto *window = new W(terminal);
        window->m_settings = settings;
        if (window->start(args..., error))
            return window;
        delete window;
        return nullptr;
    }
    // Shows a window startNew() made beside `terminal`, in front.
    static void showBeside(TapWindow *window, QWidget *terminal);

    // The monitor the window shows, made on record(); the window keeps it.
    void attach(std::unique_ptr<TapMonitor> monitor);
    TapMonitor *tapMonitor() const { return m_monitor.get(); }
    // The ports are open at `mode`: the timeline follows the record.
    void opened(const QString &mode, const QString &title);
    // Whether the record can be kept; false with why.
    bool recordUsable(QString *error, const QString &what) const;
    // How the status line names an end ("A to B /dev/ttyUSB0", "PLC /dev/ttyUSB0").
    virtual QString endLabel(int end) const = 0;

    void closeEvent(QCloseEvent *event) override;

    QPointer<QSettings> m_settings; // where Save... finds the folder last used

private:
    void showStatus();
    // Asks for a file and saves; false when cancelled or failed.
    bool saveToFile();
    // Bytes every port has heard.
    qint64 heard() const;

    Texts m_texts;
    std::unique_ptr<SessionRecord> m_record;
    std::unique_ptr<TapMonitor> m_monitor; // goes before the record it tells
    TimelineWindow *m_timeline = nullptr;
    QString m_mode;
    PacketGap m_gap; // the timeline's
    QString m_lostText;
    qint64 m_savedBytes = 0; // bytes heard at the latest save
    QTimer m_statusPace;
};

#pragma once

#include "conditionalcapture.h"
#include "livecapture.h"
#include "sessionrecord.h"
#include "sessionwriter.h"
#include "windowpart.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class LeftoverRecordsDialog;
class QAction;
class QLabel;
class QProgressDialog;
class QThread;
class QWidget;

// Puts the session record behind a window: offers the "&Session" menu saving and live capture,
// shows the record's storage trouble on the status line, and offers back the
// spools a crashed run left behind.
class SessionController
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    // The mode the port runs at now (one changed in place included), for
    // the character times of a capture's packet gap.
    using PortMode = std::function<QString()>;

    // Over the port's record (kept by whoever owns the port, outliving this).
    SessionController(SessionRecord *record, PortMode portMode, QWidget *window);
    ~SessionController() override;

    SessionRecord *record() const { return m_record; }

    QList<QAction *> sessionActions() const override;
    QList<QWidget *> statusWidgets() const override;
    // Keeps the store's settings for its dialogs and the timeline.
    void loadSettings(SettingsStore &store) override;

    // The program's settings: the file dialogs open in the folder last saved
    // to, kept there, and the timeline keeps its own section. Null (the
    // default) keeps nothing.
    void setSettings(QSettings *settings) { m_settings = settings; }
    QSettings *settings() const { return m_settings; }

    // The idle gap a timeline chose (TimelineWindow::packetGapChanged());
    // heeded only while there are no settings, since the timeline keeps its
    // choice there in its own unit.
    void setPacketGap(qint64 gapNs) { m_gapNs = gapNs; }
    // What a save or a live capture writes with (captureOptions()): the gap
    // the user keeps in the settings, at the mode the port runs at.
    SessionWriter::Options writerOptions(SessionFormat format, quint8 rawKind) const;

    // What the menu items do once the user has chosen; public for tests.
    // A save runs beside the window and reports through saveFinished().
    bool startSave(const QString &path, SessionFormat format, quint8 rawKind = RecordEvent::Received);
    bool isSaving() const { return m_saveThread != nullptr; }
    // With a `ring`, into a ring of files named from `path` (RingFiles).
    bool startLiveCapture(const QString &path, SessionFormat format, quint8 rawKind = RecordEvent::Received,
                          const RingLimits &ring = RingLimits());
    void stopLiveCapture();
    bool isCapturing() const { return m_capture->isRunning() || conditionalCapturing(); }
    // The capture that conditions start and stop, which Start Live Capture
    // offers once given (null: none); Stop Live Capture ends it too.
    void setConditionalCapture(ConditionalCapture *capture);
    ConditionalCapture *conditionalCapture() const { return m_conditional; }
    // Arms it to `path` as `fields` (its own) say; false, told, when the
    // file cannot be written or a condition does not read.
    bool startConditionalCapture(const QString &path, SessionFormat format, quint8 rawKind, const QWidget *fields);

    // Offers, in one dialog that does not block the window, the spools left
    // by runs that did not end cleanly: save them (as the pcapng files they
    // are), discard them, or leave them for later. Called again, it brings
    // the dialog already open up to date.
    void offerOrphanedSpools();

    QAction *saveAction() const { return m_save; }
    QAction *startCaptureAction() const { return m_startCapture; }
    QAction *stopCaptureAction() const { return m_stopCapture; }

signals:
    void saveFinished(bool ok, const QString &message);
    void captureStopped(const QString &message);
    // The user asked to open a left-over record in a timeline of its own.
    void openCaptureRequested(const QString &path);

private:
    void saveSession();
    void startCaptureFromMenu();
    // Asks for a file and a format; false when cancelled. With `ring`, the
    // dialog also offers to rotate through a ring of files; `extra`, if
    // given, goes below the dialog's own fields.
    bool askFile(const QString &title, QString *path, SessionFormat *format, quint8 *rawKind,
                 RingLimits *ring = nullptr, QWidget *extra = nullptr);
    bool conditionalCapturing() const;
    void failCapture(const QString &why);
    void saveDone();
    void showProblem(const QString &message);
    void updateActions();
    void message(const QString &text);
    void warn(const QString &title, const QString &text);

    PortMode m_portMode;
    QWidget *m_window;
    QPointer<QSettings> m_settings;
    SessionRecord *m_record; // the link's
    qint64 m_gapNs = 0;

    QAction *m_save = nullptr;
    QAction *m_startCapture = nullptr;
    QAction *m_stopCapture = nullptr;
    QLabel *m_problem = nullptr;

    // A save in progress.
    QThread *m_saveThread = nullptr;
    QProgressDialog *m_progress = nullptr;
    QTimer m_progressTimer;
    std::atomic<qint64> m_saveDone{0};
    std::atomic<bool> m_saveCancel{false};
    qint64 m_saveTotal = 0;
    QString m_savePath;
    QString m_saveError;

    // The live capture, while one runs.
    std::unique_ptr<LiveCapture> m_capture;
    QPointer<ConditionalCapture> m_conditional;

    // The offer of left-over spools, while it is on screen.
    QPointer<LeftoverRecordsDialog> m_leftovers;
};

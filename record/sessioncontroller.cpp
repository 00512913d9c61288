/*
 * Ties a window's session menu to the record: it owns the actions for saving and for starting and
 * stopping a capture, a status-line note for storage problems, and a LiveCapture. Saving runs a
 * SessionWriter on a worker thread over the events committed when the save began, while a timer
 * feeds a progress dialog from the worker's count; saveDone() then cleans up on the GUI thread. A
 * capture is chosen in the same save dialog, which may carry a rotation row and a conditional
 * capture's fields; a triggered capture goes to the ConditionalCapture, any other to the
 * LiveCapture. updateActions() keeps the three actions in step after each change.
 */
#include "sessioncontroller.h"

#include "conditionalcapture.h"
#include "lastfolder.h"
#include "leftoverrecordsdialog.h"
#include "replacingfile.h"
#include "settingsstore.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>

namespace {

// Events written between progress updates and cancel checks: a few MiB at
// most (an event holds up to 64 KiB), so a cancel, or a signal that ends the
// program, is heard within milliseconds.
constexpr qint64 SaveStep = 64;

// The status line's note about the record's storage. It stays until the user
// has clicked it away (a later, different note shows again), and is cut to
// the room the status line gives it, the whole text in its tooltip.
class StorageNote : public QLabel
{
public:
    using QLabel::QLabel;

    void setNote(const QString &text)
    {
        // A note the user has clicked away is not shown again while the same text keeps coming; a
        // different text resets the dismissal, and a repeated empty note does nothing.
        if (text == m_full && (text.isEmpty() || m_dismissed))
            return;
        m_full = text;
        m_dismissed = false;
        setToolTip(text.isEmpty() ? QString() : text + QStringLiteral("\n(Click to put this note away.)"));
        fit();
        updateGeometry();
        setVisible(!text.isEmpty());
    }

    // Asks for room for the whole note, up to half the window; takes less.
    QSize sizeHint() const override
    {
        const QWidget *w = window();
        // At least 120 pixels, otherwise half the window's width (400 assumed with no window): in
        // a window 1000 wide, a note 700 pixels long asks for 500.
        const int most = qMax(120, (w ? w->width() : 400) / 2);
        return QSize(qMin(most, fontMetrics().horizontalAdvance(m_full) + 8), QLabel::sizeHint().height());
    }
    QSize minimumSizeHint() const override { return QSize(60, QLabel::minimumSizeHint().height()); }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        m_dismissed = true;
        hide();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // Cut again on each new note and each resize, since the label's width decides where the
    // ellipsis falls; the tooltip keeps the whole text.
    void fit() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, contentsRect().width() - 4))); }

    QString m_full;
    bool m_dismissed = false;
};

// The row a file dialog gets for a rotating capture: "Rotate through N
// files of at most SIZE unit", off until checked.
class RingChoice
{
public:
    RingChoice(QFileDialog *dialog, bool offered)
    {
        // The row goes into the dialog's grid layout; with no grid, or no ring offered, m_on stays
        // null and spec() reports no ring.
        auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
        if (!offered || !grid)
            return;
        auto *row = new QWidget(dialog);
        auto *box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        m_on = new QCheckBox(QStringLiteral("R&otate through"), row);
        m_on->setObjectName(QStringLiteral("ringRotate"));
        m_files = new QSpinBox(row);
        m_files->setObjectName(QStringLiteral("ringFiles"));
        m_files->setRange(RingLimits::MinFiles, RingLimits::MaxFiles);
        m_files->setValue(10);
        m_size = new QSpinBox(row);
        m_size->setObjectName(QStringLiteral("ringSize"));
        m_size->setRange(1, 999999);
        m_size->setValue(100);
        m_unit = new QComboBox(row);
        m_unit->setObjectName(QStringLiteral("ringUnit"));
        m_unit->addItems({QStringLiteral("kB"), QStringLiteral("MB"), QStringLiteral("GB")});
        m_unit->setCurrentIndex(1);
        m_on->setToolTip(QStringLiteral("Writes the capture into a ring of files named from the file's name, a "
                                        "sequence number and the time; when the ring is full the oldest goes"));
        box->addWidget(m_on);
        box->addWidget(m_files);
        box->addWidget(new QLabel(QStringLiteral("files of at most"), row));
        box->addWidget(m_size);
        box->addWidget(m_unit);
        box->addStretch();
        // The figures stay disabled until the box is checked and follow it both ways.
        for (QWidget *w : std::initializer_list<QWidget *>{m_files, m_size, m_unit}) {
            w->setEnabled(false);
            QObject::connect(m_on, &QCheckBox::toggled, w, &QWidget::setEnabled);
        }
        // A new row below the dialog's own, spanning every column.
        grid->addWidget(row, grid->rowCount(), 0, 1, grid->columnCount());
    }

    // The ring chosen (off when the box is not checked); false, with why,
    // when its figures make no ring.
    bool spec(RingLimits *ring, QString *why) const
    {
        *ring = RingLimits();
        if (!m_on || !m_on->isChecked())
            return true;
        // Goes through the same parser as typed text, so its bounds hold here too: 10 files of 100
        // "MB" becomes "10x100MB", while 1 kB fails MinBytes and the parser's reason comes back in
        // why.
        const std::optional<RingLimits> chosen = RingLimits::parse(
            QStringLiteral("%1x%2%3").arg(m_files->value()).arg(m_size->value()).arg(m_unit->currentText()), why);
        if (chosen)
            *ring = *chosen;
        return chosen.has_value();
    }

private:
    QCheckBox *m_on = nullptr;
    QSpinBox *m_files = nullptr;
    QSpinBox *m_size = nullptr;
    QComboBox *m_unit = nullptr;
};

const QString PcapngFilter = QStringLiteral("pcapng capture (*.pcapng)");
const QString TextFilter = QStringLiteral("Text log (*.log *.txt)");
const QString RawFilter = QStringLiteral("Raw bytes (*.bin *.raw)");

// rawKind counts only for Raw; any kind but Sent is named received.
QString formatName(SessionFormat f, quint8 rawKind)
{
    switch (f) {
    case SessionFormat::Pcapng:
        return QStringLiteral("pcapng");
    case SessionFormat::TextLog:
        return QStringLiteral("text log");
    case SessionFormat::Raw:
        return rawKind == RecordEvent::Sent ? QStringLiteral("raw sent bytes") : QStringLiteral("raw received bytes");
    }
    return QString();
}

} // namespace

SessionController::SessionController(SessionRecord *record, PortMode portMode, QWidget *window)
    : QObject(window)
    , m_portMode(std::move(portMode))
    , m_window(window)
    , m_record(record)
{
    setObjectName(QStringLiteral("sessionController"));
    m_save = new QAction(QStringLiteral("Save Session..."), this);
    m_save->setObjectName(QStringLiteral("mnuSaveSession"));
    m_startCapture = new QAction(QStringLiteral("Start Live Capture..."), this);
    m_startCapture->setObjectName(QStringLiteral("mnuStartCapture"));
    m_stopCapture = new QAction(QStringLiteral("Stop Live Capture"), this);
    m_stopCapture->setObjectName(QStringLiteral("mnuStopCapture"));
    connect(m_save, &QAction::triggered, this, &SessionController::saveSession);
    connect(m_startCapture, &QAction::triggered, this, &SessionController::startCaptureFromMenu);
    connect(m_stopCapture, &QAction::triggered, this, &SessionController::stopLiveCapture);

    // Shown where the window places it.
    m_problem = new StorageNote(window);
    m_problem->setObjectName(QStringLiteral("sessionProblem"));
    m_problem->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_problem->hide();
    connect(m_record, &SessionRecord::storageProblem, this, &SessionController::showProblem);
    // The capture has no parent; m_capture holds it, and the destructor disconnects it before
    // stopping it.
    m_capture = std::make_unique<LiveCapture>(*m_record);
    connect(m_capture.get(), &LiveCapture::failed, this, &SessionController::failCapture);
    m_progressTimer.setInterval(100);
    // Every 100 ms the dialog shows the share done in thousandths: 250 of 1000 events gives 250;
    // qMax keeps a save of no events from dividing by zero.
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        if (m_progress)
            m_progress->setValue(int(m_saveDone.load() * 1000 / qMax<qint64>(1, m_saveTotal)));
    });

    // A record that could not be set up shows why at once, and updateActions() leaves saving and
    // capturing disabled.
    if (!m_record->isValid())
        showProblem(QStringLiteral("Session record off: %1").arg(m_record->errorString()));
    updateActions();
}

SessionController::~SessionController()
{
    if (m_saveThread) {
        // The program is ending mid-save: the spool stays, to be offered
        // back at the next start, rather than lost with the unfinished file.
        m_saveCancel = true;
        // The worker checks the cancel flag between steps of SaveStep events, so the wait is
        // short, and it returns without committing the file.
        m_saveThread->wait();
        delete m_saveThread;
        m_saveThread = nullptr;
        m_record->keepSpool();
    }
    // Nothing the record does from here on (its last flush included) may
    // reach this half-destroyed object or the window it belongs to.
    disconnect(m_record, nullptr, this, nullptr);
    disconnect(m_capture.get(), nullptr, this, nullptr);
    // The capture takes in what the record still buffers and ends complete.
    m_capture->stop();
}

SessionWriter::Options SessionController::writerOptions(SessionFormat format, quint8 rawKind) const
{
    // The settings hold the timeline's choice in its unit: character times
    // count at the mode of now, not at the one the timeline last saw.
    const PacketGap gap = m_settings ? PacketGap::fromSettings(m_settings) : PacketGap::fromTimeline(m_gapNs);
    // The mode in force: one changed in place on the open port included.
    const QString mode = m_portMode ? m_portMode() : m_record->mode();
    return captureOptions(format, rawKind, mode, gap);
}

void SessionController::updateActions()
{
    // Saving is off while a save runs, since the worker and its progress dialog are single;
    // starting is off while isCapturing() reports a capture.
    const bool valid = m_record->isValid();
    m_save->setEnabled(valid && !m_saveThread);
    m_startCapture->setEnabled(valid && !isCapturing());
    m_stopCapture->setEnabled(isCapturing());
}

void SessionController::message(const QString &text)
{
    tell(text, 10000);
}

QList<QAction *> SessionController::sessionActions() const
{
    return {m_save, m_startCapture, m_stopCapture};
}

QList<QWidget *> SessionController::statusWidgets() const
{
    return {m_problem};
}

void SessionController::loadSettings(SettingsStore &store)
{
    // Its file dialogs and the timeline remember their choices here, saved
    // with the rest when the window closes.
    setSettings(&store.settings());
}

void SessionController::warn(const QString &title, const QString &text)
{
    // Not modal to the program: data keeps being recorded behind it.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, m_window);
    // Deleted on close, so each warning lives only while its box is open; several may stand at
    // once.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void SessionController::showProblem(const QString &text)
{
    if (!m_problem)
        return;
    static_cast<StorageNote *>(m_problem)->setNote(text);
}

bool SessionController::askFile(const QString &title, QString *path, SessionFormat *format, quint8 *rawKind,
                                RingLimits *ring, QWidget *extra)
{
    QFileDialog dialog(m_window, title);
    dialog.setObjectName(QStringLiteral("sessionFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({PcapngFilter, TextFilter, RawFilter});
    dialog.setDirectory(LastFolder::Get(m_settings));
    // Proposes a name from the local time; the default suffix then follows the chosen filter, so a
    // name typed without an ending gets .pcapng, .log or .bin.
    dialog.selectFile(
        QStringLiteral("session-%1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    dialog.setDefaultSuffix(QStringLiteral("pcapng"));
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
        dialog.setDefaultSuffix(filter == PcapngFilter ? QStringLiteral("pcapng")
                                : filter == TextFilter ? QStringLiteral("log")
                                                       : QStringLiteral("bin"));
    });
    // The rotation row appears only when the caller passes a ring; Save Session passes none.
    RingChoice rotate(&dialog, ring != nullptr);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()); grid && extra)
        grid->addWidget(extra, grid->rowCount(), 0, 1, grid->columnCount());
    // Accepted with no file selected counts as no choice. The extra fields are taken back before
    // any return, since the dialog would otherwise delete them with itself and the caller's
    // unique_ptr would delete them again.
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // The extra fields are the caller's: they outlive the dialog.
    if (extra)
        extra->setParent(nullptr);
    if (!chosen)
        return false;
    if (ring) {
        QString why;
        // Figures that make no ring end the whole choice with a warning; no path is given back.
        if (!rotate.spec(ring, &why)) {
            warn(title, QStringLiteral("Cannot rotate through %1").arg(why));
            return false;
        }
    }
    *path = dialog.selectedFiles().constFirst();
    LastFolder::Remember(m_settings, *path);
    const QString filter = dialog.selectedNameFilter();
    *format = filter == TextFilter  ? SessionFormat::TextLog
              : filter == RawFilter ? SessionFormat::Raw
                                    : SessionFormat::Pcapng;
    *rawKind = RecordEvent::Received;
    if (*format == SessionFormat::Raw) {
        // Only a raw file asks for a direction, Received by default; closing the box by Cancel
        // leaves neither button clicked, and the whole choice is dropped.
        QMessageBox ask(QMessageBox::Question, title,
                        QStringLiteral("A raw file holds the bytes of one direction only. Which bytes?"),
                        QMessageBox::Cancel, m_window);
        ask.setObjectName(QStringLiteral("rawDirectionBox"));
        QPushButton *rx = ask.addButton(QStringLiteral("&Received"), QMessageBox::AcceptRole);
        QPushButton *tx = ask.addButton(QStringLiteral("&Sent"), QMessageBox::AcceptRole);
        ask.setDefaultButton(rx);
        ask.exec();
        if (ask.clickedButton() == tx)
            *rawKind = RecordEvent::Sent;
        else if (ask.clickedButton() != rx)
            return false;
    }
    return true;
}

void SessionController::saveSession()
{
    QString path;
    SessionFormat format;
    quint8 rawKind;
    if (askFile(QStringLiteral("Save Session"), &path, &format, &rawKind))
        startSave(path, format, rawKind);
}

bool SessionController::startSave(const QString &path, SessionFormat format, quint8 rawKind)
{
    // One save at a time, and none from a record that is off.
    if (m_saveThread || !m_record->isValid())
        return false;
    // Flushing first puts what the record still buffers among the committed events; the count
    // taken now fixes the save, and events arriving later are not in this file.
    m_record->flush();
    m_saveTotal = m_record->committedCount();
    m_saveDone = 0;
    m_saveCancel = false;
    m_savePath = path;
    m_saveError.clear();
    const SessionWriter::Options options = writerOptions(format, rawKind);
    // The worker gets its own copies of the record, options, total and path; through this it
    // touches only m_saveError, m_saveDone and m_saveCancel, and saveDone() reads the error only
    // after the thread has finished.
    const SessionRecord *record = m_record;
    const qint64 total = m_saveTotal;

    // Reads only committed events, which the record never changes again.
    m_saveThread = QThread::create([this, record, options, total, path] {
        ReplacingFile file(path);
        QString why;
        // An open failure leaves its reason for saveDone() and writes nothing.
        if (!file.open(&why)) {
            m_saveError = why;
            return;
        }
        SessionWriter writer(*record, file.device(), options);
        bool ok = writer.begin();
        // With 150 events the writer is asked up to 64, 128, then 150, and the cancel flag is
        // checked before each step.
        for (qint64 done = 0; ok && done < total && !m_saveCancel; done = qMin(total, done + SaveStep)) {
            ok = writer.write(qMin(total, done + SaveStep));
            m_saveDone = writer.eventsDone();
        }
        // A cancel wins over a write error in the same step; saveDone() recognises the text
        // "cancelled" and skips the warning for it.
        if (m_saveCancel) {
            m_saveError = QStringLiteral("cancelled");
            return;
        }
        // commit() is reached only when every event was written and the writer finished; a cancel
        // or failure returns without it.
        if (!ok || !writer.finish())
            m_saveError = writer.errorString();
        else if (!file.commit(&why))
            m_saveError = why;
    });
    // The thread's finished signal reaches this object on the thread it lives in, so saveDone()
    // can touch the dialog and actions.
    connect(m_saveThread, &QThread::finished, this, &SessionController::saveDone);

    m_progress = new QProgressDialog(QStringLiteral("Saving the session to %1...").arg(QFileInfo(path).fileName()),
                                     QStringLiteral("Cancel"), 0, 1000, m_window);
    m_progress->setObjectName(QStringLiteral("sessionSaveProgress"));
    m_progress->setWindowModality(Qt::NonModal);
    // A save shorter than half a second shows no dialog; with auto close and reset off, reaching
    // 1000 does not close it before saveDone() deletes it.
    m_progress->setMinimumDuration(500);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    // Cancel only raises the flag; the dialog goes in saveDone() once the worker has ended.
    connect(m_progress, &QProgressDialog::canceled, this, [this] { m_saveCancel = true; });
    m_progressTimer.start();
    message(QStringLiteral("Saving the session (%1) to %2...").arg(formatName(format, rawKind), path));
    m_saveThread->start(QThread::LowPriority);
    updateActions();
    return true;
}

void SessionController::saveDone()
{
    // Returns at once, the thread having finished; it is joined before it is deleted.
    m_saveThread->wait();
    delete m_saveThread;
    m_saveThread = nullptr;
    m_progressTimer.stop();
    delete m_progress;
    m_progress = nullptr;
    updateActions();
    const bool ok = m_saveError.isEmpty();
    const QString text
        = ok ? QStringLiteral("Session saved to %1 (%2 events)").arg(m_savePath, QLocale().toString(m_saveTotal))
             : QStringLiteral("Session not saved to %1: %2").arg(m_savePath, m_saveError);
    message(text);
    // A cancel is told in the status line only; any other failure also warns.
    if (!ok && m_saveError != QLatin1String("cancelled"))
        warn(QStringLiteral("Save Session"), text);
    emit saveFinished(ok, text);
}

void SessionController::startCaptureFromMenu()
{
    QString path;
    SessionFormat format;
    quint8 rawKind;
    RingLimits ring;
    // The conditional fields are made before the dialog and owned here, so askFile() can place
    // them in it and asksForConditions() can read them afterwards.
    const std::unique_ptr<QWidget> conditions = m_conditional ? m_conditional->makeFields() : nullptr;
    if (!askFile(QStringLiteral("Start Live Capture"), &path, &format, &rawKind, &ring, conditions.get()))
        return;
    // Only fields that ask for conditions make a triggered capture; otherwise the plain capture
    // runs, rotating or not.
    if (m_conditional && m_conditional->asksForConditions(conditions.get())) {
        // A triggered capture writes the one file its conditions cut out of
        // the session; it does not rotate.
        if (ring.isOn()) {
            warn(QStringLiteral("Start Live Capture"),
                 QStringLiteral("A capture with Start on or Stop on writes one file: it cannot rotate through a "
                                "ring of files."));
            return;
        }
        startConditionalCapture(path, format, rawKind, conditions.get());
    } else {
        startLiveCapture(path, format, rawKind, ring);
    }
}

void SessionController::setConditionalCapture(ConditionalCapture *capture)
{
    m_conditional = capture;
    if (!capture)
        return;
    // The handlers read m_conditional again rather than the capture connected, since it may have
    // been set to null since.
    connect(capture, &ConditionalCapture::changed, this, [this] {
        updateActions();
        if (m_conditional)
            message(m_conditional->statusText());
    });
    connect(capture, &ConditionalCapture::failed, this, [this] {
        if (m_conditional)
            warn(QStringLiteral("Live Capture"), m_conditional->statusText());
    });
}

bool SessionController::conditionalCapturing() const
{
    return m_conditional && m_conditional->isActive();
}

bool SessionController::startConditionalCapture(const QString &path, SessionFormat format, quint8 rawKind,
                                                const QWidget *fields)
{
    // Refused while any capture runs or the record is off.
    if (!m_conditional || isCapturing() || !m_record->isValid())
        return false;
    QString why;
    if (!m_conditional->start(fields, *m_record, path, writerOptions(format, rawKind), &why)) {
        const QString text = QStringLiteral("Live capture not started: %1: %2").arg(path, why);
        message(text);
        warn(QStringLiteral("Start Live Capture"), text);
        return false;
    }
    updateActions();
    return true;
}

bool SessionController::startLiveCapture(const QString &path, SessionFormat format, quint8 rawKind,
                                         const RingLimits &ring)
{
    if (m_capture->isRunning() || !m_record->isValid())
        return false;
    QString why;
    // From::Present: the file holds only events from now on, not what the record already has.
    if (!m_capture->start(path, writerOptions(format, rawKind), LiveCapture::From::Present, &why, ring)) {
        const QString text = QStringLiteral("Live capture not started: %1: %2").arg(path, why);
        message(text);
        warn(QStringLiteral("Start Live Capture"), text);
        return false;
    }
    message(QStringLiteral("Live capture (%1) to %2").arg(formatName(format, rawKind), path)
            + (ring.isOn() ? QStringLiteral(", rotating through %1").arg(ring.text()) : QString()));
    updateActions();
    return true;
}

void SessionController::failCapture(const QString &why)
{
    updateActions();
    // path() still gives the ended capture's file.
    const QString text = QStringLiteral("Live capture to %1 stopped: %2").arg(m_capture->path(), why);
    message(text);
    warn(QStringLiteral("Live Capture"), text);
    emit captureStopped(text);
}

void SessionController::stopLiveCapture()
{
    // A running conditional capture is the one stopped, and m_capture is left alone.
    if (conditionalCapturing()) {
        m_conditional->stop();
        updateActions();
        emit captureStopped(m_conditional->statusText());
        return;
    }
    if (!m_capture->isRunning())
        return;
    QString why;
    // A failing stop is told as a failed capture; the capture has ended either way.
    if (!m_capture->stop(&why)) {
        failCapture(why);
        return;
    }
    updateActions();
    const QString text = QStringLiteral("Live capture to %1 stopped").arg(m_capture->path());
    message(text);
    emit captureStopped(text);
}

void SessionController::offerOrphanedSpools()
{
    const QString spool = m_record->spoolPath();
    if (spool.isEmpty())
        return; // no spool folder to look in
    // m_leftovers is passed in and may come back the same dialog, so UniqueConnection keeps a
    // second offer from doubling its connections.
    m_leftovers = LeftoverRecordsDialog::offer(QFileInfo(spool).absolutePath(), m_window, m_leftovers, m_settings);
    if (m_leftovers) {
        connect(m_leftovers, &LeftoverRecordsDialog::message, this, &SessionController::message, Qt::UniqueConnection);
        connect(m_leftovers, &LeftoverRecordsDialog::openRequested, this, &SessionController::openCaptureRequested,
                Qt::UniqueConnection);
    }
}

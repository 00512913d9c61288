/*
 * Builds the Snapshot dialog and the control that turns its answers into an armed TriggerCapture.
 * SnapshotDialog gathers an optional trigger condition, the seconds to keep before and after it,
 * and a pcapng path. Its accept() parses the condition against the known fields and keeps the
 * dialog open while the condition or the path is bad. SnapshotControl::ask either offers to cancel
 * the capture already active, or runs the dialog, fills a TriggerCapture::Plan from it and arms a
 * fresh capture over the record. It emits changed() so the window can refresh its status line from
 * statusText().
 */
#include "snapshotdialog.h"

#include "lastfolder.h"
#include "sessionrecord.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each box holds 0 to 3600 seconds to the millisecond and starts at 5; preNs() and postNs() turn
// its value into nanoseconds.
QDoubleSpinBox *secondsBox(QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setRange(0, 3600);
    box->setDecimals(3);
    box->setValue(5);
    box->setSuffix(QStringLiteral(" s"));
    return box;
}

} // namespace

SnapshotDialog::SnapshotDialog(const QList<FieldInfo> &known, const QString &folder, QWidget *parent)
    : QDialog(parent)
    , m_known(known)
{
    setWindowTitle(QStringLiteral("Snapshot"));
    setObjectName(QStringLiteral("snapshotDialog"));
    conditionEdit = new QLineEdit(this);
    conditionEdit->setObjectName(QStringLiteral("conditionEdit"));
    conditionEdit->setPlaceholderText(QStringLiteral("empty: the selected row's time, or now"));
    conditionEdit->setToolTip(TriggerConditions::syntaxHint());
    beforeBox = secondsBox(this);
    afterBox = secondsBox(this);
    // The default name sits in the given folder and is stamped with the local time the dialog
    // opened, as snapshot-yyyyMMdd-HHmmss.pcapng, so repeated snapshots do not collide within a
    // second.
    fileEdit = new QLineEdit(
        QDir(folder).filePath(QStringLiteral("snapshot-%1.pcapng")
                                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))),
        this);
    browseButton = new QPushButton(QStringLiteral("&Browse..."), this);
    errorLabel = new QLabel(this);
    errorLabel->setWordWrap(true);

    auto *file = new QHBoxLayout;
    file->addWidget(fileEdit, 1);
    file->addWidget(browseButton);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&When:"), conditionEdit);
    form->addRow(QStringLiteral("Keep &before:"), beforeBox);
    form->addRow(QStringLiteral("Keep &after:"), afterBox);
    // A row of a layout takes no buddy by itself.
    auto *fileLabel = new QLabel(QStringLiteral("&File:"), this);
    fileLabel->setBuddy(fileEdit);
    form->addRow(fileLabel, file);
    auto *hint = new QLabel(QStringLiteral("Examples: bytes:01 03 ?? ??   text:/ERR\\d+/   problem   "
                                           "field:modbus.function == 6   line:CTS off   count:1000 bytes   "
                                           "(rx, tx or any before; x3 after: the third hit)"),
                            this);
    hint->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Only the label changes; the accepted signal still goes through the overridden accept(),
    // which may refuse to close.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Arm"));
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(errorLabel);
    layout->addWidget(buttons);
    setMinimumWidth(560);

    connect(buttons, &QDialogButtonBox::accepted, this, &SnapshotDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SnapshotDialog::reject);
    connect(browseButton, &QPushButton::clicked, this, [this] {
        // The start name is the current text. A cancelled file dialog returns an empty string, and
        // that leaves the name as it was.
        const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Snapshot"), fileEdit->text(),
                                                            QStringLiteral("pcapng (*.pcapng)"), nullptr,
                                                            QFileDialog::DontUseNativeDialog);
        if (!chosen.isEmpty())
            fileEdit->setText(chosen);
    });
}

qint64 SnapshotDialog::preNs() const
{
    // Adding 0.5 before truncating rounds to the nearest nanosecond, so a product a hair under a
    // whole number still lands on it; the box range keeps the value non-negative.
    return qint64(beforeBox->value() * 1e9 + 0.5);
}

qint64 SnapshotDialog::postNs() const
{
    return qint64(afterBox->value() * 1e9 + 0.5);
}

QString SnapshotDialog::path() const
{
    // Trimmed, so a name of only spaces counts as empty in accept() and is refused.
    return fileEdit->text().trimmed();
}

void SnapshotDialog::accept()
{
    // Cleared first, so a condition from an earlier attempt does not survive once the box has been
    // emptied.
    m_condition.reset();
    // An empty box is not an error: condition() stays empty and ask() snapshots the given moment
    // instead.
    if (!conditionEdit->text().trimmed().isEmpty()) {
        const TriggerConditionParse p = TriggerConditions::parse(conditionEdit->text(), m_known);
        if (!p.ok()) {
            errorLabel->setText(p.message());
            conditionEdit->setFocus();
            // The parse column is 1-based while the cursor position is 0-based; qMax keeps a
            // column of 0 from giving -1.
            conditionEdit->setCursorPosition(qMax(0, p.column - 1));
            return;
        }
        m_condition = p.condition;
    }
    // Checked after the condition, so a bad condition is reported first.
    if (path().isEmpty()) {
        errorLabel->setText(QStringLiteral("Name the file to save the snapshot in."));
        fileEdit->setFocus();
        return;
    }
    QDialog::accept();
}

SnapshotControl::SnapshotControl(QWidget *window)
    : QObject(window)
    , m_window(window)
{}

void SnapshotControl::ask(SessionRecord *record, const TriggerFraming &framing, const QList<FieldInfo> &known,
                          qint64 moment, QSettings *settings)
{
    // Only one capture runs at a time: while the current one is armed, capturing or waiting, the
    // action becomes an offer to cancel it.
    if (m_capture && m_capture->isActive()) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Snapshot"),
                        QStringLiteral("%1\n\nCancel it? A snapshot that has fired is saved with what it holds.")
                            .arg(m_capture->statusText()),
                        QMessageBox::Yes | QMessageBox::No, m_window);
        box.setObjectName(QStringLiteral("snapshotCancelBox"));
        if (box.exec() == QMessageBox::Yes) {
            // finish(nullptr) saves what a fired snapshot holds and returns an unfired one to
            // Idle; its result shows through the capture's status text rather than here.
            m_capture->finish(nullptr);
            emit changed();
        }
        return;
    }
    SnapshotDialog dialog(known, LastFolder::Get(settings), m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The chosen file's folder is stored, so the next dialog proposes its name there.
    LastFolder::Remember(settings, dialog.path());
    TriggerCapture::Plan plan;
    plan.snapshot = true;
    plan.start = dialog.condition();
    // With no condition the window is centred on `moment`, and arm() fires it at once.
    if (!plan.start)
        plan.around = moment;
    plan.framing = framing;
    plan.preNs = dialog.preNs();
    plan.postNs = dialog.postNs();
    plan.path = dialog.path();
    plan.options = captureOptions(SessionFormat::Pcapng, RecordEvent::Received, record->mode(),
                                  PacketGap::fromSettings(settings));
    // The new capture replaces the old one, which is no longer active at this point, so its
    // destructor has nothing left to finish.
    m_capture = std::make_unique<TriggerCapture>(*record);
    connect(m_capture.get(), &TriggerCapture::changed, this, &SnapshotControl::changed);
    QString why;
    // On refusal the capture is dropped and statusText() goes back to empty; changed() is emitted
    // either way.
    if (!m_capture->arm(plan, &why)) {
        QMessageBox::warning(m_window, QStringLiteral("Snapshot"),
                             QStringLiteral("Snapshot not armed: %1: %2").arg(plan.path, why));
        m_capture.reset();
    }
    emit changed();
}

QString SnapshotControl::statusText() const
{
    return m_capture ? m_capture->statusText() : QString();
}

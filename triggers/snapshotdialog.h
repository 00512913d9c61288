#pragma once

#include "decode.h"
#include "triggercapture.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;

// "Snapshot...": what to wait for (a trigger condition, or nothing: the
// moment chosen in the timeline), the time kept before and after it, and the
// pcapng file. OK is refused, with the column and reason shown, while the
// condition does not read.
class SnapshotDialog : public QDialog
{
    Q_OBJECT

public:
    SnapshotDialog(const QList<FieldInfo> &known, const QString &folder, QWidget *parent = nullptr);

    // The condition read (none when the box is empty); valid after accept.
    std::optional<TriggerCondition> condition() const { return m_condition; }
    qint64 preNs() const;
    qint64 postNs() const;
    QString path() const;

    void accept() override;

    QLineEdit *conditionEdit = nullptr;
    QDoubleSpinBox *beforeBox = nullptr;
    QDoubleSpinBox *afterBox = nullptr;
    QLineEdit *fileEdit = nullptr;
    QPushButton *browseButton = nullptr;
    QLabel *errorLabel = nullptr;

private:
    QList<FieldInfo> m_known;
    std::optional<TriggerCondition> m_condition;
};

// The snapshot a timeline of the live record arms: asks with the dialog,
// holds the one TriggerCapture, and says in a line how it stands (armed,
// fired, saved) for the window's status.
class SnapshotControl : public QObject
{
    Q_OBJECT

public:
    explicit SnapshotControl(QWidget *window);

    // Asks and arms over `record`, frames cut and decoded by `framing`;
    // without a condition the snapshot is of `moment` (the record's clock).
    // With one armed or waiting, asks whether to cancel it instead.
    void ask(SessionRecord *record, const TriggerFraming &framing, const QList<FieldInfo> &known, qint64 moment,
             QSettings *settings);
    QString statusText() const;
    TriggerCapture *capture() const { return m_capture.get(); }

signals:
    void changed();

private:
    QWidget *m_window;
    std::unique_ptr<TriggerCapture> m_capture;
};

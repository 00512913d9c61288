#pragma once

#include <QDialog>

#include <functional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSettings;

// Chooses the two ports that tap a link and the mode both listen in: the
// devices present, the loopback plug, or an address typed in. The dialog
// stays open, saying why, until the ports open or it is cancelled. The two
// ports last tried are kept in the settings ([Monitor] PortA, PortB) and
// offered the next time.
class MonitorDialog : public QDialog
{
    Q_OBJECT

public:
    // Tries the choice; false with the reason in *error.
    using Opener = std::function<bool(const QString &a, const QString &b, const QString &mode, QString *error)>;

    // `settings` may be null: nothing is offered or kept.
    MonitorDialog(const QString &mode, Opener opener, QWidget *parent = nullptr, QSettings *settings = nullptr);

    void accept() override;

    // An editable chooser of a port to tap: the devices present (their
    // descriptions as tips), the loopback plug, or an address typed in.
    static QComboBox *portChooser(QWidget *parent);

    QComboBox *endA = nullptr;
    QComboBox *endB = nullptr;
    QLineEdit *modeEdit = nullptr;
    QLabel *errorLabel = nullptr;
    QDialogButtonBox *buttons = nullptr;

private:
    Opener m_opener;
    QSettings *m_settings = nullptr;
};

#pragma once

#include <QDialog>

#include <functional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLayout;
class QLineEdit;
class QSettings;

// What the dialogs that choose ports to tap share: a line saying what the
// taps do, the choices, the mode they listen in, a line saying why the last
// try failed and the Monitor and Cancel buttons. Monitor tries the choice and
// the dialog stays open, saying why, until the ports open or it is cancelled.
class TapDialog : public QDialog
{
    Q_OBJECT

public:
    // An editable chooser of a port to tap: the devices present (their
    // descriptions as tips), the loopback plug, or an address typed in.
    static QComboBox *portChooser(QWidget *parent);

    QLineEdit *modeEdit = nullptr;
    QLabel *errorLabel = nullptr;
    QDialogButtonBox *buttons = nullptr;

protected:
    // `settings` may be null: nothing is offered or kept.
    TapDialog(const QString &objectName, const QString &title, QWidget *parent, QSettings *settings);

    // Makes modeEdit; `tip` says what the mode applies to. Widgets are made
    // in the order the focus goes through them.
    QLineEdit *makeModeEdit(const QString &mode, const QString &tip);
    // Lays out the intro, the choices (the mode among them), the error line
    // and the buttons, made last.
    void setChoices(const QString &intro, QLayout *choices);
    // Tries to open with the dialog disabled (an open may wait for a network
    // port's server for a few seconds); closes it on success, else shows why.
    void acceptIfOpened(const std::function<bool(QString *error)> &open);

    QSettings *const m_settings;
};

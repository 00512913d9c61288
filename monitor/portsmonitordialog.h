#pragma once

#include "tappedport.h"

#include <QDialog>
#include <QList>

#include <functional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSettings;
class QSpinBox;

// Chooses 2 to 8 ports to tap at once, a name for each ("PLC", "meter";
// blank: "Port 1"...) and the mode they all listen in. Each port's device is
// one present, the loopback plug or an address typed in. The dialog stays
// open, saying why, until the ports open or it is cancelled. The choice last
// tried is kept in the settings ([MonitorPorts]) and offered the next time.
class PortsMonitorDialog : public QDialog
{
    Q_OBJECT

public:
    // Tries the choice; false with the reason in *error.
    using Opener = std::function<bool(const TappedPorts &ports, const QString &mode, QString *error)>;

    // `settings` may be null: nothing is offered or kept.
    PortsMonitorDialog(const QString &mode, Opener opener, QWidget *parent = nullptr, QSettings *settings = nullptr);

    void accept() override;
    // The ports as chosen now (names as typed, blank ones blank).
    TappedPorts chosen() const;

    QSpinBox *portCount = nullptr;
    QList<QLineEdit *> names;   // portName1...
    QList<QComboBox *> devices; // portDevice1...
    QLineEdit *modeEdit = nullptr;
    QLabel *errorLabel = nullptr;
    QDialogButtonBox *buttons = nullptr;

private:
    void showRows(int count);

    Opener m_opener;
    QSettings *m_settings = nullptr;
    QList<QLabel *> m_labels;
};

#pragma once

#include "tapdialog.h"
#include "tappedport.h"

#include <QList>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// Chooses 2 to 8 ports to tap at once, a name for each ("PLC", "meter";
// blank: "Port 1"...) and the mode they all listen in. Each port's device is
// one present, the loopback plug or an address typed in. The dialog stays
// open, saying why, until the ports open or it is cancelled. The choice last
// tried is kept in the settings ([MonitorPorts]) and offered the next time.
class PortsMonitorDialog : public TapDialog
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

private:
    void showRows(int count);

    Opener m_opener;
    QList<QLabel *> m_labels;
};

#pragma once

#include "tapdialog.h"

#include <functional>

class QComboBox;

// Chooses the two ports that tap a link and the mode both listen in: the
// devices present, the loopback plug, or an address typed in. The dialog
// stays open, saying why, until the ports open or it is cancelled. The two
// ports last tried are kept in the settings ([Monitor] PortA, PortB) and
// offered the next time.
class MonitorDialog : public TapDialog
{
    Q_OBJECT

public:
    // Tries the choice; false with the reason in *error.
    using Opener = std::function<bool(const QString &a, const QString &b, const QString &mode, QString *error)>;

    // `settings` may be null: nothing is offered or kept.
    MonitorDialog(const QString &mode, Opener opener, QWidget *parent = nullptr, QSettings *settings = nullptr);

    void accept() override;

    QComboBox *endA = nullptr;
    QComboBox *endB = nullptr;

private:
    Opener m_opener;
};

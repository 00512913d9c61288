#pragma once

#include "windowpart.h"

#include <QObject>

#include <functional>

class PortLink;
class QAction;

// Puts the reopening of a re-plugged port behind the terminal window: the
// "Reopen When Plugged Back" item of the session menu and its setting, over
// the link that waits for a lost device. The window shows what it tells.
class ReplugWiring
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    static inline const QString SettingsGroup = QStringLiteral("Session");
    static inline const QString SettingsKey = QStringLiteral("ReopenWhenPluggedBack");

    explicit ReplugWiring(PortLink &link, QObject *parent = nullptr);
    ~ReplugWiring() override;

    QList<QAction *> sessionActions() const override { return {m_action}; }
    void loadSettings(SettingsStore &store) override;
    void saveSettings(SettingsStore &store) const override;

    // The window closes: a wait under way ends.
    void stop() override;

    bool isWaiting() const;
    QAction *action() const { return m_action; }

signals:
    // The port is open again by itself after its device was gone `goneMs`.
    void reopened(qint64 goneMs);
    // A wait began or ended without a reopen (the item was switched on or off).
    void waitingChanged();

private:
    PortLink &m_link;
    QAction *m_action = nullptr;
};

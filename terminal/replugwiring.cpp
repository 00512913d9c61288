/*
 * Backs the checkable session-menu item with the link's reopen-when-back switch, and passes the
 * link's reopen and wait signals on to the window. The item starts from the link's own switch and
 * drives it from then on, whether clicked or loaded from the settings.
 */
#include "replugwiring.h"

#include "portlink.h"
#include "settingsstore.h"

#include <QAction>

ReplugWiring::ReplugWiring(PortLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    m_action = new QAction(QStringLiteral("Reopen &When Plugged Back"), this);
    m_action->setObjectName(QStringLiteral("mnuReopenPluggedBack"));
    m_action->setCheckable(true);
    m_action->setChecked(m_link.reopenWhenBack());
    m_action->setStatusTip(QStringLiteral("When the open device goes away, wait for it and reopen the port "
                                          "as it was when it comes back"));
    // setChecked emits toggled only when the state changes, so a loaded setting reaches the link
    // the same way a click does.
    connect(m_action, &QAction::toggled, &m_link, &PortLink::setReopenWhenBack);
    connect(&m_link, &PortLink::reopened, this, &ReplugWiring::reopened);
    connect(&m_link, &PortLink::waitingChanged, this, [this](bool waiting) {
        // A wait that ends with the port back is told by reopened().
        if (waiting || !m_link.isOpen())
            emit waitingChanged();
    });
}

ReplugWiring::~ReplugWiring() = default;

void ReplugWiring::loadSettings(SettingsStore &store)
{
    // Any stored value but 1 unchecks the item, and the toggled connection carries that to the
    // link.
    m_action->setChecked(store.GetNumber(SettingsGroup, SettingsKey, 0, 1, 1) == 1);
}

void ReplugWiring::saveSettings(SettingsStore &store) const
{
    store.SaveSetting(SettingsGroup, SettingsKey, m_action->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void ReplugWiring::stop()
{
    m_link.stopWaiting();
}

bool ReplugWiring::isWaiting() const
{
    return m_link.isWaiting();
}

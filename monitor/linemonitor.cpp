/*
 * Two-end form of TapMonitor. It opens port A and port B and re-emits the base's per-end signals
 * with the end as a LineMonitor::End.
 */
#include "linemonitor.h"

LineMonitor::LineMonitor(LineObserver *observer, QObject *parent)
    : TapMonitor(observer, parent)
{
    connect(this, &TapMonitor::endReceived, this,
            [this](int end, const QByteArray &bytes) { emit received(End(end), bytes); });
    connect(this, &TapMonitor::endLost, this, [this](int end, const QString &reason) { emit lost(End(end), reason); });
    connect(this, &TapMonitor::endReconnected, this, [this](int end) { emit reconnected(End(end)); });
}

QString LineMonitor::directionName(End end)
{
    // Any end other than A is named as B.
    return end == A ? QStringLiteral("A to B") : QStringLiteral("B to A");
}

QString LineMonitor::endName(int end) const
{
    return end == A ? QStringLiteral("A") : QStringLiteral("B");
}

QString LineMonitor::openedText(int end, const QString &device) const
{
    // Gives, for example, "COM3 as A, its bytes A to B".
    return QStringLiteral("%1 as %2, its bytes %3").arg(device, endName(end), directionName(End(end)));
}

QString LineMonitor::sameDeviceReason(const QString &a, const QString &b)
{
    return sameDevice(a, b, QStringLiteral("A"), QStringLiteral("B"));
}

bool LineMonitor::open(const QString &deviceA, const QString &deviceB, const QString &mode, QString *error)
{
    // Whatever was open is closed first, so a refused choice leaves no port open.
    close();
    const QString a = deviceA.trimmed();
    const QString b = deviceB.trimmed();
    // Names are trimmed first, so a name of blanks only counts as no choice.
    if (a.isEmpty() || b.isEmpty()) {
        *error = QStringLiteral("Choose a port for each end: A hears the bytes going from A to B, B those going "
                                "from B to A");
        return false;
    }
    if (const QString same = sameDeviceReason(a, b); !same.isEmpty()) {
        *error = same;
        return false;
    }
    // The list's order matches End: index 0 is A and index 1 is B.
    return openEnds({a, b}, mode, error);
}

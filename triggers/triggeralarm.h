#pragma once

#include "triggerwatch.h"

#include <QObject>
#include <QTimer>

#include <optional>

class SessionRecord;

// Watches the session record for a condition as it grows and tells of its
// hit once (a run that ends on a trigger).
class TriggerAlarm : public QObject
{
    Q_OBJECT

public:
    TriggerAlarm(SessionRecord &record, const TriggerCondition &condition, const TriggerFraming &framing,
                 QObject *parent = nullptr);

    std::optional<TriggerHit> hit() const { return m_watch.fired(); }

    // Looks at what the record has committed, and how long the line has
    // been silent; emits fired() on the hit.
    void check();

signals:
    void fired(const TriggerHit &hit);

private:
    SessionRecord &m_record;
    TriggerWatch m_watch;
    QTimer m_timer;
};

// The conditions and framing a run's options give, read against the
// decoders; nullopt with why, which names the option.
namespace TriggerPlans {
std::optional<TriggerFraming> framing(const QString &framingText, const QString &decodeText, QString *why);
std::optional<TriggerCondition> condition(const QString &option, const QString &text, QString *why);
} // namespace TriggerPlans

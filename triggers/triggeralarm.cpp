/*
 * Fires once when a condition is met in a growing session record, and reads a run's framing and
 * condition options into trigger objects. TriggerAlarm checks on every appended batch and every
 * 100 ms, and stops its timer after the first hit.
 */
#include "triggeralarm.h"

#include "analyzerun.h"
#include "triggercapture.h"
#include "lineobserver.h"
#include "sessionrecord.h"

TriggerAlarm::TriggerAlarm(SessionRecord &record, const TriggerCondition &condition, const TriggerFraming &framing,
                           QObject *parent)
    : QObject(parent)
    , m_record(record)
    , m_watch(condition, framing)
{
    // Watching starts at the events committed so far, so only what arrives afterwards can fire.
    m_watch.reset(&record, record.committedCount(), TriggerCapture::scratchFolder(record));
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &TriggerAlarm::check);
    connect(&m_record, &SessionRecord::eventsAppended, this, &TriggerAlarm::check);
    m_timer.start();
}

void TriggerAlarm::check()
{
    if (m_watch.fired())
        return;
    m_watch.update();
    // Settles only up to the commit lag before now, so nothing is decided for a time at which an
    // event stamped earlier may still be on its way.
    if (!m_watch.fired())
        m_watch.settle(LineObserver::now() - TriggerWatch::CommitLagNs);
    if (m_watch.fired()) {
        m_timer.stop();
        emit fired(*m_watch.fired());
    }
}

std::optional<TriggerFraming> TriggerPlans::framing(const QString &framingText, const QString &decodeText, QString *why)
{
    TriggerFraming f;
    if (!framingText.trimmed().isEmpty()) {
        QString error;
        const std::optional<FramingSettings> s = FramingSettings::parse(framingText.trimmed(), &error);
        if (!s) {
            *why = QStringLiteral("--framing \"%1\": %2").arg(framingText, error);
            return std::nullopt;
        }
        f.framing = *s;
    }
    const std::optional<DecodeAs> as
        = resolveDecoder(decodeText.isEmpty() ? AnalyzeRun::defaultDecode() : decodeText, why);
    if (!as)
        return std::nullopt;
    f.decodeAs = *as;
    return f;
}

std::optional<TriggerCondition> TriggerPlans::condition(const QString &option, const QString &text, QString *why)
{
    const TriggerConditionParse p = TriggerConditions::parse(text, DecoderRegistry::instance().fields());
    if (!p.ok()) {
        *why = QStringLiteral("--%1 \"%2\": %3").arg(option, text, p.message());
        return std::nullopt;
    }
    return p.condition;
}

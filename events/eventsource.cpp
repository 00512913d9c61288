/*
 * Defaults: every error-counter event counts as grown, and nothing is left unindexed.
 */
#include "eventsource.h"

EventSource::~EventSource() = default;

bool EventSource::errorsGrew(qint64) const
{
    return true;
}

QString EventSource::notIndexed() const
{
    return QString();
}

#pragma once

#include <QString>
#include <QtGlobal>

class EventSource;

// The USB adapter's latency timer, as the source's latest port opening
// names it, and what the timeline says of it: a timer longer than the
// silence that cuts frames runs frames together.
class LatencyWatch
{
public:
    // Forgets the timer and reads the next source from its first event.
    void restart();
    // Reads the openings among `source`'s events not read yet; a later
    // opening of a port without a timer clears it.
    void scan(const EventSource &source);

    // The timer in milliseconds, -1 when none is known.
    int ms() const { return m_ms; }
    // What a gap shown between stamps means under the timer; empty when
    // none is known.
    QString gapCaveat() const;
    // The warning for frames cut at `silenceNs` of silence, with the command
    // that lowers the timer; empty when the timer is not longer.
    QString warning(qint64 silenceNs) const;

private:
    int m_ms = -1;
    QString m_command;
    qint64 m_scanned = 0;
};

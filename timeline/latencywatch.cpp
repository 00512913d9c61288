/*
 * Reads the USB latency timer from the source's port openings and turns it into the timeline's
 * caveat and warning texts. scan() resumes at m_scanned, so restart() is needed before a new
 * source is read, and each opening or reopening seen replaces both the timer and the command.
 */
#include "latencywatch.h"

#include "eventsource.h"
#include "timelinemodel.h"
#include "usblatency.h"

void LatencyWatch::restart()
{
    m_ms = -1;
    m_scanned = 0;
}

void LatencyWatch::scan(const EventSource &source)
{
    const qint64 count = source.readableCount();
    for (; m_scanned < count; ++m_scanned) {
        const RecordEvent e = source.event(m_scanned);
        if (e.kind != RecordEvent::Opened && e.kind != RecordEvent::Reopened)
            continue;
        // A later opening of a port without a timer clears it.
        const QString note = source.describe(m_scanned);
        const std::optional<int> ms = UsbLatency::fromNote(note);
        m_ms = ms.value_or(-1);
        m_command = UsbLatency::commandIn(note);
    }
}

QString LatencyWatch::gapCaveat() const
{
    return m_ms > 0 ? UsbLatency::gapCaveat(m_ms) : QString();
}

QString LatencyWatch::warning(qint64 silenceNs) const
{
    // A 16 ms timer is 16,000,000 ns: a 3,500,000 ns silence gets the warning, and a silence of
    // 16,000,000 ns or more gets none.
    if (m_ms <= 0 || silenceNs >= qint64(m_ms) * 1000000)
        return {};
    QString text = QStringLiteral("The frames' silence (%1) is shorter than the USB adapter's latency timer (%2 ms), "
                                  "so frames may run together")
                       .arg(TimelineModel::durationText(silenceNs))
                       .arg(m_ms);
    if (!m_command.isEmpty())
        text += QStringLiteral("; lower the timer with: ") + m_command;
    return text;
}

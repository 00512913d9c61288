#pragma once

#include "decoderregistry.h"
#include "framing.h"
#include "triggercondition.h"

#include <QByteArrayView>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class EventSource;
class FramedRows;
class PatternMatcher;

// One hit of a condition: where it became true.
struct TriggerHit
{
    qint64 event = -1; // the event that completed it (its last byte, the line change)
    qint64 time = 0;   // that event's time (the source's clock)
    // Where it lies: for bytes and text the offset of its first byte in its
    // direction's stream, for a count the counted byte's; for frames the
    // row; for a line change the event.
    qint64 at = 0;
    bool sent = false;
    qint64 number = 0; // 1 for the first hit
};

// How frames are cut and decoded for the conditions that read frames.
struct TriggerFraming
{
    FramingSettings framing;
    DecodeAs decodeAs = DecodeAs::Auto;
};

// A regular expression found in a stream of text that comes in pieces, as a
// search of the whole text would find it: non-overlapping matches, each
// looked for from the end of the one before. A match that reaches the end
// of what has come waits for more (it may grow), so a piece boundary never
// cuts one short; only a window of the newest text is kept.
class StreamRegex
{
public:
    // A match still growing past this many characters is given up.
    static constexpr qsizetype MaxMatch = 65536;

    explicit StreamRegex(const QRegularExpression &regex)
        : m_regex(regex)
    {}
    // (start, end) stream offsets of each match completed by `text`.
    using Found = std::function<void(qint64 start, qint64 end)>;
    void feed(QStringView text, const Found &found);
    void restart();
    qint64 streamOffset() const { return m_start + m_buffer.size(); }
    // The stream offset of the oldest character still kept.
    qint64 keptFrom() const { return m_start; }

private:
    QRegularExpression m_regex;
    QString m_buffer;
    qint64 m_start = 0; // stream offset of m_buffer's first character
    qint64 m_from = 0;  // where the next match is looked for
};

// Evaluates a trigger condition on a source's events as they become
// readable: each event is read once, so the cost follows what arrives, not
// what the source holds. Conditions on frames cut and decode the frames as
// the timeline does (FramedRows, RowFilter).
class TriggerWatch
{
public:
    using HitFound = std::function<void(const TriggerHit &)>;

    // Events reach the record a little after they happen and are committed
    // every 50 ms: this long after a time, every event stamped before it has
    // been committed, so a watch of the live record judges silences (and a
    // snapshot its end) that far back.
    static constexpr qint64 CommitLagNs = 500'000'000;

    TriggerWatch(const TriggerCondition &condition, const TriggerFraming &framing = TriggerFraming());
    ~TriggerWatch();
    TriggerWatch(const TriggerWatch &) = delete;
    TriggerWatch &operator=(const TriggerWatch &) = delete;

    // Watches `source` from event `first` on (earlier events are not read).
    // Frames are kept in scratch files in `scratchFolder` (an existing
    // folder; empty: in memory), so a long run stays small.
    void reset(const EventSource *source, qint64 first = 0, const QString &scratchFolder = QString());
    // Reads the events that became readable; `found` hears every hit.
    // Frames are cut a slice of events per call: a watch of frames armed
    // late in a long record needs more calls to catch up.
    void update(const HitFound &found = {});
    // Nothing more came up to `time`: frames that a silence ends are closed.
    void settle(qint64 time, const HitFound &found = {});

    const TriggerCondition &condition() const { return m_condition; }
    qint64 hitCount() const { return m_hits; }
    // The Nth hit (the condition's xN), once it has come.
    std::optional<TriggerHit> fired() const { return m_fired; }
    qint64 eventsRead() const { return m_next; }

private:
    void feedData(qint64 i, qint64 time, bool sent, QByteArrayView bytes, const HitFound &found);
    void takeRows(const HitFound &found);
    void hit(TriggerHit h, const HitFound &found);
    void restartStreams();

    TriggerCondition m_condition;
    TriggerFraming m_framing;
    const EventSource *m_source = nullptr;
    qint64 m_first = 0;
    qint64 m_next = 0;
    qint64 m_hits = 0;
    std::optional<TriggerHit> m_fired;
    // Per direction (0 received, 1 sent).
    std::array<std::unique_ptr<PatternMatcher>, 2> m_matchers;
    std::array<std::unique_ptr<StreamRegex>, 2> m_regex;
    std::array<qint64, 2> m_offset{0, 0}; // stream bytes so far
    // The events whose text StreamRegex may still hold: (stream offset of
    // their first byte, event, time).
    struct Piece
    {
        qint64 start;
        qint64 event;
        qint64 time;
    };
    std::array<std::deque<Piece>, 2> m_pieces;
    int m_lines = -1;
    std::unique_ptr<FramedRows> m_rows;
    qint64 m_rowsDone = 0;
    qint64 m_frames = 0; // frames of the watched direction, for a count
};

#pragma once

#include "decoderregistry.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <limits>
#include <optional>
#include <vector>

class FramedRows;

// Counts of times in bins of a 1-2-5 series, from below 10 µs to 2 s and
// over: the same bins for every measure, so they read alike side by side.
class TimeHistogram
{
public:
    static constexpr int Bins = 18;
    // The exclusive upper edge of bin `bin` in nanoseconds; the last bin has
    // none (-1).
    static qint64 upperEdgeNs(int bin);
    static int binOf(qint64 ns);
    // "< 10 µs", "10 µs - 20 µs", ..., ">= 2 s"
    static QString label(int bin);

    void add(qint64 ns) { ++m_counts[binOf(ns)]; }
    qint64 count(int bin) const { return m_counts[bin]; }

private:
    std::array<qint64, Bins> m_counts{};
};

// A time measured for many frames: every value kept (for percentiles and to
// find the frames of a bin again) and their histogram.
struct TimeSeries
{
    struct Summary
    {
        qint64 count = 0;
        qint64 min = 0, p50 = 0, p95 = 0, p99 = 0, max = 0; // nanoseconds
    };
    std::vector<qint64> values;
    TimeHistogram histogram;

    void add(qint64 ns);
    // Percentiles by nearest rank.
    Summary summary() const;
};

// Which frames a line of a table or a histogram bar stands for.
struct StatsSelection
{
    enum Kind : quint8 {
        None,
        Direction,   // index: 0 sent, 1 received
        Failed,      // every frame that failed
        CheckFailed, // its check (CRC, LRC, FCS, sum) did not hold
        Malformed,   // failed otherwise: cut short, too long, bad length
        Exception,   // exception responses
        Unanswered,  // requests left unanswered
        Unmatched,   // responses to no waiting request
        KeyValue,    // index: the counted field; value: its value
        ResponseBin, // index: the measure (0 last-to-first, 1 first-to-first); value: the bin
        GapBin,      // value: the bin
        Port,        // index: the tapped port (a record of several)
    };
    Kind kind = None;
    int index = 0;
    QVariant value;
};

// A table of the statistics as the text output, the window and a CSV export
// show it: every line with the frames it stands for.
struct StatsTable
{
    QString title;
    QStringList header;
    QList<QStringList> rows;
    QList<StatsSelection> selections; // one per row
};

// A table as CSV (RFC 4180: commas, CR LF, fields quoted where they hold a
// comma, a quote or a line end), its header first.
QByteArray csvOf(const StatsTable &table);

// Statistics of the whole conversation of a source: its frames as a
// FramedRows cuts them and a decoder reads them, counted by direction, by
// the decoder's own fields (its countedFields()), by failure, with requests
// paired with their responses (the decoder's pairKey()), response times,
// the gaps between frames and the rates. Incremental: rows are taken in
// slices as the source grows, so the event loop never waits long.
//
// Two response times are measured for every request answered: from the
// request's last byte to the response's first byte (as seen: the time of
// the chunk holding each), and from the request's first byte to the
// response's first byte, which is what a packet analyzer reports between a
// request's and a response's packets in a capture this program wrote (each
// packet stamped with the time its first byte's chunk was seen).
class ConversationStats
{
public:
    struct Options
    {
        DecodeAs decodeAs = DecodeAs::Auto;
        // A request not answered this long after its last byte is unanswered.
        qint64 timeoutNs = 1'000'000'000;
    };
    // One request and its response.
    struct Pair
    {
        qint64 requestRow = 0;
        qint64 responseRow = 0;
        qint64 lastToFirstNs = 0;
        qint64 firstToFirstNs = 0;
    };
    struct KeyCount
    {
        qint64 frames = 0;
        qint64 requests = 0;
        qint64 responses = 0;
        qint64 exceptions = 0;
        qint64 failed = 0;
        std::vector<qint64> rows;
    };

    ConversationStats() = default;
    ConversationStats(ConversationStats &&) = default;
    ConversationStats &operator=(ConversationStats &&) = default;

    // Starts over on `rows` (may be null), which the caller keeps fed.
    void reset(const FramedRows *rows, const Options &options);
    // Takes in at most `maxRows` more of the rows framed so far; returns how
    // many it took.
    qint64 update(qint64 maxRows = std::numeric_limits<qint64>::max());
    qint64 rowsDone() const { return m_next; }
    bool upToDate() const;
    const Options &options() const { return m_options; }

    // --- What was counted
    qint64 frames(int direction) const { return m_frames[direction]; } // 0 sent, 1 received
    qint64 bytes(int direction) const { return m_bytes[direction]; }
    qint64 dataFrames() const { return m_frames[0] + m_frames[1]; }
    qint64 otherEvents() const { return m_otherEvents; }
    // Frames and bytes of tapped port `port` (a record of several ports).
    qint64 portFrames(quint8 port) const { return m_portFrames[port]; }
    qint64 portBytes(quint8 port) const { return m_portBytes[port]; }
    qint64 failed() const { return m_failedRows.size(); }
    qint64 checkFailed() const { return m_checkRows.size(); }
    qint64 malformed() const { return m_malformedRows.size(); }
    qint64 exceptions() const { return m_exceptionRows.size(); }
    qint64 requests() const { return m_requests; }
    qint64 responses() const { return m_responses; }
    qint64 unmatched() const { return m_unmatchedRows.size(); }
    // Requests left unanswered: passed over by a later request of the same
    // key or by the timeout, or waiting at the end of a source that no
    // longer grows.
    qint64 unanswered() const { return qint64(unansweredRows().size()); }
    // Frames per second and bytes per second of a direction over the time
    // from the first frame to the last; and the most frames seen in one
    // second of the clock.
    double framesPerSecond(int direction) const;
    double bytesPerSecond(int direction) const;
    qint64 peakFramesPerSecond(int direction) const { return m_peak[direction]; }
    qint64 spanNs() const { return m_lastNs > m_firstNs ? m_lastNs - m_firstNs : 0; }

    // The fields counted by (the decoder's countedFields(), in order) and, for
    // each, its values as met.
    const QStringList &countedFields() const { return m_fields; }
    QList<QVariant> countedValues(int field) const;
    const KeyCount *keyCount(int field, const QVariant &value) const;

    const std::vector<Pair> &pairs() const { return m_pairs; }
    const TimeSeries &responseTimes(int measure) const { return m_response[measure]; } // 0 last-to-first
    const TimeSeries &gaps() const { return m_gaps; }

    // The rows a selection stands for, in order (a pair gives both its rows).
    QList<qint64> rowsOf(const StatsSelection &selection) const;

    // The tables the text output, the window and CSV show.
    QList<StatsTable> tables() const;
    // Histogram tables: the response times (measure 0 or 1) and the gaps.
    StatsTable responseHistogram(int measure) const;
    StatsTable gapHistogram() const;
    QString toText() const;
    QJsonObject toJson() const;

private:
    struct Pending
    {
        qint64 row = 0;
        qint64 firstNs = 0;
        qint64 lastNs = 0;
    };
    void take(qint64 i);
    void takeDecoded(qint64 i, qint64 firstNs, qint64 lastNs, bool sent);
    void addKey(int field, const QVariant &value, qint64 row, bool failed, const std::optional<PairKey> &pair);
    std::vector<qint64> unansweredRows() const;
    QString percent(qint64 part) const;

    const FramedRows *m_rows = nullptr;
    Options m_options;
    qint64 m_next = 0;
    qint64 m_frames[2] = {0, 0};
    qint64 m_bytes[2] = {0, 0};
    qint64 m_otherEvents = 0;
    std::array<qint64, 256> m_portFrames{};
    std::array<qint64, 256> m_portBytes{};
    qint64 m_requests = 0;
    qint64 m_responses = 0;
    qint64 m_firstNs = 0;
    qint64 m_lastNs = 0;
    qint64 m_prevLastNs = -1;
    qint64 m_second[2] = {-1, -1};
    qint64 m_inSecond[2] = {0, 0};
    qint64 m_peak[2] = {0, 0};
    std::vector<qint64> m_failedRows, m_checkRows, m_malformedRows, m_exceptionRows, m_unmatchedRows, m_expiredRows;
    std::vector<qint64> m_gapRows;
    QStringList m_fields;
    // Per field: its values as met, their counts, and where each is, by
    // number (most values are) or else by text.
    struct FieldCounts
    {
        QList<QVariant> values;
        std::vector<KeyCount> counts;
        QHash<qint64, int> byNumber;
        QHash<QString, int> byText;
        int find(const QVariant &value) const;
    };
    QList<FieldCounts> m_keys;
    // The decoder of the rows before, its state after the last data row,
    // that row's payload, and where its counted fields go among m_fields.
    std::shared_ptr<const Decoder> m_decoder;
    std::unique_ptr<DecoderState> m_state;
    QByteArray m_lastPayload;
    QList<int> m_fieldSlots;
    QHash<quint64, Pending> m_pending;
    std::vector<Pair> m_pairs;
    TimeSeries m_response[2];
    TimeSeries m_gaps;
};

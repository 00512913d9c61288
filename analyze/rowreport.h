#pragma once

#include "decoderregistry.h"
#include "framedrows.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// The shapes rows are reported in: a line of text a row, CSV with a header
// row, or one JSON array of objects (one object a line).
enum class ReportFormat : quint8 { Text, Csv, Json };

namespace ReportFormats {
// "text", "csv" or "json" (any case), else nothing.
std::optional<ReportFormat> fromName(QStringView name);
// JSON for a name ending in .json, else CSV.
ReportFormat forFileName(const QString &fileName);
} // namespace ReportFormats

// The rows of a FramedRows as a report: the command line's --analyze
// output and the timeline's Export Rows write it, so the two agree.
//
// Every row is reported, frames and other events alike, numbered as the
// timeline numbers them unfiltered (the first row is 1). A frame has its
// time (UTC, ISO 8601 to the microsecond, and seconds since the session
// began), its direction (rx or tx), its length on the line, the decode's
// summary and problem, and in CSV and JSON its bytes in hex; JSON adds the
// decode's field tree. Any other row has kind the event's ("open",
// "lines-in", "lost", ...), no direction, and its description as summary.
class RowReport
{
public:
    RowReport(const FramedRows &rows, const DecodeAs &as, ReportFormat format);

    ReportFormat format() const { return m_format; }
    // The decode a row's report needs (the field tree for JSON only, unless
    // fields are needed for something else, such as a filter).
    Decoded decode(qint64 i) const;
    void setFieldsNeeded(bool needed) { m_fieldsNeeded = needed; }
    // What goes before the first row (CSV's header row, JSON's bracket).
    QByteArray header() const;
    // Appends row `i` (its index among the framed rows) as decoded by
    // `decoded` (from decode(); ignored for a row that is no frame).
    void append(qint64 i, const Decoded &decoded, std::string *out);
    // What goes after the last row.
    QByteArray footer() const;

    // Rows appended, those that are frames, and those that tell of a
    // problem (a frame whose framing or decode failed, a run not kept, a
    // damaged part of a file, a port lost, error counters that grew).
    qint64 rowsDone() const { return m_rows; }
    qint64 frames() const { return m_frames; }
    qint64 problems() const { return m_problems; }

    // The kind word of a row ("frame", or its event's kind).
    static QString kindOf(const TimelineRow &row);

private:
    // UTC, ISO 8601 to the microsecond ("2026-12-14T09:00:19.123456Z").
    void appendTime(qint64 wallNs, std::string *out);
    // Seconds to the microsecond ("12.000500").
    static void appendSeconds(qint64 ns, std::string *out);
    static void appendFraction(qint64 micros, std::string *out);
    // The name of a row's port in a record of several ports, else null.
    const std::string *portOf(const TimelineRow &row) const;

    const FramedRows &m_framed;
    DecodeAs m_as;
    ReportFormat m_format;
    bool m_fieldsNeeded = false;
    qint64 m_rows = 0;
    qint64 m_frames = 0;
    qint64 m_problems = 0;
    // The date of the last row, which most rows share.
    qint64 m_day = std::numeric_limits<qint64>::min();
    std::string m_dayText;
    std::optional<qint64> m_start;
    std::vector<std::string> m_portNames;
};

// Writes chosen rows as a report to a device, a budget of rows at a time, so
// a window can show its progress (as FrameSaver does for pcapng).
class RowReportWriter
{
public:
    // The row written `k`th, for k in [0, count).
    using RowAt = std::function<qint64(qint64 k)>;

    RowReportWriter(RowReport &report, RowAt rowAt, qint64 count, QIODevice *out);
    // Only rows `keep` passes (given the row's index and its decode) are
    // written; by default every one.
    using Keep = std::function<bool(qint64 i, const Decoded &decoded)>;
    void setKeep(Keep keep) { m_keep = std::move(keep); }

    bool begin();
    // Writes up to `budgetRows` more rows; true while rows remain and
    // nothing failed.
    bool step(qint64 budgetRows);
    bool finish();

    qint64 rowsDone() const { return m_done; }
    qint64 count() const { return m_count; }
    QString errorString() const { return m_error; }

private:
    bool flush(size_t above);

    RowReport &m_report;
    RowAt m_rowAt;
    Keep m_keep;
    qint64 m_count;
    QIODevice *m_out;
    qint64 m_done = 0;
    std::string m_buffer;
    QString m_error;
};

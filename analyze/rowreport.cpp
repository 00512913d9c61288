/*
 * Writes timeline rows as text, CSV or JSON into a growing std::string. RowReport supplies the
 * header, each row and the footer. RowReportWriter drives it over a mapping of row numbers in
 * budgets and writes to a QIODevice once the buffer passes about 1 MiB. RowReport carries state
 * from row to row: rows, frames and problems written, a cached day text and the start time. Rows
 * must therefore be appended in order and once each. Wall times are written by hand as UTC with
 * microseconds, and relative times as seconds with six decimals.
 */
#include "rowreport.h"

#include "rowfilter.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <string>

namespace {

// Written to the device in pieces of about this size.
constexpr qsizetype kFlushBytes = 1 << 20;

QString eventKind(quint8 kind)
{
    // Names for rows that are no frame; any kind not listed here is written as "event".
    switch (kind) {
    case RecordEvent::OutputLines:
        return QStringLiteral("lines-out");
    case RecordEvent::InputLines:
        return QStringLiteral("lines-in");
    case RecordEvent::Opened:
        return QStringLiteral("open");
    case RecordEvent::Reopened:
        return QStringLiteral("reopen");
    case RecordEvent::Closed:
        return QStringLiteral("close");
    case RecordEvent::PortLost:
        return QStringLiteral("lost");
    case RecordEvent::Errors:
        return QStringLiteral("errors");
    case RecordEvent::NoErrorCounters:
        return QStringLiteral("no-counters");
    case RecordEvent::BreakSent:
        return QStringLiteral("break");
    case RecordEvent::NotKept:
        return QStringLiteral("not-kept");
    case RecordEvent::Skipped:
        return QStringLiteral("skipped");
    case RecordEvent::Interposed:
        return QStringLiteral("interposed");
    case RecordEvent::Marked:
        return QStringLiteral("mark");
    default:
        return QStringLiteral("event");
    }
}

// A CSV cell: quoted when it holds a separator, a quote or a line break.
void appendCsvCell(const QByteArray &cell, std::string *out)
{
    // A cell is quoted only when needed, and a quote inside is doubled: a"b is written as "a""b".
    const bool plain = std::none_of(cell.cbegin(), cell.cend(),
                                    [](char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; });
    if (plain) {
        out->append(cell.constData(), size_t(cell.size()));
        return;
    }
    *out += '"';
    for (char c : cell) {
        if (c == '"')
            *out += '"';
        *out += c;
    }
    *out += '"';
}

void appendNumber(qint64 n, std::string *out)
{
    // 24 characters hold any qint64 in decimal, at most 20 with its sign, so to_chars always fits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out->append(digits, size_t(end - digits));
}

// `oneLine`: line breaks become spaces.
void appendUtf8(const QString &text, std::string *out, bool oneLine = false)
{
    // Most of a report is ASCII: copied a byte a character, without the
    // converter's allocation.
    const size_t at = out->size();
    // Grows the output by one byte per character up front. At the first non-ASCII character, it
    // cuts back to what was copied and converts the rest with toUtf8: in "ok é", "ok " is copied
    // and "é" becomes two bytes.
    out->resize(at + size_t(text.size()));
    char *to = out->data() + at;
    const QChar *from = text.constData();
    for (qsizetype k = 0; k < text.size(); ++k) {
        const char16_t c = from[k].unicode();
        if (c >= 0x80) {
            out->resize(at + size_t(k));
            QByteArray rest = QStringView(text).sliced(k).toUtf8();
            if (oneLine)
                rest.replace('\n', ' ').replace('\r', ' ');
            out->append(rest.constData(), size_t(rest.size()));
            return;
        }
        to[k] = oneLine && (c == u'\n' || c == u'\r') ? ' ' : char(c);
    }
}

QJsonArray fieldsJson(const QList<DecodedField> &fields)
{
    QJsonArray out;
    for (const DecodedField &f : fields) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), f.name);
        // An empty key, and a raw value that is not valid, become JSON null; children nest
        // recursively.
        o.insert(QStringLiteral("key"), f.key.isEmpty() ? QJsonValue() : QJsonValue(f.key));
        o.insert(QStringLiteral("value"), f.value);
        o.insert(QStringLiteral("raw"), f.raw.isValid() ? QJsonValue::fromVariant(f.raw) : QJsonValue());
        o.insert(QStringLiteral("offset"), f.offset);
        o.insert(QStringLiteral("length"), f.length);
        o.insert(QStringLiteral("children"), fieldsJson(f.children));
        out.append(o);
    }
    return out;
}

} // namespace

std::optional<ReportFormat> ReportFormats::fromName(QStringView name)
{
    // Matched in either case; any other name gives nothing.
    if (name.compare(QLatin1String("text"), Qt::CaseInsensitive) == 0)
        return ReportFormat::Text;
    if (name.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0)
        return ReportFormat::Csv;
    if (name.compare(QLatin1String("json"), Qt::CaseInsensitive) == 0)
        return ReportFormat::Json;
    return std::nullopt;
}

ReportFormat ReportFormats::forFileName(const QString &fileName)
{
    // Any name not ending in .json gets CSV.
    return fileName.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? ReportFormat::Json : ReportFormat::Csv;
}

RowReport::RowReport(const FramedRows &rows, const DecodeAs &as, ReportFormat format)
    : m_framed(rows)
    , m_as(as)
    , m_format(format)
{
    // A record of several tapped ports tells each row's port by its name, so
    // a report can be split by port; one port's record keeps its columns.
    if (const EventSource *source = rows.source()) {
        // Names are kept in the source's port order; portOf maps row.port 1..n to entries 0..n-1.
        for (const TappedPort &port : source->ports())
            m_portNames.push_back(port.name.toStdString());
    }
}

const std::string *RowReport::portOf(const TimelineRow &row) const
{
    // Port 0, or a number past the list, gives no name, and such a row leaves its port cell empty.
    return row.port > 0 && row.port <= m_portNames.size() ? &m_portNames[row.port - 1] : nullptr;
}

QString RowReport::kindOf(const TimelineRow &row)
{
    // A lost run is reported as not-kept whatever kind its row carries.
    if (row.flags & TimelineRow::FlagLost)
        return eventKind(RecordEvent::NotKept);
    return row.isData() ? QStringLiteral("frame") : eventKind(row.kind);
}

Decoded RowReport::decode(qint64 i) const
{
    const TimelineRow r = m_framed.row(i);
    if (!r.isData())
        return {};
    // Full fields are decoded when a filter needs them or when JSON writes them; otherwise only
    // the summary.
    const bool full = m_fieldsNeeded || m_format == ReportFormat::Json;
    return m_framed.decode(i, m_as, full ? DecodeDetail::Full : DecodeDetail::Summary);
}

QByteArray RowReport::header() const
{
    switch (m_format) {
    case ReportFormat::Csv:
        // The port column appears only when the source lists ports.
        return m_portNames.empty()
                   ? QByteArrayLiteral("number,time,relative,kind,direction,length,summary,problem,bytes\n")
                   : QByteArrayLiteral("number,time,relative,kind,direction,length,summary,problem,bytes,port\n");
    case ReportFormat::Json:
        return QByteArrayLiteral("[");
    case ReportFormat::Text:
        break;
    }
    return {};
}

QByteArray RowReport::footer() const
{
    // Rows are written as "\n" or ",\n" followed by the object. The array closes with "\n]\n", or
    // "]\n" after the "[" when there are no rows, which gives "[]\n".
    if (m_format == ReportFormat::Json)
        return m_rows > 0 ? QByteArrayLiteral("\n]\n") : QByteArrayLiteral("]\n");
    return {};
}

void RowReport::appendTime(qint64 wallNs, std::string *out)
{
    // Floor division, so a time before 1970 still reads right.
    const auto floorDiv = [](qint64 a, qint64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const qint64 second = floorDiv(wallNs, 1'000'000'000);
    const qint64 day = floorDiv(second, 86400);
    // The date is the same for a day's rows; the calendar is asked once a day.
    if (day != m_day) {
        m_day = day;
        m_dayText
            = QDateTime::fromSecsSinceEpoch(day * 86400, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddT")).toStdString();
    }
    out->append(m_dayText);
    const qint64 ofDay = second - day * 86400;
    // Hours, minutes and seconds of the day: 3725 seconds gives 01:02:05.
    const qint64 parts[] = {ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
    // The digits are written at positions 0-1, 3-4 and 6-7; the final '.' leads into the fraction.
    char clock[9] = {'0', '0', ':', '0', '0', ':', '0', '0', '.'};
    for (int k = 0; k < 3; ++k) {
        clock[3 * k] = char('0' + parts[k] / 10);
        clock[3 * k + 1] = char('0' + parts[k] % 10);
    }
    out->append(clock, sizeof clock);
    // The remainder lies between 0 and 999,999,999 ns, which leaves 0 to 999,999 microseconds.
    appendFraction((wallNs - second * 1'000'000'000) / 1000, out);
    *out += 'Z';
}

void RowReport::appendFraction(qint64 micros, std::string *out)
{
    // Always six digits, zero-padded from the right: 42 gives "000042".
    char digits[6];
    for (int k = 5; k >= 0; --k) {
        digits[k] = char('0' + micros % 10);
        micros /= 10;
    }
    out->append(digits, 6);
}

void RowReport::appendSeconds(qint64 ns, std::string *out)
{
    // To the nearest microsecond, as "%.6f" would print it.
    if (ns < 0) {
        *out += '-';
        ns = -ns;
    }
    // Rounds half up on the magnitude, after the sign is written. 1,234,500 ns gives "0.001235",
    // and -1500 ns gives "-0.000002".
    const qint64 micros = (ns + 500) / 1000;
    appendNumber(micros / 1'000'000, out);
    *out += '.';
    appendFraction(micros % 1'000'000, out);
}

void RowReport::append(qint64 i, const Decoded &decoded, std::string *out)
{
    const EventSource *source = m_framed.source();
    const TimelineRow r = m_framed.row(i);
    const bool data = r.isData();
    const bool lost = r.flags & TimelineRow::FlagLost;
    const RecordEvent first = source->event(r.firstEvent);
    const qint64 number = i + 1;
    const qint64 wallNs = source->wallTimeNs(first.time);
    // Read once: a file's first event is not at hand for free.
    if (!m_start)
        m_start = source->startEventTime();
    const qint64 sinceStart = first.time - *m_start;
    QString summary;
    QString problem;
    bool trouble = false;
    if (data) {
        summary = decoded.summary;
        trouble = decoded.failed;
        problem = decoded.problem;
        ++m_frames;
    } else {
        // Rows that are no frame get either the byte count of a lost run or the source's
        // description of their event.
        summary = lost ? QStringLiteral("not kept: %1 bytes").arg(r.length) : source->describe(r.firstEvent);
        // Whether an event tells of a problem is the timeline's own test.
        static const RowCriteria plain = [] {
            RowCriteria c;
            c.decodeAs = DecodeAs::None;
            return c;
        }();
        // Only the problem flag matters here; whether the row matches is ignored.
        RowFilter::matches(m_framed, i, plain, &trouble);
        if (trouble)
            problem = summary;
    }
    if (trouble && problem.isEmpty())
        problem = QStringLiteral("failed");
    m_problems += trouble ? 1 : 0;
    // Only frames and lost runs carry a length; other events report 0.
    const qint64 length = data || lost ? qint64(r.length) : 0;
    const char *direction = !data ? "" : r.kind == RecordEvent::Sent ? "tx" : "rx";
    const std::string *port = portOf(r);

    std::string &line = *out;
    switch (m_format) {
    case ReportFormat::Text:
        appendNumber(number, &line);
        line += ' ';
        appendTime(wallNs, &line);
        line += ' ';
        appendSeconds(sinceStart, &line);
        line += ' ';
        if (port) {
            line += *port;
            line += ' ';
        }
        if (data)
            line += direction;
        else
            appendUtf8(kindOf(r), &line);
        if (data || lost) {
            line += ' ';
            appendNumber(length, &line);
        }
        if (!summary.isEmpty()) {
            line += ' ';
            // A note put in by hand may hold line breaks; a row stays one line.
            appendUtf8(summary, &line, true);
        }
        // A summary that tells its problem already is not told it twice.
        if (trouble && !summary.contains(problem)) {
            line += " [";
            appendUtf8(problem, &line);
            line += ']';
        }
        line += '\n';
        break;
    case ReportFormat::Csv: {
        appendNumber(number, &line);
        line += ',';
        appendTime(wallNs, &line);
        line += ',';
        appendSeconds(sinceStart, &line);
        line += ',';
        appendUtf8(kindOf(r), &line);
        line += ',';
        line += direction;
        line += ',';
        appendNumber(length, &line);
        line += ',';
        appendCsvCell(summary.toUtf8(), &line);
        line += ',';
        appendCsvCell(problem.toUtf8(), &line);
        line += ',';
        // Frames' bytes as hex; the cell stays empty for other rows.
        if (data) {
            const QByteArray hex = m_framed.rawBytes(i).toHex();
            line.append(hex.constData(), size_t(hex.size()));
        }
        if (!m_portNames.empty()) {
            line += ',';
            if (port)
                appendCsvCell(QByteArray::fromStdString(*port), &line);
        }
        line += '\n';
        break;
    }
    case ReportFormat::Json: {
        std::string time;
        appendTime(wallNs, &time);
        std::string relative;
        appendSeconds(sinceStart, &relative);
        QJsonObject o;
        o.insert(QStringLiteral("number"), number);
        o.insert(QStringLiteral("time"), QString::fromStdString(time));
        // Parsed back so that JSON carries a number with the same rounding as the text and CSV
        // outputs.
        o.insert(QStringLiteral("relative"), QByteArray::fromStdString(relative).toDouble());
        o.insert(QStringLiteral("kind"), kindOf(r));
        // Rows that are no frame have a null direction.
        o.insert(QStringLiteral("direction"), data ? QJsonValue(QLatin1String(direction)) : QJsonValue());
        if (!m_portNames.empty())
            o.insert(QStringLiteral("port"), port ? QJsonValue(QString::fromStdString(*port)) : QJsonValue());
        o.insert(QStringLiteral("length"), length);
        o.insert(QStringLiteral("summary"), summary);
        o.insert(QStringLiteral("problem"), trouble ? QJsonValue(problem) : QJsonValue());
        if (data) {
            o.insert(QStringLiteral("bytes"), QString::fromLatin1(m_framed.rawBytes(i).toHex()));
            o.insert(QStringLiteral("fields"), fieldsJson(decoded.fields));
        }
        const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
        line += m_rows > 0 ? ",\n" : "\n";
        line.append(json.constData(), size_t(json.size()));
        break;
    }
    }
    // m_rows decides each row's separator and the footer's form, so it counts only rows actually
    // appended.
    ++m_rows;
}

RowReportWriter::RowReportWriter(RowReport &report, RowAt rowAt, qint64 count, QIODevice *out)
    : m_report(report)
    , m_rowAt(std::move(rowAt))
    , m_count(count)
    , m_out(out)
{}

bool RowReportWriter::flush(size_t above)
{
    // Writes only once the buffer holds more than `above`: step() passes about 1 MiB, and finish()
    // passes 0 to write everything.
    if (m_buffer.size() <= above)
        return true;
    // A short write counts as a failure and keeps the device's reason for errorString().
    if (m_out->write(m_buffer.data(), qint64(m_buffer.size())) != qint64(m_buffer.size())) {
        m_error = m_out->errorString();
        return false;
    }
    // Keeps its room for the next rows.
    m_buffer.clear();
    return true;
}

bool RowReportWriter::begin()
{
    // Room for one flush's worth plus one row's slack, so appending rarely reallocates.
    m_buffer.reserve(size_t(kFlushBytes) + 65536);
    const QByteArray header = m_report.header();
    m_buffer.append(header.constData(), size_t(header.size()));
    return true;
}

bool RowReportWriter::step(qint64 budgetRows)
{
    // At least one row per call, even when the budget is zero or negative, so a caller's loop
    // always advances.
    const qint64 end = std::min(m_count, m_done + std::max<qint64>(budgetRows, 1));
    for (; m_done < end; ++m_done) {
        const qint64 i = m_rowAt(m_done);
        const Decoded decoded = m_report.decode(i);
        // A row is decoded before the keep test, because the filter reads the decode. A dropped
        // row still counts toward m_done but never reaches the report's counts.
        if (m_keep && !m_keep(i, decoded))
            continue;
        m_report.append(i, decoded, &m_buffer);
        if (!flush(size_t(kFlushBytes)))
            return false;
    }
    return m_done < m_count;
}

bool RowReportWriter::finish()
{
    const QByteArray footer = m_report.footer();
    m_buffer.append(footer.constData(), size_t(footer.size()));
    // Everything left is written, however small.
    return flush(0);
}

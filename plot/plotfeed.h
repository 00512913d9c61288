#pragma once

#include "decoderregistry.h"
#include "framedrows.h"
#include "seriespoints.h"
#include "serieschoice.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class EventSource;

// The series a plot shows, read from a source's frames: the frames cut as
// the timeline cuts them, each decoded once, its numbers appended to the
// series that take them. Works in slices (step()) so a window stays
// responsive, and goes on as a live record grows.
class PlotFeed
{
public:
    PlotFeed();
    ~PlotFeed();
    PlotFeed(const PlotFeed &) = delete;
    PlotFeed &operator=(const PlotFeed &) = delete;

    // Frames `source` (may be null) by `framing` and decodes as `as`, from
    // the start; `portMode` stands in for a mode the settings leave to the
    // port.
    void setSource(const EventSource *source, const FramingSettings &framing, const DecodeAs &as,
                   const QString &portMode);
    const EventSource *source() const { return m_source; }
    // The series to read; their points are read again from the first frame.
    void setSeries(const QList<SeriesChoice> &series);
    const QList<SeriesChoice> &series() const { return m_choices; }
    // Only the frames `keep` passes give points (empty: every frame); it is
    // given the rows, the frame's row and its decode. The points are read
    // again from the first frame.
    using RowKeep = std::function<bool(const FramedRows &rows, qint64 row, const Decoded &decoded)>;
    void setRowFilter(RowKeep keep);

    // Frames up to `maxEvents` more events and reads up to `maxRows` more
    // frames. Returns true while work remains (the source's events not all
    // framed, or rows not read).
    bool step(qint64 maxEvents, qint64 maxRows);
    // Runs step() until nothing is left (for tests and benchmarks).
    void finish();
    // Nothing more came up to `time` (the source's clock): a frame that a
    // silence ends is closed once its silence has passed (see
    // FramedRows::settle()); step() reads it.
    void settle(qint64 time) { m_rows.settle(time); }
    // Whether a frame is still open at the end of what was framed.
    bool hasOpenFrame() const { return !m_rows.openRows().isEmpty(); }

    const SeriesPoints &points(int series) const { return *m_points[size_t(series)]; }
    qint64 rowsRead() const { return m_rowsRead; }
    qint64 rowCount() const { return m_rows.rowCount(); }
    // The first event of a framed row (what the timeline selects).
    qint64 eventOfRow(qint64 row) const { return m_rows.row(row).firstEvent; }
    // The time of the first and of the newest point of any series, relative
    // to the source's start; false when no series holds a point.
    bool timeRange(qint64 *first, qint64 *last) const;

private:
    void restart();

    QPointer<const EventSource> m_source;
    FramingSettings m_framing;
    DecodeAs m_as = DecodeAs::Auto;
    QString m_portMode;
    FramedRows m_rows;
    QList<SeriesChoice> m_choices;
    RowKeep m_keep;
    std::vector<std::unique_ptr<SeriesPoints>> m_points;
    qint64 m_rowsRead = 0;
    qint64 m_start = 0;
    FrameValues m_values;
    QList<double> m_scratch;
};

/*
 * Runs the plot command without a window. It checks the options in order and stops at the first
 * bad one with one line on the error stream and status 2. It then frames and reads the whole
 * capture through a PlotFeed, and either renders the chosen span into a PNG through the same
 * PlotView and PlotPainter the window uses, or writes the visible CSV. Output goes to the --write
 * file, which is committed only after every byte was written, or else to the out stream. A note on
 * unindexed data and the counts of points and frames go to the error stream last.
 */
#include "plotcommand.h"

#include "analyzerun.h"
#include "capturesource.h"
#include "commandline.h"
#include "plotfeed.h"
#include "plotpainter.h"
#include "plotview.h"
#include "plotwindow.h"
#include "replacingfile.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

// Each side of --size must lie in this range, in pixels; the pattern below already caps each
// number at five digits.
constexpr int kMinSide = 64;
constexpr int kMaxSide = 10000;

// The time (nanoseconds from the file's start) of seconds as the CSV's
// time column gives them.
std::optional<double> timeOfSeconds(const QString &text)
{
    // A text that does not parse, or parses to infinity or NaN, gives no value, and exec() reports
    // it as not a number of seconds; "2.5" gives 2.5e9.
    bool ok = false;
    const double s = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(s) ? std::optional<double>(s * 1e9) : std::nullopt;
}

} // namespace

// Only a reference to the command line is kept, so it must outlive the run.
PlotRun::PlotRun(const CommandLine &commandLine, std::FILE *out, std::FILE *err)
    : m_commandLine(commandLine)
    , m_out(out)
    , m_err(err)
{}

// Every refusal ends the run with 2, whether the cause is a bad value or output that cannot be
// written.
int PlotRun::refuse(const QString &why)
{
    std::fprintf(m_err, "portlark: %s\n", why.toLocal8Bit().constData());
    return 2;
}

int PlotRun::exec()
{
    const CommandLine &c = m_commandLine;
    // An empty --format means csv; otherwise surrounding spaces and case are ignored, so " PNG "
    // selects png.
    const QString format = c.formatText().isEmpty() ? QStringLiteral("csv") : c.formatText().trimmed().toLower();
    if (format != QLatin1String("csv") && format != QLatin1String("png"))
        return refuse(QStringLiteral("--format \"%1\" is not csv or png").arg(c.formatText()));
    const bool png = format == QLatin1String("png");
    // Fonts need a GUI application; a plain one would abort at the first text.
    if (png && !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return refuse(QStringLiteral("--format png: no GUI application to draw with"));
    // The picture is saved only through the --write file's device, never to the out stream, so png
    // cannot run without it.
    if (png && c.writePath().isEmpty())
        return refuse(QStringLiteral("--format png needs --write FILE for the picture"));
    if (!png && !c.sizeText().isEmpty())
        return refuse(QStringLiteral("--size is the picture's: it goes with --format png"));

    // Holds the reason from whichever parser or write failed last; it is reused throughout the
    // run.
    QString why;
    if (c.seriesTexts().isEmpty())
        return refuse(QStringLiteral("--plot needs a --series, such as --series text:name=temp"));
    QList<SeriesChoice> series;
    // The series are parsed in order, and the first that fails stops the run. Their order fixes
    // each one's index in the feed and its colour in the picture.
    for (const QString &text : c.seriesTexts()) {
        const std::optional<SeriesChoice> s = SeriesChoice::fromSpec(text, &why);
        if (!s)
            return refuse(QStringLiteral("--series %1").arg(why));
        series << *s;
    }

    QSize size = DefaultSize;
    if (!c.sizeText().isEmpty()) {
        // Spaces and either case of x are allowed, so " 800 x 600 " gives 800 by 600. A text that
        // does not match becomes QSize(), whose negative sides fail the bounds check below.
        static const QRegularExpression wxh(QStringLiteral("^\\s*(\\d{1,5})\\s*[xX]\\s*(\\d{1,5})\\s*$"));
        const QRegularExpressionMatch m = wxh.match(c.sizeText());
        size = m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
        if (size.width() < kMinSide || size.height() < kMinSide || size.width() > kMaxSide || size.height() > kMaxSide)
            return refuse(QStringLiteral("--size \"%1\" is not WIDTHxHEIGHT in pixels, each from %2 to %3")
                              .arg(c.sizeText())
                              .arg(kMinSide)
                              .arg(kMaxSide));
    }
    std::optional<double> from;
    std::optional<double> to;
    // One loop parses both --from and --to; comparing the pointer with &from picks the option name
    // the refusal shows.
    const std::pair<const QString, std::optional<double> *> times[] = {{c.fromText(), &from}, {c.toText(), &to}};
    for (const auto &[text, value] : times) {
        if (text.isEmpty())
            continue;
        *value = timeOfSeconds(text);
        if (!*value)
            return refuse(QStringLiteral("--%1 \"%2\" is not a number of seconds")
                              .arg(value == &from ? QStringLiteral("from") : QStringLiteral("to"), text));
    }
    // Equal times are refused too, not only a --to before the --from.
    if (from && to && !(*to > *from))
        return refuse(QStringLiteral("--to %1 is not after --from %2").arg(c.toText(), c.fromText()));

    const std::optional<ReadingOptions> options = readingOptions(c, &why);
    if (!options)
        return refuse(why);
    ReadingFiles files;
    // The --write output is opened together with the capture, so a path that cannot be opened
    // refuses the run before any frame is read.
    if (!files.open(c.plotPath(), c.writePath(), &why) || !options->fitsPorts(files.source, &why))
        return refuse(why);
    const CaptureSource &source = files.source;
    std::optional<ReplacingFile> &saved = files.saved;

    PlotFeed feed;
    feed.setSource(&source, options->framing, options->as, framingMode(source));
    feed.setSeries(series);
    if (options->filtering) {
        // The filter captures `options` by reference; that is sound because `options` lives until
        // exec() returns, after the feed's last use.
        feed.setRowFilter([&options](const FramedRows &rows, qint64 row, const Decoded &decoded) {
            return rowPasses(options->filter, rows, row, decoded);
        });
    }
    // The whole file is read in one go, since no window has to stay responsive.
    feed.finish();

    // The whole file unless --from or --to narrow it; a picture of all of it
    // shows what the window's Fit all shows.
    const std::pair<double, double> fitted = PlotView::fittedSpan(feed).value_or(std::pair(0.0, 10e9));
    // Without --from or --to, CSV takes infinite bounds, so every point is written. A picture
    // needs finite ends, so it takes the fitted span instead.
    const double x0 = from.value_or(png ? fitted.first : -std::numeric_limits<double>::infinity());
    double x1 = to.value_or(png ? fitted.second : std::numeric_limits<double>::infinity());
    // This arises when only one bound is given and it falls past the other fitted end: --from 20
    // on a capture fitted to 0–10 s draws 20 s to 30 s.
    if (!(x1 > x0))
        x1 = x0 + fitted.second - fitted.first;

    QByteArray out;
    if (png) {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        PlotPainter::draw(painter, image.rect(), PlotView::sceneOf(feed, x0, x1));
        // The painter is ended before the image is saved, so every stroke is in the saved picture.
        painter.end();
        if (!image.save(saved->device(), "PNG"))
            return refuse(QStringLiteral("--write %1: %2").arg(c.writePath(), saved->device()->errorString()));
    } else {
        out = PlotWindow::visibleCsv(feed, x0, x1, true);
    }
    // For png `out` stays empty, so only commit() runs. For CSV, a short write keeps `why` set and
    // commit() is skipped. A successful commit() clears `why`; a failed one leaves its reason
    // there.
    if (saved) {
        if (!out.isEmpty() && saved->device()->write(out) != out.size())
            why = saved->device()->errorString();
        else if (saved->commit(&why))
            why.clear();
        if (!why.isEmpty())
            return refuse(QStringLiteral("--write %1: %2").arg(c.writePath(), why));
    } else if (std::fwrite(out.constData(), 1, size_t(out.size()), m_out) != size_t(out.size())
               || std::fflush(m_out) != 0) {
        return refuse(QStringLiteral("cannot write to standard output"));
    }

    // Data left unindexed is only reported; the exit status stays 0.
    if (const QString left = source.notIndexed(); !left.isEmpty())
        std::fprintf(m_err, "portlark: %s: %s\n", c.plotPath().toLocal8Bit().constData(),
                     left.toLocal8Bit().constData());
    qint64 points = 0;
    // Per series, the difference of the two lowerBound() indexes counts the points in the chosen
    // span; infinite bounds count them all.
    for (qsizetype i = 0; i < series.size(); ++i)
        points += feed.points(int(i)).lowerBound(x1) - feed.points(int(i)).lowerBound(x0);
    std::fprintf(m_err, "%lld points from %lld frames\n", static_cast<long long>(points),
                 static_cast<long long>(feed.rowsRead()));
    return 0;
}

/*
 * Turns the --format, --framing, --decode and --filter values into ready options. Each failure is
 * one line of text that refuse() prints before returning exit status 2. exec opens the capture
 * file and any --write target before any work, frames every row, and streams a report through
 * RowReportWriter in budgets of rows. The writer's keep callback applies the filter and notes
 * which rows were kept. FrameSaver then writes those rows to the replacing file, which is
 * committed only when saving succeeds. Counts go to standard error, and the status is 1 only when
 * --fail-on-problems is given and problems were found.
 */
#include "analyzerun.h"

#include "capturesource.h"
#include "commandline.h"
#include "framesaver.h"
#include "jsdecoder.h"
#include "replacingfile.h"
#include "rowfilter.h"
#include "rowreport.h"

#include <QFile>
#include <QList>

namespace {

// The mode a port opens with when the file tells of none, as in the
// timeline: the character time of an idle gap.
const QString kDefaultMode = QStringLiteral("9600,N,8,1");
// Rows framed and written between looks at the output.
constexpr qint64 kBudget = 65536;

} // namespace

namespace {

// One decoder of --decode's value (for all ports or for one).
std::optional<DecodeAs> resolveOneDecoder(QStringView text, QString *error)
{
    const QString key = text.trimmed().toString();
    // A name ending in .js, in any case, is taken as a script file rather than a key.
    if (key.endsWith(QLatin1String(".js"), Qt::CaseInsensitive)) {
        // Into the registry, so that filters know its fields.
        QString why;
        // Gives the key the decoder was registered under, or an empty string with the reason in
        // `why`.
        const QString installed = installJsDecoder(key, &why);
        if (installed.isEmpty()) {
            *error = QStringLiteral("--decode %1: %2").arg(key, why);
            return std::nullopt;
        }
        return DecodeAs::fromKey(installed);
    }
    // The user's own decoders are known by key, as in the window; a file
    // there that does not load is no reason to refuse a built-in one.
    static const bool userDecodersLoaded = [] {
        QString ignored;
        loadUserDecoders(&ignored);
        return true;
    }();
    Q_UNUSED(userDecodersLoaded);
    const std::optional<DecodeAs> as = DecodeAs::fromKey(key);
    if (!as) {
        // Lists auto, none and every registered key; `as` stays empty and is returned as the
        // failure.
        QStringList known{DecodeAs::Auto.key(), DecodeAs::None.key()};
        for (const auto &d : DecoderRegistry::instance().all())
            known << d->key();
        *error = QStringLiteral("--decode \"%1\" is no decoder: %2, or a .js file").arg(key, known.join(u", "));
    }
    return as;
}

} // namespace

std::optional<DecodeAs> resolveDecoder(const QString &text, QString *error)
{
    // fromText hands each decoder named in `text` to resolveOneDecoder, which fills `error` when
    // one fails.
    return DecodeAs::fromText(text, error, resolveOneDecoder);
}

bool ReadingOptions::fitsPorts(const EventSource &source, QString *error) const
{
    QStringList names;
    // An empty list means the file names no ports, and the message below then says it holds one.
    for (const TappedPort &p : source.ports())
        names << p.name;
    // Framing names are checked before decode names, and the first unknown one stops the check.
    // Names are compared in either case.
    QList<std::pair<const char *, QString>> asked;
    for (const PortFramingSettings &p : framing.perPort)
        asked.append({"framing", p.name});
    for (const PortDecodeAs &p : as.perPort())
        asked.append({"decode", p.name});
    for (const auto &[option, name] : std::as_const(asked)) {
        if (names.contains(name, Qt::CaseInsensitive))
            continue;
        *error = names.isEmpty()
                     ? QStringLiteral("--%1 %2=...: the file holds one port, framed and decoded by the choice for all")
                           .arg(QLatin1String(option), name)
                     : QStringLiteral("--%1 %2=...: the file has no port %2; its ports are %3")
                           .arg(QLatin1String(option), name, names.join(u", "));
        return false;
    }
    return true;
}

std::optional<RowFilterExpression> compileRowFilter(const QString &text, QString *error)
{
    // Parsed against every field the registry knows. That is why readingOptions resolves --decode
    // first: a .js decoder's fields exist by the time the filter is compiled.
    const FieldFilterParse parsed = FieldFilter::parse(text, DecoderRegistry::instance().fields());
    if (!parsed.ok()) {
        *error = QStringLiteral("--filter \"%1\": %2").arg(text, parsed.message());
        return std::nullopt;
    }
    return RowFilterExpression{parsed.filter};
}

bool rowPasses(const RowFilterExpression &filter, const FramedRows &rows, qint64 i, const Decoded &decoded)
{
    if (filter.filter.isEmpty())
        return true;
    // The row's facts are taken without decoding, and the report's own decode is put in, so the
    // expression never decodes a frame a second time.
    FilterRow f = RowFilter::factsOf(rows, i, DecodeAs::None, std::nullopt);
    if (f.data) {
        f.decoded = decoded;
        // A frame whose framing failed stays failed even when its decode succeeds.
        f.failed = f.failed || decoded.failed;
        f.problem = decoded.problem;
        f.known = FilterRow::Fields;
    }
    return filter.filter.matches(f);
}

std::optional<ReadingOptions> readingOptions(const CommandLine &c, QString *error)
{
    ReadingOptions o;
    const QString framingText = c.framingText().isEmpty() ? AnalyzeRun::defaultFraming() : c.framingText().trimmed();
    // On failure, parse leaves its reason in `error`, which is then prefixed with the option and
    // its text.
    const std::optional<FramingSettings> framing = FramingSettings::parse(framingText, error);
    if (!framing) {
        *error = QStringLiteral("--framing \"%1\": %2").arg(framingText, *error);
        return std::nullopt;
    }
    o.framing = *framing;
    const std::optional<DecodeAs> as
        = resolveDecoder(c.decodeText().isEmpty() ? AnalyzeRun::defaultDecode() : c.decodeText(), error);
    if (!as)
        return std::nullopt;
    o.as = *as;
    std::optional<RowFilterExpression> filter = compileRowFilter(c.filterText(), error);
    if (!filter)
        return std::nullopt;
    o.filter = std::move(*filter);
    // Blank text compiles to an empty expression, which rowPasses lets through anyway; this flag
    // also tells the report to decode full fields.
    o.filtering = !c.filterText().trimmed().isEmpty();
    return o;
}

QString framingMode(const CaptureSource &source)
{
    return source.mode().isEmpty() ? kDefaultMode : source.mode();
}

bool ReadingFiles::open(const QString &path, const QString &writePath, QString *error)
{
    // Its reasons name the file already.
    if (!source.open(path, error))
        return false;
    // Indexes the whole file up front; whatever could not be indexed is told after the report, via
    // notIndexed().
    source.indexAll();
    if (!writePath.isEmpty()) {
        // The target is opened before any work, so a bad path fails fast.
        saved.emplace(writePath);
        if (!saved->open(error)) {
            *error = QStringLiteral("--write %1: %2").arg(writePath, *error);
            return false;
        }
    }
    return true;
}

AnalyzeRun::AnalyzeRun(const CommandLine &commandLine, std::FILE *out, std::FILE *err)
    : m_commandLine(commandLine)
    , m_out(out)
    , m_err(err)
{}

QString AnalyzeRun::defaultFraming()
{
    return FramingSettings().toText();
}

int AnalyzeRun::refuse(const QString &why)
{
    std::fprintf(m_err, "portlark: %s\n", why.toLocal8Bit().constData());
    // Every refusal is this one line on standard error and exit status 2.
    return 2;
}

int AnalyzeRun::exec()
{
    const CommandLine &c = m_commandLine;
    // Text is the format when none is given.
    const QString formatText = c.formatText().isEmpty() ? QStringLiteral("text") : c.formatText().trimmed();
    const std::optional<ReportFormat> format = ReportFormats::fromName(formatText);
    if (!format)
        return refuse(QStringLiteral("--format \"%1\" is not text, csv or json").arg(formatText));
    QString why;
    const std::optional<ReadingOptions> options = readingOptions(c, &why);
    if (!options)
        return refuse(why);
    const ReadingOptions &o = *options;

    ReadingFiles files;
    // fitsPorts runs only once the file is open, since it reads the source's ports.
    if (!files.open(c.analyzePath(), c.writePath(), &why) || !o.fitsPorts(files.source, &why))
        return refuse(why);
    const CaptureSource &source = files.source;
    std::optional<ReplacingFile> &saved = files.saved;

    FramedRows rows;
    rows.reset(&source, o.framing, framingMode(source));
    // The file is whole: the last update closes the frames still open.
    rows.update();

    QFile out;
    // The report buffers its own output.
    if (!out.open(m_out, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return refuse(QStringLiteral("cannot write to standard output: %1").arg(out.errorString()));
    RowReport report(rows, o.as, *format);
    const bool filtering = o.filtering;
    // Full fields are decoded only when a filter may read them; JSON output asks for them on its
    // own.
    report.setFieldsNeeded(filtering);
    QList<qint64> shown;
    const bool keepShown = saved.has_value();
    RowReportWriter writer(
        report, [](qint64 k) { return k; }, rows.rowCount(), &out);
    // A false return leaves the row out of both the report and the saved file. Row numbers are
    // kept only when --write needs them.
    writer.setKeep([&](qint64 i, const Decoded &decoded) {
        if (filtering && !rowPasses(o.filter, rows, i, decoded))
            return false;
        if (keepShown)
            shown.append(i);
        return true;
    });
    bool ok = writer.begin();
    // step() returns true while rows remain; a failed write ends the loop through `ok`.
    while (ok && writer.step(kBudget)) {
    }
    // The writer's error is checked before finish(), so a failed step is not hidden. finish()
    // appends the footer and flushes what is left.
    ok = writer.errorString().isEmpty() && writer.finish();
    out.close();
    if (!ok)
        return refuse(QStringLiteral("cannot write to standard output: %1").arg(writer.errorString()));

    if (saved) {
        FrameSaver saver(
            rows, [&shown](qint64 k) { return shown[k]; }, shown.size(), saved->device());
        // Commits only after the saver succeeds. The saver's own reason is preferred over the
        // commit's.
        if (!saver.run() || !saved->commit(&why))
            return refuse(QStringLiteral("--write %1: %2")
                              .arg(c.writePath(), saver.errorString().isEmpty() ? why : saver.errorString()));
    }

    if (const QString left = source.notIndexed(); !left.isEmpty())
        std::fprintf(m_err, "portlark: %s: %s\n", c.analyzePath().toLocal8Bit().constData(),
                     left.toLocal8Bit().constData());
    std::fprintf(m_err, "%lld frames, %lld problems\n", static_cast<long long>(report.frames()),
                 static_cast<long long>(report.problems()));
    // Problems are counted over every written row, whether or not it is a frame.
    return c.failOnProblems() && report.problems() > 0 ? 1 : 0;
}

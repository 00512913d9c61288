/*
 * Parses the arguments after --stats into a file, a framing, a decoder, a timeout and an output
 * format. It then opens the capture, indexes all of it, frames its rows and computes the
 * conversation's statistics, and writes them to standard output as text or as indented JSON. Each
 * rejected option and each file that cannot be opened goes through refuse, which prints one line
 * to standard error and returns 2. The index and row scratch files live in a QTemporaryDir, which
 * is removed when the function returns.
 */
#include "statscommand.h"

#include "capturesource.h"
#include "conversationstats.h"
#include "framedrows.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int refuse(const QString &why)
{
    // Returning the exit status lets each failure path end with a single return refuse(...).
    std::fprintf(stderr, "portlark: --stats: %s\n", why.toLocal8Bit().constData());
    return 2;
}

} // namespace

bool isStatsCommand(const QStringList &arguments)
{
    // Index 0 is the program's name, so --stats counts only as the first option.
    return arguments.size() > 1 && arguments[1] == QLatin1String("--stats");
}

int runStatsCommand(const QStringList &arguments)
{
    QString path;
    FramingSettings framing;
    ConversationStats::Options options;
    bool json = false;
    // Parsing starts at 2 to skip the program's name and --stats itself.
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        const bool takesValue = a == QLatin1String("--framing") || a == QLatin1String("--decode")
                                || a == QLatin1String("--timeout") || a == QLatin1String("--format");
        if (!takesValue) {
            // A lone "-" is treated as a file name, not as an option.
            if (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-"))
                return refuse(QStringLiteral("unknown option %1").arg(a));
            // A second file name is refused, and the message names both files.
            if (!path.isEmpty())
                return refuse(QStringLiteral("one file only (%1 and %2)").arg(path, a));
            path = a;
            continue;
        }
        // An option that needs a value but comes last is refused.
        if (i + 1 >= arguments.size())
            return refuse(QStringLiteral("%1 needs a value").arg(a));
        const QString value = arguments[++i];
        if (a == QLatin1String("--framing")) {
            QString why;
            const auto parsed = FramingSettings::parse(value, &why);
            if (!parsed)
                return refuse(QStringLiteral("--framing %1: %2").arg(value, why));
            framing = *parsed;
        } else if (a == QLatin1String("--decode")) {
            const auto as = DecodeAs::fromText(value);
            if (!as)
                return refuse(QStringLiteral("--decode %1: no such decoder").arg(value));
            options.decodeAs = *as;
        } else if (a == QLatin1String("--timeout")) {
            bool ok = false;
            const double ms = value.toDouble(&ok);
            // !(ms >= 0) also rejects NaN, because every comparison with NaN is false. The 1e9 cap
            // keeps ms * 1e6 at or below 1e15 ns, within qint64. For example, "2.5" gives
            // 2,500,000 ns.
            if (!ok || !(ms >= 0) || ms > 1e9)
                return refuse(QStringLiteral("--timeout %1: not a time in milliseconds").arg(value));
            options.timeoutNs = qint64(ms * 1e6);
        } else if (value == QLatin1String("text") || value == QLatin1String("json")) {
            json = value == QLatin1String("json");
        } else {
            return refuse(QStringLiteral("--format %1: text or json").arg(value));
        }
    }
    if (path.isEmpty())
        return refuse(QStringLiteral("no file named"));

    // The capture's index and the rows go to scratch files of their own.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return refuse(QStringLiteral("no scratch folder: %1").arg(scratch.errorString()));
    CaptureSource source(scratch.path());
    QString why;
    if (!source.open(path, &why))
        return refuse(why);
    // The whole file is indexed before any framing starts.
    source.indexAll();
    FramedRows rows(scratch.path());
    // A file that tells of no port's mode is framed at 9600,N,8,1, as the
    // timeline frames it.
    rows.reset(&source, framing, source.mode().isEmpty() ? QStringLiteral("9600,N,8,1") : source.mode());
    rows.update();
    ConversationStats stats;
    stats.reset(&rows, options);
    stats.update();

    const QByteArray out
        = json ? QJsonDocument(stats.toJson()).toJson(QJsonDocument::Indented) : stats.toText().toUtf8();
    // The result of the write is not checked here; the fflush at the end decides the exit status.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // A note about parts that were not indexed goes to standard error after the output and leaves
    // the exit status unchanged.
    if (!source.notIndexed().isEmpty())
        std::fprintf(stderr, "portlark: --stats: %s\n", source.notIndexed().toLocal8Bit().constData());
    // The status is 1 when standard output cannot be flushed, for example because of a closed pipe
    // or a full disk.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

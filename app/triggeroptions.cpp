/*
 * Declares the six trigger options and reads them back into a TriggerOptions, checking which may
 * go together; parseDurationNs turns the texts of --pre and --post into nanoseconds. read needs a
 * parser that has already processed the options from options(). It stops at the first problem,
 * writing one sentence into *why.
 */
#include "triggeroptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cmath>

namespace {

const QString kTrigger = QStringLiteral("trigger");
const QString kStart = QStringLiteral("trigger-start");
const QString kStop = QStringLiteral("trigger-stop");
const QString kEndOn = QStringLiteral("end-on");
const QString kPre = QStringLiteral("pre");
const QString kPost = QStringLiteral("post");

} // namespace

std::optional<qint64> parseDurationNs(QString text)
{
    // A number with an optional fraction, or a leading point such as ".5", then an optional unit
    // in any case, with blanks allowed around both. There is no sign, so a negative time never
    // matches.
    static const QRegularExpression form(QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)\\s*(ms|s|min)?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const double value = m.captured(1).toDouble();
    const QString unit = m.captured(2).toLower();
    // No unit means seconds: "250ms" gives 250 × 1e6 = 250000000 ns, "1.5min" gives 90e9 and "5"
    // gives 5e9.
    const double scale = unit == QLatin1String("ms") ? 1e6 : unit == QLatin1String("min") ? 60e9 : 1e9;
    const double ns = value * scale;
    // A day is more than any window kept in a record's memory of interest.
    if (!std::isfinite(ns) || ns > 86400e9)
        return std::nullopt;
    // llround takes halves away from zero, so 0.5 ns becomes 1.
    return qint64(std::llround(ns));
}

QList<QCommandLineOption> TriggerOptions::options()
{
    return {
        QCommandLineOption(kTrigger,
                           QStringLiteral("With --headless and --capture: a snapshot. Keeps watching for <condition> "
                                          "and writes to the capture file exactly the events stamped from --pre "
                                          "before its first hit to --post after it, once --post has passed. "
                                          "Conditions: bytes:01 03 ?? ??, text:/ERR\\d+/, problem, "
                                          "field:modbus.function == 6, line:CTS [on|off], count:N bytes, count:N "
                                          "frames; rx, tx or any before one picks the direction, xN after it the "
                                          "Nth hit. --framing and --decode say how frames are cut and decoded."),
                           QStringLiteral("condition")),
        QCommandLineOption(kStart,
                           QStringLiteral("With --headless and --capture: the capture starts at the hit of "
                                          "<condition> (--pre before it)."),
                           QStringLiteral("condition")),
        QCommandLineOption(kStop,
                           QStringLiteral("With --headless and --capture: the capture stops at the hit of "
                                          "<condition> (--post after it); after --trigger-start, at its first hit "
                                          "after the start."),
                           QStringLiteral("condition")),
        QCommandLineOption(kEndOn,
                           QStringLiteral("With --headless: the run ends at the hit of <condition> (once a "
                                          "snapshot has been written), with exit status 3."),
                           QStringLiteral("condition")),
        QCommandLineOption(kPre,
                           QStringLiteral("With --trigger or --trigger-start: the time kept before the hit, such as "
                                          "5s or 250ms."),
                           QStringLiteral("time")),
        QCommandLineOption(kPost, QStringLiteral("With --trigger or --trigger-stop: the time kept after the hit."),
                           QStringLiteral("time")),
    };
}

std::optional<TriggerOptions> TriggerOptions::read(const QCommandLineParser &parser, QString *why)
{
    TriggerOptions t;
    // Each pair points at a member of t, so the loop fills t directly.
    const std::pair<QString, QString *> texts[]
        = {{kTrigger, &t.snapshot}, {kStart, &t.start}, {kStop, &t.stop}, {kEndOn, &t.endOn}};
    for (const auto &[name, value] : texts) {
        *value = parser.value(name).trimmed();
        // Given but blank, such as --trigger "  ", is refused rather than read as off.
        if (parser.isSet(name) && value->isEmpty()) {
            *why = QStringLiteral("--%1 needs a condition").arg(name);
            return std::nullopt;
        }
    }
    // A time that is not given keeps the value TriggerOptions starts with.
    const std::pair<QString, qint64 *> times[] = {{kPre, &t.preNs}, {kPost, &t.postNs}};
    for (const auto &[name, value] : times) {
        if (!parser.isSet(name))
            continue;
        // When an option is repeated, QCommandLineParser's value() gives its last value, so that
        // one is checked.
        const std::optional<qint64> ns = parseDurationNs(parser.value(name));
        if (!ns) {
            *why = QStringLiteral("--%1 \"%2\" is not a time such as 5s or 250ms").arg(name, parser.value(name));
            return std::nullopt;
        }
        *value = *ns;
    }
    // The combination checks run only after every text and time has passed, so a bad time is
    // reported before a wrong combination.
    if (!t.snapshot.isEmpty() && (!t.start.isEmpty() || !t.stop.isEmpty())) {
        *why = QStringLiteral("--trigger takes a snapshot; it cannot go with --trigger-start or --trigger-stop");
        return std::nullopt;
    }
    // Either --pre or --post alone is enough here.
    if (!t.snapshot.isEmpty() && !parser.isSet(kPre) && !parser.isSet(kPost)) {
        *why = QStringLiteral("--trigger needs the window around its hit: --pre and --post");
        return std::nullopt;
    }
    // --pre belongs to a hit that begins something and --post to one that ends something, so each
    // is refused without its kind of trigger.
    if (parser.isSet(kPre) && t.snapshot.isEmpty() && t.start.isEmpty()) {
        *why = QStringLiteral("--pre is for --trigger or --trigger-start");
        return std::nullopt;
    }
    if (parser.isSet(kPost) && t.snapshot.isEmpty() && t.stop.isEmpty()) {
        *why = QStringLiteral("--post is for --trigger or --trigger-stop");
        return std::nullopt;
    }
    // --end-on is not checked against the others; it may stand alone.
    return t;
}

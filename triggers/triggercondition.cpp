/*
 * Parses a trigger condition's text into a TriggerCondition, or reports a 1-based column and a
 * reason for the first error. The text is trimmed, and an optional trailing xN picks the Nth hit.
 * An optional rx, tx or any word sets the direction. The word before the first colon picks the
 * kind, whose argument is then read by that kind's own rules: hex patterns, slash-delimited
 * regexes, field filters, line names with on or off, or counts of bytes or frames.
 */
#include "triggercondition.h"

#include "recordevent.h"

#include <QRegularExpression>

namespace {

struct LineName
{
    const char *name;
    quint8 bit;
};
// CD and DCD name the same bit; names are matched regardless of case.
constexpr LineName kLines[] = {
    {"CTS", RecordEvent::Cts}, {"DSR", RecordEvent::Dsr}, {"CD", RecordEvent::Cd},   {"DCD", RecordEvent::Cd},
    {"RI", RecordEvent::Ri},   {"DTR", RecordEvent::Dtr}, {"RTS", RecordEvent::Rts},
};

// Index of the first character at or after `i` that is no space.
qsizetype skipSpaces(const QString &text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

} // namespace

QString TriggerConditionParse::message() const
{
    return ok() ? QString() : QStringLiteral("column %1: %2").arg(column).arg(error);
}

QString TriggerConditions::syntaxHint()
{
    return QStringLiteral("[rx|tx|any] bytes:01 03 ?? ?? | text:/regex/ | problem | field:EXPRESSION | "
                          "line:CTS [on|off] | count:N bytes | count:N frames, then optionally xN (the Nth hit)");
}

TriggerConditionParse TriggerConditions::parse(const QString &text, const QList<FieldInfo> &known)
{
    TriggerConditionParse result;
    TriggerCondition &c = result.condition;
    auto fail = [&result](qsizetype at, const QString &why) {
        // Stored 1-based: an error at index 0 reports column 1.
        result.column = int(at) + 1;
        result.error = why;
        return result;
    };

    qsizetype pos = skipSpaces(text, 0);
    qsizetype end = text.size();
    while (end > pos && text.at(end - 1).isSpace())
        --end;
    if (pos >= end)
        return fail(pos, QStringLiteral("no condition: %1").arg(syntaxHint()));
    // The condition as typed without its surrounding spaces, xN included; statusText() shows it.
    c.text = text.mid(pos, end - pos);

    // The Nth hit: a last word xN. (No condition's own text ends in such a
    // word: hex has no x but in 0x, a regex ends with its slash.)
    static const QRegularExpression nthWord(QStringLiteral("\\s[xX]([0-9]+)$"));
    const QRegularExpressionMatch nth = nthWord.match(text.left(end));
    // The pattern needs a space before the x, and the match must start inside the trimmed text, so
    // a lone x3 is not read as a count. In text:/ERR/ x3, nth becomes 3 and end moves back to the
    // slash.
    if (nth.hasMatch() && nth.capturedStart() >= pos) {
        bool ok = false;
        c.nth = nth.captured(1).toLongLong(&ok);
        // A number too large for toLongLong fails ok, and x0 is below 1; both are refused at the
        // digits.
        if (!ok || c.nth < 1)
            return fail(nth.capturedStart(1), QStringLiteral("the hit to fire on must be a number from 1"));
        end = nth.capturedStart();
        while (end > pos && text.at(end - 1).isSpace())
            --end;
    }

    bool directionGiven = false;
    for (const auto &[word, direction] : {std::pair{QStringLiteral("rx"), TriggerCondition::Direction::Received},
                                          std::pair{QStringLiteral("tx"), TriggerCondition::Direction::Sent},
                                          std::pair{QStringLiteral("any"), TriggerCondition::Direction::Either}}) {
        // The word must be followed by a space before the end, so rxbytes: or rx alone is read as
        // a kind instead.
        if (text.mid(pos, word.size()).compare(word, Qt::CaseInsensitive) == 0 && pos + word.size() < end
            && text.at(pos + word.size()).isSpace()) {
            c.direction = direction;
            directionGiven = true;
            pos = skipSpaces(text, pos + word.size());
            break;
        }
    }

    // Only the first colon splits; later colons, as in a field expression, stay in the argument. A
    // colon past the end (inside a stripped xN) does not count.
    const qsizetype colon = text.indexOf(u':', pos);
    const QString kind
        = (colon < 0 || colon >= end ? text.mid(pos, end - pos) : text.mid(pos, colon - pos)).trimmed().toLower();
    const qsizetype argAt = colon < 0 || colon >= end ? end : colon + 1;
    const QString arg = text.mid(argAt, end - argAt);
    const bool frames = kind == QLatin1String("problem") || kind == QLatin1String("field");
    // Frame-based kinds default to either direction when none is given.
    if (frames && !directionGiven)
        c.direction = TriggerCondition::Direction::Either;

    if (kind == QLatin1String("bytes")) {
        c.kind = TriggerCondition::Kind::Bytes;
        const BytePatternParse p = BytePatterns::ParseHexPattern(arg);
        if (!p.ok())
            return fail(argAt + qMax<qsizetype>(0, p.errorAt), p.error);
        c.pattern = p.pattern;
    } else if (kind == QLatin1String("text")) {
        c.kind = TriggerCondition::Kind::Text;
        const qsizetype open = skipSpaces(text, argAt);
        // The last slash closes the expression, so slashes inside it need no escaping: text:/a/b/i
        // reads a/b with the flag i.
        const qsizetype close = text.lastIndexOf(u'/', end - 1);
        if (open >= end || text.at(open) != u'/' || close <= open)
            return fail(open, QStringLiteral("the expression goes between slashes: text:/ERR\\d+/"));
        const QString flags = text.mid(close + 1, end - close - 1).trimmed();
        if (!flags.isEmpty() && flags != QLatin1String("i"))
            return fail(close + 1, QStringLiteral("after the closing slash only i (ignore case) may follow"));
        const QString source = text.mid(open + 1, close - open - 1);
        if (source.isEmpty())
            return fail(open + 1, QStringLiteral("the expression is empty"));
        c.regex.setPattern(source);
        c.regex.setPatternOptions(flags.isEmpty() ? QRegularExpression::NoPatternOption
                                                  : QRegularExpression::CaseInsensitiveOption);
        if (!c.regex.isValid())
            return fail(open + 1 + c.regex.patternErrorOffset(), c.regex.errorString());
        c.regex.optimize();
    } else if (kind == QLatin1String("problem")) {
        c.kind = TriggerCondition::Kind::Problem;
        // problem takes no colon at all, so problem: is refused at the colon.
        if (colon >= 0 && colon < end)
            return fail(colon, QStringLiteral("problem takes no value"));
    } else if (kind == QLatin1String("field")) {
        c.kind = TriggerCondition::Kind::Field;
        if (arg.trimmed().isEmpty())
            return fail(argAt, QStringLiteral("field: needs an expression, such as modbus.function == 6"));
        const FieldFilterParse p = FieldFilter::parse(arg, known);
        if (!p.ok())
            return fail(argAt + qMax(0, p.column - 1), p.error);
        c.filter = p.filter;
    } else if (kind == QLatin1String("line")) {
        c.kind = TriggerCondition::Kind::Line;
        const QStringList words = arg.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty() || words.size() > 2)
            return fail(argAt, QStringLiteral("line: needs a line name (CTS, DSR, CD, RI, DTR, RTS) and on or off"));
        for (const LineName &l : kLines) {
            if (words.at(0).compare(QLatin1String(l.name), Qt::CaseInsensitive) == 0)
                c.line = l.bit;
        }
        // A first word that matches none of kLines is refused where the argument's first word
        // begins.
        if (!c.line)
            return fail(skipSpaces(text, argAt),
                        QStringLiteral("\"%1\" is no line: CTS, DSR, CD, RI, DTR or RTS").arg(words.at(0)));
        if (words.size() == 2) {
            const QString state = words.at(1).toLower();
            if (state != QLatin1String("on") && state != QLatin1String("off"))
                return fail(text.indexOf(words.at(1), argAt), QStringLiteral("the state is on or off"));
            c.lineState = state == QLatin1String("on") ? 1 : 0;
        }
    } else if (kind == QLatin1String("count")) {
        const QStringList words = arg.split(u' ', Qt::SkipEmptyParts);
        bool ok = false;
        // An empty argument gives count 0 with ok false, and is refused; count:1000 bytes gives
        // 1000 and ByteCount.
        c.count = words.isEmpty() ? 0 : words.at(0).toLongLong(&ok);
        if (!ok || c.count < 1 || words.size() != 2)
            return fail(skipSpaces(text, argAt), QStringLiteral("count: needs a number from 1 and bytes or frames"));
        if (words.at(1).compare(QLatin1String("bytes"), Qt::CaseInsensitive) == 0) {
            c.kind = TriggerCondition::Kind::ByteCount;
        } else if (words.at(1).compare(QLatin1String("frames"), Qt::CaseInsensitive) == 0) {
            c.kind = TriggerCondition::Kind::FrameCount;
            if (!directionGiven)
                c.direction = TriggerCondition::Direction::Either;
        } else {
            return fail(text.indexOf(words.at(1), argAt), QStringLiteral("count counts bytes or frames"));
        }
    } else {
        return fail(pos, QStringLiteral("\"%1\" is no condition: %2").arg(kind, syntaxHint()));
    }
    // Checked last, so a line condition given a direction is refused at column 1 only once its own
    // argument has read well.
    if (c.kind == TriggerCondition::Kind::Line && directionGiven)
        return fail(0, QStringLiteral("a line change has no direction"));
    return result;
}

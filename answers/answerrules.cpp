#include "answerrules.h"

#include "portactions.h"

#include <QStringList>

#include <algorithm>

namespace {

AnswerRules::Compiled refused(const QString &field, const QString &why, qsizetype at = -1)
{
    AnswerRules::Compiled c;
    c.field = field;
    c.error = why;
    c.errorAt = at;
    return c;
}

QString lineText(AnswerRule::LineAction line, int pulseMs)
{
    switch (line) {
    case AnswerRule::LineAction::None:
        break;
    case AnswerRule::LineAction::DtrOn:
        return QStringLiteral("DTR on");
    case AnswerRule::LineAction::DtrOff:
        return QStringLiteral("DTR off");
    case AnswerRule::LineAction::RtsOn:
        return QStringLiteral("RTS on");
    case AnswerRule::LineAction::RtsOff:
        return QStringLiteral("RTS off");
    case AnswerRule::LineAction::PulseDtr:
        return QStringLiteral("DTR pulsed %1 ms").arg(pulseMs);
    case AnswerRule::LineAction::PulseRts:
        return QStringLiteral("RTS pulsed %1 ms").arg(pulseMs);
    }
    return QString();
}

} // namespace

BytePatternParse AnswerRules::parsePattern(const QString &text, AnswerRule::PatternForm form)
{
    if (form == AnswerRule::PatternForm::Hex)
        return BytePatterns::ParseHexPattern(text);
    BytePatternParse p;
    const ByteSequence::Parse bytes = ByteSequence::parse(text, ByteSequence::Form::Text);
    if (!bytes.ok()) {
        p.error = bytes.error;
        p.errorAt = bytes.errorAt;
        return p;
    }
    if (bytes.bytes.isEmpty()) {
        p.error = QStringLiteral("no bytes to look for");
        p.errorAt = 0;
        return p;
    }
    p.pattern = BytePatterns::TextPattern(QString::fromLatin1(bytes.bytes));
    return p;
}

AnswerRules::Compiled AnswerRules::compile(const AnswerRule &rule)
{
    const BytePatternParse pattern = parsePattern(rule.pattern, rule.patternForm);
    if (!pattern.ok())
        return refused(QStringLiteral("pattern"), pattern.error, pattern.errorAt);
    Compiled c;
    c.pattern = pattern.pattern;
    if (!rule.send.isEmpty()) {
        const ByteSequence::Parse send = ByteSequence::parse(rule.send, rule.sendForm);
        if (!send.ok())
            return refused(QStringLiteral("send"), send.error, send.errorAt);
        // Hex that is only separators reads as no bytes: a rule that seems to
        // send but sends nothing would mislead.
        if (send.bytes.isEmpty())
            return refused(QStringLiteral("send"), QStringLiteral("no bytes to send"), 0);
        c.send = send.bytes;
    }
    if (rule.delayMs < 0 || rule.delayMs > MaxDelayMs)
        return refused(QStringLiteral("delay"), QStringLiteral("the delay must lie in 0..%1 ms").arg(MaxDelayMs));
    const bool pulse = rule.line == AnswerRule::LineAction::PulseDtr || rule.line == AnswerRule::LineAction::PulseRts;
    if (pulse && (rule.pulseMs < 1 || rule.pulseMs > MaxPulseMs))
        return refused(QStringLiteral("pulse"), QStringLiteral("a pulse lasts 1..%1 ms").arg(MaxPulseMs));
    return c;
}

void AnswerRules::setRules(const QList<AnswerRule> &rules)
{
    std::vector<Entry> entries;
    entries.reserve(size_t(rules.size()));
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const AnswerRule &rule = rules[i];
        Compiled compiled = compile(rule);
        BytePattern pattern = compiled.pattern;
        // A rule kept as it was (another one edited, added or removed after
        // it) keeps its count.
        qint64 hits = 0;
        if (size_t(i) < m_entries.size() && m_entries[size_t(i)].rule.pattern == rule.pattern
            && m_entries[size_t(i)].rule.name == rule.name)
            hits = m_entries[size_t(i)].hits;
        entries.push_back(Entry{rule, std::move(compiled), PatternMatcher(std::move(pattern)), hits});
    }
    m_entries = std::move(entries);
}

QList<AnswerRule> AnswerRules::rules() const
{
    QList<AnswerRule> list;
    list.reserve(qsizetype(m_entries.size()));
    for (const Entry &e : m_entries)
        list << e.rule;
    return list;
}

void AnswerRules::setEnabled(int index, bool enabled)
{
    Entry &e = m_entries[size_t(index)];
    if (e.rule.enabled == enabled)
        return;
    e.rule.enabled = enabled;
    // Bytes seen while it was off must not complete a match now.
    e.matcher.restart();
}

QList<AnswerRules::Firing> AnswerRules::feed(QByteArrayView bytes)
{
    QList<Firing> firings;
    const qint64 start = m_fed;
    m_fed += bytes.size();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry &e = m_entries[i];
        if (!e.rule.enabled || !e.compiled.ok())
            continue;
        const qsizetype length = e.compiled.pattern.size();
        e.matcher.feed(bytes, start, [&](qint64 tag, qsizetype offset) {
            ++e.hits;
            firings.append(Firing{int(i), tag + offset + length});
        });
    }
    // Each rule's matches come in stream order; rules are merged by where
    // their match ends, the rules' order deciding a tie.
    if (firings.size() > 1) {
        std::stable_sort(firings.begin(), firings.end(),
                         [](const Firing &a, const Firing &b) { return a.endsAt < b.endsAt; });
    }
    return firings;
}

void AnswerRules::restart()
{
    for (Entry &e : m_entries)
        e.matcher.restart();
}

void AnswerRules::resetHits()
{
    for (Entry &e : m_entries)
        e.hits = 0;
}

QString AnswerRules::plan(const AnswerRule &rule, const Compiled &compiled)
{
    QStringList parts;
    if (!compiled.send.isEmpty())
        parts << QStringLiteral("send %1").arg(ByteSequence::format(compiled.send, ByteSequence::Form::Hex));
    if (rule.line != AnswerRule::LineAction::None)
        parts << lineText(rule.line, rule.pulseMs);
    return parts.join(QStringLiteral("; "));
}

QString AnswerRules::act(const AnswerRule &rule, const Compiled &compiled, PortActions &port)
{
    QStringList parts;
    if (!compiled.send.isEmpty()) {
        port.send(compiled.send);
        parts << QStringLiteral("sent %1").arg(ByteSequence::format(compiled.send, ByteSequence::Form::Hex));
    }
    if (rule.line != AnswerRule::LineAction::None) {
        using Line = PortActions::Line;
        using LA = AnswerRule::LineAction;
        const Line line
            = (rule.line == LA::DtrOn || rule.line == LA::DtrOff || rule.line == LA::PulseDtr) ? Line::Dtr : Line::Rts;
        QString why;
        bool done = false;
        if (rule.line == LA::PulseDtr || rule.line == LA::PulseRts)
            done = port.pulse(line, rule.pulseMs, &why);
        else
            done = port.setLine(line, rule.line == LA::DtrOn || rule.line == LA::RtsOn, &why);
        const QString what = lineText(rule.line, rule.pulseMs);
        parts << (done ? what : QStringLiteral("not %1: %2").arg(what, why));
    }
    if (!rule.note.isEmpty())
        parts << rule.note;
    if (parts.isEmpty())
        parts << QStringLiteral("matched");
    return parts.join(QStringLiteral("; "));
}

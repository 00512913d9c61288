/*
 * Turns each written rule into a byte pattern and an answer, then runs the rules over the received
 * stream. compile() checks a rule's fields in order and refuses it at the first one that fails.
 * setRules() compiles every rule into an entry with its own matcher, hit count and rate window.
 * feed() first strips bytes that repeat what sent() recorded, restarting every matcher at each
 * echo, and hands the other runs to feedRun(), which collects firings and switches off rules that
 * fire too often. act() and plan() carry out or describe one rule's answer on a PortActions.
 */
#include "answerrules.h"

#include "portactions.h"

#include <QStringList>

#include <algorithm>
#include <chrono>

namespace {

// The refusal carries no pattern and no send bytes; errorAt stays -1 where no character is to
// blame, as for the delay and pulse checks.
AnswerRules::Compiled refused(const QString &field, const QString &why, qsizetype at = -1)
{
    AnswerRules::Compiled c;
    c.field = field;
    c.error = why;
    c.errorAt = at;
    return c;
}

// Empty for LineAction::None, so callers add a line part only when a line action is set.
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
    // Text goes through the same escape reading as a sent sequence, so a pattern and an answer
    // written alike give the same bytes.
    BytePatternParse p;
    const ByteSequence::Parse bytes = ByteSequence::parse(text, ByteSequence::Form::Text);
    if (!bytes.ok()) {
        p.error = bytes.error;
        p.errorAt = bytes.errorAt;
        return p;
    }
    // Empty text reads as no bytes and is refused at character 0 rather than kept as an empty
    // pattern.
    if (bytes.bytes.isEmpty()) {
        p.error = QStringLiteral("no bytes to look for");
        p.errorAt = 0;
        return p;
    }
    // fromLatin1 maps each byte to one character of the same value, so bytes above 0x7F written as
    // escapes keep their value.
    p.pattern = BytePatterns::TextPattern(QString::fromLatin1(bytes.bytes));
    return p;
}

AnswerRules::Compiled AnswerRules::compile(const AnswerRule &rule)
{
    // Fields are checked in the order pattern, send, delay, pulse; only the first fault is
    // reported.
    const BytePatternParse pattern = parsePattern(rule.pattern, rule.patternForm);
    if (!pattern.ok())
        return refused(QStringLiteral("pattern"), pattern.error, pattern.errorAt);
    Compiled c;
    c.pattern = pattern.pattern;
    // An empty send field is allowed and leaves c.send empty: the rule then only works a line or
    // writes a note.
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
    // pulseMs is checked only for the two pulse actions; for any other line action its value is
    // not looked at here.
    if (pulse && (rule.pulseMs < 1 || rule.pulseMs > MaxPulseMs))
        return refused(QStringLiteral("pulse"), QStringLiteral("a pulse lasts 1..%1 ms").arg(MaxPulseMs));
    return c;
}

bool AnswerRules::answersItself(const Compiled &compiled)
{
    // A refused rule, one that sends nothing, or an empty pattern cannot answer itself.
    if (!compiled.ok() || compiled.send.isEmpty() || compiled.pattern.size() == 0)
        return false;
    // Answer after answer: a match may also span two of them. Enough copies
    // that every place a match can start in one answer has the pattern's
    // length after it.
    const qsizetype copies = compiled.pattern.size() / compiled.send.size() + 2;
    // For a 5-byte pattern and a 2-byte answer: 5 / 2 + 2 = 4 copies, 8 bytes, so a match starting
    // at either byte of the first copy still has at least 7 bytes to end in; later copies only
    // repeat those starts.
    const QByteArray heard = compiled.send.repeated(copies);
    bool found = false;
    PatternMatcher::scan(compiled.pattern, heard, 0, heard.size(), [&found](qsizetype) { found = true; });
    return found;
}

// Only differences of this value are used, so the steady clock's arbitrary epoch does no harm.
qint64 AnswerRules::steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int AnswerRules::RateWindow::add(qint64 nowMs)
{
    // Slot t % 10 holds the firings of tenth-second t. Example: last firing in tenth 42, now tenth
    // 45: slots 3, 4 and 5 are zeroed, slot 5 then counts this firing, and the sum covers tenths
    // 36..45.
    const qint64 tenth = nowMs / 100;
    const auto size = qint64(tenths.size());
    // All slots are cleared on first use, when the clock reads earlier than before, or when ten or
    // more tenths have passed, since then no old count lies in the window.
    if (lastTenth < 0 || tenth < lastTenth || tenth - lastTenth >= size) {
        tenths.fill(0);
    } else {
        // The tenths passed since the last firing had none.
        for (qint64 t = lastTenth + 1; t <= tenth; ++t)
            tenths[size_t(t % size)] = 0;
    }
    lastTenth = tenth;
    ++tenths[size_t(tenth % size)];
    int total = 0;
    for (int n : tenths)
        total += n;
    return total;
}

void AnswerRules::setGuard(const Guard &guard)
{
    m_guard = guard;
    // The limit is clamped to 1..MaxMaxPerSecond whatever the caller passed.
    m_guard.maxPerSecond = qBound(1, guard.maxPerSecond, MaxMaxPerSecond);
    // feed() skips echo whenever m_echo holds bytes, without looking at ignoreEcho, so turning
    // echo skipping off must also drop what is still waited for.
    if (!m_guard.ignoreEcho)
        m_echo.clear();
}

void AnswerRules::setRules(const QList<AnswerRule> &rules)
{
    // Every entry is built afresh: matchers lose their partial matches and rate windows restart,
    // for kept rules too.
    std::vector<Entry> entries;
    entries.reserve(size_t(rules.size()));
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const AnswerRule &rule = rules[i];
        Compiled compiled = compile(rule);
        BytePattern pattern = compiled.pattern;
        // A rule kept as it was (another one edited, added or removed after
        // it) keeps its count.
        qint64 hits = 0;
        QString switchedOffWhy;
        // A count carries over only from the entry at the same index with the same name and
        // pattern text; a rule moved to another index starts at 0 hits.
        if (size_t(i) < m_entries.size() && m_entries[size_t(i)].rule.pattern == rule.pattern
            && m_entries[size_t(i)].rule.name == rule.name) {
            hits = m_entries[size_t(i)].hits;
            // Still off: why is still worth saying.
            if (!rule.enabled)
                switchedOffWhy = m_entries[size_t(i)].switchedOffWhy;
        }
        // A refused rule is kept with its error, so rules() returns it as written; feedRun() skips
        // it.
        entries.push_back(
            Entry{rule, std::move(compiled), PatternMatcher(std::move(pattern)), hits, {}, switchedOffWhy});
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
    // index must lie in 0..count()-1; it is not checked.
    Entry &e = m_entries[size_t(index)];
    // Setting the state a rule already has changes nothing, so its matcher keeps any partial
    // match.
    if (e.rule.enabled == enabled)
        return;
    e.rule.enabled = enabled;
    // Bytes seen while it was off must not complete a match now, nor
    // firings before it count against it.
    e.matcher.restart();
    e.rate = RateWindow();
    if (enabled)
        e.switchedOffWhy.clear();
}

void AnswerRules::sent(QByteArrayView bytes)
{
    sent(bytes, steadyNowMs());
}

void AnswerRules::sent(QByteArrayView bytes, qint64 nowMs)
{
    if (!m_guard.ignoreEcho || bytes.isEmpty())
        return;
    // An old echo that never came back is dropped first; otherwise the new bytes would queue
    // behind it and never be recognised.
    if (!m_echo.isEmpty() && nowMs - m_echoAt > EchoWaitMs)
        m_echo.clear();
    m_echo.append(bytes.data(), bytes.size());
    m_echoAt = nowMs;
}

QList<AnswerRules::Firing> AnswerRules::feed(QByteArrayView bytes)
{
    return feed(bytes, steadyNowMs());
}

QList<AnswerRules::Firing> AnswerRules::feed(QByteArrayView bytes, qint64 nowMs)
{
    QList<Firing> firings;
    // m_fed counts every byte received, echo included, so endsAt positions are in the whole
    // stream.
    const qint64 start = m_fed;
    m_fed += bytes.size();
    if (!m_echo.isEmpty() && nowMs - m_echoAt > EchoWaitMs)
        m_echo.clear();
    qsizetype at = 0;
    // Example: echo "AB" waiting and block "ABxy": 2 bytes match, the echo is used up, matchers
    // restart and only "xy" is scanned, at start + 2. With block "xAB" the front differs, the echo
    // is dropped and the whole block is scanned.
    while (at < bytes.size()) {
        if (m_echo.isEmpty()) {
            feedRun(bytes.sliced(at), start + at, nowMs, firings);
            break;
        }
        qsizetype same = 0;
        // Compares from the front of the echo only; a block that ends part way through it leaves
        // the rest of the echo for the next block.
        while (at + same < bytes.size() && same < m_echo.size() && bytes[at + same] == m_echo[same])
            ++same;
        if (same == 0) {
            // Not what was sent: the far end spoke, or the echo was garbled;
            // the rest of it is not waited for.
            m_echo.clear();
            continue;
        }
        m_echo.remove(0, same);
        m_echoAt = nowMs;
        at += same;
        // The bytes on either side of an echo are no one message.
        restart();
    }
    // Each rule's matches come in stream order; rules are merged by where
    // their match ends, the rules' order deciding a tie.
    if (firings.size() > 1) {
        // stable_sort keeps the order in which feedRun() appended equal ends, which is the rules'
        // order.
        std::stable_sort(firings.begin(), firings.end(),
                         [](const Firing &a, const Firing &b) { return a.endsAt < b.endsAt; });
    }
    return firings;
}

void AnswerRules::feedRun(QByteArrayView bytes, qint64 start, qint64 nowMs, QList<Firing> &firings)
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry &e = m_entries[i];
        // A switched-off rule or one that did not compile is not fed at all.
        if (!e.rule.enabled || !e.compiled.ok())
            continue;
        const qsizetype length = e.compiled.pattern.size();
        e.matcher.feed(bytes, start, [&](qint64 tag, qsizetype offset) {
            // Switched off by an earlier match of this block.
            if (!e.rule.enabled)
                return;
            // The hit is counted even for the firing that switches the rule off.
            ++e.hits;
            Firing firing{int(i), tag + offset + length};
            // With the default limit of 100, the 101st firing within the window switches the rule
            // off; that firing is still returned, marked switchedOff, for the caller to report.
            if (e.rate.add(nowMs) > m_guard.maxPerSecond) {
                e.rule.enabled = false;
                e.switchedOffWhy = QStringLiteral("switched off: it matched more than %1 times within a second")
                                       .arg(m_guard.maxPerSecond);
                firing.switchedOff = true;
            }
            firings.append(firing);
        });
    }
}

void AnswerRules::restart()
{
    for (Entry &e : m_entries)
        e.matcher.restart();
}

// Rate windows are left as they are, so resetting the counts does not loosen the firing limit.
void AnswerRules::resetHits()
{
    for (Entry &e : m_entries)
        e.hits = 0;
}

// Unlike act(), says nothing of the note and gives an empty string when the rule neither sends nor
// works a line.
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
        // An action naming DTR works the DTR line; every other one names RTS, since None was ruled
        // out above.
        const Line line
            = (rule.line == LA::DtrOn || rule.line == LA::DtrOff || rule.line == LA::PulseDtr) ? Line::Dtr : Line::Rts;
        QString why;
        bool done = false;
        if (rule.line == LA::PulseDtr || rule.line == LA::PulseRts)
            done = port.pulse(line, rule.pulseMs, &why);
        else
            done = port.setLine(line, rule.line == LA::DtrOn || rule.line == LA::RtsOn, &why);
        const QString what = lineText(rule.line, rule.pulseMs);
        // A line change that fails is still reported, as "not" with the action and the port's
        // reason.
        parts << (done ? what : QStringLiteral("not %1: %2").arg(what, why));
    }
    if (!rule.note.isEmpty())
        parts << rule.note;
    // A rule with no send, no line and no note still leaves a record that it matched.
    if (parts.isEmpty())
        parts << QStringLiteral("matched");
    return parts.join(QStringLiteral("; "));
}

#pragma once

#include "answerrule.h"
#include "bytepattern.h"
#include "patternmatcher.h"

#include <QByteArrayView>
#include <QList>

#include <array>
#include <vector>

class PortActions;

// The automatic answers' rules at work: each rule's pattern looked for in
// the received stream (across the blocks it arrives in), and what a rule
// does when it matches. No timers and no widgets: whoever feeds it decides
// when a firing is carried out.
class AnswerRules
{
public:
    // A rule read into what it does, or why it cannot be: the field at fault
    // ("pattern", "send", "delay", "pulse"), the reason, and the character
    // index in that field.
    struct Compiled
    {
        BytePattern pattern;
        QByteArray send;
        QString field;
        QString error;
        qsizetype errorAt = -1;
        bool ok() const { return error.isEmpty(); }
    };

    // A rule matched: which one (its index), and where in the stream its
    // match ended (bytes fed up to its last one, that one included).
    // switchedOff: this match took the rule past the firing limit; it was
    // switched off instead of answering (switchedOffWhy() says why).
    struct Firing
    {
        int rule = -1;
        qint64 endsAt = 0;
        bool switchedOff = false;
    };

    static constexpr int DefaultMaxPerSecond = 100;
    static constexpr int MaxMaxPerSecond = 1000000;

    // What keeps a rule from answering itself for ever on a line that gives
    // back what is sent (a loopback plug, an RS-485 adapter that hears its
    // own transmission): a rule matching more than maxPerSecond times within
    // a second is switched off; with ignoreEcho, bytes received that repeat
    // what the answers just sent, in order, are not looked at.
    struct Guard
    {
        int maxPerSecond = DefaultMaxPerSecond;
        bool ignoreEcho = false;
        friend bool operator==(const Guard &, const Guard &) = default;
    };

    static constexpr int MaxDelayMs = 600000;
    static constexpr int MaxPulseMs = 60000;
    // An echo comes back at once; sent bytes not heard back within this
    // time (since sent, or since the last of them came back) never will be.
    static constexpr qint64 EchoWaitMs = 2000;

    static Compiled compile(const AnswerRule &rule);
    // The pattern's bytes: text with the escapes of a sent sequence (so "\r"
    // and "\x03" can be looked for), or hex with "??" and "7?" wildcards.
    static BytePatternParse parsePattern(const QString &text, AnswerRule::PatternForm form);
    // Whether the rule's answer, heard back (once, or answer after answer),
    // holds a match of its own pattern: on a line that echoes, each answer
    // would bring the next.
    static bool answersItself(const Compiled &compiled);

    void setRules(const QList<AnswerRule> &rules);
    QList<AnswerRule> rules() const;
    int count() const { return int(m_entries.size()); }
    const AnswerRule &rule(int index) const { return m_entries[size_t(index)].rule; }
    const Compiled &compiled(int index) const { return m_entries[size_t(index)].compiled; }
    // Turns a rule on or off without touching its count; an enabled rule
    // starts looking at the next byte fed.
    void setEnabled(int index, bool enabled);

    void setGuard(const Guard &guard);
    const Guard &guard() const { return m_guard; }
    // Why the guard switched a rule off ("" when it did not); cleared when
    // the rule is switched on again.
    QString switchedOffWhy(int index) const { return m_entries[size_t(index)].switchedOffWhy; }

    // The next received block, at `nowMs` on a steady clock (the firing
    // limit counts in it). Returns every match that ends in it, in stream
    // order (two rules ending on the same byte: in the rules' order), and
    // counts each as a hit of its rule.
    QList<Firing> feed(QByteArrayView bytes, qint64 nowMs);
    QList<Firing> feed(QByteArrayView bytes);
    // Bytes the answers sent, at `nowMs`: with ignoreEcho, the same bytes
    // received next are their echo.
    void sent(QByteArrayView bytes, qint64 nowMs);
    void sent(QByteArrayView bytes);
    static qint64 steadyNowMs();
    // Forgets partial matches (the port closed: the next bytes are a new
    // stream).
    void restart();

    qint64 hits(int index) const { return m_entries[size_t(index)].hits; }
    void resetHits();

    // Carries out a rule's actions on the port (the bytes, the line) and says
    // what was done, for the record's note: "sent 01 03 00 6B; DTR on; note".
    static QString act(const AnswerRule &rule, const Compiled &compiled, PortActions &port);
    // What act() will do, said before it is done (a delayed answer).
    static QString plan(const AnswerRule &rule, const Compiled &compiled);

private:
    // Firings in the last second, in tenths: a rule is switched off when
    // more than the limit fall within ten tenths, which span less than a
    // second, so a rule that keeps to the limit is never switched off.
    struct RateWindow
    {
        std::array<int, 10> tenths{};
        qint64 lastTenth = -1;
        // Counts a firing at nowMs; the firings within the window.
        int add(qint64 nowMs);
    };

    struct Entry
    {
        AnswerRule rule;
        Compiled compiled;
        PatternMatcher matcher;
        qint64 hits = 0;
        RateWindow rate;
        QString switchedOffWhy;
    };

    // Looks for the rules' patterns in a run of received bytes that are no
    // echo, starting at stream position `start`.
    void feedRun(QByteArrayView bytes, qint64 start, qint64 nowMs, QList<Firing> &firings);

    std::vector<Entry> m_entries;
    qint64 m_fed = 0;
    Guard m_guard;
    // Sent and not yet heard back (ignoreEcho), and when the last of it was
    // sent or heard.
    QByteArray m_echo;
    qint64 m_echoAt = 0;
};

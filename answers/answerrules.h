#pragma once

#include "answerrule.h"
#include "bytepattern.h"
#include "patternmatcher.h"

#include <QByteArrayView>
#include <QList>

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
    struct Firing
    {
        int rule = -1;
        qint64 endsAt = 0;
    };

    static constexpr int MaxDelayMs = 600000;
    static constexpr int MaxPulseMs = 60000;

    static Compiled compile(const AnswerRule &rule);
    // The pattern's bytes: text with the escapes of a sent sequence (so "\r"
    // and "\x03" can be looked for), or hex with "??" and "7?" wildcards.
    static BytePatternParse parsePattern(const QString &text, AnswerRule::PatternForm form);

    void setRules(const QList<AnswerRule> &rules);
    QList<AnswerRule> rules() const;
    int count() const { return int(m_entries.size()); }
    const AnswerRule &rule(int index) const { return m_entries[size_t(index)].rule; }
    const Compiled &compiled(int index) const { return m_entries[size_t(index)].compiled; }
    // Turns a rule on or off without touching its count; an enabled rule
    // starts looking at the next byte fed.
    void setEnabled(int index, bool enabled);

    // The next received block. Returns every match that ends in it, in stream
    // order (two rules ending on the same byte: in the rules' order), and
    // counts each as a hit of its rule.
    QList<Firing> feed(QByteArrayView bytes);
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
    struct Entry
    {
        AnswerRule rule;
        Compiled compiled;
        PatternMatcher matcher;
        qint64 hits = 0;
    };

    std::vector<Entry> m_entries;
    qint64 m_fed = 0;
};

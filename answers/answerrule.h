#pragma once

#include "bytesequence.h"

#include <QString>

// One automatic answer as the user writes it: when the received bytes match
// a pattern, send a sequence (at once or after a delay), work a modem line
// and put a note in the session record. Kept as the user wrote it, so that a
// rule that no longer reads (a hand-edited settings file) is shown as it is.
struct AnswerRule
{
    enum class PatternForm { Text, Hex };
    enum class LineAction { None, DtrOn, DtrOff, RtsOn, RtsOff, PulseDtr, PulseRts };

    QString name;
    bool enabled = true;
    PatternForm patternForm = PatternForm::Text;
    QString pattern;
    ByteSequence::Form sendForm = ByteSequence::Form::Text;
    QString send; // empty: nothing is sent
    int delayMs = 0;
    LineAction line = LineAction::None;
    int pulseMs = 100;
    QString note; // empty: no note of its own

    friend bool operator==(const AnswerRule &, const AnswerRule &) = default;
};

#pragma once

#include "bytepattern.h"
#include "decode.h"
#include "fieldfilter.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

// What a trigger waits for, read from one line of text that the command line
// and the window share:
//
//   [rx|tx|any] CONDITION [xN]
//
//   bytes:01 03 ?? ??        a byte pattern (hex, ?? any byte), across chunks
//   text:/ERR\d+/            a regular expression on the bytes as text
//                            (Latin-1); /.../i ignores case
//   problem                  a frame with a problem under the framing and
//                            decoder in use (a bad check, cut short, a
//                            decode that fails)
//   field:modbus.function == 6   a decoded-field filter expression
//   line:CTS  line:DSR off  line:DTR on   a control line changing (to on or
//                            off, or either way when no state is given)
//   count:1000 bytes         the 1000th byte; count:20 frames the 20th frame
//
// bytes, text and count of bytes read the bytes received unless tx or any
// comes first; problem, field and count of frames see the frames of either
// direction unless rx or tx comes first. A trailing xN fires on the Nth hit
// instead of the first.
struct TriggerCondition
{
    enum class Kind { Bytes, Text, Problem, Field, Line, ByteCount, FrameCount };
    enum class Direction { Received, Sent, Either };

    Kind kind = Kind::Bytes;
    Direction direction = Direction::Received;
    BytePattern pattern;      // Bytes
    QRegularExpression regex; // Text
    FieldFilter filter;       // Field
    quint8 line = 0;          // Line: a RecordEvent::Line bit
    int lineState = -1;       // Line: 1 on, 0 off, -1 either change
    qint64 count = 0;         // ByteCount, FrameCount
    qint64 nth = 1;           // the hit that fires
    QString text;             // as given, trimmed

    // Whether it needs the bytes cut into frames and decoded.
    bool needsFrames() const { return kind == Kind::Problem || kind == Kind::Field || kind == Kind::FrameCount; }
    // The direction's bytes (or frames) are watched.
    bool watches(bool sent) const { return direction == Direction::Either || (direction == Direction::Sent) == sent; }
};

// What parse() makes of a text: the condition, or where (1-based column)
// and why it is refused.
struct TriggerConditionParse
{
    TriggerCondition condition;
    int column = 0;
    QString error;
    bool ok() const { return error.isEmpty(); }
    // "column 7: ..."
    QString message() const;
};

namespace TriggerConditions {
// Reads a condition; `known` are the decoded fields a field: filter may name.
TriggerConditionParse parse(const QString &text, const QList<FieldInfo> &known);
// The forms in one line, for a tool tip or an error's hint.
QString syntaxHint();
} // namespace TriggerConditions

#pragma once

#include "checks.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// One named part of a decoded frame, with where its bytes sit in the frame
// (offset -1 when it has no bytes of its own, as a summary node).
struct DecodedField
{
    QString name;
    QString value;
    int offset = -1;
    int length = 0;
    QList<DecodedField> children;
    // The name filters and the command line know it by ("modbus.unit"),
    // empty for a node no one asks about; and its value as a number, text or
    // truth (a function's code, not its name), invalid when `value` says it.
    QString key = QString();
    QVariant raw = QVariant();
};

// A field a decoder may name, for filters to check an expression against
// before it runs.
struct FieldInfo
{
    enum Type : quint8 {
        Number,
        Text,
        Truth,
    };
    QString key;
    Type type = Number;
    QString description;
};

// What a decoder makes of one frame: a line for the Decode column, the tree
// for the detail pane, and whether a check or the frame's shape failed.
struct Decoded
{
    QString summary;
    QList<DecodedField> fields;
    bool failed = false;
    QString problem; // why it failed, "; " between several reasons
};

// How much of a decode to build. A table shows a summary and a verdict for
// every row, but the field tree only for the one row the detail pane shows,
// so the lighter forms skip what is not shown (the summary and verdict are
// the same as the full decode's).
enum class DecodeDetail : quint8 {
    Full,    // summary, field tree, failed and problem
    Summary, // summary, failed and problem; no fields
    Verdict, // failed and problem only
    // What a filter expression reads: failed, problem and every field that
    // has a key, with the key and raw value the full decode gives it, and
    // its shown value where the raw value is invalid; no summary, and the
    // keyed fields may come in a flat list without names, places or the
    // unkeyed rest of the tree. Only decoders that say they give it are
    // asked for it (Decoder::givesFields()); the others are asked for Full.
    Fields,
};

// Which way a frame went.
enum class FrameDirection : quint8 {
    Received,
    Sent,
};

// Bytes as upper-case hex pairs between spaces ("7E 00 0D").
QString hexText(QByteArrayView bytes);
// The number a field's shown value starts with ("3 (Read Holding Registers)"
// is 3, "0x0064 (100)" is 100, "-12.5 m" is -12.5); invalid when it starts
// with none.
QVariant numberIn(QStringView value);

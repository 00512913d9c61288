#pragma once

#include "decode.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// What a filter expression reads of one row: the facts every row has, and
// as much of its decode as is known so far.
struct FilterRow
{
    // How much of a frame's decode is known: none, its verdict (`failed`),
    // its problem text too, or its fields too.
    enum Known : quint8 { Facts, Verdict, Problem, Fields };

    qint64 number = 0; // 1-based, among all rows framed
    double time = 0;   // seconds since the source's start
    qint64 length = 0; // bytes on the line
    // A frame of bytes (not a line event): only frames have a direction,
    // a check verdict and a problem text.
    bool data = false;
    bool sent = false;
    // The name of the tapped port it is of (a record of several); empty for
    // a record of one port.
    QString port;
    bool failed = false;
    QString problem;
    Decoded decoded;
    Known known = Fields;
};

class FieldFilterParse;

// A filter expression over frames and their decoded fields, compiled once
// and tested against many rows:
//
//   modbus.unit == 5 && modbus.function in {3, 16, 20..23} && !check.ok
//   nmea.sentence == "GGA" or frame.len > 200 and dir == tx
//
// Comparisons: == != < <= > >= (or eq ne lt le gt ge), `in {a, b, 3..6}`,
// `contains "text"`, `matches "regex"` (case-insensitive unless the
// pattern says (?-i)); && || ! (or and or not), parentheses. A field alone
// is true when it occurs (a truth field: when it is true; a text field: when
// it is not empty). Numbers are decimal (with a fraction or sign) or 0x hex;
// text is in double quotes with \" \\ \n \r \t \xNN escapes; `dir` takes
// tx or rx, `port` a tapped port's name ("PLC").
//
// A decoded field may occur several times in a frame (a register value per
// register): a test holds when ANY occurrence meets it, except `!=`, which
// holds when the field occurs and NO occurrence equals the value (so
// `modbus.value != 0` means "none of the values is 0"). A field that does
// not occur fails every test but `!`: `!(modbus.unit == 5)` holds for a
// frame with no unit at all.
//
// A number field compares as a number (its raw value, else the leading
// number of its shown text); a text field compares its raw text exactly,
// contains and matches read a number field's shown text.
class FieldFilter
{
public:
    // The filter of no expression: every row matches.
    FieldFilter();
    ~FieldFilter();
    FieldFilter(const FieldFilter &);
    FieldFilter &operator=(const FieldFilter &);

    // Compiles `text` against the frame fields and `known` decoded fields.
    // Blank text gives the empty filter.
    static FieldFilterParse parse(const QString &text, const QList<FieldInfo> &known);

    // The fields every row offers (frame.number, frame.time, frame.len, dir,
    // check.ok, frame.problem).
    static QList<FieldInfo> frameFields();

    bool isEmpty() const { return !m_program; }
    QString text() const;
    // How much decode matches() needs: none for an expression of frame
    // facts only, a verdict for check.ok and frame.problem, the keyed
    // fields when a decoded field is named, the whole field tree when a
    // number field's shown text is searched (contains, matches).
    std::optional<DecodeDetail> detail() const;

    // Whether the expression holds for `row`, or none while that depends
    // on what the row does not know yet (so a row is decoded only when the
    // facts at hand leave the answer open: `dir == rx && modbus.unit == 5`
    // decodes no sent frame).
    std::optional<bool> decide(const FilterRow &row) const;
    // decide(), with a row that knows all it needs (an open answer is no).
    bool matches(const FilterRow &row) const;

    // Same text, same filter (the fields known do not change what it does).
    bool operator==(const FieldFilter &other) const { return text() == other.text(); }

    struct Program;

private:
    std::shared_ptr<const Program> m_program;
};

// What parse() makes of a text: the filter, or where and why it is refused.
class FieldFilterParse
{
public:
    FieldFilter filter;
    int column = 0; // 1-based, of the character the error is at
    QString error;  // one line; empty when it parsed

    bool ok() const { return error.isEmpty(); }
    // "column 14: unknown field 'modbus.unti'"
    QString message() const;
};

// The deepest of two details a decode must give (none counts least).
std::optional<DecodeDetail> deeperDetail(std::optional<DecodeDetail> a, std::optional<DecodeDetail> b);

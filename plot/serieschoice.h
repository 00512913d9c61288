#pragma once

#include "decode.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Another field of the same frame that must hold a value for a series to
// take the frame's numbers ("modbus.unit == 5").
struct FieldCondition
{
    QString key;
    double value = 0;
    bool operator==(const FieldCondition &) const = default;
};

// Which numbers of the frames make one plotted series, and how they read:
// a decoded field by its key (narrowed by its name and by other fields of
// the frame), or a number a text line names ("temp:21.5") or holds in a
// column ("1.0,2.5,3").
struct SeriesChoice
{
    enum Kind : quint8 {
        Field,      // a decoded numeric field
        TextName,   // name:value or name=value in a text line
        TextColumn, // the n-th of a line's comma-separated numbers
    };
    Kind kind = Field;
    QString key;                      // Field: the field's key ("modbus.register")
    QString fieldName;                // Field: only fields of this name ("Register 100"); empty for any
    QList<FieldCondition> conditions; // Field: what other fields of the frame must hold
    QString textName;                 // TextName: the name before ':' or '='
    int column = 0;                   // TextColumn: counted from 0
    // 0 takes the number as decoded; 8, 16 or 32 read its low bits as a
    // signed number of that width (a 16-bit register holding -1 is 65535).
    int signedBits = 0;
    double scale = 1;
    double offset = 0;

    bool operator==(const SeriesChoice &) const = default;

    // What the legend and the exported file call it.
    QString label() const;
    // The plotted value of a number the frame gave.
    double apply(double number) const;
    // The series as one line of text (for the settings: no spaces, no '|')
    // and back; nullopt for a text that is not one.
    QString toText() const;
    static std::optional<SeriesChoice> fromText(QStringView text);

    // The series in the short form a user types (portlark --plot --series):
    //   modbus:unit=5,function=3,register=100,signed,scale=0.1
    //   nmea:speed_over_ground        (or nmea:field=speed_over_ground)
    //   text:name=temp   text:column=2
    //   field:KEY[,name=NAME][,where=KEY==NUMBER]...
    // each optionally with signed (16 bits), signed=8|16|32, scale=X and
    // offset=X. A Modbus register is its address on the wire, as the decoder
    // names it ("Register 100"); columns count from 1. nullopt with a
    // one-line reason in `error` for a text that is not one.
    static std::optional<SeriesChoice> fromSpec(QStringView spec, QString *error);
    // The short form of the series, which fromSpec() reads back as it is.
    QString toSpec() const;
};

// "modbus.unit == 5, modbus.function == 3" (commas or "and" between them);
// nullopt with `error` when the text is not such a list. Empty text is none.
std::optional<QList<FieldCondition>> parseConditions(QStringView text, QString *error = nullptr);
QString conditionsText(const QList<FieldCondition> &conditions);

// The numbers a text line gives: its named values, and its columns when it
// is numbers alone ("1.0,2.5,3" or "1 2 3").
struct TextValues
{
    QList<std::pair<QString, double>> named;
    QList<double> columns;
};
TextValues parseTextLine(QByteArrayView line);

// The numbers one frame gives each of several series, read once per frame.
class FrameValues
{
public:
    // Takes a frame's decoded fields (with their keys) and its bytes on the
    // line (for text series).
    void read(const QList<DecodedField> &fields, QByteArrayView line, bool wantText);
    // Appends the values `choice` takes from the frame (none, one, or several:
    // every register a response reads back).
    void valuesFor(const SeriesChoice &choice, QList<double> *out) const;

private:
    struct Keyed
    {
        QString key;
        QString name;
        double number = 0;
    };
    void collect(const QList<DecodedField> &fields);
    QList<Keyed> m_keyed;
    TextValues m_text;
};

/*
 * Describes what a plot series reads from each frame and turns those descriptions into text and
 * back. A SeriesChoice picks either numbers of decoded fields, by key, optional field name and
 * conditions on other fields, or numbers in a frame's text line, by name or by column; apply()
 * then sign-extends, scales and offsets each one. FrameValues::read() gathers a frame's numbers
 * once, the decoded fields into m_keyed and the text line through parseTextLine(), and valuesFor()
 * then picks each series' values from them. Two text forms exist: the '&'-joined, percent-encoded
 * form of toText()/fromText() kept in settings, and the short kind:options form of
 * fromSpec()/toSpec().
 */
#include "serieschoice.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace {

// Commas, semicolons and whitespace all split a text line, so "1;2 3" is three tokens.
bool isSeparator(char c)
{
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The number `text` starts with; `whole` tells whether nothing follows it.
std::optional<double> leadingNumber(QByteArrayView text, bool *whole)
{
    // Sign, digits, point, digits and an optional exponent are scanned by hand to find where the
    // number ends, then only that prefix is converted; e.g. "21.5C" gives 21.5 with whole false,
    // "1e3" gives 1000 with whole true.
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    qsizetype count = digits();
    if (i < n && text[i] == '.') {
        ++i;
        count += digits();
    }
    // At least one digit is needed, so "-", "." and words such as "inf" give none.
    if (count == 0)
        return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        qsizetype at = i++;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            i = at; // "5e" is 5 and a unit
    }
    bool ok = false;
    const double v = text.first(i).toByteArray().toDouble(&ok);
    // Prefixes that overflow, such as "1e999", convert to infinity and are dropped.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    // `whole` may be null when only the prefix matters.
    if (whole)
        *whole = i == n;
    return v;
}

// Indexed by Kind: toText() writes KindNames[kind] and fromText() turns the matching index back
// into a Kind, so both rely on this order.
const char *const KindNames[] = {"field", "name", "column"};

QString encoded(const QString &text)
{
    // All but unreserved characters are percent-encoded, so '&' and '=' in a value cannot split
    // toText()'s parts.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool isNameStart(char c)
{
    // A named value must start like an identifier, so a token such as "-5:3" is not taken as a
    // name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

const QString ModbusRegisterKey = QStringLiteral("modbus.register");
const QString ModbusUnitKey = QStringLiteral("modbus.unit");
const QString ModbusFunctionKey = QStringLiteral("modbus.function");
const QString NmeaPrefix = QStringLiteral("nmea.");
const QString ModbusRegisterName = QStringLiteral("Register %1");

// The words of a short form after "kind:" are split at commas: a value that
// holds one (or a '%') has it written as %2C (%25).
QString specValue(const QString &text)
{
    QString t = text;
    // '%' is escaped first, or the %2C written for a comma would become %252C; "a,b%" becomes
    // "a%2Cb%25".
    return t.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char(','), QLatin1String("%2C"));
}

QString fromSpecValue(const QString &text)
{
    // Decoded only when a '%' is present, so plain values pass unchanged.
    return text.contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(text.toUtf8()) : text;
}

std::optional<int> wholeIn(const QString &text, int low, int high)
{
    bool ok = false;
    const int v
        = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok);
    return ok && v >= low && v <= high ? std::optional<int>(v) : std::nullopt;
}

// What each kind of short form takes after the options every kind takes.
QString optionsOf(const QString &kind)
{
    // Only error messages use this, to list what a kind accepts.
    const QString own = kind == QLatin1String("modbus") ? QStringLiteral("unit, function, register")
                        : kind == QLatin1String("nmea") ? QStringLiteral("the field (or field=)")
                        : kind == QLatin1String("text") ? QStringLiteral("name or column")
                                                        : QStringLiteral("the key (or key=), name, where");
    return own + QStringLiteral(", signed, scale, offset");
}

} // namespace

QString SeriesChoice::label() const
{
    QString text;
    switch (kind) {
    case Field:
        // E.g. key "modbus.register", field "Register 5", 16 signed bits and scale 0.1 give
        // "modbus.register Register 5 int16 ×0.1".
        text = fieldName.isEmpty() ? key : QStringLiteral("%1 %2").arg(key, fieldName);
        if (!conditions.isEmpty())
            text += QStringLiteral(" [%1]").arg(conditionsText(conditions));
        break;
    case TextName:
        text = textName;
        break;
    case TextColumn:
        text = QStringLiteral("column %1").arg(column + 1);
        break;
    }
    if (signedBits)
        text += QStringLiteral(" int%1").arg(signedBits);
    if (scale != 1)
        text += QStringLiteral(" ×%1").arg(scale);
    // Positive offsets get a '+', negative ones keep their own '-': " +3", " -3".
    if (offset != 0)
        text += QStringLiteral(" %1%2").arg(offset > 0 ? QStringLiteral("+") : QString()).arg(offset);
    return text;
}

double SeriesChoice::apply(double number) const
{
    // Only whole numbers that fit a qint64 are reinterpreted as two's complement of their low
    // signedBits bits; fractions, huge values and signedBits 0 only get scale and offset.
    if (signedBits > 0 && signedBits < 64 && number == std::floor(number) && std::abs(number) < 9e18) {
        const quint64 mask = (quint64(1) << signedBits) - 1;
        const quint64 bits = quint64(qint64(number)) & mask;
        const quint64 sign = quint64(1) << (signedBits - 1);
        // E.g. 16 bits: 65535 keeps bits 0xFFFF with the sign bit set, so it becomes 65535 - 65535
        // - 1 = -1; 32767 has no sign bit and stays.
        number = bits & sign ? double(qint64(bits) - qint64(mask) - 1) : double(bits);
    }
    return number * scale + offset;
}

std::optional<QList<FieldCondition>> parseConditions(QStringView text, QString *error)
{
    // Conditions are separated by a comma, the word "and" or "&&", with spaces around; each is a
    // key, '=' or '==', and a number.
    static const QRegularExpression between(QStringLiteral("\\s*(?:,|\\band\\b|&&)\\s*"));
    static const QRegularExpression one(QStringLiteral("^\\s*([A-Za-z_][\\w.]*)\\s*==?\\s*(\\S+)\\s*$"));
    QList<FieldCondition> out;
    const QString whole = text.toString().trimmed();
    // Blank text is no conditions, not an error.
    if (whole.isEmpty())
        return out;
    for (const QString &part : whole.split(between)) {
        const QRegularExpressionMatch m = one.match(part);
        bool ok = false;
        double value = 0;
        if (m.hasMatch()) {
            const QString v = m.captured(2);
            // A "0x" value reads as a hex 64-bit integer, others as doubles; "unit == 3 and
            // function=0x03" gives unit 3 and function 3.
            value = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? double(v.mid(2).toLongLong(&ok, 16))
                                                                           : v.toDouble(&ok);
        }
        // One bad part rejects the whole text, with that part named in the error.
        if (!ok) {
            if (error)
                *error = QStringLiteral("not key == number: %1").arg(part);
            return std::nullopt;
        }
        out << FieldCondition{m.captured(1), value};
    }
    return out;
}

QString conditionsText(const QList<FieldCondition> &conditions)
{
    QStringList parts;
    for (const FieldCondition &c : conditions)
        parts << QStringLiteral("%1 == %2").arg(c.key).arg(c.value, 0, 'g', 15);
    return parts.join(QLatin1String(", "));
}

TextValues parseTextLine(QByteArrayView line)
{
    TextValues out;
    QList<QByteArrayView> tokens;
    // Tokens are runs of non-separator bytes; runs of separators yield no empty tokens.
    for (qsizetype i = 0; i < line.size();) {
        while (i < line.size() && isSeparator(line[i]))
            ++i;
        const qsizetype from = i;
        while (i < line.size() && !isSeparator(line[i]))
            ++i;
        if (i > from)
            tokens << line.sliced(from, i - from);
    }
    // Columns are kept only when every token is a whole number, so "1,2.5 3" gives columns 1, 2.5
    // and 3; an empty line gives no columns and no names.
    bool allNumbers = !tokens.isEmpty();
    QList<double> numbers;
    for (qsizetype t = 0; t < tokens.size(); ++t) {
        const QByteArrayView token = tokens[t];
        bool whole = false;
        const std::optional<double> n = leadingNumber(token, &whole);
        if (n && whole) {
            numbers << *n;
            continue;
        }
        allNumbers = false;
        qsizetype cut = 0;
        // A token is split at its first ':' or '='; with neither, or with nothing before it, it
        // names nothing.
        while (cut < token.size() && token[cut] != ':' && token[cut] != '=')
            ++cut;
        if (cut == 0 || cut == token.size() || !isNameStart(token[0]))
            continue;
        // When "temp:" leaves the value empty, the next token is taken and ++t keeps it from being
        // read as a token of its own.
        QByteArrayView value = token.sliced(cut + 1);
        // "temp: 21.5" puts the number in the next token.
        if (value.isEmpty() && t + 1 < tokens.size())
            value = tokens[++t];
        // The value need only start with a number: "hum=40%" gives hum 40.
        if (const std::optional<double> v = leadingNumber(value, nullptr))
            out.named.append({QString::fromLatin1(token.first(cut)), *v});
    }
    if (allNumbers)
        out.columns = numbers;
    return out;
}

void FrameValues::read(const QList<DecodedField> &fields, QByteArrayView line, bool wantText)
{
    // Every frame starts empty, so numbers of an earlier frame never carry into this one.
    m_keyed.clear();
    collect(fields);
    m_text = TextValues();
    if (wantText) {
        while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n'))
            line.chop(1);
        m_text = parseTextLine(line);
    }
}

void FrameValues::collect(const QList<DecodedField> &fields)
{
    for (const DecodedField &f : fields) {
        // Only fields with a key and a raw value that converts to a finite double count; a field
        // that fails still has its children collected.
        if (!f.key.isEmpty() && f.raw.isValid()) {
            bool ok = false;
            const double v = f.raw.toDouble(&ok);
            if (ok && std::isfinite(v))
                m_keyed.append({f.key, f.name, v});
        }
        // Children follow their parent depth first, so m_keyed keeps the decoded tree's order.
        collect(f.children);
    }
}

void FrameValues::valuesFor(const SeriesChoice &choice, QList<double> *out) const
{
    switch (choice.kind) {
    case SeriesChoice::Field: {
        // Each condition must match some field of the frame with its key and value; one unmet
        // condition gives the frame no values for this series.
        for (const FieldCondition &c : choice.conditions) {
            const bool holds = std::any_of(m_keyed.begin(), m_keyed.end(),
                                           [&c](const Keyed &k) { return k.number == c.value && k.key == c.key; });
            if (!holds)
                return;
        }
        // Every field with the key, and with the name when one is set, adds a value, so one frame
        // may give several.
        for (const Keyed &k : m_keyed) {
            if (k.key == choice.key && (choice.fieldName.isEmpty() || k.name == choice.fieldName))
                out->append(choice.apply(k.number));
        }
        break;
    }
    case SeriesChoice::TextName:
        for (const auto &[name, v] : m_text.named) {
            if (name == choice.textName)
                out->append(choice.apply(v));
        }
        break;
    case SeriesChoice::TextColumn:
        // A column past the line's numbers, or a line that is not all numbers, gives nothing.
        if (choice.column >= 0 && choice.column < m_text.columns.size())
            out->append(choice.apply(m_text.columns[choice.column]));
        break;
    }
}

QString SeriesChoice::toText() const
{
    const SeriesChoice &s = *this;
    // E.g. kind=field&key=modbus.register&name=Register%205&signed=16; fields left at their
    // defaults are not written, but a column series always writes its column, even 0.
    QStringList parts{QStringLiteral("kind=%1").arg(QLatin1String(KindNames[s.kind]))};
    if (!s.key.isEmpty())
        parts << QStringLiteral("key=") + encoded(s.key);
    if (!s.fieldName.isEmpty())
        parts << QStringLiteral("name=") + encoded(s.fieldName);
    if (!s.conditions.isEmpty())
        parts << QStringLiteral("where=") + encoded(conditionsText(s.conditions));
    if (!s.textName.isEmpty())
        parts << QStringLiteral("text=") + encoded(s.textName);
    if (s.kind == SeriesChoice::TextColumn)
        parts << QStringLiteral("column=%1").arg(s.column);
    if (s.signedBits)
        parts << QStringLiteral("signed=%1").arg(s.signedBits);
    // 17 significant digits let fromText() read back the same double.
    if (s.scale != 1)
        parts << QStringLiteral("scale=%1").arg(s.scale, 0, 'g', 17);
    if (s.offset != 0)
        parts << QStringLiteral("offset=%1").arg(s.offset, 0, 'g', 17);
    return parts.join(QLatin1Char('&'));
}

std::optional<SeriesChoice> SeriesChoice::fromText(QStringView text)
{
    SeriesChoice s;
    bool ok = true;
    // Parts are split at '&' and percent-decoded; an unknown name is ignored, but a part without
    // '=' or with a bad value rejects the whole text.
    for (const QString &part : text.toString().trimmed().split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = part.left(eq);
        const QString value = QUrl::fromPercentEncoding(part.mid(eq + 1).toLatin1());
        bool good = eq > 0;
        if (name == QLatin1String("kind")) {
            const auto k = std::find_if(std::begin(KindNames), std::end(KindNames),
                                        [&](const char *n) { return value == QLatin1String(n); });
            good = k != std::end(KindNames);
            // When no name matches, good is false and the text is rejected below, so this kind is
            // never returned.
            s.kind = SeriesChoice::Kind(k - std::begin(KindNames));
        } else if (name == QLatin1String("key")) {
            s.key = value;
        } else if (name == QLatin1String("name")) {
            s.fieldName = value;
        } else if (name == QLatin1String("where")) {
            const auto c = parseConditions(value);
            good = c.has_value();
            s.conditions = c.value_or(QList<FieldCondition>());
        } else if (name == QLatin1String("text")) {
            s.textName = value;
        } else if (name == QLatin1String("column")) {
            s.column = value.toInt(&good);
        } else if (name == QLatin1String("signed")) {
            s.signedBits = value.toInt(&good);
            // Only 8, 16 and 32 bits are accepted, as in fromSpec().
            good = good && (s.signedBits == 8 || s.signedBits == 16 || s.signedBits == 32);
        } else if (name == QLatin1String("scale")) {
            s.scale = value.toDouble(&good);
        } else if (name == QLatin1String("offset")) {
            s.offset = value.toDouble(&good);
        }
        ok = ok && good;
    }
    // A field series needs a key and a named text series a name.
    if (!ok || (s.kind == SeriesChoice::Field && s.key.isEmpty())
        || (s.kind == SeriesChoice::TextName && s.textName.isEmpty()))
        return std::nullopt;
    return s;
}

std::optional<SeriesChoice> SeriesChoice::fromSpec(QStringView spec, QString *error)
{
    const QString whole = spec.toString().trimmed();
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("\"%1\": %2").arg(whole, why);
        return std::nullopt;
    };
    const qsizetype colon = whole.indexOf(QLatin1Char(':'));
    // The kind stands before the first ':' in any case, so "Modbus:unit=1" is the modbus kind.
    const QString kind = whole.left(colon).trimmed().toLower();
    static const QStringList kinds{QStringLiteral("modbus"), QStringLiteral("nmea"), QStringLiteral("text"),
                                   QStringLiteral("field")};
    if (colon < 0 || !kinds.contains(kind))
        return fail(QStringLiteral("a series starts with modbus:, nmea:, text: or field:"));

    SeriesChoice s;
    QStringList bare;
    std::optional<int> unit;
    std::optional<int> function;
    std::optional<int> address;
    std::optional<int> column;
    QString textName;
    // Options are split at commas, which values therefore write as %2C; names are lower-cased and
    // values trimmed and percent-decoded.
    for (const QString &item : whole.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString part = item.trimmed();
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = (eq < 0 ? part : part.left(eq)).trimmed().toLower();
        const QString value = eq < 0 ? QString() : fromSpecValue(part.mid(eq + 1).trimmed());
        if (part.isEmpty())
            continue;
        // A word without '=' is kept as a bare value, except "signed", which alone means 16 bits.
        if (eq < 0 && name != QLatin1String("signed")) {
            bare << fromSpecValue(part);
            continue;
        }
        if (eq >= 0 && value.isEmpty())
            return fail(QStringLiteral("%1= needs a value").arg(name));
        // Reports a number outside [low, high] through fail(); the caller returns nullopt when
        // this gives none.
        const auto number = [&](int low, int high) {
            const std::optional<int> n = wholeIn(value, low, high);
            if (!n)
                fail(QStringLiteral("%1 \"%2\" is not a whole number from %3 to %4")
                         .arg(name, value)
                         .arg(low)
                         .arg(high));
            return n;
        };
        if (name == QLatin1String("signed")) {
            // wholeIn() reads hex too, so "signed=0x10" is 16.
            const std::optional<int> bits = eq < 0 ? 16 : wholeIn(value, 8, 32);
            if (!bits || (*bits != 8 && *bits != 16 && *bits != 32))
                return fail(QStringLiteral("signed is 8, 16 or 32 bits, not \"%1\"").arg(value));
            s.signedBits = *bits;
        } else if (name == QLatin1String("scale") || name == QLatin1String("offset")) {
            bool ok = false;
            const double v = value.toDouble(&ok);
            if (!ok || !std::isfinite(v))
                return fail(QStringLiteral("%1 \"%2\" is not a number").arg(name, value));
            (name == QLatin1String("scale") ? s.scale : s.offset) = v;
        } else if (kind == QLatin1String("modbus") && name == QLatin1String("unit")) {
            if (!(unit = number(0, 255)))
                return std::nullopt;
        } else if (kind == QLatin1String("modbus") && name == QLatin1String("function")) {
            if (!(function = number(1, 127)))
                return std::nullopt;
        } else if (kind == QLatin1String("modbus") && name == QLatin1String("register")) {
            if (!(address = number(0, 65535)))
                return std::nullopt;
        } else if ((kind == QLatin1String("nmea") && name == QLatin1String("field"))
                   || (kind == QLatin1String("field") && name == QLatin1String("key"))) {
            // nmea's field= and field's key= count as the bare word, so giving one with a bare
            // word counts as two.
            bare << value;
        } else if (kind == QLatin1String("text") && name == QLatin1String("name")) {
            textName = value;
        } else if (kind == QLatin1String("text") && name == QLatin1String("column")) {
            if (!(column = number(1, 1000)))
                return std::nullopt;
        } else if (kind == QLatin1String("field") && name == QLatin1String("name")) {
            s.fieldName = value;
        } else if (kind == QLatin1String("field") && name == QLatin1String("where")) {
            QString why;
            const std::optional<QList<FieldCondition>> c = parseConditions(value, &why);
            if (!c)
                return fail(QStringLiteral("where: %1").arg(why));
            s.conditions << *c;
        } else {
            // Any option the kind does not take is an error listing what it does take.
            return fail(QStringLiteral("%1 takes %2, not %3").arg(kind, optionsOf(kind), name));
        }
    }

    const bool takesBare = kind == QLatin1String("nmea") || kind == QLatin1String("field");
    // nmea and field take one bare value, modbus and text none.
    if (bare.size() > (takesBare ? 1 : 0))
        return fail(QStringLiteral("%1 takes %2, not %3").arg(kind, optionsOf(kind), bare.constLast()));
    // E.g. "modbus:unit=1,register=40" gives key modbus.register, field name "Register 40" and the
    // condition modbus.unit == 1; without register= the field name stays empty, so every register
    // of matching frames counts.
    if (kind == QLatin1String("modbus")) {
        s.key = ModbusRegisterKey;
        if (address)
            s.fieldName = ModbusRegisterName.arg(*address);
        if (unit)
            s.conditions << FieldCondition{ModbusUnitKey, double(*unit)};
        if (function)
            s.conditions << FieldCondition{ModbusFunctionKey, double(*function)};
    } else if (kind == QLatin1String("nmea")) {
        if (bare.isEmpty())
            return fail(QStringLiteral("nmea needs the field, such as nmea:speed_over_ground"));
        // "nmea:speed" and "nmea:nmea.speed" both give key nmea.speed.
        s.key = bare.constFirst().startsWith(NmeaPrefix) ? bare.constFirst() : NmeaPrefix + bare.constFirst();
    } else if (kind == QLatin1String("text")) {
        // Exactly one of name= and column= is needed: both or neither fail.
        if (textName.isEmpty() == !column)
            return fail(QStringLiteral("text needs either name=NAME or column=N"));
        s.kind = column ? TextColumn : TextName;
        s.textName = textName;
        // column= counts from 1 and the choice from 0, so column=3 is index 2.
        s.column = column.value_or(1) - 1;
    } else {
        if (bare.isEmpty())
            return fail(QStringLiteral("field needs the field's key, such as field:modbus.value"));
        s.key = bare.constFirst();
    }
    return s;
}

QString SeriesChoice::toSpec() const
{
    QString common;
    // A bare ",signed" reads back as 16 bits, so 16 is written that way.
    if (signedBits)
        common += signedBits == 16 ? QStringLiteral(",signed") : QStringLiteral(",signed=%1").arg(signedBits);
    if (scale != 1)
        common += QStringLiteral(",scale=%1").arg(scale, 0, 'g', 17);
    if (offset != 0)
        common += QStringLiteral(",offset=%1").arg(offset, 0, 'g', 17);
    switch (kind) {
    case TextName:
        return QStringLiteral("text:name=") + specValue(textName) + common;
    case TextColumn:
        return QStringLiteral("text:column=%1").arg(column + 1) + common;
    case Field:
        break;
    }
    // The shorter forms where they say all of it: what they read back as
    // must be this very series.
    QStringList shorter;
    // c.key.mid(7) drops "modbus." and fieldName.mid(9) drops "Register ", leaving the option
    // names and register number fromSpec() takes.
    if (key == ModbusRegisterKey) {
        QStringList words;
        for (const FieldCondition &c : conditions) {
            if (c.key == ModbusUnitKey || c.key == ModbusFunctionKey)
                words << QStringLiteral("%1=%2").arg(c.key.mid(7)).arg(c.value, 0, 'g', 17);
        }
        if (fieldName.startsWith(ModbusRegisterName.left(9)))
            words << QStringLiteral("register=") + fieldName.mid(9);
        shorter << QStringLiteral("modbus:") + words.join(QLatin1Char(','));
    }
    if (key.startsWith(NmeaPrefix))
        shorter << QStringLiteral("nmea:") + specValue(key.mid(NmeaPrefix.size()));
    // A shorter form is used only if fromSpec() reads it back as a choice equal to this one;
    // conditions on other keys or a register name that is not a number make it differ, and the
    // full form is used.
    for (const QString &text : std::as_const(shorter)) {
        if (fromSpec(QString(text + common), nullptr) == *this)
            return text + common;
    }
    // The full form writes the key, the name and each condition as its own where= option, every
    // key and name escaped by specValue(), e.g. field:modbus.value,where=modbus.unit==1.
    QString text = QStringLiteral("field:") + specValue(key);
    if (!fieldName.isEmpty())
        text += QStringLiteral(",name=") + specValue(fieldName);
    for (const FieldCondition &c : conditions)
        text += QStringLiteral(",where=%1==%2").arg(specValue(c.key)).arg(c.value, 0, 'g', 17);
    return text + common;
}

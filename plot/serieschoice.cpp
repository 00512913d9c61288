#include "serieschoice.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace {

bool isSeparator(char c)
{
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The number `text` starts with; `whole` tells whether nothing follows it.
std::optional<double> leadingNumber(QByteArrayView text, bool *whole)
{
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
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    if (whole)
        *whole = i == n;
    return v;
}

const char *const KindNames[] = {"field", "name", "column"};

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

} // namespace

QString SeriesChoice::label() const
{
    QString text;
    switch (kind) {
    case Field:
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
    if (offset != 0)
        text += QStringLiteral(" %1%2").arg(offset > 0 ? QStringLiteral("+") : QString()).arg(offset);
    return text;
}

double SeriesChoice::apply(double number) const
{
    if (signedBits > 0 && signedBits < 64 && number == std::floor(number) && std::abs(number) < 9e18) {
        const quint64 mask = (quint64(1) << signedBits) - 1;
        const quint64 bits = quint64(qint64(number)) & mask;
        const quint64 sign = quint64(1) << (signedBits - 1);
        number = bits & sign ? double(qint64(bits) - qint64(mask) - 1) : double(bits);
    }
    return number * scale + offset;
}

std::optional<QList<FieldCondition>> parseConditions(QStringView text, QString *error)
{
    static const QRegularExpression between(QStringLiteral("\\s*(?:,|\\band\\b|&&)\\s*"));
    static const QRegularExpression one(QStringLiteral("^\\s*([A-Za-z_][\\w.]*)\\s*==?\\s*(\\S+)\\s*$"));
    QList<FieldCondition> out;
    const QString whole = text.toString().trimmed();
    if (whole.isEmpty())
        return out;
    for (const QString &part : whole.split(between)) {
        const QRegularExpressionMatch m = one.match(part);
        bool ok = false;
        double value = 0;
        if (m.hasMatch()) {
            const QString v = m.captured(2);
            value = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? double(v.mid(2).toLongLong(&ok, 16))
                                                                           : v.toDouble(&ok);
        }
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
    for (qsizetype i = 0; i < line.size();) {
        while (i < line.size() && isSeparator(line[i]))
            ++i;
        const qsizetype from = i;
        while (i < line.size() && !isSeparator(line[i]))
            ++i;
        if (i > from)
            tokens << line.sliced(from, i - from);
    }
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
        while (cut < token.size() && token[cut] != ':' && token[cut] != '=')
            ++cut;
        if (cut == 0 || cut == token.size() || !isNameStart(token[0]))
            continue;
        QByteArrayView value = token.sliced(cut + 1);
        // "temp: 21.5" puts the number in the next token.
        if (value.isEmpty() && t + 1 < tokens.size())
            value = tokens[++t];
        if (const std::optional<double> v = leadingNumber(value, nullptr))
            out.named.append({QString::fromLatin1(token.first(cut)), *v});
    }
    if (allNumbers)
        out.columns = numbers;
    return out;
}

void FrameValues::read(const QList<DecodedField> &fields, QByteArrayView line, bool wantText)
{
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
        if (!f.key.isEmpty() && f.raw.isValid()) {
            bool ok = false;
            const double v = f.raw.toDouble(&ok);
            if (ok && std::isfinite(v))
                m_keyed.append({f.key, f.name, v});
        }
        collect(f.children);
    }
}

void FrameValues::valuesFor(const SeriesChoice &choice, QList<double> *out) const
{
    switch (choice.kind) {
    case SeriesChoice::Field: {
        for (const FieldCondition &c : choice.conditions) {
            const bool holds = std::any_of(m_keyed.begin(), m_keyed.end(),
                                           [&c](const Keyed &k) { return k.number == c.value && k.key == c.key; });
            if (!holds)
                return;
        }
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
        if (choice.column >= 0 && choice.column < m_text.columns.size())
            out->append(choice.apply(m_text.columns[choice.column]));
        break;
    }
}

QString SeriesChoice::toText() const
{
    const SeriesChoice &s = *this;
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
    for (const QString &part : text.toString().trimmed().split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = part.left(eq);
        const QString value = QUrl::fromPercentEncoding(part.mid(eq + 1).toLatin1());
        bool good = eq > 0;
        if (name == QLatin1String("kind")) {
            const auto k = std::find_if(std::begin(KindNames), std::end(KindNames),
                                        [&](const char *n) { return value == QLatin1String(n); });
            good = k != std::end(KindNames);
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
            good = good && (s.signedBits == 8 || s.signedBits == 16 || s.signedBits == 32);
        } else if (name == QLatin1String("scale")) {
            s.scale = value.toDouble(&good);
        } else if (name == QLatin1String("offset")) {
            s.offset = value.toDouble(&good);
        }
        ok = ok && good;
    }
    if (!ok || (s.kind == SeriesChoice::Field && s.key.isEmpty())
        || (s.kind == SeriesChoice::TextName && s.textName.isEmpty()))
        return std::nullopt;
    return s;
}

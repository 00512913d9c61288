/*
 * Holds the run's serial line settings and converts between mode strings such as "9600,N,8,1" and
 * positions in the value lists. ParseModeString walks the string one field at a time with
 * restAfterComma and writes an index only when its field matches a list entry. BuildModeString and
 * BuildModeStringAtRate go the other way, clamping each index into its list. UnlistedBaudRate
 * picks out a whole positive leading rate that the baud list lacks.
 */
#include "modestring.h"

#include "leadingnumber.h"

#include <algorithm>
#include <cmath>
#include <limits>

QString ModeString = QStringLiteral("9600,N,8,1");
qint32 HandshakeMode = 0;
qint32 BaudIndex = 0;
qint32 ParityIndex = 0;
qint32 DataBitsIndex = 0;
qint32 StopBitsIndex = 0;

namespace {

// The part after the first comma; a text without a comma stays whole, so the
// later fields of a short string are read from what is left of it.
QStringView restAfterComma(QStringView text)
{
    const qsizetype comma = text.indexOf(u',');
    return comma < 0 ? text : text.mid(comma + 1);
}

QStringView trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only blanks are trimmed; a tab or other whitespace stays part of the field.
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

// The position of the entry whose value equals `value` exactly, or -1.
template<typename List, typename Value>
qint32 findValue(const List &list, Value value, double number)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Comparing as double lets one template serve the qint32 rates and the double bit counts;
        // 1.5 is exact in binary, so the stop-bit match is exact.
        if (double(list[i].*value) == number)
            return qint32(i);
    }
    return -1;
}

template<typename List>
const auto &clamped(const List &list, qint32 index)
{
    // The list must be non-empty; an index of 20 on the 11-entry baud list picks entry 10
    // (115200), and -3 picks entry 0.
    return list[std::size_t(std::clamp<qint32>(index, 0, qint32(list.size()) - 1))];
}

} // namespace

void ParseModeString(const QString &mode, qint32 &baudIndex, qint32 &parityIndex, qint32 &dataBitsIndex,
                     qint32 &stopBitsIndex)
{
    QStringView rest(mode);

    // The baud field is read from the start of the whole string; an unlisted rate leaves baudIndex
    // unchanged.
    if (const qint32 i = findValue(BaudList, &BaudEntry::rate, LeadingNumber(rest)); i >= 0)
        baudIndex = i;

    rest = restAfterComma(rest);
    const QStringView parity = trimSpaces(rest);
    if (!parity.isEmpty()) {
        // Only the first letter counts, so "even" and "E" both give index 2.
        const QChar letter = parity.front().toUpper();
        for (std::size_t i = 0; i < ParityList.size(); ++i) {
            if (letter == QChar(ParityList[i].letter)) {
                parityIndex = qint32(i);
                break;
            }
        }
    }

    rest = restAfterComma(rest);
    if (const qint32 i = findValue(DataBitsList, &BitsEntry::value, LeadingNumber(rest)); i >= 0)
        dataBitsIndex = i;

    rest = restAfterComma(rest);
    if (const qint32 i = findValue(StopBitsList, &BitsEntry::value, LeadingNumber(rest)); i >= 0)
        stopBitsIndex = i;
}

QString BuildModeString(qint32 baud, qint32 parity, qint32 dataBits, qint32 stopBits)
{
    return BuildModeStringAtRate(clamped(BaudList, baud).rate, parity, dataBits, stopBits);
}

QString BuildModeStringAtRate(qint32 rate, qint32 parity, qint32 dataBits, qint32 stopBits)
{
    // E.g. (115200, 2, 2, 1) yields "115200,E,7,1.5" from the list texts and letter.
    return QString::number(rate) + u',' + QChar(clamped(ParityList, parity).letter) + u','
           + QString::fromUtf16(clamped(DataBitsList, dataBits).text) + u','
           + QString::fromUtf16(clamped(StopBitsList, stopBits).text);
}

std::optional<qint32> UnlistedBaudRate(const QString &mode)
{
    const double rate = LeadingNumber(mode);
    // The negated range test also rejects NaN, since every comparison with NaN is false; the floor
    // test rejects fractional rates such as 9600.5.
    if (!(rate >= 1 && rate <= double(std::numeric_limits<qint32>::max())) || std::floor(rate) != rate)
        return std::nullopt;
    // A listed rate such as 9600 returns nullopt, so only rates absent from BaudList come back.
    if (findValue(BaudList, &BaudEntry::rate, rate) >= 0)
        return std::nullopt;
    return qint32(rate);
}

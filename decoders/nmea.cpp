/*
 * Decodes NMEA 0183 and AIS sentences into a field tree, a one-line summary and a failure verdict,
 * and registers this as the "nmea" decoder. decodeNmea takes one sentence: it splits the text
 * between the start character and '*' at commas, noting each field's frame offset, and names the
 * address. It then labels data fields from the Sentences table, gathers summary facts for a few
 * sentence types and checks the checksum. decodeNmeaSentences cuts a frame at line ends and, when
 * there is more than one sentence, merges their results with offsets moved to the frame. The
 * detail level decides what is kept: Full keeps the tree, Fields a flat list of keyed values, and
 * Summary and Verdict drop the fields.
 */
#include "nmea.h"

#include "decoderregistry.h"

#include "byteexport.h"

#include <QSet>
#include <QStringList>

#include <functional>

namespace {

// Searches a small fixed table in order. An unknown talker gives an empty string, and callers then
// show the bare letters.
QString talkerName(const QString &talker)
{
    static const struct
    {
        const char *id;
        const char *name;
    } talkers[] = {
        {"GP", "GPS"},
        {"GL", "GLONASS"},
        {"GA", "Galileo"},
        {"GB", "BeiDou"},
        {"BD", "BeiDou"},
        {"GI", "NavIC"},
        {"GQ", "QZSS"},
        {"GN", "combined GNSS"},
        {"II", "integrated instrumentation"},
        {"IN", "integrated navigation"},
        {"HC", "magnetic compass"},
        {"HE", "north-seeking gyro"},
        {"SD", "depth sounder"},
        {"VW", "water speed log"},
        {"WI", "weather instrument"},
        {"EC", "ECDIS"},
        {"AI", "AIS mobile station"},
        {"AB", "AIS base station"},
        {"AD", "AIS dependent base station"},
        {"AN", "AIS aid to navigation"},
        {"AR", "AIS receiving station"},
        {"AS", "AIS limited base station"},
        {"AT", "AIS transmitting station"},
        {"AX", "AIS simplex repeater"},
        {"BS", "AIS base station"},
    };
    for (const auto &t : talkers) {
        if (talker == QLatin1String(t.id))
            return QString::fromLatin1(t.name);
    }
    return {};
}

// One sentence type: its three-letter type, its title, and the names of its data fields in order,
// where index 0 is the first field after the address.
struct SentenceInfo
{
    const char *type;
    const char *name;
    QList<const char *> fields;
};

// The field names serve as display labels and as the input to nmeaKey, textField and meaning(). A
// name repeated within a type, such as GSV's four satellite groups, gives one shared key.
const SentenceInfo Sentences[] = {
    {"GGA",
     "Global Positioning System Fix Data",
     {"UTC time", "Latitude", "N/S", "Longitude", "E/W", "Fix quality", "Satellites in use", "HDOP", "Altitude",
      "Altitude unit", "Geoid separation", "Separation unit", "Age of differential data", "Differential station ID"}},
    {"RMC",
     "Recommended Minimum Specific GNSS Data",
     {"UTC time", "Status", "Latitude", "N/S", "Longitude", "E/W", "Speed over ground (knots)",
      "Course over ground (degrees true)", "Date", "Magnetic variation", "Variation E/W", "Mode indicator",
      "Navigational status"}},
    {"GLL",
     "Geographic Position, Latitude/Longitude",
     {"Latitude", "N/S", "Longitude", "E/W", "UTC time", "Status", "Mode indicator"}},
    {"GSA",
     "GNSS DOP and Active Satellites",
     {"Selection mode", "Fix type", "Satellite 1", "Satellite 2", "Satellite 3", "Satellite 4", "Satellite 5",
      "Satellite 6", "Satellite 7", "Satellite 8", "Satellite 9", "Satellite 10", "Satellite 11", "Satellite 12",
      "PDOP", "HDOP", "VDOP", "System ID"}},
    {"GSV",
     "GNSS Satellites in View",
     {"Number of messages", "Message number", "Satellites in view", "Satellite ID", "Elevation (degrees)",
      "Azimuth (degrees true)", "SNR (dB-Hz)", "Satellite ID", "Elevation (degrees)", "Azimuth (degrees true)",
      "SNR (dB-Hz)", "Satellite ID", "Elevation (degrees)", "Azimuth (degrees true)", "SNR (dB-Hz)", "Satellite ID",
      "Elevation (degrees)", "Azimuth (degrees true)", "SNR (dB-Hz)"}},
    {"VTG",
     "Course Over Ground and Ground Speed",
     {"Course (degrees true)", "T", "Course (degrees magnetic)", "M", "Speed (knots)", "N", "Speed (km/h)", "K",
      "Mode indicator"}},
    {"ZDA", "Time and Date", {"UTC time", "Day", "Month", "Year", "Local zone hours", "Local zone minutes"}},
    {"GST",
     "GNSS Pseudorange Error Statistics",
     {"UTC time", "RMS of ranges", "Semi-major axis error", "Semi-minor axis error", "Orientation", "Latitude error",
      "Longitude error", "Altitude error"}},
    {"GNS",
     "GNSS Fix Data",
     {"UTC time", "Latitude", "N/S", "Longitude", "E/W", "Mode indicator", "Satellites in use", "HDOP", "Altitude",
      "Geoid separation", "Age of differential data", "Differential station ID", "Navigational status"}},
    {"HDT", "Heading, True", {"Heading (degrees)", "T"}},
    {"HDG",
     "Heading, Deviation and Variation",
     {"Heading (degrees magnetic)", "Deviation", "Deviation E/W", "Variation", "Variation E/W"}},
    {"ROT", "Rate of Turn", {"Rate (degrees per minute)", "Status"}},
    {"DBT", "Depth Below Transducer", {"Depth (feet)", "f", "Depth (metres)", "M", "Depth (fathoms)", "F"}},
    {"DPT", "Depth", {"Depth (metres)", "Transducer offset (metres)", "Maximum range (metres)"}},
    {"MWV", "Wind Speed and Angle", {"Angle (degrees)", "Reference", "Speed", "Speed unit", "Status"}},
    {"MTW", "Water Temperature", {"Temperature", "Unit"}},
    {"VHW",
     "Water Speed and Heading",
     {"Heading (degrees true)", "T", "Heading (degrees magnetic)", "M", "Speed (knots)", "N", "Speed (km/h)", "K"}},
    {"TXT", "Text Transmission", {"Number of messages", "Message number", "Text identifier", "Text"}},
    {"VDM",
     "AIS VHF Data-link Message",
     {"Fragment count", "Fragment number", "Sequential message ID", "Radio channel", "Payload", "Fill bits"}},
    {"VDO",
     "AIS VHF Data-link Own-vessel Report",
     {"Fragment count", "Fragment number", "Sequential message ID", "Radio channel", "Payload", "Fill bits"}},
};

// Returns a pointer into the static table, or nullptr for an unlisted type.
const SentenceInfo *sentenceInfo(const QString &type)
{
    for (const auto &s : Sentences) {
        if (type == QLatin1String(s.type))
            return &s;
    }
    return nullptr;
}

// The key a sentence's field is known by: "nmea.fix" for "Fix quality",
// else its name in lower case, words joined by '_', without what is in
// parentheses or a trailing number ("Speed over ground (knots)" is
// "nmea.speed_over_ground", "Satellite 3" "nmea.satellite"); none for the
// one-letter unit markers and unnamed fields.
QString nmeaKey(const char *fieldName)
{
    QString name = QString::fromLatin1(fieldName);
    if (name == QLatin1String("Fix quality"))
        return QStringLiteral("nmea.fix");
    const qsizetype paren = name.indexOf(QLatin1String(" ("));
    if (paren >= 0)
        name.truncate(paren);
    // Trailing digits and spaces are removed together, so "Satellite 12" becomes "Satellite".
    while (!name.isEmpty() && (name.back().isDigit() || name.back() == u' '))
        name.chop(1);
    if (name.size() < 2)
        return {};
    // '/' also becomes '_', so "N/S" is "nmea.n_s" and "Variation E/W" is "nmea.variation_e_w".
    return QStringLiteral("nmea.") + name.toLower().replace(u' ', u'_').replace(u'/', u'_');
}

// Fields whose values are letters or free text, not numbers.
bool textField(const char *fieldName)
{
    // Matched by exact string comparison, so each entry must be spelled as in Sentences. Listing
    // "Date" and "UTC time" keeps a value such as "090925" as text rather than the number 90925.
    static const char *const texts[] = {
        "N/S",        "E/W",     "Status",          "Mode indicator",  "Selection mode",          "Radio channel",
        "Payload",    "Text",    "Text identifier", "Variation E/W",   "Deviation E/W",           "Reference",
        "Speed unit", "Unit",    "Altitude unit",   "Separation unit", "Differential station ID", "Navigational status",
        "Date",       "UTC time"};
    for (const char *t : texts) {
        if (qstrcmp(t, fieldName) == 0)
            return true;
    }
    return false;
}

// A field's own text as a number when it is one, else as text.
QVariant nmeaRaw(const QString &text, const char *fieldName)
{
    // An empty field gives an invalid QVariant. The Fields path uses that to fall back to shown
    // text.
    if (text.isEmpty())
        return {};
    // A null fieldName, used for an unnamed field, skips the text list and is tried as a number.
    if (fieldName && textField(fieldName))
        return text;
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Text that does not parse, such as a letter in a numeric column, is kept as text.
    return ok ? QVariant(v) : QVariant(text);
}

QString fixQualityName(const QString &v)
{
    // Indexed by the GGA fix-quality digit, so "4" gives "RTK fixed". A non-integer or
    // out-of-range value gives empty.
    static const char *const names[] = {"invalid",   "GPS fix",   "DGPS fix",     "PPS fix",   "RTK fixed",
                                        "RTK float", "estimated", "manual input", "simulation"};
    bool ok = false;
    const int q = v.toInt(&ok);
    return ok && q >= 0 && q < int(std::size(names)) ? QString::fromLatin1(names[q]) : QString();
}

// "123519" or "123519.00" as "12:35:19".
QString timeText(const QString &v)
{
    // Only the first six characters must be digits. The seconds part is v.mid(4), so anything
    // after the seconds is carried into it.
    if (v.size() < 6)
        return {};
    for (int i = 0; i < 6; ++i) {
        if (!v[i].isDigit())
            return {};
    }
    return QStringLiteral("%1:%2:%3").arg(v.left(2), v.mid(2, 2), v.mid(4));
}

// "4807.038" (degrees then minutes) as "48°07.038'"; longitude has three
// digits of degrees.
QString angleText(const QString &v)
{
    // The degrees are every digit before the last two ahead of the dot. "4807.038" has its dot at
    // 4, giving 2 degree digits and "48°07.038'". "01131.000" gives 3, "011°31.000'". With no dot
    // the whole length counts, and fewer than three digits before it gives empty.
    const int dot = v.indexOf(QLatin1Char('.'));
    const int degrees = (dot < 0 ? int(v.size()) : dot) - 2;
    if (degrees < 1)
        return {};
    return QStringLiteral("%1°%2'").arg(v.left(degrees), v.mid(degrees));
}

// What a field's value means, where that is more than the value.
QString meaning(const QString &fieldName, const QString &value)
{
    // Every empty field shows "(empty)", named or not.
    if (value.isEmpty())
        return QStringLiteral("(empty)");
    QString extra;
    if (fieldName == QLatin1String("UTC time"))
        extra = timeText(value);
    else if (fieldName == QLatin1String("Latitude") || fieldName == QLatin1String("Longitude"))
        extra = angleText(value);
    else if (fieldName == QLatin1String("Fix quality"))
        extra = fixQualityName(value);
    else if (fieldName == QLatin1String("Status"))
        extra = value == QLatin1String("A")   ? QStringLiteral("valid")
                : value == QLatin1String("V") ? QStringLiteral("warning")
                                              : QString();
    // Only four field names gain a gloss. "A" in Status becomes "A (valid)", and an unknown value
    // is shown bare.
    return extra.isEmpty() ? value : QStringLiteral("%1 (%2)").arg(value, extra);
}

QString hex2(int v)
{
    // Upper-case hex padded to two digits: 10 gives "0x0A".
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The six-bit value of an AIS payload character.
int sixBit(QChar c)
{
    // '0' gives 0, 'W' 39, '`' 40 and 'w' 63. A result outside 0..63 gives -1.
    int v = c.unicode() - 48;
    if (v > 40)
        v -= 8;
    return v >= 0 && v < 64 ? v : -1;
}

} // namespace

Decoded decodeNmea(QByteArrayView frame, DecodeDetail detail)
{
    Decoded d;
    QStringList problems;
    // Trailing CR and LF are left out of parsing and later shown as an End field, so a sentence
    // decodes the same with or without its line end.
    qsizetype end = frame.size();
    while (end > 0 && (frame[end - 1] == '\r' || frame[end - 1] == '\n'))
        --end;
    // A decode of Fields gives only the keyed fields, in a flat list.
    const bool keysOnly = detail == DecodeDetail::Fields;
    // Summary text is built only for Full and Summary; Verdict and Fields leave it empty.
    const bool summary = detail == DecodeDetail::Full || detail == DecodeDetail::Summary;
    // An empty frame, or one holding only line ends, fails here with no fields.
    if (end == 0 || (frame[0] != '$' && frame[0] != '!')) {
        if (summary)
            d.summary = QStringLiteral("not an NMEA sentence");
        d.failed = true;
        d.problem = QStringLiteral("an NMEA sentence starts with '$' or '!'");
        return d;
    }
    const bool encapsulated = frame[0] == '!';
    d.fields << DecodedField{QStringLiteral("Start"),
                             encapsulated ? QStringLiteral("'!' (encapsulated data)") : QStringLiteral("'$'"),
                             0,
                             1,
                             {}};
    const QByteArrayView body = frame.first(end);
    // The last '*' ends the content, so an earlier '*' stays inside the data. With no '*', the
    // content runs to the line end.
    const qsizetype star = body.lastIndexOf('*');
    const qsizetype contentEnd = star < 0 ? end : star;
    // The start character is excluded: "$GPGGA,1*5A" gives "GPGGA,1".
    const QByteArrayView content = body.sliced(1, contentEnd - 1);

    // Fields, each with where it starts in the frame.
    QList<QString> values;
    QList<int> starts;
    // from is the frame offset of the field being read, one more than its content index because of
    // the start character. For "GPGGA,1", the comma at i=5 yields "GPGGA" at 1 and sets from to 7,
    // and the end at i=7 yields "1" at 7. The end always yields a field, so values and starts are
    // never empty.
    int from = 1;
    for (qsizetype i = 0; i <= content.size(); ++i) {
        if (i == content.size() || content[i] == ',') {
            values << QString::fromLatin1(content.sliced(from - 1, 1 + i - from));
            starts << from;
            from = int(i) + 2;
        }
    }

    const QString address = values.value(0);
    QString talker;
    QString type;
    QString summaryHead;
    // A proprietary address leaves talker empty, which later keeps its data fields unnamed. Its
    // Address field has no key, so a Fields decode drops it.
    if (address.startsWith(QLatin1Char('P'))) {
        const QString maker = address.mid(1, 3);
        type = address.mid(4);
        d.fields << DecodedField{QStringLiteral("Address"),
                                 QStringLiteral("%1 (proprietary, maker %2)").arg(address, maker),
                                 starts[0],
                                 int(address.size()),
                                 {}};
        summaryHead = QStringLiteral("%1: proprietary sentence of maker %2").arg(address, maker);
    } else {
        // A short address only gives shorter or empty parts, and the length check below reports
        // it.
        talker = address.left(2);
        type = address.mid(2);
        const QString who = talkerName(talker);
        const SentenceInfo *info = sentenceInfo(type);
        DecodedField node{QStringLiteral("Address"), address, starts[0], int(address.size()), {}};
        node.children << DecodedField{QStringLiteral("Talker"),
                                      who.isEmpty() ? talker : QStringLiteral("%1 (%2)").arg(talker, who),
                                      starts[0],
                                      int(talker.size()),
                                      {},
                                      QStringLiteral("nmea.talker"),
                                      talker};
        node.children << DecodedField{QStringLiteral("Sentence"),
                                      info ? QStringLiteral("%1 (%2)").arg(type, QLatin1String(info->name)) : type,
                                      starts[0] + int(talker.size()),
                                      int(type.size()),
                                      {},
                                      QStringLiteral("nmea.sentence"),
                                      type};
        // For Fields, the keyed Talker and Sentence are added flat instead of under Address.
        if (keysOnly)
            d.fields << node.children;
        else
            d.fields << node;
        summaryHead = info ? QStringLiteral("%1: %2").arg(address, QLatin1String(info->name)) : address;
        // A wrong length is a problem, but decoding goes on, so the failed result still has its
        // fields.
        if (address.size() != 5) {
            problems << QStringLiteral("address field \"%1\" is not a two-letter talker and a three-letter sentence")
                            .arg(address);
        }
    }

    const SentenceInfo *info = talker.isEmpty() ? nullptr : sentenceInfo(type);
    // Offset -1 marks a node with no place of its own in the frame; its text is the count of data
    // fields.
    DecodedField dataNode{QStringLiteral("Fields"), QString::number(values.size() - 1), -1, 0, {}};
    QStringList facts;
    // The loop runs only for Full and Fields, the two details that keep per-field entries.
    for (int i = 1; i < values.size() && (detail == DecodeDetail::Full || keysOnly); ++i) {
        // Fields past the table's list, and every field of an unlisted type, are unnamed.
        const bool named = info && i - 1 < info->fields.size();
        if (keysOnly) {
            // Its key and raw value; its shown text only where the raw
            // value does not hold it.
            const QString key = named ? nmeaKey(info->fields[i - 1]) : QString();
            // A keyless field is skipped. A key comes only from a named field, so info->fields[i -
            // 1] below is safe to read.
            if (key.isEmpty())
                continue;
            QVariant raw = nmeaRaw(values[i], info->fields[i - 1]);
            // raw is invalid only for an empty value, so shown is then "(empty)".
            const QString shown
                = raw.isValid() ? QString() : meaning(QString::fromLatin1(info->fields[i - 1]), values[i]);
            d.fields << DecodedField{{}, shown, -1, 0, {}, key, std::move(raw)};
            continue;
        }
        // An unnamed field is labelled by its 1-based position, such as "Field 3".
        const QString fieldName = named ? QString::fromLatin1(info->fields[i - 1]) : QStringLiteral("Field %1").arg(i);
        dataNode.children << DecodedField{fieldName,
                                          meaning(fieldName, values[i]),
                                          starts[i],
                                          int(values[i].size()),
                                          {},
                                          named ? nmeaKey(info->fields[i - 1]) : QString(),
                                          nmeaRaw(values[i], named ? info->fields[i - 1] : nullptr)};
    }
    // A sentence holding only an address gets no Fields node.
    if (values.size() > 1 && !keysOnly)
        d.fields << dataNode;

    // value(i) is the i-th data field, counting from 0 after the address. It is empty when
    // missing, so the indexes below never read past the list.
    auto value = [&](int i) { return values.value(i + 1); };
    if (type == QLatin1String("GGA") || type == QLatin1String("RMC") || type == QLatin1String("GLL")) {
        // GGA has time at 0 and latitude at 1. RMC has time at 0 and latitude at 2, after Status.
        // GLL has latitude at 0 and time at 4. In all three, lat+1 to lat+3 are N/S, longitude and
        // E/W.
        const int time = type == QLatin1String("GLL") ? 4 : 0;
        const int lat = type == QLatin1String("RMC") ? 2 : type == QLatin1String("GLL") ? 0 : 1;
        if (!timeText(value(time)).isEmpty())
            facts << timeText(value(time));
        // Position is shown only when both latitude and longitude are present, as "48°07.038' N
        // 011°31.000' E".
        if (!value(lat).isEmpty() && !value(lat + 2).isEmpty()) {
            facts << QStringLiteral("%1 %2 %3 %4")
                         .arg(angleText(value(lat)), value(lat + 1), angleText(value(lat + 2)), value(lat + 3));
        }
        if (type == QLatin1String("GGA")) {
            // GGA has fix quality at 5 and satellites at 6. The count goes through toInt, so "08"
            // reads as "8 satellites".
            const QString fix = fixQualityName(value(5));
            if (!fix.isEmpty())
                facts << fix;
            if (!value(6).isEmpty())
                facts << QStringLiteral("%1 satellites").arg(value(6).toInt());
        } else if (type == QLatin1String("RMC") && !value(1).isEmpty()) {
            facts << meaning(QStringLiteral("Status"), value(1));
        }
    } else if ((type == QLatin1String("VDM") || type == QLatin1String("VDO")) && values.size() > 5) {
        facts << QStringLiteral("fragment %1 of %2").arg(value(1), value(0));
        if (!value(3).isEmpty())
            facts << QStringLiteral("channel %1").arg(value(3));
        // Only a first fragment starts with the message type.
        if (value(1) == QLatin1String("1") && !value(4).isEmpty() && sixBit(value(4)[0]) >= 0)
            facts << QStringLiteral("message type %1").arg(sixBit(value(4)[0]));
    }

    // A sentence with no '*' does not fail; it is reported as having no checksum.
    if (star < 0) {
        d.fields << DecodedField{QStringLiteral("Checksum"), QStringLiteral("none"), -1, 0, {}};
        facts << QStringLiteral("no checksum");
    } else {
        const QByteArrayView digits = body.sliced(star + 1);
        // xor8 runs over the bytes between the start character and '*', both excluded.
        const int computed = xor8(body.sliced(1, star - 1));
        // Anything but exactly two hex digits after '*' is a problem. The message gives the
        // expected value without its "0x".
        if (digits.size() != 2 || ByteExport::HexDigit(digits[0]) < 0 || ByteExport::HexDigit(digits[1]) < 0) {
            d.fields << DecodedField{QStringLiteral("Checksum"),
                                     QString::fromLatin1(digits.toByteArray()),
                                     int(star),
                                     int(1 + digits.size()),
                                     {}};
            problems << QStringLiteral("checksum \"%1\" is not two hex digits (expected %2)")
                            .arg(QString::fromLatin1(digits.toByteArray()), hex2(computed).mid(2));
        } else {
            // Two hex digits make one byte: "5A" gives 0x5A.
            const int carried = ByteExport::HexDigit(digits[0]) << 4 | ByteExport::HexDigit(digits[1]);
            d.fields << DecodedField{QStringLiteral("Checksum"),
                                     carried == computed
                                         ? QStringLiteral("%1 (good)").arg(hex2(carried))
                                         : QStringLiteral("%1 (bad: expected %2)").arg(hex2(carried), hex2(computed)),
                                     int(star),
                                     3,
                                     {}};
            if (carried != computed)
                problems << QStringLiteral("checksum %1, expected %2").arg(hex2(carried), hex2(computed));
        }
    }
    // The line-end bytes removed earlier are shown here in hex, such as "0D 0A".
    if (end < frame.size()) {
        d.fields << DecodedField{QStringLiteral("End"),
                                 QString::fromLatin1(frame.sliced(end).toByteArray().toHex(' ')).toUpper(),
                                 int(end),
                                 int(frame.size() - end),
                                 {}};
    }
    if (summary)
        d.summary = facts.isEmpty() ? summaryHead
                                    : QStringLiteral("%1, %2").arg(summaryHead, facts.join(QLatin1String(", ")));
    // The small fixed fields are cheaper made than skipped one by one.
    if (keysOnly)
        d.fields.removeIf([](const DecodedField &f) { return f.key.isEmpty(); });
    else if (detail != DecodeDetail::Full)
        d.fields.clear();
    // Past the start check, only collected problems cause failure, and they are all joined into
    // one message.
    d.failed = !problems.isEmpty();
    d.problem = problems.join(QLatin1String("; "));
    return d;
}

Decoded decodeNmeaSentences(QByteArrayView frame, DecodeDetail detail)
{
    QList<QByteArrayView> sentences;
    // Each piece runs up to and includes its run of CR/LF. The pieces therefore tile the frame
    // with no gaps, and adding up their sizes gives each one's offset.
    for (qsizetype at = 0; at < frame.size();) {
        qsizetype end = at;
        while (end < frame.size() && frame[end] != '\r' && frame[end] != '\n')
            ++end;
        while (end < frame.size() && (frame[end] == '\r' || frame[end] == '\n'))
            ++end;
        sentences << frame.sliced(at, end - at);
        at = end;
    }
    // A single sentence, or an empty frame, is decoded directly, without Sentence nodes.
    if (sentences.size() <= 1)
        return decodeNmea(frame, detail);
    Decoded d;
    QStringList summaries;
    QStringList problems;
    int offset = 0;
    for (qsizetype k = 0; k < sentences.size(); ++k) {
        const Decoded one = decodeNmea(sentences[k], detail);
        summaries << one.summary;
        // Any failed sentence fails the whole frame, and each problem is prefixed with the
        // sentence's 1-based number.
        if (one.failed) {
            d.failed = true;
            problems << QStringLiteral("sentence %1: %2").arg(k + 1).arg(one.problem);
        }
        // Fields concatenates each sentence's flat keyed fields, so one key can appear once per
        // sentence.
        if (detail == DecodeDetail::Fields)
            d.fields << one.fields;
        if (detail == DecodeDetail::Full) {
            DecodedField node{QStringLiteral("Sentence %1").arg(k + 1), one.summary, offset, int(sentences[k].size()),
                              one.fields};
            // Their places count from the frame's start.
            std::function<void(QList<DecodedField> &)> shift = [&](QList<DecodedField> &fields) {
                for (DecodedField &f : fields) {
                    // Entries at -1 stay unplaced. The recursion also reaches nested nodes such as
                    // Talker under Address.
                    if (f.offset >= 0)
                        f.offset += offset;
                    shift(f.children);
                }
            };
            shift(node.children);
            d.fields << node;
        }
        offset += int(sentences[k].size());
    }
    // Verdict and Fields leave the summary empty, as each sentence's summary already is.
    if (detail == DecodeDetail::Full || detail == DecodeDetail::Summary)
        d.summary = summaries.join(QLatin1String(" | "));
    d.problem = problems.join(QLatin1String("; "));
    return d;
}

namespace {

// NMEA 0183 and AIS sentences; a frame of several sentences (cut by
// silences) shows each.
class NmeaDecoder final : public Decoder
{
public:
    QString key() const override { return QStringLiteral("nmea"); }
    QString name() const override { return QStringLiteral("NMEA 0183"); }
    // Keys are gathered from the table in order, each only once, and typed by the same textField
    // list that decodes raw values. The first field name that gives a key becomes its description.
    QList<FieldInfo> fields() const override
    {
        QList<FieldInfo> out{
            {QStringLiteral("nmea.talker"), FieldInfo::Text, QStringLiteral("talker (GP, GN, AI...)")},
            {QStringLiteral("nmea.sentence"), FieldInfo::Text, QStringLiteral("sentence type (GGA...)")}};
        QSet<QString> seen;
        for (const SentenceInfo &sentence : Sentences) {
            for (const char *field : sentence.fields) {
                const QString key = nmeaKey(field);
                if (!key.isEmpty() && !seen.contains(key)) {
                    seen.insert(key);
                    out << FieldInfo{key, textField(field) ? FieldInfo::Text : FieldInfo::Number,
                                     QString::fromLatin1(field)};
                }
            }
        }
        return out;
    }
    // A sentence starts with '$' or '!'; its first sentence's checksum
    // checks.
    int recognise(const DecodeFrame &frame) const override
    {
        const QByteArrayView payload = frame.bytes;
        // Returning 0 rules the frame out entirely.
        if (!payload.startsWith('$') && !payload.startsWith('!'))
            return 0;
        // Only the first line is checked, so later sentences in the frame do not affect the score.
        qsizetype end = 0;
        while (end < payload.size() && payload[end] != '\r' && payload[end] != '\n')
            ++end;
        const QByteArrayView first = payload.first(end);
        // A first sentence without '*' scores 1, even though it decodes without failure.
        return first.contains('*') && !decodeNmea(first, DecodeDetail::Verdict).failed ? 2 : 1;
    }
    bool fits(const DecodeFrame &frame) const override
    {
        return frame.bytes.startsWith('$') || frame.bytes.startsWith('!');
    }
    int autoOrder() const override { return 30; }
    // The state is not used; each frame decodes on its own.
    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *) const override
    {
        return decodeNmeaSentences(frame.bytes, detail);
    }
    bool givesFields() const override { return true; }
};

const RegisterDecoder<NmeaDecoder> registered;

} // namespace

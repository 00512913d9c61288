/*
 * Converts macros to and from their two stored forms: the numbered keys of the [Macros] settings
 * section and a JSON macro file. Reading the settings is lenient: bad values take their defaults
 * and nameless entries are dropped. The JSON reader refuses the whole file at the first bad entry,
 * so an import yields either a set of macros that all pass check() or nothing. check() parses the
 * written text through ByteSequence. Both forms share the repeat names from repeatName.
 */
#include "macroset.h"

#include "settingsstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>

namespace {

const QString kSection = QStringLiteral("Macros");
// A macro file says what it is, so that any other JSON is refused by name
// rather than read as an empty list.
const QString kFileKind = QStringLiteral("portlark-macros");
constexpr int kFileVersion = 1;

// key("Name", 3) gives "Name3"; stored macros are numbered from 1.
QString key(const char *name, int n)
{
    return QString::fromLatin1(name) + QString::number(n);
}

// Only printable ASCII, CR, LF and tab count as text. A byte such as 0x00 or 0x80 makes holding()
// write the macro in hex.
bool isTextByte(char c)
{
    const auto b = quint8(c);
    return (b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t';
}

} // namespace

Macro::Checked Macro::check() const
{
    Checked c;
    const ByteSequence::Parse p = ByteSequence::parse(text, form);
    if (!p.ok()) {
        // errorAt counts from 0 and the column from 1, so an error at index 4 reads "at column 5".
        c.error = QStringLiteral("%1 at column %2").arg(p.error).arg(p.errorAt + 1);
        return c;
    }
    // A text that parses to no bytes, an empty one for example, is refused too.
    if (p.bytes.isEmpty()) {
        c.error = QStringLiteral("no bytes to send");
        return c;
    }
    c.bytes = p.bytes;
    return c;
}

Macro Macro::holding(const QByteArray &bytes)
{
    Macro m;
    // all_of is true on an empty array, so holding no bytes gives a Text macro.
    m.form = std::all_of(bytes.begin(), bytes.end(), isTextByte) ? ByteSequence::Form::Text : ByteSequence::Form::Hex;
    m.text = ByteSequence::format(bytes, m.form);
    return m;
}

QString Macro::repeatName(Repeat repeat)
{
    switch (repeat) {
    case Repeat::UntilStopped:
        return QStringLiteral("until-stopped");
    case Repeat::Times:
        return QStringLiteral("times");
    case Repeat::Once:
        break;
    }
    // Once, and any value outside the enum, is named "once".
    return QStringLiteral("once");
}

bool Macro::repeatFromName(const QString &name, Repeat *repeat)
{
    // *repeat is left unchanged when no name matches, so fromSettings keeps the default Once for
    // an unknown name.
    for (Repeat r : {Repeat::Once, Repeat::UntilStopped, Repeat::Times}) {
        if (name == repeatName(r)) {
            *repeat = r;
            return true;
        }
    }
    return false;
}

MacroSet MacroSet::fromSettings(const SettingsStore &store)
{
    MacroSet set;
    // A Count that is missing, unreadable or outside 0..100000 reads as 0, and then no macros are
    // read.
    const int count = ReadStoredNumber(store.GetSetting(kSection, QStringLiteral("Count"), QString()), 0, 100000, 0);
    for (int n = 1; n <= count; ++n) {
        Macro m;
        m.name = store.GetSetting(kSection, key("Name", n), QString());
        // A nameless entry is left out, and the entries after it still read by their own numbers.
        if (m.name.isEmpty())
            continue;
        m.text = store.GetSetting(kSection, key("Bytes", n), QString());
        m.form = ByteSequence::formFromName(store.GetSetting(kSection, key("Form", n), QString()));
        Macro::repeatFromName(store.GetSetting(kSection, key("Repeat", n), QString()), &m.repeat);
        // A missing or out-of-range interval or count of times keeps the Macro defaults, 1000 ms
        // and 2.
        m.intervalMs = ReadStoredNumber(store.GetSetting(kSection, key("Interval", n), QString()), Macro::MinIntervalMs,
                                        Macro::MaxIntervalMs, m.intervalMs);
        m.times = ReadStoredNumber(store.GetSetting(kSection, key("Times", n), QString()), 1, Macro::MaxTimes, m.times);
        set.macros.append(m);
    }
    return set;
}

void MacroSet::toSettings(SettingsStore &store) const
{
    // A shorter list must not leave the keys of the macros removed behind.
    store.settings().remove(kSection);
    // No macros, no section: a settings file stays as it was for those who
    // never make one.
    if (macros.isEmpty())
        return;
    // Count comes first, then keys numbered from 1, the layout fromSettings reads.
    store.SaveSetting(kSection, QStringLiteral("Count"), QString::number(macros.size()));
    for (int i = 0; i < macros.size(); ++i) {
        const Macro &m = macros[i];
        const int n = i + 1;
        store.SaveSetting(kSection, key("Name", n), m.name);
        store.SaveSetting(kSection, key("Bytes", n), m.text);
        store.SaveSetting(kSection, key("Form", n), ByteSequence::formName(m.form));
        store.SaveSetting(kSection, key("Repeat", n), Macro::repeatName(m.repeat));
        store.SaveSetting(kSection, key("Interval", n), QString::number(m.intervalMs));
        store.SaveSetting(kSection, key("Times", n), QString::number(m.times));
    }
}

QByteArray MacroSet::toJson() const
{
    QJsonArray list;
    for (const Macro &m : macros) {
        list.append(QJsonObject{
            {QStringLiteral("name"), m.name},
            {QStringLiteral("form"), ByteSequence::formName(m.form)},
            {QStringLiteral("bytes"), m.text},
            {QStringLiteral("repeat"), Macro::repeatName(m.repeat)},
            {QStringLiteral("intervalMs"), m.intervalMs},
            {QStringLiteral("times"), m.times},
        });
    }
    const QJsonObject file{{QStringLiteral("kind"), kFileKind},
                           {QStringLiteral("version"), kFileVersion},
                           {QStringLiteral("macros"), list}};
    return QJsonDocument(file).toJson(QJsonDocument::Indented);
}

bool MacroSet::fromJson(const QByteArray &json, MacroSet *set, QString *why)
{
    // refuse writes *why only when why is non-null, and it always returns false.
    const auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("not a macro file: %1 at byte %2").arg(error.errorString()).arg(error.offset));
    // object() of a document that is not an object is empty, so the isObject test is what turns
    // away a top-level array.
    const QJsonObject file = doc.object();
    if (!doc.isObject() || file.value(QStringLiteral("kind")).toString() != kFileKind)
        return refuse(QStringLiteral("not a macro file (no \"kind\": \"%1\")").arg(kFileKind));
    // A missing version reads as 0 and is accepted; only a later version is refused.
    if (file.value(QStringLiteral("version")).toInt(0) > kFileVersion)
        return refuse(
            QStringLiteral("a macro file of a later version (%1)").arg(file.value(QStringLiteral("version")).toInt()));
    const QJsonValue list = file.value(QStringLiteral("macros"));
    if (!list.isArray())
        return refuse(QStringLiteral("the macro file has no list of macros"));

    MacroSet read;
    const QJsonArray entries = list.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString which = QStringLiteral("macro %1").arg(i + 1);
        if (!entries[i].isObject())
            return refuse(QStringLiteral("%1 is not a macro").arg(which));
        const QJsonObject o = entries[i].toObject();
        Macro m;
        m.name = o.value(QStringLiteral("name")).toString();
        if (m.name.isEmpty())
            return refuse(QStringLiteral("%1 has no name").arg(which));
        const QJsonValue text = o.value(QStringLiteral("bytes"));
        if (!text.isString())
            return refuse(QStringLiteral("%1 (\"%2\") has no bytes").arg(which, m.name));
        m.text = text.toString();
        // A missing form means text and a missing repeat means once. Any other unknown name
        // refuses the file, unlike the settings reader.
        const QString form = o.value(QStringLiteral("form")).toString(QStringLiteral("text"));
        if (form != QLatin1String("text") && form != QLatin1String("hex"))
            return refuse(QStringLiteral("%1 (\"%2\"): unknown form \"%3\"").arg(which, m.name, form));
        m.form = ByteSequence::formFromName(form);
        const QString repeat = o.value(QStringLiteral("repeat")).toString(QStringLiteral("once"));
        if (!Macro::repeatFromName(repeat, &m.repeat))
            return refuse(QStringLiteral("%1 (\"%2\"): unknown repeat \"%3\"").arg(which, m.name, repeat));
        // Missing numbers take the Macro defaults and are then checked for range: an intervalMs of
        // 5 is refused as below 10.
        m.intervalMs = o.value(QStringLiteral("intervalMs")).toInt(m.intervalMs);
        if (m.intervalMs < Macro::MinIntervalMs || m.intervalMs > Macro::MaxIntervalMs)
            return refuse(QStringLiteral("%1 (\"%2\"): an interval of %3 ms is outside %4..%5 ms")
                              .arg(which, m.name)
                              .arg(m.intervalMs)
                              .arg(Macro::MinIntervalMs)
                              .arg(Macro::MaxIntervalMs));
        m.times = o.value(QStringLiteral("times")).toInt(m.times);
        if (m.times < 1 || m.times > Macro::MaxTimes)
            return refuse(QStringLiteral("%1 (\"%2\"): %3 times is outside 1..%4")
                              .arg(which, m.name)
                              .arg(m.times)
                              .arg(Macro::MaxTimes));
        // check() runs last, so text that does not parse is refused with the parser's message and
        // column.
        const Macro::Checked checked = m.check();
        if (!checked.ok())
            return refuse(QStringLiteral("%1 (\"%2\"): %3").arg(which, m.name, checked.error));
        read.macros.append(m);
    }
    *set = read;
    return true;
}

/*
 * Keeps the process-wide list of decoders under a read-write lock, unique by key compared without
 * case and sorted by name, and builds DecodeAs choices on top of it. fromKey() and fromText()
 * resolve keys through the registry's find(), and toText() writes a choice back as its key
 * followed by each port's own choice. A DecodeAs holds a mode, the decoder when the mode is
 * ModeOne, and a list of per-port choices. Decoder::countedValues, defined here too, pulls the
 * values of a decoder's counted fields out of a decode tree.
 */
#include "decoderregistry.h"

#include <QReadLocker>
#include <QSet>
#include <QWriteLocker>

#include <algorithm>

DecoderRegistry &DecoderRegistry::instance()
{
    // Built on first use, which C++11 makes thread-safe, so RegisterDecoder objects at file scope
    // can reach it whatever their order of initialization.
    static DecoderRegistry registry;
    return registry;
}

void DecoderRegistry::add(std::shared_ptr<const Decoder> decoder)
{
    if (!decoder)
        return;
    // The key is read before locking. Any decoder with the same key in any case is then dropped,
    // so adding twice replaces the decoder instead of duplicating it.
    const QString key = decoder->key();
    QWriteLocker lock(&m_lock);
    m_decoders.removeIf([&](const auto &d) { return d->key().compare(key, Qt::CaseInsensitive) == 0; });
    m_decoders.append(std::move(decoder));
    // The list is resorted by name, without case, on each add; the stable sort puts a new decoder
    // after others of equal name.
    std::stable_sort(m_decoders.begin(), m_decoders.end(), [](const auto &a, const auto &b) {
        return a->name().compare(b->name(), Qt::CaseInsensitive) < 0;
    });
}

void DecoderRegistry::remove(QStringView key)
{
    QWriteLocker lock(&m_lock);
    // Unlike in find(), the key is not trimmed here.
    m_decoders.removeIf([&](const auto &d) { return QStringView(d->key()).compare(key, Qt::CaseInsensitive) == 0; });
}

std::shared_ptr<const Decoder> DecoderRegistry::find(QStringView key) const
{
    // Spaces around the key are ignored, and matching is without case.
    const QStringView wanted = key.trimmed();
    QReadLocker lock(&m_lock);
    for (const auto &d : m_decoders) {
        if (QStringView(d->key()).compare(wanted, Qt::CaseInsensitive) == 0)
            return d;
    }
    return nullptr;
}

QList<std::shared_ptr<const Decoder>> DecoderRegistry::all() const
{
    QReadLocker lock(&m_lock);
    // A copy made under the read lock, so callers can iterate it without holding the lock.
    return m_decoders;
}

QList<FieldInfo> DecoderRegistry::fields() const
{
    QList<FieldInfo> out;
    QSet<QString> seen;
    // Decoders are visited in name order and keys compared exactly, so when two decoders describe
    // one key, the description from the first by name is kept.
    for (const auto &d : all()) {
        for (const FieldInfo &f : d->fields()) {
            if (!seen.contains(f.key)) {
                seen.insert(f.key);
                out << f;
            }
        }
    }
    return out;
}

DecodeAs::DecodeAs(Mode mode)
    : m_mode(mode)
{}

const DecodeAs DecodeAs::Auto(DecodeAs::ModeAuto);
const DecodeAs DecodeAs::None(DecodeAs::ModeNone);

DecodeAs DecodeAs::of(std::shared_ptr<const Decoder> decoder)
{
    // A null decoder gives None, so of() never makes ModeOne without a decoder for key() and
    // name() to use.
    if (!decoder)
        return None;
    DecodeAs as(ModeOne);
    as.m_decoder = std::move(decoder);
    return as;
}

std::optional<DecodeAs> DecodeAs::fromKey(QStringView key)
{
    const QStringView k = key.trimmed();
    // auto and none are checked before the registry, so a decoder keyed either way cannot be
    // chosen by key.
    if (k.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
        return Auto;
    if (k.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return None;
    if (auto d = DecoderRegistry::instance().find(k))
        return of(std::move(d));
    return std::nullopt;
}

QString DecodeAs::toText() const
{
    QString t = key();
    for (const PortDecodeAs &p : m_ports)
        t += PortChoices::Separator + PortChoices::part(p.name, p.as.key());
    return t;
}

std::optional<DecodeAs> DecodeAs::fromText(QStringView text, QString *error, const KeyReader &one)
{
    // Without a reader of its own, keys go through fromKey(), and an unknown key is reported as no
    // decoder.
    const KeyReader read = one ? one : [](QStringView key, QString *why) {
        std::optional<DecodeAs> as = fromKey(key);
        if (!as && why)
            *why = QStringLiteral("\"%1\" is no decoder").arg(key);
        return as;
    };
    // Adapts the reader to the part callback given to PortChoices::read; the callback's second
    // argument is ignored.
    const auto part = [&read](QStringView key, const QString *, QString *partError) {
        QString why;
        std::optional<DecodeAs> as = read(key, &why);
        if (!as && partError)
            *partError = why;
        return as;
    };
    return PortChoices::read(
        text, DecodeAs(Auto), "decoders", part, [](const DecodeAs &as) { return as.key(); }, error);
}

const DecodeAs &DecodeAs::forPort(QStringView name) const
{
    for (const PortDecodeAs &p : m_ports) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return p.as;
    }
    // With no choice of its own, the port gets this object itself, returned by reference.
    return *this;
}

void DecodeAs::setPort(const QString &name, const std::optional<DecodeAs> &as)
{
    // Port names compare without case; an existing entry keeps the name it was first given.
    const auto own = std::find_if(m_ports.begin(), m_ports.end(), [&name](const PortDecodeAs &p) {
        return p.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    // An empty choice removes the port's own, so the port follows the common choice again.
    if (!as) {
        if (own != m_ports.end())
            m_ports.erase(own);
        return;
    }
    // Only the common part of `as` is stored, so a port's choice holds no ports of its own.
    if (own != m_ports.end())
        own->as = as->common();
    else
        m_ports.push_back({name, as->common()});
}

DecodeAs DecodeAs::common() const
{
    DecodeAs as = *this;
    as.m_ports.clear();
    return as;
}

bool DecodeAs::operator==(const DecodeAs &other) const
{
    // Decoders compare by pointer, so a decoder replaced in the registry under the same key makes
    // an unequal choice.
    return m_mode == other.m_mode && m_decoder == other.m_decoder && m_ports == other.m_ports;
}

QString DecodeAs::key() const
{
    switch (m_mode) {
    case ModeAuto:
        return QStringLiteral("auto");
    case ModeNone:
        return QStringLiteral("none");
    case ModeOne:
        break;
    }
    // Reached only for ModeOne, whose decoder of() makes sure is set.
    return m_decoder->key();
}

QString DecodeAs::name() const
{
    switch (m_mode) {
    case ModeAuto:
        return QStringLiteral("Auto");
    case ModeNone:
        return QStringLiteral("None");
    case ModeOne:
        break;
    }
    return m_decoder->name();
}

namespace {

// Searches depth-first in order: a field is checked before its children, and the first match
// anywhere in the tree is returned.
const DecodedField *fieldOfKey(const QList<DecodedField> &fields, const QString &key)
{
    for (const DecodedField &f : fields) {
        if (f.key == key)
            return &f;
        if (const DecodedField *child = fieldOfKey(f.children, key))
            return child;
    }
    return nullptr;
}

} // namespace

// Yields one value per counted field, in countedFields() order; a field missing from the decode
// leaves an invalid QVariant, so positions stay aligned.
QVariantList Decoder::countedValues(const DecodeFrame &frame, const Decoded &decoded) const
{
    Q_UNUSED(frame);
    QVariantList out;
    for (const QString &key : countedFields()) {
        const DecodedField *f = fieldOfKey(decoded.fields, key);
        // Uses the raw value when it is set, else the shown text.
        out << (!f ? QVariant() : f->raw.isValid() ? f->raw : QVariant(f->value));
    }
    return out;
}

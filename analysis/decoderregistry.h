#pragma once

#include "decoder.h"

#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <QStringView>

#include <memory>

// The decoders the program knows, by key: the built-in ones, which register
// themselves as the program starts, and those a user adds (a JavaScript
// file) while it runs. A decoder added under a key already there replaces it;
// whoever still holds the old one keeps it alive until done.
class DecoderRegistry
{
public:
    static DecoderRegistry &instance();

    void add(std::shared_ptr<const Decoder> decoder);
    void remove(QStringView key);
    // The decoder of `key` (any case), or null.
    std::shared_ptr<const Decoder> find(QStringView key) const;
    // Every decoder, by name.
    QList<std::shared_ptr<const Decoder>> all() const;
    // Every field any decoder names, each key once.
    QList<FieldInfo> fields() const;

private:
    mutable QReadWriteLock m_lock;
    QList<std::shared_ptr<const Decoder>> m_decoders;
};

// Registers a built-in decoder as the program starts: one at file scope in
// the decoder's own file (`const RegisterDecoder<ModbusRtuDecoder> registered;`).
template<typename D>
struct RegisterDecoder
{
    RegisterDecoder() { DecoderRegistry::instance().add(std::make_shared<const D>()); }
};

// How a timeline's frames are decoded: Auto (the decoder whose frames check,
// else the framing's own), None, or one decoder. Its key is the decoder's, or
// "auto" or "none".
class DecodeAs
{
public:
    static const DecodeAs Auto;
    static const DecodeAs None;
    static DecodeAs of(std::shared_ptr<const Decoder> decoder);
    // "auto", "none" or a registered decoder's key (any case, spaces around
    // ignored).
    static std::optional<DecodeAs> fromKey(QStringView key);

    QString key() const;
    QString name() const;
    bool isAuto() const { return m_mode == ModeAuto; }
    bool isNone() const { return m_mode == ModeNone; }
    // The one decoder chosen; null for Auto and None.
    const Decoder *decoder() const { return m_decoder.get(); }
    std::shared_ptr<const Decoder> sharedDecoder() const { return m_decoder; }

    bool operator==(const DecodeAs &other) const { return m_mode == other.m_mode && m_decoder == other.m_decoder; }

private:
    enum Mode : quint8 { ModeAuto, ModeNone, ModeOne };
    constexpr explicit DecodeAs(Mode mode)
        : m_mode(mode)
    {}
    Mode m_mode;
    std::shared_ptr<const Decoder> m_decoder;
};

#pragma once

#include "decoder.h"

#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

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

struct PortDecodeAs;

// How a timeline's frames are decoded: Auto (the decoder whose frames check,
// else the framing's own), None, or one decoder. Its key is the decoder's, or
// "auto" or "none". A record of several tapped ports may decode some ports
// otherwise, each by a choice of its own.
class DecodeAs
{
public:
    static const DecodeAs Auto;
    static const DecodeAs None;
    static DecodeAs of(std::shared_ptr<const Decoder> decoder);
    // "auto", "none" or a registered decoder's key (any case, spaces around
    // ignored).
    static std::optional<DecodeAs> fromKey(QStringView key);
    // The key, then "|NAME=KEY" for each port decoded by a choice of its own
    // ("auto|PLC=modbus-rtu|meter=nmea"), and back.
    QString toText() const;
    // `one` reads each key (fromKey() when not given) and says why it
    // cannot.
    using KeyReader = std::function<std::optional<DecodeAs>(QStringView key, QString *error)>;
    static std::optional<DecodeAs> fromText(QStringView text, QString *error = nullptr, const KeyReader &one = {});

    // The choice for port `name`: its own, else this.
    const DecodeAs &forPort(QStringView name) const;
    // Port `name` decoded as `as` (whose own ports are dropped), or as this
    // again when nothing is given.
    void setPort(const QString &name, const std::optional<DecodeAs> &as);
    const std::vector<PortDecodeAs> &perPort() const { return m_ports; }
    // This without any port's own choice.
    DecodeAs common() const;

    // The key and name of the choice for all ports.
    QString key() const;
    QString name() const;
    bool isAuto() const { return m_mode == ModeAuto; }
    bool isNone() const { return m_mode == ModeNone; }
    // The one decoder chosen; null for Auto and None.
    const Decoder *decoder() const { return m_decoder.get(); }
    std::shared_ptr<const Decoder> sharedDecoder() const { return m_decoder; }

    bool operator==(const DecodeAs &other) const;

private:
    enum Mode : quint8 { ModeAuto, ModeNone, ModeOne };
    // Out of line: the list of ports' own is of a type not complete here.
    explicit DecodeAs(Mode mode);
    Mode m_mode;
    std::shared_ptr<const Decoder> m_decoder;
    std::vector<PortDecodeAs> m_ports;
};

// One port's own choice in DecodeAs::perPort().
struct PortDecodeAs
{
    QString name;
    DecodeAs as;

    bool operator==(const PortDecodeAs &) const = default;
};

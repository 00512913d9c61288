/*
 * Converts PortSettings to and from its text form and the settings' handshake numbers, and maps
 * the handshake to the driver's own. FlowNames lists each Flow with its name in the enum's order,
 * so a Flow's integer value is also its index there. parse() reads the mode through setMode() and
 * then the named fields. It refuses unknown names, duplicates and RTS on with none-rts-off.
 */
#include "portsettings.h"

#include "serialmode.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace {

struct FlowName
{
    PortSettings::Flow flow;
    const char *name;
};
// Must stay in the enum's order: flowFromNumber() and flowName() index it by the enum's integer
// value.
constexpr std::array<FlowName, 4> FlowNames{{
    {PortSettings::Flow::None, "none"},
    {PortSettings::Flow::XonXoff, "xonxoff"},
    {PortSettings::Flow::RtsCts, "rtscts"},
    {PortSettings::Flow::NoneRtsOff, "none-rts-off"},
}};

// Every refusal in parse() goes through here, so `why` is written only when a caller gave one.
std::optional<PortSettings> refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

std::optional<bool> readSwitch(const QString &value)
{
    if (value == QLatin1String("on"))
        return true;
    if (value == QLatin1String("off"))
        return false;
    return std::nullopt;
}

} // namespace

std::optional<PortSettings::Flow> PortSettings::flowFromNumber(int number)
{
    // Out of range, for example -1 or 4, gives nullopt rather than an index past the table.
    if (number < 0 || number >= int(FlowNames.size()))
        return std::nullopt;
    return FlowNames[size_t(number)].flow;
}

int PortSettings::flowNumber(Flow flow)
{
    return int(flow);
}

QString PortSettings::flowName(Flow flow)
{
    return QLatin1String(FlowNames[size_t(flowNumber(flow))].name);
}

QSerialPort::FlowControl PortSettings::driverFlow() const
{
    switch (flow) {
    case Flow::XonXoff:
        return QSerialPort::SoftwareControl;
    case Flow::RtsCts:
        return QSerialPort::HardwareControl;
    case Flow::None:
    // NoneRtsOff asks the driver for no handshake; holding RTS off is left to the program, since
    // driverOwnsRts() is false for it.
    case Flow::NoneRtsOff:
        break;
    }
    return QSerialPort::NoFlowControl;
}

bool PortSettings::setMode(const QString &mode, QString *why)
{
    const std::optional<SerialMode> parsed = SerialMode::parse(mode, why);
    // The fields are copied only once the whole mode has parsed, so a bad mode leaves all five as
    // they were.
    if (!parsed)
        return false;
    baudRate = parsed->baudRate;
    parity = parsed->parity;
    dataBits = parsed->dataBits;
    stopBits = parsed->stopBits;
    oneAndHalfStop = parsed->oneAndHalfStop;
    return true;
}

QString PortSettings::modeText() const
{
    SerialMode mode;
    mode.baudRate = baudRate;
    mode.parity = parity;
    mode.dataBits = dataBits;
    mode.stopBits = stopBits;
    mode.oneAndHalfStop = oneAndHalfStop;
    return mode.toString();
}

std::optional<PortSettings> PortSettings::parse(const QString &text, QString *why)
{
    // Split keeps empty parts, so even empty text gives one part and first() always has one. A
    // trailing ";" gives an empty field with no '=', which is refused.
    const QStringList parts = text.split(u';');
    PortSettings settings;
    if (!settings.setMode(parts.first(), why))
        return std::nullopt;

    bool seenFlow = false, seenDtr = false, seenRts = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString field = parts[i].trimmed();
        const qsizetype eq = field.indexOf(u'=');
        if (eq < 0)
            return refuse(why, QStringLiteral("the field \"%1\" is not written name=value").arg(field));
        // Name and value are lowercased, so "Flow=RTSCTS" reads the same as "flow=rtscts".
        const QString name = field.left(eq).trimmed().toLower();
        const QString value = field.mid(eq + 1).trimmed().toLower();
        if (name == QLatin1String("flow")) {
            // std::exchange returns the flag's old value, so only a second flow field finds it
            // true.
            if (std::exchange(seenFlow, true))
                return refuse(why, QStringLiteral("the handshake is given twice"));
            const auto known = std::find_if(FlowNames.begin(), FlowNames.end(),
                                            [&](const FlowName &f) { return value == QLatin1String(f.name); });
            if (known == FlowNames.end())
                return refuse(why, QStringLiteral("the handshake \"%1\" is not one of none, xonxoff, rtscts, "
                                                  "none-rts-off")
                                       .arg(value));
            settings.flow = known->flow;
        } else if (name == QLatin1String("dtr") || name == QLatin1String("rts")) {
            const bool isDtr = name == QLatin1String("dtr");
            if (std::exchange(isDtr ? seenDtr : seenRts, true))
                return refuse(why, QStringLiteral("%1 is given twice").arg(name.toUpper()));
            const std::optional<bool> on = readSwitch(value);
            if (!on)
                return refuse(why, QStringLiteral("%1 \"%2\" is not on or off").arg(name.toUpper(), value));
            (isDtr ? settings.dtr : settings.rts) = *on;
        } else {
            return refuse(why, QStringLiteral("there is no setting \"%1\" (flow, dtr, rts)").arg(name));
        }
    }
    // Checked after the loop because the fields come in any order, such as
    // "rts=on;flow=none-rts-off".
    if (settings.flow == Flow::NoneRtsOff && settings.rts)
        return refuse(why, QStringLiteral("RTS cannot be on when the handshake holds it off (none-rts-off)"));
    if (why)
        why->clear();
    return settings;
}

QString PortSettings::toString() const
{
    // Every field is written, even at its default, so the text parses back to an equal value.
    return QStringLiteral("%1;flow=%2;dtr=%3;rts=%4")
        .arg(modeText(), flowName(flow), dtr ? QStringLiteral("on") : QStringLiteral("off"),
             rts ? QStringLiteral("on") : QStringLiteral("off"));
}

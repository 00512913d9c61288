/*
 * Builds the user-facing words of a port error: text() joins the device, a lead-in for refusals
 * about the port, the reason, the detail in brackets and the holders on lines below; summary()
 * gives the reason alone; make() fills kind, device, reason and detail.
 */
#include "porterror.h"

namespace {

// The refusals all concern the port rather than the device.
bool aboutThePort(PortError::Kind kind)
{
    return kind == PortError::Kind::InUse || kind == PortError::Kind::Locked || kind == PortError::Kind::LeftExclusive;
}

} // namespace

QString PortError::text() const
{
    if (isNull())
        return QString();
    QString text = device.isEmpty() ? QString() : device + QStringLiteral(": ");
    // For InUse on "COM7" with reason "in use by another program" and no detail, text() gives
    // "COM7: the port is in use by another program".
    if (aboutThePort(kind))
        text += QStringLiteral("the port is ");
    text += reason;
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    if (!holders.isEmpty())
        text += u'\n' + holders;
    return text;
}

QString PortError::summary() const
{
    return isNull() ? QString() : reason;
}

PortError PortError::make(Kind kind, const QString &device, const QString &reason, const QString &detail)
{
    PortError error;
    error.kind = kind;
    error.device = device;
    error.reason = reason;
    error.detail = detail;
    return error;
}

#pragma once

#include "fakebackend.h"

#include <QString>

// What a FakeDevice runs with, in the settings' text form
// ("9600,N,8,1;flow=none;dtr=on;rts=off"): the settings of its latest open
// or change of mode, with its actual DTR and RTS lines where they differ
// from those (RTS under RTS/CTS is the driver's, not the program's).
inline QString runningSettings(const FakeDevice &device)
{
    const PortSettings settings = device.settings();
    QString text = settings.toString();
    if (device.dtr() != settings.dtr || (!settings.driverOwnsRts() && device.rts() != settings.rts))
        text += QStringLiteral(" (lines now: dtr %1, rts %2)").arg(device.dtr()).arg(device.rts());
    return text;
}

#pragma once

#include "porterror.h"

#include <QString>

class ComPortMap;

// The port the window has chosen, by COM number: which device the number
// opens (through the ComPortMap), why it opens none, and whether opening it
// is the return of the same device after it was lost.
class PortSession
{
public:
    explicit PortSession(const ComPortMap *map)
        : m_map(map)
    {}

    // The device COM `number` opens now; empty when none is assigned.
    QString device(int number) const;
    // The device to open for COM `number`, or in *error why there is none.
    QString resolve(int number, PortError *error) const;

    // The port and device were lost; opening them again is a return.
    void lost(int number, const QString &device);
    // Whether opening `number` on `device` now is that return.
    bool returning(int number, const QString &device) const;
    // A port opened: the loss is over, whichever port it was.
    void opened();

private:
    const ComPortMap *m_map;
    int m_lostPort = 0;
    QString m_lostDevice;
};

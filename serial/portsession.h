#pragma once

#include "porterror.h"

#include <QString>

class ComPortMap;

// The port the window has chosen, by COM number: which device the number
// opens (through the ComPortMap) and why it opens none.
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

private:
    const ComPortMap *m_map;
};

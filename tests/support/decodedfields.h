#pragma once

#include "decode.h"

#include <QList>
#include <QString>

// The first field named `name` in a decode's tree, looked for depth first,
// or null.
inline const DecodedField *findField(const QList<DecodedField> &fields, const QString &name)
{
    for (const DecodedField &f : fields) {
        if (f.name == name)
            return &f;
        if (const DecodedField *child = findField(f.children, name))
            return child;
    }
    return nullptr;
}

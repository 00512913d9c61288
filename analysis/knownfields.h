#pragma once

#include "decode.h"

#include <QList>

// The decoded fields a filter expression may name, as the decoders name
// them.
QList<FieldInfo> knownDecodedFields();

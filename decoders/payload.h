#pragma once

#include "decoder.h"

// A frame's payload followed by a check (none, sum 8, XOR 8, a CRC) as the
// user describes it.
Decoded decodePayload(QByteArrayView frame, const TrailingCheck &check, DecodeDetail detail = DecodeDetail::Full);

#pragma once

#include "decoder.h"

// A text line: printable ASCII as it is, every other byte escaped; its line
// end shown apart.
Decoded decodeTextLine(QByteArrayView frame, DecodeDetail detail = DecodeDetail::Full);

#pragma once

#include "decoder.h"

// An NMEA 0183 sentence ("$GPGGA,...*47", with or without CR LF) or an AIS
// sentence ('!'): talker, sentence type, named fields, and the `*hh`
// checksum (XOR of the bytes between the start and '*'). A sentence without
// a checksum does not fail, but says so.
Decoded decodeNmea(QByteArrayView frame, DecodeDetail detail = DecodeDetail::Full);
// The sentences of a frame that holds several (a burst cut by silences, not
// by line ends), each as decodeNmea() has it: the summaries joined by " | ",
// each sentence's fields under a node of its own; it fails when one does.
Decoded decodeNmeaSentences(QByteArrayView frame, DecodeDetail detail = DecodeDetail::Full);

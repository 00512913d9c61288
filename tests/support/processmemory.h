#pragma once

#include <QtGlobal>

// A memory figure of this process from /proc/self/status, in bytes: "VmRSS:"
// (resident now), "VmHWM:" (the most it has been), "RssAnon:" (the heap and
// private mappings, not mapped files); 0 when the field is not there.
qint64 statusBytes(const char *field);

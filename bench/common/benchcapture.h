#pragma once

#include <QString>

// The capture the file benchmarks open: `packets` packets of `payloadBytes`
// bytes each, sent and received by turns a millisecond apart, after a "Port
// opened" event, as Portlark saves them; written a few MiB at a time.
bool writeBenchCapture(const QString &path, qint64 packets, int payloadBytes);

// Reads the file once, so that every reader after finds it in the cache.
void warmCache(const QString &path);

#pragma once

#include <QStringList>

// `portlark --stats FILE [--framing TEXT] [--decode KEY] [--timeout MS]
// [--format text|json]`: the statistics of a capture file's whole
// conversation on standard output. Returns the exit status: 0 when the file
// was read, 2 for a bad option or a file that cannot be read (one line on
// standard error). `arguments` are the program's, its name first.
int runStatsCommand(const QStringList &arguments);

// Whether the program was started to print statistics (its first option is
// --stats).
bool isStatsCommand(const QStringList &arguments);

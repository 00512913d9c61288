#pragma once

#include <QString>

// The folder the program keeps its session spools and file indexes in, out
// of the user's documents: the user's cache folder, under the program's name.
QString captureCacheFolder();

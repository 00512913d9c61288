/*
 * Scans /proc/self/status word by word for field and turns the kibibyte number after it into
 * bytes.
 */
#include "processmemory.h"

#include <fstream>
#include <string>

qint64 statusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == field) {
            qint64 kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

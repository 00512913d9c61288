/*
 * Builds the cache folder path under the platform's generic cache location.
 */
#include "cachefolder.h"

#include <QStandardPaths>

QString captureCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/NerovaPortlark");
}

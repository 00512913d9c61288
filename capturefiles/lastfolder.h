#pragma once

#include <QString>

class QSettings;

// The folder the program's file dialogs open in: the one a file was last
// saved to, kept in the settings ([Session] LastFolder) so it holds across
// runs, or the user's documents folder (else home) when there is none yet or
// it is gone.
namespace LastFolder {

inline constexpr char Key[] = "Session/LastFolder";

// `avoid`: a folder never to offer (the spool folder, whose file names a
// save there would take); empty for none. `settings` may be null.
QString Get(const QSettings *settings, const QString &avoid = QString());

// Remembers the folder of `path` (a file, or a folder when `isFolder`).
void Remember(QSettings *settings, const QString &path, bool isFolder = false);

} // namespace LastFolder

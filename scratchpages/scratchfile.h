#pragma once

#include <QString>

// Opens a scratch file in `folder` (which must exist) that has no name there:
// O_TMPFILE where the file system has it, else a named file
// "<namePrefix>-XXXXXX" removed at once, so that nothing is left whatever way
// the program ends. Gives the descriptor (close-on-exec), or -1 with errno
// set.
int openUnlinkedFile(const QString &folder, const char *namePrefix);

// Makes `folder` for the program's own files, readable by the user alone:
// the missing folders on its path are made 0700, and the folder itself, when
// it is a real folder (not a link) that the user owns, is set to 0700 should
// an older run have made it open to others. False, with errno set, when it
// cannot be made.
bool makePrivateFolder(const QString &folder);

// "<folder>: <the system's words for error>", for a scratch file's failures.
QString folderError(const QString &folder, int error);

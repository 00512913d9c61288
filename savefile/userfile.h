#pragma once

#include <QString>

class FdDevice;

// What every file written at a path the user gives goes through. A link in
// the path's last component is never followed (it might lead to a file the
// user never meant, such as one of the system's), and only a regular file is
// written: a FIFO would hold the program up until something reads it, and a
// device or socket is no file to save into. A refused path is told at once,
// with nothing changed.
namespace UserFile {

// Why `path` cannot be written as a file: "is a link" or "is not a regular
// file", looking at what the path itself names; empty when nothing is there
// yet or a regular file is.
QString refusal(const QString &path);

// Opens `path` in `file` for writing from its start, in place: made when
// missing, emptied when a regular file is there, refused (false, the reason
// in *why) otherwise. For a file that grows while it is written (a live
// capture): readers see it grow, and whatever was written stays under its
// name however the program ends. A whole file saved at once goes through
// ReplacingFile instead.
bool openInPlace(FdDevice *file, const QString &path, QString *why);

// Makes the new file `path` and opens it in `file` for writing; refused
// (false, the reason in *why: "is there already" when anything has that
// name) when it cannot be made.
bool createNew(FdDevice *file, const QString &path, QString *why);

// Why writing failed, as the program says it: "disk full" when the file
// system has no room left, else the system's words.
QString reason(int error);

} // namespace UserFile

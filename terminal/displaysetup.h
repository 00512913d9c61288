#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Settings for the display connection that must be made before the
// application object exists.
namespace DisplaySetup {

// On X11 the window's repaints go to the server through the connection
// instead of shared-memory images. Received data repaints a few small
// rectangles many times a second; with shared memory each flush waits for
// the server to say it has read the image, which costs more than sending
// the few kilobytes themselves and several wakeups per frame. A user who
// sets QT_XCB_NO_MITSHM keeps what they set.
void Prepare();

// Why the X display the program would use cannot be reached, as a few words
// for a one-line message, or an empty string when it can be or when another
// window system (Wayland, offscreen) is chosen. `arguments` are the program's
// own, whose -platform and -display Qt would follow. Qt itself ends a program
// whose display is not there with an abort and a page of hints; this lets
// the program say it in one line before the application object exists.
QString UnreachableReason(const QStringList &arguments);

// A GUI application object looks up the user's runtime folder as it
// starts; without XDG_RUNTIME_DIR Qt says so on standard error and falls back
// to a folder in /tmp that any user could have made first. A command-line
// run that draws without a display (a plot's picture) is given a private
// folder (mode 0700) of its own instead, kept while the returned object
// lives; a folder the user set is kept (null: nothing made).
std::unique_ptr<QTemporaryDir> PrivateRuntimeFolder();

} // namespace DisplaySetup

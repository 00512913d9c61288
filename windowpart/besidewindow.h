#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Where a window of its own that belongs to the terminal window (a panel, the
// monitor) opens: beside it, so that both stay in view.
namespace BesideWindow {

// The frame for a window of `size` (at least `minimum`) beside `anchor` (a
// frame), both on a screen whose free area is `room`: to the anchor's right,
// top edges level, or to its left where the right has no room. Where neither
// side has room for `size`, it is narrowed (not below `minimum`) to the wider
// side; only a window that cannot be made narrow enough overlaps the anchor,
// as little as can be. Moved up as far as needed to end on the screen.
QRect geometry(const QRect &anchor, const QSize &size, const QSize &minimum, const QRect &room);

// Places `window` (shown or not yet) beside `anchor`'s frame on the anchor's
// screen. Nothing happens without an anchor.
void place(QWidget *window, const QWidget *anchor);

} // namespace BesideWindow

#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window of its own that belongs to the terminal window (a panel, the
// monitor) opens: beside it, so that both stay in view.
namespace BesideWindow {

// The top-left corner for a frame of `size` beside `anchor` (a frame), both
// on a screen whose free area is `room`: to the anchor's right, top edges
// level, or to its left where the right has no room; where neither side has,
// the side with more room, kept on the screen. Moved up as far as needed to
// end on the screen.
QPoint position(const QRect &anchor, const QSize &size, const QRect &room);

// Moves `window` (not shown yet, or shown) beside `anchor`'s frame on the
// anchor's screen. Nothing happens without an anchor.
void place(QWidget *window, const QWidget *anchor);

} // namespace BesideWindow

/*
 * Computes and applies a position for a window beside an anchor window. geometry is the pure
 * calculation on rectangles, and place gives it the anchor's frame, the window's size plus its
 * frame, and the screen's free area, then resizes and moves the window.
 */
#include "besidewindow.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace BesideWindow {

namespace {
constexpr int Gap = 8;
}

QRect geometry(const QRect &anchor, const QSize &size, const QSize &minimum, const QRect &room)
{
    // QRect::right() is left + width - 1, so this is the free width past the gap: with room
    // 0..1919 and anchor right 1199, rightRoom = 1919 - 1199 - 8 = 712.
    const int rightRoom = room.right() - anchor.right() - Gap;
    const int leftRoom = anchor.left() - Gap - room.left();
    const bool rightWider = rightRoom >= leftRoom;
    int width = size.width();
    if (width > rightRoom && width > leftRoom)
        width = std::max(std::max(rightRoom, leftRoom), minimum.width());
    int x = anchor.right() + 1 + Gap;
    if (width > rightRoom) {
        if (width <= leftRoom)
            x = anchor.left() - Gap - width;
        else // overlapping all the same: from the edge of the wider side
            x = rightWider ? room.right() + 1 - width : room.left();
    }
    // Whatever side was chosen, the window is then held inside the room horizontally, its left
    // edge winning when it is wider than the room.
    x = std::max(room.left(), std::min(x, room.right() + 1 - width));
    const int height = size.height();
    const int y = std::max(room.top(), std::min(anchor.top(), room.bottom() + 1 - height));
    return {x, y, width, height};
}

void place(QWidget *window, const QWidget *anchor)
{
    if (!window || !anchor)
        return;
    const QScreen *screen = anchor->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
    // A window not shown yet has no frame: its own size is what it will have.
    const QSize frame = window->isVisible() ? window->frameGeometry().size() - window->size() : QSize(0, 0);
    const QRect at = geometry(anchor->frameGeometry(), window->size() + frame,
                              window->minimumSizeHint().expandedTo(window->minimumSize()) + frame, room);
    // Only the width is changed, so the window keeps its height; the frame is taken off because
    // resize takes the size without it.
    if (at.width() != window->size().width() + frame.width())
        window->resize(at.width() - frame.width(), window->height());
    window->move(at.topLeft());
}

} // namespace BesideWindow

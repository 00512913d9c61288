#include "besidewindow.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace BesideWindow {

namespace {
constexpr int Gap = 8;
}

QPoint position(const QRect &anchor, const QSize &size, const QRect &room)
{
    const int right = anchor.right() + 1 + Gap;
    const int left = anchor.left() - Gap - size.width();
    int x = right;
    if (right + size.width() > room.right() + 1) {
        if (left >= room.left())
            x = left;
        else if (anchor.left() - room.left() > room.right() - anchor.right())
            x = room.left(); // more room on the left: as little over it as can be
        else
            x = std::max(room.left(), room.right() + 1 - size.width());
    }
    int y = anchor.top();
    if (y + size.height() > room.bottom() + 1)
        y = room.bottom() + 1 - size.height();
    return {x, std::max(room.top(), y)};
}

void place(QWidget *window, const QWidget *anchor)
{
    if (!window || !anchor)
        return;
    const QScreen *screen = anchor->screen();
    const QRect room
        = screen ? screen->availableGeometry() : QRect(anchor->frameGeometry().topLeft(), QSize(1 << 16, 1 << 16));
    // A window not yet shown has no frame: its size is what it will have.
    const QSize size = window->isVisible() ? window->frameGeometry().size() : window->size();
    window->move(position(anchor->frameGeometry(), size, room));
}

} // namespace BesideWindow

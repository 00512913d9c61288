#pragma once

#include <QObject>

#include <functional>

class QLabel;
class QTableView;
class QWidget;
class TimelineBookmarks;

// The context menu of the timeline's rows: "Keep as Macro..." where the
// terminal window the timeline belongs to keeps macros, then the bookmark
// actions.
class TimelineRowMenu : public QObject
{
    Q_OBJECT

public:
    // Every timeline opened beside `terminal` hands the bytes it keeps as a
    // macro to `keep`.
    using KeepBytes = std::function<void(const QByteArray &bytes)>;
    static void setKeepAsMacro(QWidget *terminal, KeepBytes keep);

    // The selected rows' bytes, in order (empty for a row without).
    using SelectedBytes = std::function<QList<QByteArray>()>;
    // The menu of `view`'s rows in `window` (whose parent is the terminal).
    TimelineRowMenu(QWidget *window, QTableView *view, TimelineBookmarks *bookmarks, SelectedBytes selected,
                    QLabel *status);

    // Hands the selected rows' bytes, joined, to the terminal's keeper; false
    // when it has none or no row selected holds bytes.
    bool keepSelectionAsMacro();

private:
    void showAt(const QPoint &at);

    QWidget *m_window;
    QTableView *m_view;
    TimelineBookmarks *m_bookmarks;
    SelectedBytes m_selected;
    QLabel *m_status;
};

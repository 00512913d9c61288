#pragma once

class QHBoxLayout;
class QSplitter;
class QTableView;
class TimelineModel;
class TimelineWindow;

// The timeline window's controls, made, named, worded and laid out in one
// place: the framing and packet gap row, the filter row, the find row, the
// rows over the current frame's detail, the row of tools and the status
// line. What they do is wired by the window and its parts.
class TimelineControls
{
public:
    // What the window keeps of them besides its public controls.
    struct Made
    {
        QTableView *view = nullptr;
        QSplitter *split = nullptr;
    };
    // Makes the controls of `window` (its public members) in their order,
    // the table showing `model`.
    static Made build(TimelineWindow &window, TimelineModel *model);

private:
    static QHBoxLayout *framingRow(TimelineWindow &window);
    static QHBoxLayout *filterRow(TimelineWindow &window);
    static QHBoxLayout *findRow(TimelineWindow &window);
    static QTableView *table(TimelineWindow &window, TimelineModel *model);
    static QHBoxLayout *toolRow(TimelineWindow &window);
};

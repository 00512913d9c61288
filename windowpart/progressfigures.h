#pragma once

#include <QtGlobal>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QString;
class QWidget;

// The figures of a window that follows bytes going out or coming in (a file
// send, a file transfer): a line naming the file, a bar, how many bytes of
// how many, the rate, the time left, and the button that cancels (or closes),
// laid out in one grid on the window. The window says what they hold.
class ProgressFigures
{
public:
    // Builds the figures into `window`, which gets the grid as its layout.
    explicit ProgressFigures(QWidget *window);

    // "12,288 of 1,048,576 bytes", "11.5 KiB/s", "1:25 left": the texts for
    // `done` bytes of `total` after `elapsedMs`.
    static QString bytesText(qint64 done, qint64 total);
    static QString rateText(qint64 done, qint64 elapsedMs);
    static QString timeLeftText(qint64 done, qint64 total, qint64 elapsedMs);

    QLabel *lblFile = nullptr;
    QProgressBar *bar = nullptr; // per mille, so files beyond 2 GiB fit
    QLabel *lblBytes = nullptr;
    QLabel *lblRate = nullptr;
    QLabel *lblLeft = nullptr;
    QPushButton *cmdCancel = nullptr;
    // Row 3 left of the button is free for a window's own figure.
    QGridLayout *grid = nullptr;
};

#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP heard in the event loop: the handler only
// writes a byte to a pipe, and requested() is emitted from the loop, where
// the program can end its capture or close its window safely. One per
// process.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    // Emitted once per signal that came, with its number.
    void requested(int signal);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previous[3] = {};
};

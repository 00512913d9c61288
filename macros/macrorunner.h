#pragma once

#include "macroset.h"

#include <QMap>
#include <QObject>

class PortLink;
class QTimer;

// Sends macros through the port: once, or on a timer until stopped or a
// number of times. Each run is known by a key the caller chooses (the
// macro's place in its list); one run per key at a time. A repeat due while
// the port's queue has no room for it (the far end not reading) is skipped
// and counted, so the queue stays bounded. The port closing or lost ends
// every run at once.
class MacroRunner : public QObject
{
    Q_OBJECT

public:
    // Sends through `link`, which outlives this.
    explicit MacroRunner(PortLink *link, QObject *parent = nullptr);
    ~MacroRunner() override;

    // Sends `macro` now and, when it repeats, starts its timer. false, with
    // *why, when nothing was sent: the macro is malformed, or the port is
    // not open. A key already running is restarted.
    bool start(int key, const Macro &macro, QString *why);
    void stop(int key);
    void stopAll();

    bool isRunning(int key) const { return m_runs.contains(key); }
    QList<int> running() const { return m_runs.keys(); }
    // Sends made by the run at `key` (0 when none runs).
    int sentCount(int key) const;
    // Repeats of the run at `key` skipped because the port was not taking
    // bytes (0 when none runs).
    int skippedCount(int key) const;
    // What a skipped count says: "12 sends skipped: the port is not taking bytes".
    static QString skippedText(int skipped);

signals:
    // A repeating run started, sent once more, or ended (after its last
    // send, on stop(), or because the port closed: then `why` says so).
    void started(int key);
    void sent(int key, int count);
    // A repeat was due but the port's queue had no room for it.
    void skipped(int key, int skipped);
    void stopped(int key, int count, const QString &why);

private:
    struct Run
    {
        QByteArray bytes;
        int remaining = -1; // sends still due; -1: until stopped
        int count = 0;
        int skipped = 0;
        QTimer *timer = nullptr;
    };
    void tick(int key);
    void end(int key, const QString &why);
    void endAll(const QString &why);

    PortLink *m_link = nullptr;
    QMap<int, Run> m_runs;
};

#include "timelinefeed.h"

#include "eventsource.h"
#include "timelinemodel.h"

#include <ctime>

namespace {
// Events framed (and rows filtered) a step; a step goes on while it takes
// less than this long, so the window answers between steps.
constexpr qint64 kWorkBudget = 20000;
constexpr qint64 kStepMs = 40;
// New events of a live record are taken in at most this often: each batch
// repaints the table, which costs far more than framing and decoding them.
constexpr int kLivePaceMs = 200;
// A live record's events are time-stamped where they happen and read here a
// little later: a frame's silence is judged this far behind the clock, so
// that bytes already on their way are not taken for a new frame.
constexpr qint64 kSettleBehindNs = 300'000'000;
constexpr int kSettleStepMs = 250;
} // namespace

TimelineFeed::TimelineFeed(TimelineModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
    m_livePace.setSingleShot(true);
    connect(&m_livePace, &QTimer::timeout, this, &TimelineFeed::takeNow);
    m_workStep.setSingleShot(true);
    m_workStep.setInterval(0);
    connect(&m_workStep, &QTimer::timeout, this, &TimelineFeed::work);
    m_settleStep.setSingleShot(true);
    m_settleStep.setInterval(kSettleStepMs);
    connect(&m_settleStep, &QTimer::timeout, this, &TimelineFeed::settleOpenRows);
}

void TimelineFeed::setSource(EventSource *source)
{
    m_source = source;
}

void TimelineFeed::work()
{
    QElapsedTimer clock;
    clock.start();
    bool more = true;
    while (more && clock.elapsed() < kStepMs)
        more = m_model->update(kWorkBudget, false);
    // The table places every row it has each time rows come (its header
    // keeps a position for each), so while a long capture is framed its new
    // rows come in batches that grow with the table: showing them then costs
    // a few times the rows in all, not the square of their number.
    if (!more || m_model->unshownCount() >= std::max<qint64>(kWorkBudget, m_model->rowCount() / 4))
        m_model->showNewRows();
    if (more)
        m_workStep.start();
    else
        m_workStep.stop();
    const bool cutBySilence = m_model->framedRows().settings().cutBySilence();
    if (!more && cutBySilence && m_model->hasOpenRows() && m_source && m_source->isGrowing()) {
        if (!m_settleStep.isActive())
            m_settleStep.start();
    } else {
        m_settleStep.stop();
    }
    emit stepped();
}

void TimelineFeed::settleOpenRows()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    m_model->settle(qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec - kSettleBehindNs);
    work();
}

void TimelineFeed::finish()
{
    while (m_model->update(kWorkBudget, false)) {
    }
    m_model->showNewRows();
    m_workStep.stop();
    emit stepped();
}

void TimelineFeed::take()
{
    if (m_livePace.isActive())
        return;
    const qint64 since = m_lastTaken.isValid() ? m_lastTaken.elapsed() : kLivePaceMs;
    if (since < kLivePaceMs) {
        m_livePace.start(int(kLivePaceMs - since));
        return;
    }
    takeNow();
}

void TimelineFeed::takeNow()
{
    m_lastTaken.start();
    work();
    emit taken();
}

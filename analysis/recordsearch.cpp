/*
 * Looks for a byte pattern across a record's events and runs that search in the background.
 * RecordSearch feeds each event, in record order, to one PatternMatcher per direction. It keeps
 * the events where matches begin as a sorted list with no duplicates, and open, reopen and
 * not-kept events restart both matchers. RecordSearchJob searches the events readable at start()
 * on a worker thread. It reports the bytes reached through a shared atomic, and a 100 ms timer
 * turns that into progress signals. The worker's result comes back queued and tagged with a
 * generation, so a stale one is dropped; after that, feedNewEvents extends the same search on the
 * calling thread.
 */
#include "recordsearch.h"

#include "recordbytes.h"

#include <algorithm>

RecordSearch::RecordSearch(const BytePattern &pattern)
    : m_received(pattern)
    , m_sent(pattern)
{}

// Appending is the common case. Otherwise lower_bound finds the first entry not below `event`, and
// the event is inserted only if that entry differs. For example, with {4, 9}, a late 7 goes
// between them and a second 9 is dropped.
void RecordSearch::addMatch(qint64 event)
{
    // A match found late (its start in an earlier chunk of one direction,
    // after matches of the other direction were noted) goes to its place.
    if (m_events.empty() || m_events.back() < event) {
        m_events.push_back(event);
        return;
    }
    const auto at = std::lower_bound(m_events.begin(), m_events.end(), event);
    if (at == m_events.end() || *at != event)
        m_events.insert(at, event);
}

void RecordSearch::feed(qint64 index, const RecordEvent &event, QByteArrayView bytes)
{
    // eventsFed() becomes the next index to feed, and feedNewEvents resumes from it, so indexes
    // must come in order from 0.
    m_fed = index + 1;
    // Every match either matcher reports lands in addMatch under the tag it reports; the second
    // argument is not used.
    const auto found = [this](qint64 tag, qsizetype) { addMatch(tag); };
    switch (event.kind) {
    case RecordEvent::Received:
        m_received.feed(bytes, index, found);
        break;
    case RecordEvent::Sent:
        m_sent.feed(bytes, index, found);
        break;
    case RecordEvent::Opened:
    case RecordEvent::Reopened:
    case RecordEvent::NotKept:
        // A new stream, or one with a hole in it: no match runs across.
        m_received.restart();
        m_sent.restart();
        break;
    // Line changes, error reports and other such events leave both matchers as they are, so a
    // match can run past them.
    default:
        break;
    }
}

qint64 RecordSearch::nextMatchEvent(qint64 from) const
{
    // lower_bound gives the first entry at or after `from`: with {3, 8}, from 4 gives 8 and from 9
    // gives -1.
    const auto at = std::lower_bound(m_events.begin(), m_events.end(), from);
    return at == m_events.end() ? -1 : *at;
}

qint64 RecordSearch::previousMatchEvent(qint64 before) const
{
    // The entry before lower_bound's result is the last one strictly below `before`: with {3, 8},
    // before 8 gives 3 and before 3 gives -1.
    const auto at = std::lower_bound(m_events.begin(), m_events.end(), before);
    return at == m_events.begin() ? -1 : *(at - 1);
}

RecordSearchJob::RecordSearchJob(QObject *parent)
    : QObject(parent)
{
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &RecordSearchJob::progress);
}

RecordSearchJob::~RecordSearchJob()
{
    // The worker uses this object and a raw pointer into m_search, so it must end before the
    // members are destroyed.
    join();
}

void RecordSearchJob::join()
{
    // The worker checks this flag at every 1024th event, so setting it first keeps the join short.
    if (m_cancel)
        m_cancel->store(true);
    if (m_worker.joinable())
        m_worker.join();
    m_progressTimer.stop();
}

void RecordSearchJob::stop()
{
    // The join comes before m_search is reset, because the worker writes through a raw pointer to
    // it.
    join();
    m_running = false;
    m_search.reset();
    m_reader.reset();
    m_record = nullptr;
}

void RecordSearchJob::start(const EventSource *record, const BytePattern &pattern)
{
    stop();
    m_record = record;
    m_error.clear();
    m_search = std::make_unique<RecordSearch>(pattern);
    if (!record)
        return;
    m_running = true;
    // Each search gets a fresh flag; the lambda holds its own copy of the shared pointer.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_bytesDone->store(0);
    // Everything already readable; it never changes again, so the worker
    // reads it while the source goes on growing. Progress is the place
    // reached in the file that holds the bytes.
    const qint64 end = record->readableCount();
    // bytesTotal is at least 1 even for an empty record, so a done-to-total ratio never has a zero
    // divisor. Otherwise it is the end of the last readable event's bytes, its offset plus its
    // length.
    m_bytesTotal = 1;
    if (end > 0) {
        const RecordEvent last = record->event(end - 1);
        m_bytesTotal = std::max<qint64>(1, record->bytesOffset(last) + last.length);
    }
    // Local copies are captured so that the worker's flag and counter outlive any later start()
    // that replaces the members.
    auto cancel = m_cancel;
    auto done = m_bytesDone;
    RecordSearch *search = m_search.get();
    const quint64 generation = ++m_generation;
    m_worker = std::thread([this, record, end, cancel, done, search, generation] {
        RecordBytes reader(*record);
        const bool ok = reader.forEach(0, end, [&](qint64 i, const RecordEvent &e, QByteArrayView b) {
            search->feed(i, e, b);
            // The low ten bits are zero only at events 0, 1024, 2048 and so on, so progress and
            // cancel are touched once per 1024 events.
            if ((i & 0x3FF) == 0) {
                if (!b.isEmpty())
                    done->store(record->bytesOffset(e) + b.size(), std::memory_order_relaxed);
                if (cancel->load(std::memory_order_relaxed))
                    return false;
            }
            return true;
        });
        // A cancelled worker posts nothing; join() is waiting for it.
        if (cancel->load())
            return;
        const QString error = ok ? QString() : reader.errorString();
        // Queued so that backgroundDone runs on this object's thread, the only place where the
        // members are changed.
        QMetaObject::invokeMethod(
            this, [this, ok, error, generation] { backgroundDone(generation, ok, error); }, Qt::QueuedConnection);
    });
    m_progressTimer.start();
}

void RecordSearchJob::backgroundDone(quint64 generation, bool ok, const QString &error)
{
    // A search stopped or replaced after its worker had finished.
    if (generation != m_generation || !m_running)
        return;
    // The worker has already posted its result and returned, so this join only collects the
    // thread.
    if (m_worker.joinable())
        m_worker.join();
    m_progressTimer.stop();
    m_running = false;
    if (!ok) {
        m_error = error.isEmpty() ? QStringLiteral("the file could not be read") : error;
        m_search.reset();
        emit finished();
        return;
    }
    // m_running is already false, which feedNewEvents requires. Events that arrived while the
    // worker ran are added before finished() goes out.
    feedNewEvents();
    emit finished();
}

bool RecordSearchJob::feedNewEvents()
{
    // While the worker runs it owns the RecordSearch, so nothing is fed here.
    if (m_running || !m_search || !m_record)
        return false;
    const qint64 end = m_record->readableCount();
    if (m_search->eventsFed() >= end)
        return false;
    // The reader is made on first use and kept for later calls.
    if (!m_reader)
        m_reader = std::make_unique<RecordBytes>(*m_record);
    const qint64 before = m_search->matchCount();
    m_reader->forEach(m_search->eventsFed(), end, [this](qint64 i, const RecordEvent &e, QByteArrayView b) {
        m_search->feed(i, e, b);
        return true;
    });
    // Returns true only when the new events added matches, which is when catchUp emits updated().
    return m_search->matchCount() != before;
}

void RecordSearchJob::catchUp()
{
    if (feedNewEvents())
        emit updated();
}

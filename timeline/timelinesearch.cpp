/*
 * Connects the find row's controls to a background RecordSearchJob over the source, and turns its
 * results into a match count and jumps between shown rows. Typing, changing the kind or toggling
 * case stops the job, clears the count and restarts a 250 ms single-shot timer, which then calls
 * find(0) to count. find reuses the running or finished search when text, kind and case equal
 * those of the last search started, and otherwise parses a new pattern and starts the job again. A
 * jump asked for while the job runs is stored in m_pendingDirection and carried out in
 * onSearchFinished. An m_searchedKind of -1 means no search may be reused.
 */
#include "timelinesearch.h"

#include "recordsearch.h"
#include "timelinemodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>

namespace {
enum FindKind { FindText = 0, FindHex = 1 };
} // namespace

TimelineSearch::TimelineSearch(QWidget *window, const Controls &controls, TimelineModel *model, QTableView *view,
                               GoToRow goToRow)
    : QObject(window)
    , m_find(controls)
    , m_model(model)
    , m_view(view)
    , m_goToRow(std::move(goToRow))
    , m_job(new RecordSearchJob(this))
{
    // Each keystroke restarts this single-shot timer, so counting begins only after 250 ms without
    // typing.
    m_delay.setSingleShot(true);
    m_delay.setInterval(250);
    connect(&m_delay, &QTimer::timeout, this, [this] { find(0); });
    connect(m_job, &RecordSearchJob::progress, this, &TimelineSearch::showMatchCount);
    connect(m_job, &RecordSearchJob::finished, this, &TimelineSearch::onSearchFinished);
    connect(m_job, &RecordSearchJob::updated, this, &TimelineSearch::showMatchCount);

    const auto next = [this] { find(+1); };
    const auto previous = [this] { find(-1); };
    connect(m_find.text, &QLineEdit::returnPressed, this, next);
    connect(m_find.next, &QPushButton::clicked, this, next);
    connect(m_find.previous, &QPushButton::clicked, this, previous);
    connect(m_find.text, &QLineEdit::textChanged, this, &TimelineSearch::onFindChanged);
    // Case only matters for text, so the checkbox is disabled for hex patterns.
    connect(m_find.kind, &QComboBox::currentIndexChanged, this, [this](int kind) {
        m_find.ignoreCase->setEnabled(kind == FindText);
        onFindChanged();
    });
    connect(m_find.ignoreCase, &QCheckBox::toggled, this, &TimelineSearch::onFindChanged);
    // The shortcuts are parented to the window, so they work anywhere in it and are destroyed with
    // it.
    connect(new QShortcut(QKeySequence::FindNext, window), &QShortcut::activated, this, next);
    connect(new QShortcut(QKeySequence::FindPrevious, window), &QShortcut::activated, this, previous);
    connect(new QShortcut(QKeySequence::Find, window), &QShortcut::activated, this, [this] {
        m_find.text->setFocus();
        m_find.text->selectAll();
    });
}

void TimelineSearch::setSource(EventSource *source)
{
    m_job->stop();
    // Forces the next find to start a new job on the new source, even if the text is unchanged.
    m_searchedKind = -1;
    m_source = source;
}

void TimelineSearch::recount()
{
    showMatchCount();
    // The count in view is of this record.
    if (!m_find.text->text().isEmpty())
        m_delay.start();
}

void TimelineSearch::catchUp()
{
    m_job->catchUp();
}

void TimelineSearch::onFindChanged()
{
    // The count shown is always the box's: the old one goes at once, the
    // new one comes when typing pauses.
    m_job->stop();
    m_searchedKind = -1;
    m_pendingDirection = 0;
    m_find.matches->clear();
    m_delay.start();
}

void TimelineSearch::find(int direction)
{
    m_delay.stop();
    const QString text = m_find.text->text();
    // A plain count with an empty box stays silent; a jump, or a box with text in it, reports that
    // there is no record.
    if (!m_source) {
        if (direction != 0 || !text.isEmpty())
            m_find.matches->setText(QStringLiteral("No record"));
        return;
    }
    const int kind = m_find.kind->currentIndex();
    const bool ignoreCase = kind == FindText && m_find.ignoreCase->isChecked();
    // Same text, kind and case, with a search done or under way: reuse it instead of searching the
    // source again.
    if (text == m_searchedText && kind == m_searchedKind && ignoreCase == m_searchedIgnoringCase
        && (m_job->search() || m_job->isRunning())) {
        if (m_job->isRunning()) {
            // The latest request wins: pressing next and then previous during the search moves
            // back one match once it ends.
            if (direction != 0)
                m_pendingDirection = direction;
        } else if (direction != 0) {
            goToMatch(direction);
        } else {
            showMatchCount();
        }
        return;
    }
    BytePattern pattern;
    if (kind == FindHex) {
        const BytePatternParse parsed = BytePatterns::ParseHexPattern(text);
        if (!parsed.ok()) {
            // An empty hex box clears the count while counting, but pressing next or previous on
            // it shows the parse error.
            if (text.trimmed().isEmpty() && direction == 0) {
                m_find.matches->clear();
                return;
            }
            m_find.matches->setText(QStringLiteral("Hex: %1").arg(parsed.error));
            // While typing the caret stays where the user is.
            if (direction != 0)
                m_find.text->setCursorPosition(int(parsed.errorAt));
            return;
        }
        pattern = parsed.pattern;
    } else {
        pattern = BytePatterns::TextPattern(text, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
        if (pattern.isEmpty()) {
            m_find.matches->clear();
            return;
        }
    }
    // Recorded before starting, so a repeated find with the same settings reuses this job.
    m_searchedText = text;
    m_searchedKind = kind;
    m_searchedIgnoringCase = ignoreCase;
    // A count (direction 0) also cancels any jump still pending from an earlier request.
    m_pendingDirection = direction;
    m_job->start(m_source, pattern);
    showMatchCount();
}

void TimelineSearch::onSearchFinished()
{
    showMatchCount();
    // After a failure, -1 makes the next find start a fresh search instead of reusing the failed
    // one.
    if (!m_job->errorString().isEmpty()) {
        m_searchedKind = -1;
    } else if (m_pendingDirection != 0) {
        goToMatch(m_pendingDirection);
    }
    m_pendingDirection = 0;
    emit finished();
}

void TimelineSearch::goToMatch(int direction)
{
    const RecordSearch *search = m_job->search();
    if (!search || search->matchEvents().empty())
        return;
    const QModelIndex current = m_view->currentIndex();
    qint64 event = -1;
    if (current.isValid()) {
        const TimelineRow r = m_model->rowAt(current.row());
        // Going forward starts after the current row's last event, so a match inside the current
        // row is not chosen again.
        event = direction > 0 ? search->nextMatchEvent(r.lastEvent + 1) : search->previousMatchEvent(r.firstEvent);
    } else {
        event = direction > 0 ? search->matchEvents().front() : search->matchEvents().back();
    }
    // The next match in a row shown: a filter may hide some. Past the last
    // match, go round to the first (and the other way), once.
    int row = -1;
    bool wrapped = false;
    // At most matchCount + 1 tries, with one wrap. For example, if all 3 matches fall in rows the
    // filter hides, every rowOfEvent returns -1, the loop ends and row stays -1.
    for (qsizetype tries = 0; tries <= qsizetype(search->matchEvents().size()); ++tries) {
        if (event < 0) {
            if (wrapped)
                break;
            wrapped = true;
            event = direction > 0 ? search->matchEvents().front() : search->matchEvents().back();
        }
        row = m_model->rowOfEvent(event);
        if (row >= 0)
            break;
        event = direction > 0 ? search->nextMatchEvent(event + 1) : search->previousMatchEvent(event);
    }
    if (row < 0) {
        m_find.matches->setText(QStringLiteral("No match in the rows shown"));
        return;
    }
    m_goToRow(row);
    showMatchCount();
}

void TimelineSearch::showMatchCount()
{
    if (m_job->isRunning()) {
        // Using at least 1 as the divisor avoids dividing by zero when the total is 0; 50 of 200
        // bytes reads "25 %", and the value is capped at 100.
        const int percent = int(100 * m_job->bytesDone() / std::max<qint64>(1, m_job->bytesTotal()));
        m_find.matches->setText(QStringLiteral("Searching... %1 %").arg(std::min(percent, 100)));
        return;
    }
    if (!m_job->errorString().isEmpty()) {
        m_find.matches->setText(QStringLiteral("Search failed: %1").arg(m_job->errorString()));
        return;
    }
    const RecordSearch *search = m_job->search();
    if (!search) {
        m_find.matches->clear();
        return;
    }
    const qint64 n = search->matchCount();
    QString text = n == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(n);
    const QModelIndex current = m_view->currentIndex();
    if (n > 0 && current.isValid()) {
        const TimelineRow r = m_model->rowAt(current.row());
        // The first match at or after the row's first event lies in the row when it is no later
        // than its last event; the row number is shown counting from 1.
        if (search->nextMatchEvent(r.firstEvent) >= 0 && search->nextMatchEvent(r.firstEvent) <= r.lastEvent)
            text += QStringLiteral(" (row %1 holds one)").arg(current.row() + 1);
    }
    m_find.matches->setText(text);
}

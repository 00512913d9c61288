/*
 * Fills the bookmark dialog from a snapshot of the source's bookmarks and keeps it current.
 * Bookmark changes, model resets, removals and some insertions all restart one single-shot 150 ms
 * timer, and only while the dialog is visible, so a burst of changes leads to one refill. Showing
 * the dialog refills it at once. Each item carries its event id in a user role on the row column;
 * currentEvent() reads it back for the activate, edit and remove handlers.
 */
#include "bookmarklist.h"

#include "eventsource.h"
#include "timelinemodel.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
enum Column { RowColumn, TimeColumn, NoteColumn };
// Role on the row column that holds the bookmark's event id as a qint64.
constexpr int EventRole = Qt::UserRole;
} // namespace

BookmarkList::BookmarkList(TimelineModel *model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("bookmarkList"));
    setWindowTitle(QStringLiteral("Bookmarks"));
    list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("bookmarks"));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setHeaderLabels({QStringLiteral("Row"), QStringLiteral("Time"), QStringLiteral("Note")});
    list->header()->setStretchLastSection(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    editButton = buttons->addButton(QStringLiteral("&Edit..."), QDialogButtonBox::ActionRole);
    removeButton = buttons->addButton(QStringLiteral("&Remove"), QDialogButtonBox::ActionRole);
    // Enter in the list goes to the bookmark's row; no button may take it too.
    for (QAbstractButton *button : buttons->buttons()) {
        if (auto *push = qobject_cast<QPushButton *>(button))
            push->setAutoDefault(false);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(buttons);
    resize(520, 320);

    m_refresh.setSingleShot(true);
    m_refresh.setInterval(150);
    connect(&m_refresh, &QTimer::timeout, this, &BookmarkList::refresh);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    connect(list, &QTreeWidget::itemActivated, this, [this] {
        if (currentEvent() >= 0)
            emit activated(currentEvent());
    });
    connect(editButton, &QPushButton::clicked, this, [this] {
        if (currentEvent() >= 0)
            emit editRequested(currentEvent());
    });
    connect(removeButton, &QPushButton::clicked, this, [this] {
        // Removal goes to the source's bookmarks; the list itself updates only through their
        // changed signal, connected in setSource.
        if (m_source && currentEvent() >= 0)
            m_source->bookmarks().remove(currentEvent());
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, &BookmarkList::refreshLater);
    // Rows come only at the end: the rows listed keep their numbers, and
    // only a bookmark not shown yet may get one.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        // m_unshown counts bookmarks that had no row at the last refill; when there are none, new
        // rows at the end cannot change any number shown, so no refill is needed.
        if (m_unshown > 0)
            refreshLater();
    });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &BookmarkList::refreshLater);
}

void BookmarkList::setSource(EventSource *source)
{
    // Drops every connection from the old bookmarks to this dialog, so their changes no longer
    // refresh it.
    if (m_source)
        disconnect(&m_source->bookmarks(), nullptr, this, nullptr);
    m_source = source;
    if (source)
        connect(&source->bookmarks(), &Bookmarks::changed, this, &BookmarkList::refreshLater);
    refreshLater();
}

void BookmarkList::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    refresh();
}

void BookmarkList::refreshLater()
{
    // A hidden dialog skips the timer; showEvent refills it when it appears.
    if (isVisible())
        m_refresh.start();
}

qint64 BookmarkList::currentEvent() const
{
    const QTreeWidgetItem *item = list->currentItem();
    return item ? item->data(RowColumn, EventRole).toLongLong() : -1;
}

void BookmarkList::refresh()
{
    // Stopping the timer keeps a pending refresh from running again right after this one.
    m_refresh.stop();
    // The chosen event is read before clear() deletes the items, so the same bookmark can be
    // chosen again after the refill.
    const qint64 current = currentEvent();
    list->clear();
    m_unshown = 0;
    if (!m_source)
        return;
    const Bookmarks::Notes notes = m_source->bookmarks().snapshot();
    QList<QTreeWidgetItem *> items;
    items.reserve(notes.size());
    QTreeWidgetItem *keep = nullptr;
    for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
        // A negative row means the model has no row for the event; such bookmarks are counted, and
        // rows shown count from 1, so model row 0 shows as 1.
        const int row = m_model->rowOfEvent(it.key());
        m_unshown += row < 0 ? 1 : 0;
        auto *item = new QTreeWidgetItem;
        // Filtered out, or not framed yet.
        item->setText(RowColumn, row >= 0 ? QString::number(row + 1) : QStringLiteral("not shown"));
        item->setText(TimeColumn, TimelineModel::timeText(m_source->wallTimeNs(m_source->event(it.key()).time)));
        item->setText(NoteColumn, *it);
        item->setToolTip(NoteColumn, *it);
        item->setData(RowColumn, EventRole, it.key());
        if (it.key() == current)
            keep = item;
        items.append(item);
    }
    list->addTopLevelItems(items);
    list->resizeColumnToContents(RowColumn);
    list->resizeColumnToContents(TimeColumn);
    // If the chosen bookmark is gone, no item is made current and currentEvent() gives -1.
    if (keep)
        list->setCurrentItem(keep);
}

#include "shutdownsignals.h"

#include "stopsignals.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

#include <utility>

ShutdownSignals::ShutdownSignals(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    connect(new StopSignals(this), &StopSignals::requested, this, &ShutdownSignals::onSignal);
}

ShutdownSignals::~ShutdownSignals() = default;

bool ShutdownSignals::eventFilter(QObject *watched, QEvent *event)
{
    // Shown before its exec() starts its loop: dismissed from within it.
    if (event->type() == QEvent::Show) {
        if (auto *dialog = qobject_cast<QDialog *>(watched); dialog && dialog != m_window)
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void ShutdownSignals::onSignal()
{
    if (std::exchange(m_requested, true))
        return;

    // A menu or a modal box waits for the user, who may be gone (logged
    // out); each ends as if dismissed, so its loop returns. So does every
    // box that opens from here on, while the window is on its way out.
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible() && dialog != m_window)
            dialog->reject();
    }
    qApp->installEventFilter(this);
    // Closed once those loops have returned, as File > Exit closes it; the
    // program then ends even if a help window is still open.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_window)
                m_window->close();
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

#pragma once

#include "windowpart.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class SessionController;
class TimelineWindow;
class QWidget;

// Opens capture files read-only, each in a timeline window of its own: from
// "Open Session..." in the session menu, from the files named when the
// program starts, and a left-over record the session offers back. The
// terminal window and its port are left as they are.
class CaptureOpener
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    // Offers "Open Session..." (the window puts it before the session's
    // "Save Session..."). The windows open beside `terminal`, with the
    // timeline's settings of `session` (its settings are read when a window
    // opens, so they may be given to the session later).
    CaptureOpener(SessionController *session, QWidget *terminal);

    QAction *openAction() const { return m_open; }
    QList<QAction *> sessionActions() const override { return {m_open}; }

    // Opens `path` in a new timeline window and shows it; null, with
    // `error`, when the file cannot be opened.
    TimelineWindow *open(const QString &path, QString *error = nullptr);

    // Opens each of `paths` as open() does; those that cannot be opened are
    // told in one message box and, when `toStandardError`, on standard error
    // too, one line each. Gives the windows opened.
    QList<TimelineWindow *> openAll(const QStringList &paths, bool toStandardError = false);

    // The window title of a capture's timeline.
    static QString windowTitleFor(const QString &path);

private:
    void openFromMenu();
    // `errors`: one line each.
    void report(const QString &errors, bool toStandardError);

    QPointer<SessionController> m_session;
    QPointer<QWidget> m_terminal;
    QAction *m_open = nullptr;
};

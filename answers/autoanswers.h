#pragma once

#include "answerrules.h"
#include "windowpart.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class AnswerPanel;
class PortError;
class PortLink;
class QAction;
class QWidget;

// Automatic answers as a part of the terminal window: every block the port
// link receives is looked through by the rules, and a rule that matches
// answers on the port at once (in the same call, so the answer leaves as
// early as the program can send it) or after its delay, and notes in the
// session record what it did. A delayed answer belongs to the device its
// request came from: the port closing or lost takes it with it, at once.
// The rules are kept with the settings; Session > Automatic Answers...
// shows and edits them.
class AutoAnswers
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    // Answers on `link`, which outlives this. `window` is the parent of the
    // panel (none: it has no window of its own until shown).
    explicit AutoAnswers(PortLink *link, QWidget *window = nullptr, QObject *parent = nullptr);
    ~AutoAnswers() override;

    QList<QAction *> sessionActions() const override;
    void loadSettings(SettingsStore &store) override;
    void saveSettings(SettingsStore &store) const override;
    void stop() override;

    const AnswerRules &rules() const { return m_rules; }
    void setRules(const QList<AnswerRule> &rules);
    void setEnabled(int index, bool enabled);
    void setGuard(const AnswerRules::Guard &guard);
    void resetHits();
    // Delayed answers still to be carried out.
    int pendingCount() const { return int(m_pending.size()); }

    // The rules as stored in a settings section of their own.
    static QList<AnswerRule> readRules(SettingsStore &store);
    static void writeRules(SettingsStore &store, const QList<AnswerRule> &rules);
    // The guard against rules that answer themselves, kept beside them.
    static AnswerRules::Guard readGuard(SettingsStore &store);
    static void writeGuard(SettingsStore &store, const AnswerRules::Guard &guard);

    void showPanel();

signals:
    void rulesChanged();
    // A rule's hit count changed (or all were reset).
    void hitsChanged();
    // Delayed answers were dropped unsent, in words (also told on the
    // window's status line).
    void dropped(const QString &text);
    // The guard switched a rule off, in words (also told on the status line
    // and noted in the record).
    void switchedOff(const QString &text);

private:
    struct Pending
    {
        std::unique_ptr<QTimer> timer;
        AnswerRule rule;
        AnswerRules::Compiled compiled;
        QString device;
    };

    void onReceived(const QByteArray &bytes);
    void carryOut(const AnswerRule &rule, const AnswerRules::Compiled &compiled);
    void runPending(QTimer *timer);
    void dropPending(const QString &why);
    // The port closed or was lost: the stream ends, and what waited for it
    // goes with it.
    void portEnded();
    // The device the port is open on now, "" when closed.
    QString device() const;

    PortLink *m_link;
    QWidget *m_window;
    AnswerRules m_rules;
    mutable QAction *m_open = nullptr;
    QPointer<AnswerPanel> m_panel;
    std::vector<Pending> m_pending;
    // The window closed: the link may still carry bytes while the last
    // output drains, and they are answered no more.
    bool m_stopped = false;
};

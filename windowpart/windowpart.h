#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <utility>

class QAction;
class QWidget;
class SettingsStore;

// What one subsystem (the session record, sending, the port's life, the
// pane's storage, macros, answers, scripts, ...) offers the terminal window.
// The window owns the menus and the status line and places each offer in
// them; a part never reaches into the window, so the window's layout and
// order are decided in one place, and a part works the same behind any window
// (or none).
class WindowPart
{
public:
    virtual ~WindowPart() = default;

    // Its items for the "&Session" menu, in their order; a null entry stands
    // for a separator.
    virtual QList<QAction *> sessionActions() const { return {}; }
    // Actions that live on the window itself for their shortcuts only (they
    // appear in no menu).
    virtual QList<QAction *> windowActions() const { return {}; }
    // Its widgets for the status line, kept at the right of it; the part
    // shows and hides them.
    virtual QList<QWidget *> statusWidgets() const { return {}; }

    // Its settings, read at start-up and written at shutdown (the window
    // flushes the store).
    virtual void loadSettings(SettingsStore &store) { Q_UNUSED(store); }
    virtual void saveSettings(SettingsStore &store) const { Q_UNUSED(store); }

    // The window closes: whatever runs by itself stops.
    virtual void stop() {}

    // Where its passing messages go (the window's status line), and what
    // that line says now.
    using MessageSink = std::function<void(const QString &text, int timeoutMs)>;
    using MessageSource = std::function<QString()>;
    void setMessageLine(MessageSink sink, MessageSource source)
    {
        m_tell = std::move(sink);
        m_told = std::move(source);
    }

protected:
    // A passing message, gone after timeoutMs (0: until the next one).
    void tell(const QString &text, int timeoutMs = 8000) const
    {
        if (m_tell)
            m_tell(text, timeoutMs);
    }
    // The passing message shown now ("" when none, or nowhere to show).
    QString toldNow() const { return m_told ? m_told() : QString(); }

private:
    MessageSink m_tell;
    MessageSource m_told;
};

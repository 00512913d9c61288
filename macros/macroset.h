#pragma once

#include "bytesequence.h"

#include <QByteArray>
#include <QList>
#include <QString>

class SettingsStore;

// One named sequence the user sends with a click or a shortcut: its bytes as
// written (text with escapes or hex) and how often it goes out.
struct Macro
{
    enum class Repeat {
        Once,         // one send per click
        UntilStopped, // every intervalMs until stopped
        Times,        // every intervalMs, `times` sends in all
    };

    static constexpr int MinIntervalMs = 10;
    static constexpr int MaxIntervalMs = 24 * 60 * 60 * 1000;
    static constexpr int MaxTimes = 1000000;

    QString name;
    QString text;
    ByteSequence::Form form = ByteSequence::Form::Text;
    Repeat repeat = Repeat::Once;
    int intervalMs = 1000;
    int times = 2;

    // The bytes it sends, or why it cannot be sent and where ("\x needs two
    // hex digits at column 5"); an empty sequence is refused too.
    struct Checked
    {
        QByteArray bytes;
        QString error;
        bool ok() const { return error.isEmpty(); }
    };
    Checked check() const;

    // A macro that sends `bytes`, written as text when they read as text and
    // in hex otherwise.
    static Macro holding(const QByteArray &bytes);

    static QString repeatName(Repeat repeat);
    static bool repeatFromName(const QString &name, Repeat *repeat);

    bool operator==(const Macro &other) const = default;
};

// The user's macros in their order, as kept in the settings (section
// [Macros]) and in a macro file (JSON).
struct MacroSet
{
    QList<Macro> macros;

    // Reads [Macros]; keys that are missing or out of range take their
    // defaults, a macro without a name is skipped.
    static MacroSet fromSettings(const SettingsStore &store);
    // Writes [Macros] whole: keys of macros no longer there are removed.
    void toSettings(SettingsStore &store) const;

    QByteArray toJson() const;
    // The macros of a macro file; false with *why (and *set untouched) when
    // it is not one or when any macro in it could not be sent as written.
    static bool fromJson(const QByteArray &json, MacroSet *set, QString *why);

    bool operator==(const MacroSet &other) const = default;
};

#pragma once

#include "framedrows.h"
#include "framing.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLineEdit;
class QSpinBox;

// One row of controls that says how a timeline cuts its bytes into frames and
// decodes them: the framing, only the parameters that framing takes, the check
// its frames carry, and the decoder. What it offers is always a framing that
// reads back from its own text: a typed parameter that does not make one is
// marked and left unapplied until it does. For a record of several tapped
// ports, a port chosen first makes the controls that port's own.
class FramingChooser : public QWidget
{
    Q_OBJECT

public:
    explicit FramingChooser(QWidget *parent = nullptr);
    ~FramingChooser() override;

    // The framing and decoder last applied, each port's own among them.
    FramingSettings settings() const { return m_applied; }
    DecodeAs decodeAs() const { return m_appliedDecode; }
    // Shows `settings` and `as` and applies them, without changed(). What the
    // controls do not show (an idle gap's length, the largest frame, where a
    // check's cover starts) is kept as given. The controls go back to all
    // ports.
    void setSettings(const FramingSettings &settings, const DecodeAs &as);

    // The record whose ports may be chosen apart (none: a record of one
    // port); its ports are read again as it grows (a file names them as it
    // is read).
    void setSource(const EventSource *source);

    // Why the parameters shown are not applied (empty when they are).
    QString problem() const { return m_problem; }

    // Controls kept elsewhere that stand for the idle gap's parameters: they
    // are shown only while "Idle gap" is chosen.
    void setIdleGapControls(const QList<QWidget *> &controls);

    // The settings text of a decoder ("auto", "modbus-rtu", ...) and back.
    static QString decodeAsKey(const DecodeAs &as);
    static std::optional<DecodeAs> decodeAsFromKey(QStringView key);
    // Lists the registry's decoders again (one was added or went away),
    // keeping the choice when it is still there.
    void refreshDecoders();

    // Controls, for tests and the window's layout.
    QComboBox *framingPort = nullptr; // "All ports", then each port's name
    QComboBox *framingKind = nullptr;
    QComboBox *lineEnd = nullptr;
    QLineEdit *delimiterBytes = nullptr;
    QComboBox *delimiterPlace = nullptr;
    QSpinBox *lengthOffset = nullptr;
    QComboBox *lengthSize = nullptr;
    QComboBox *lengthOrder = nullptr;
    QComboBox *lengthCounts = nullptr;
    QSpinBox *lengthAdd = nullptr;
    QSpinBox *fixedSize = nullptr;
    QLineEdit *modbusMode = nullptr;
    QComboBox *checkKind = nullptr;
    QComboBox *checkOrder = nullptr;
    QComboBox *decodeKind = nullptr;

signals:
    // The user changed the framing or the decoder, and it applies: once per
    // change, once typing pauses for typed parameters.
    void changed();

private:
    void build();
    void showParameters();
    // From the controls: the settings, or why there are none and which
    // control is at fault.
    std::optional<FramingSettings> compose(QString *error, QWidget **culprit) const;
    // Applies what the controls say, or marks what stops it.
    void apply();
    void markProblem(QWidget *culprit, const QString &error);
    void showSettings(const FramingSettings &settings, const DecodeAs &as);
    bool pickDecode(const DecodeAs &as);
    void readPorts();
    // The port the controls are for; empty for all.
    QString chosenPort() const;
    // Shows what the chosen port is framed and decoded by.
    void showChosenPort();

    FramingSettings m_applied;
    DecodeAs m_appliedDecode = DecodeAs::Auto;
    // What the controls do not show, kept from the settings last given.
    FramingSettings m_hidden;
    QString m_problem;
    QPointer<QWidget> m_marked;
    QString m_markedToolTip;
    QTimer m_typingDelay;
    bool m_showing = false;
    // One group of controls per framing (none for idle gap and HDLC).
    QList<QWidget *> m_groups;
    QWidget *m_checkGroup = nullptr;
    QList<QPointer<QWidget>> m_idleControls;
    QPointer<const EventSource> m_source;
    // The port the controls show (empty: all), which what they say is for.
    QString m_shownPort;
    QWidget *m_portGroup = nullptr;
};

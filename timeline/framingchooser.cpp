/*
 * Lets the user choose how each direction's bytes are cut into frames and how frames are decoded,
 * either for all ports together or for one chosen port. Only the parameter group of the chosen
 * framing kind is shown, plus the check group for kinds that take one. Edits reach apply at once
 * for list choices, and 400 ms after typing pauses. apply composes FramingSettings from the
 * controls, checks it by a round trip through its text form, marks the offending control on
 * failure, and otherwise merges it into m_applied and m_appliedDecode, either commonly or per
 * port, and emits changed. m_showing mutes this path while the code fills the controls itself, and
 * m_hidden carries the values that no control shows.
 */
#include "framingchooser.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <cctype>

namespace {

// Largest value the parser takes for a fixed size or a length's constant.
constexpr int MaxFrameBound = 1 << 24;

// A margin-less container whose horizontal layout is handed back through `layout` for the caller
// to fill.
QWidget *group(QWidget *parent, QHBoxLayout **layout)
{
    auto *w = new QWidget(parent);
    *layout = new QHBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return w;
}

QLabel *label(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // The buddy lets the label's mnemonic, such as &r in "F&raming:", move focus to the control.
    l->setBuddy(buddy);
    return l;
}

bool carriesCheck(FramingSettings::Kind kind)
{
    // HDLC and Modbus RTU frames carry their own; lines and gaps none.
    return kind == FramingSettings::Delimiter || kind == FramingSettings::Slip || kind == FramingSettings::Cobs
           || kind == FramingSettings::LengthField || kind == FramingSettings::Fixed;
}

// Hex digits in pairs, with spaces, commas or nothing between the bytes.
std::optional<QByteArray> readHexBytes(const QString &text)
{
    // For example, "0D 0A" and "0d,0a" both give two bytes; "0D0" has an odd digit count, "0x0D"
    // has a non-hex 'x', and empty text has no bytes, so all three fail.
    QByteArray digits;
    for (const QChar c : text) {
        if (c.isSpace() || c == QLatin1Char(','))
            continue;
        // The code-point check comes before std::isxdigit, which is undefined for values outside
        // unsigned char's range.
        if (c.unicode() >= 128 || !std::isxdigit(int(c.unicode())))
            return std::nullopt;
        digits += char(c.unicode());
    }
    if (digits.isEmpty() || digits.size() % 2 != 0)
        return std::nullopt;
    return QByteArray::fromHex(digits);
}

// `whole`'s choices for single ports, beside `common` for the rest.
DecodeAs withPortsOf(const DecodeAs &whole, const DecodeAs &common)
{
    // The result takes its common part from `common` and copies each per-port entry from `whole`.
    DecodeAs out = common.common();
    for (const PortDecodeAs &p : whole.perPort())
        out.setPort(p.name, p.as);
    return out;
}

// `as` with each decoder looked up again by its key: one loaded again
// decodes from now on, one gone leaves its rows to Auto.
DecodeAs lookedUpAgain(const DecodeAs &as)
{
    DecodeAs out = DecodeAs::fromKey(as.key()).value_or(DecodeAs::Auto);
    for (const PortDecodeAs &p : as.perPort())
        out.setPort(p.name, DecodeAs::fromKey(p.as.key()).value_or(DecodeAs::Auto));
    return out;
}

} // namespace

FramingChooser::FramingChooser(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("framingChooser"));
    m_typingDelay.setSingleShot(true);
    // Single-shot, and restarted on each keystroke, so apply runs once, 400 ms after the last
    // edit.
    m_typingDelay.setInterval(400);
    connect(&m_typingDelay, &QTimer::timeout, this, &FramingChooser::apply);
    build();
    // The controls start out showing the default settings, before any setSettings.
    showSettings(m_applied, m_appliedDecode);
}

FramingChooser::~FramingChooser() = default;

void FramingChooser::build()
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    // Shown only for a record of several ports.
    QHBoxLayout *portRow = nullptr;
    m_portGroup = group(this, &portRow);
    framingPort = new QComboBox(m_portGroup);
    framingPort->setObjectName(QStringLiteral("framingPort"));
    // Its item data is an empty string, so an empty chosenPort() means the settings common to all
    // ports.
    framingPort->addItem(QStringLiteral("All ports"), QString());
    framingPort->setToolTip(QStringLiteral("The port the framing and the decoder below are for; a port not "
                                           "chosen apart is framed and decoded as all ports are"));
    portRow->addWidget(label(QStringLiteral("Port:"), framingPort, m_portGroup));
    portRow->addWidget(framingPort);
    row->addWidget(m_portGroup);
    // Hidden until readPorts finds a source with ports.
    m_portGroup->setVisible(false);

    framingKind = new QComboBox(this);
    framingKind->setObjectName(QStringLiteral("framingKind"));
    // Each item's data is the kind's enum value; compose and showSettings convert through it.
    framingKind->addItem(QStringLiteral("Idle gap"), int(FramingSettings::IdleGap));
    framingKind->addItem(QStringLiteral("Line end"), int(FramingSettings::Line));
    framingKind->addItem(QStringLiteral("Delimiter"), int(FramingSettings::Delimiter));
    framingKind->addItem(QStringLiteral("SLIP"), int(FramingSettings::Slip));
    framingKind->addItem(QStringLiteral("COBS"), int(FramingSettings::Cobs));
    framingKind->addItem(QStringLiteral("HDLC-like"), int(FramingSettings::Hdlc));
    framingKind->addItem(QStringLiteral("Length field"), int(FramingSettings::LengthField));
    framingKind->addItem(QStringLiteral("Fixed size"), int(FramingSettings::Fixed));
    framingKind->addItem(QStringLiteral("Modbus RTU"), int(FramingSettings::ModbusRtu));
    framingKind->setToolTip(QStringLiteral("How each direction's bytes are cut into frames"));
    row->addWidget(label(QStringLiteral("F&raming:"), framingKind, this));
    row->addWidget(framingKind);

    QHBoxLayout *g = nullptr;
    // Indexed by kind. Kinds with no parameters of their own (idle gap, SLIP, COBS and HDLC-like)
    // stay null; idle gap's controls come from setIdleGapControls.
    m_groups.fill(nullptr, int(FramingSettings::ModbusRtu) + 1);

    QWidget *line = group(this, &g);
    lineEnd = new QComboBox(line);
    lineEnd->setObjectName(QStringLiteral("lineEnd"));
    lineEnd->addItem(QStringLiteral("CR"), int(FramingSettings::Cr));
    lineEnd->addItem(QStringLiteral("LF"), int(FramingSettings::Lf));
    lineEnd->addItem(QStringLiteral("CR LF"), int(FramingSettings::CrLf));
    lineEnd->addItem(QStringLiteral("any"), int(FramingSettings::AnyLineEnd));
    lineEnd->setToolTip(QStringLiteral("The line end; \"any\" takes CR, LF or CR LF"));
    g->addWidget(label(QStringLiteral("End:"), lineEnd, line));
    g->addWidget(lineEnd);
    m_groups[FramingSettings::Line] = line;

    QWidget *delimiter = group(this, &g);
    delimiterBytes = new QLineEdit(delimiter);
    delimiterBytes->setObjectName(QStringLiteral("delimiterBytes"));
    delimiterBytes->setPlaceholderText(QStringLiteral("hex, such as 0D 0A"));
    delimiterBytes->setToolTip(
        QStringLiteral("1 to %1 bytes in hex that end or start every frame").arg(FramingSettings::MaxDelimiter));
    delimiterBytes->setMaximumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18);
    delimiterPlace = new QComboBox(delimiter);
    delimiterPlace->setObjectName(QStringLiteral("delimiterPlace"));
    delimiterPlace->addItem(QStringLiteral("ends a frame"));
    delimiterPlace->addItem(QStringLiteral("starts a frame"));
    g->addWidget(label(QStringLiteral("Bytes:"), delimiterBytes, delimiter));
    g->addWidget(delimiterBytes);
    g->addWidget(delimiterPlace);
    m_groups[FramingSettings::Delimiter] = delimiter;

    QWidget *length = group(this, &g);
    lengthOffset = new QSpinBox(length);
    lengthOffset->setObjectName(QStringLiteral("lengthOffset"));
    lengthOffset->setRange(0, 65535);
    lengthOffset->setToolTip(QStringLiteral("Where the length field starts, in bytes from the frame's start"));
    lengthSize = new QComboBox(length);
    lengthSize->setObjectName(QStringLiteral("lengthSize"));
    for (int size : {1, 2, 4})
        lengthSize->addItem(QString::number(size), size);
    lengthSize->setToolTip(QStringLiteral("The length field's size in bytes"));
    lengthOrder = new QComboBox(length);
    lengthOrder->setObjectName(QStringLiteral("lengthOrder"));
    lengthOrder->addItem(QStringLiteral("big-endian"), int(ByteOrder::Big));
    lengthOrder->addItem(QStringLiteral("little-endian"), int(ByteOrder::Little));
    lengthCounts = new QComboBox(length);
    lengthCounts->setObjectName(QStringLiteral("lengthCounts"));
    lengthCounts->addItem(QStringLiteral("payload"), int(FramingSettings::Payload));
    lengthCounts->addItem(QStringLiteral("after field"), int(FramingSettings::AfterField));
    lengthCounts->addItem(QStringLiteral("whole frame"), int(FramingSettings::WholeFrame));
    lengthCounts->setToolTip(QStringLiteral("What the length counts: the bytes after the field without the check, "
                                            "every byte after the field, or the whole frame"));
    lengthAdd = new QSpinBox(length);
    lengthAdd->setObjectName(QStringLiteral("lengthAdd"));
    // The same bound as the parser's, so no value the spin box allows is rejected for its size
    // alone.
    lengthAdd->setRange(-MaxFrameBound, MaxFrameBound);
    lengthAdd->setToolTip(QStringLiteral("A constant added to the field's value"));
    g->addWidget(label(QStringLiteral("Offset:"), lengthOffset, length));
    g->addWidget(lengthOffset);
    g->addWidget(label(QStringLiteral("Size:"), lengthSize, length));
    g->addWidget(lengthSize);
    g->addWidget(lengthOrder);
    g->addWidget(label(QStringLiteral("Counts:"), lengthCounts, length));
    g->addWidget(lengthCounts);
    g->addWidget(label(QStringLiteral("Add:"), lengthAdd, length));
    g->addWidget(lengthAdd);
    m_groups[FramingSettings::LengthField] = length;

    QWidget *fixed = group(this, &g);
    fixedSize = new QSpinBox(fixed);
    fixedSize->setObjectName(QStringLiteral("fixedSize"));
    fixedSize->setRange(1, MaxFrameBound);
    fixedSize->setSuffix(QStringLiteral(" bytes"));
    g->addWidget(label(QStringLiteral("Size:"), fixedSize, fixed));
    g->addWidget(fixedSize);
    m_groups[FramingSettings::Fixed] = fixed;

    QWidget *modbus = group(this, &g);
    modbusMode = new QLineEdit(modbus);
    modbusMode->setObjectName(QStringLiteral("modbusMode"));
    modbusMode->setPlaceholderText(QStringLiteral("the port's"));
    modbusMode->setToolTip(QStringLiteral("The line's mode, such as 9600,E,8,1, for the 3.5 character silences; "
                                          "empty: the port's mode"));
    modbusMode->setMaximumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 16);
    g->addWidget(label(QStringLiteral("Mode:"), modbusMode, modbus));
    g->addWidget(modbusMode);
    m_groups[FramingSettings::ModbusRtu] = modbus;

    // Every group sits in the same row; showParameters keeps only the chosen kind's group visible.
    for (QWidget *w : std::as_const(m_groups)) {
        if (w)
            row->addWidget(w);
    }

    m_checkGroup = group(this, &g);
    checkKind = new QComboBox(m_checkGroup);
    checkKind->setObjectName(QStringLiteral("checkKind"));
    // Each item's data is the check kind's value, so compose reads it and showSettings picks it by
    // value.
    for (CheckKind kind : {CheckKind::None, CheckKind::Sum8, CheckKind::Xor8, CheckKind::Crc16Modbus,
                           CheckKind::Crc16CcittFalse, CheckKind::Crc16X25, CheckKind::Crc32})
        checkKind->addItem(checkName(kind), int(kind));
    checkKind->setToolTip(QStringLiteral("The check at the end of every frame's payload"));
    checkOrder = new QComboBox(m_checkGroup);
    checkOrder->setObjectName(QStringLiteral("checkOrder"));
    checkOrder->addItem(QStringLiteral("low byte first"), int(ByteOrder::Little));
    checkOrder->addItem(QStringLiteral("high byte first"), int(ByteOrder::Big));
    g->addWidget(label(QStringLiteral("Check:"), checkKind, m_checkGroup));
    g->addWidget(checkKind);
    g->addWidget(checkOrder);
    row->addWidget(m_checkGroup);

    decodeKind = new QComboBox(this);
    decodeKind->setObjectName(QStringLiteral("decodeKind"));
    // Fills the decoder list; the current decoder is then picked from m_appliedDecode.
    refreshDecoders();
    decodeKind->setToolTip(
        QStringLiteral("How frames are decoded; Auto: as the protocol whose frames check (Modbus RTU, "
                       "NMEA, Modbus ASCII, the framing's check, a decoder you added), else by the framing"));
    row->addSpacing(8);
    row->addWidget(label(QStringLiteral("&Decode:"), decodeKind, this));
    row->addWidget(decodeKind);

    // A choice from a list applies at once; typing applies when it pauses.
    const auto chosen = [this] {
        if (m_showing)
            return;
        m_typingDelay.stop();
        apply();
    };
    const auto typed = [this] {
        if (!m_showing)
            m_typingDelay.start();
    };
    // Only a user's change of port reloads the controls; readPorts and setSettings change it with
    // m_showing set.
    connect(framingPort, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_showing)
            showChosenPort();
    });
    connect(framingKind, &QComboBox::currentIndexChanged, this, [this, chosen] {
        // Runs before the check, so the right group shows even while the controls are being
        // filled.
        showParameters();
        chosen();
    });
    connect(checkKind, &QComboBox::currentIndexChanged, this, [this, chosen] {
        // A check's usual order is what a user means nearly always.
        if (!m_showing) {
            const auto kind = CheckKind(checkKind->currentData().toInt());
            // Blocked so the order box's own handler does not apply a half-changed state; chosen()
            // below applies once.
            const QSignalBlocker quiet(checkOrder);
            checkOrder->setCurrentIndex(checkOrder->findData(int(usualOrder(kind))));
        }
        showParameters();
        chosen();
    });
    // Any of these list choices applies at once.
    for (QComboBox *box : {lineEnd, delimiterPlace, lengthSize, lengthOrder, lengthCounts, checkOrder, decodeKind})
        connect(box, &QComboBox::currentIndexChanged, this, chosen);
    // Leaving the box or pressing Enter means the typing is done.
    const auto typingDone = [this] {
        // Only a pending edit is applied, so leaving an untouched field changes nothing.
        if (m_typingDelay.isActive()) {
            m_typingDelay.stop();
            apply();
        }
    };
    for (QLineEdit *edit : {delimiterBytes, modbusMode}) {
        connect(edit, &QLineEdit::textEdited, this, typed);
        connect(edit, &QLineEdit::editingFinished, this, typingDone);
    }
    for (QSpinBox *spin : {lengthOffset, lengthAdd, fixedSize}) {
        // Arrow clicks on a spin box also wait for the typing delay, so a run of clicks applies
        // once.
        connect(spin, &QSpinBox::valueChanged, this, typed);
        connect(spin, &QSpinBox::editingFinished, this, typingDone);
    }
}

void FramingChooser::showParameters()
{
    const auto kind = FramingSettings::Kind(framingKind->currentData().toInt());
    for (int k = 0; k < m_groups.size(); ++k) {
        if (m_groups[k])
            m_groups[k]->setVisible(k == kind);
    }
    m_checkGroup->setVisible(carriesCheck(kind));
    // A one-byte check has no byte order to choose.
    checkOrder->setEnabled(checkWidth(CheckKind(checkKind->currentData().toInt())) > 1);
    // Held as QPointer, so controls deleted elsewhere read as null and are skipped.
    for (const QPointer<QWidget> &w : std::as_const(m_idleControls)) {
        if (w)
            w->setVisible(kind == FramingSettings::IdleGap);
    }
}

void FramingChooser::setIdleGapControls(const QList<QWidget *> &controls)
{
    m_idleControls.clear();
    for (QWidget *w : controls)
        m_idleControls.append(w);
    // Sets the new controls' visibility for the kind now chosen.
    showParameters();
}

std::optional<FramingSettings> FramingChooser::compose(QString *error, QWidget **culprit) const
{
    // Only what the chosen framing takes is set, so that the text form reads
    // back as exactly these settings.
    FramingSettings s;
    s.kind = FramingSettings::Kind(framingKind->currentData().toInt());
    // maxFrame has no control; it carries over from the settings last shown.
    s.maxFrame = m_hidden.maxFrame;
    *culprit = framingKind;
    switch (s.kind) {
    case FramingSettings::IdleGap:
        // Idle-gap timing has no control here; it comes from m_hidden as well.
        s.idleCharacters = m_hidden.idleCharacters;
        s.idleNs = m_hidden.idleNs;
        break;
    case FramingSettings::Line:
        s.lineEnd = FramingSettings::LineEnd(lineEnd->currentData().toInt());
        break;
    case FramingSettings::Delimiter: {
        *culprit = delimiterBytes;
        const std::optional<QByteArray> bytes = readHexBytes(delimiterBytes->text());
        // Too long, or not hex at all, fails here with a message naming the limit.
        if (!bytes || bytes->size() > FramingSettings::MaxDelimiter) {
            *error = QStringLiteral("The delimiter is 1 to %1 bytes in hex, such as 0D 0A")
                         .arg(FramingSettings::MaxDelimiter);
            return std::nullopt;
        }
        s.delimiter = *bytes;
        // Index 1 is "starts a frame".
        s.delimiterBefore = delimiterPlace->currentIndex() == 1;
        break;
    }
    case FramingSettings::Slip:
    case FramingSettings::Cobs:
    case FramingSettings::Hdlc:
        break;
    case FramingSettings::LengthField:
        *culprit = lengthOffset;
        s.lengthOffset = lengthOffset->value();
        s.lengthSize = lengthSize->currentData().toInt();
        s.lengthOrder = ByteOrder(lengthOrder->currentData().toInt());
        s.lengthCounts = FramingSettings::LengthCounts(lengthCounts->currentData().toInt());
        s.lengthAdd = lengthAdd->value();
        break;
    case FramingSettings::Fixed:
        *culprit = fixedSize;
        s.fixedSize = fixedSize->value();
        break;
    case FramingSettings::ModbusRtu:
        *culprit = modbusMode;
        s.mode = modbusMode->text().trimmed();
        break;
    }
    if (carriesCheck(s.kind)) {
        s.check.kind = CheckKind(checkKind->currentData().toInt());
        if (s.check.kind != CheckKind::None) {
            s.check.order = ByteOrder(checkOrder->currentData().toInt());
            // A one-byte check has no order: its text form leaves it usual.
            if (checkWidth(s.check.kind) < 2)
                s.check.order = usualOrder(s.check.kind);
            // The check's coverage has no control and comes from m_hidden.
            s.check.coverFrom = m_hidden.check.coverFrom;
        }
    }

    // The parser holds every rule a framing's parameters must keep; what it
    // reads back must be what the controls say (a mode typed with a ';' in
    // it would not be).
    QString why;
    const std::optional<FramingSettings> parsed = FramingSettings::parse(s.toText(), &why);
    if (!parsed) {
        *error = why.left(1).toUpper() + why.mid(1);
        return std::nullopt;
    }
    if (!(*parsed == s)) {
        *error = s.kind == FramingSettings::ModbusRtu ? QStringLiteral("The mode is not like 9600,N,8,1")
                                                      : QStringLiteral("These parameters do not make a framing");
        return std::nullopt;
    }
    return parsed;
}

void FramingChooser::apply()
{
    QString error;
    QWidget *culprit = nullptr;
    const std::optional<FramingSettings> s = compose(&error, &culprit);
    // On failure, the applied settings stay as they were; only the culprit is marked.
    if (!s) {
        markProblem(culprit, error);
        return;
    }
    markProblem(nullptr, QString());
    // A key no longer in the registry falls back to Auto.
    const DecodeAs as = DecodeAs::fromKey(decodeKind->currentData().toString()).value_or(DecodeAs::Auto);
    FramingSettings framing = m_applied;
    DecodeAs decode = m_appliedDecode;
    const QString port = m_shownPort;
    // All ports: the new common framing keeps every port's own entry, and the decoder's common
    // part is replaced while the per-port choices are kept.
    if (port.isEmpty()) {
        framing = *s;
        framing.perPort = m_applied.perPort;
        decode = withPortsOf(m_appliedDecode, as);
    } else {
        // Only what was changed becomes the port's own; made what all ports
        // have, it is no longer its own (and follows theirs from now on).
        const FramingSettings common = m_applied.common();
        // An unchanged port entry is left as it is. Otherwise, for example, with common LF and the
        // port's own CR, choosing LF removes the port's own entry.
        if (!(*s == m_applied.forPort(port).common()))
            framing.setPort(port, *s == common ? std::nullopt : std::optional(*s));
        const DecodeAs commonDecode = m_appliedDecode.common();
        if (!(as == m_appliedDecode.forPort(port).common()))
            decode.setPort(port, as == commonDecode ? std::nullopt : std::optional(as));
    }
    // changed is emitted only on a real difference.
    if (framing == m_applied && decode == m_appliedDecode)
        return;
    m_applied = framing;
    m_appliedDecode = decode;
    emit changed();
}

void FramingChooser::markProblem(QWidget *culprit, const QString &error)
{
    // m_problem keeps the current error text, or empty text when none.
    m_problem = error;
    // The previously marked control gets its style and original tool tip back once the culprit
    // moves or the error clears.
    if (m_marked && m_marked != culprit) {
        m_marked->setStyleSheet(QString());
        m_marked->setToolTip(m_markedToolTip);
        m_marked = nullptr;
    }
    if (!culprit || error.isEmpty())
        return;
    // The original tool tip is saved only on first marking, so a second error on the same control
    // does not save the first error's text as the original.
    if (m_marked != culprit) {
        m_markedToolTip = culprit->toolTip();
        m_marked = culprit;
    }
    culprit->setStyleSheet(QStringLiteral("background-color: #ffc0c0; color: black;"));
    culprit->setToolTip(error + QStringLiteral(" (not applied)"));
}

void FramingChooser::setSettings(const FramingSettings &settings, const DecodeAs &as)
{
    // Stopped so that typing meant for the old settings is not applied to the new ones.
    m_typingDelay.stop();
    // Set while returning to "All ports", so that showChosenPort does not run and apply against
    // the old settings.
    m_showing = true;
    framingPort->setCurrentIndex(0);
    m_showing = false;
    m_shownPort.clear();
    m_hidden = settings.common();
    showSettings(m_hidden, as.common());
    markProblem(nullptr, QString());
    // What a framing does not use is left out, as its text form leaves it.
    QString error;
    QWidget *culprit = nullptr;
    // compose drops what the framing does not use, so m_applied equals what apply would build; a
    // later apply with no edit then finds no difference and emits nothing. If compose fails, the
    // given common settings are kept.
    m_applied = compose(&error, &culprit).value_or(m_hidden);
    m_applied.perPort = settings.perPort;
    m_appliedDecode = as;
}

void FramingChooser::setSource(const EventSource *source)
{
    // Drops every connection from the old source to this widget.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source)
        connect(source, &EventSource::eventsAppended, this, &FramingChooser::readPorts);
    // The port list is read now as well as on later appends.
    readPorts();
}

void FramingChooser::readPorts()
{
    QStringList names;
    if (m_source) {
        for (const TappedPort &p : m_source->ports())
            names << p.name;
    }
    QStringList listed;
    for (int i = 1; i < framingPort->count(); ++i)
        listed << framingPort->itemText(i);
    // Runs on every append, so an unchanged port list returns at once.
    if (names == listed)
        return;
    const QString chosen = chosenPort();
    const bool was = m_showing;
    // Muted so that rebuilding the list does not reload the controls for each item in turn.
    m_showing = true;
    while (framingPort->count() > 1)
        framingPort->removeItem(1);
    for (const QString &name : std::as_const(names))
        framingPort->addItem(name, name);
    // The previously chosen port is looked up again by name; if it is gone, the list falls back to
    // "All ports".
    const int i = chosen.isEmpty() ? 0 : framingPort->findData(chosen);
    framingPort->setCurrentIndex(qMax(i, 0));
    m_showing = was;
    m_portGroup->setVisible(!names.isEmpty());
    // The chosen port vanished, so the controls now show the settings common to all ports.
    if (i < 0)
        showChosenPort();
}

QString FramingChooser::chosenPort() const
{
    return framingPort->currentData().toString();
}

void FramingChooser::showChosenPort()
{
    // What was typed for the port chosen before is for that port.
    if (m_typingDelay.isActive()) {
        m_typingDelay.stop();
        apply();
    }
    m_shownPort = chosenPort();
    const QString &port = m_shownPort;
    // m_hidden takes the port's effective settings, so that values with no control keep that
    // port's values on the next apply.
    m_hidden = port.isEmpty() ? m_applied.common() : m_applied.forPort(port).common();
    showSettings(m_hidden, port.isEmpty() ? m_appliedDecode.common() : m_appliedDecode.forPort(port).common());
    markProblem(nullptr, QString());
}

void FramingChooser::showSettings(const FramingSettings &s, const DecodeAs &as)
{
    m_showing = true;
    // A value with no matching item leaves the box as it was.
    const auto pick = [](QComboBox *box, int data) {
        const int i = box->findData(data);
        if (i >= 0)
            box->setCurrentIndex(i);
    };
    pick(framingKind, int(s.kind));
    pick(lineEnd, int(s.lineEnd));
    // For example, bytes 0D 0A show as "0D 0A", which readHexBytes reads back.
    delimiterBytes->setText(QString::fromLatin1(s.delimiter.toHex(' ').toUpper()));
    delimiterPlace->setCurrentIndex(s.delimiterBefore ? 1 : 0);
    lengthOffset->setValue(s.lengthOffset);
    pick(lengthSize, s.lengthSize);
    pick(lengthOrder, int(s.lengthOrder));
    pick(lengthCounts, int(s.lengthCounts));
    // lengthAdd is clamped to the spin box's range before it is narrowed to int.
    lengthAdd->setValue(int(std::clamp<qint64>(s.lengthAdd, -MaxFrameBound, MaxFrameBound)));
    fixedSize->setValue(s.fixedSize);
    modbusMode->setText(s.mode);
    pick(checkKind, int(s.check.kind));
    pick(checkOrder, int(s.check.order));
    pickDecode(as);
    // Cleared before showParameters, which only sets visibility and applies nothing.
    m_showing = false;
    showParameters();
}

QString FramingChooser::decodeAsKey(const DecodeAs &as)
{
    return as.toText();
}

std::optional<DecodeAs> FramingChooser::decodeAsFromKey(QStringView key)
{
    return DecodeAs::fromText(key);
}

void FramingChooser::refreshDecoders()
{
    // The previous state is saved and restored, since this may run while the controls are being
    // filled.
    const bool was = m_showing;
    m_showing = true;
    decodeKind->clear();
    // The order is Auto, then None, then each registered decoder; every item's data is its key.
    decodeKind->addItem(DecodeAs::Auto.name(), DecodeAs::Auto.key());
    decodeKind->addItem(DecodeAs::None.name(), DecodeAs::None.key());
    for (const auto &d : DecoderRegistry::instance().all())
        decodeKind->addItem(d->name(), d->key());
    // A decoder that went away leaves its rows to Auto; one loaded again
    // under its key decodes them from now on.
    const DecodeAs now = lookedUpAgain(m_appliedDecode);
    // The shown port's decoder is reselected, or Auto (index 0) if its key is gone.
    if (!pickDecode(m_shownPort.isEmpty() ? now.common() : now.forPort(m_shownPort).common()))
        decodeKind->setCurrentIndex(0);
    m_showing = was;
    // If the lookup changed which decoder applies, the new choice is stored and announced.
    if (!(now == m_appliedDecode)) {
        m_appliedDecode = now;
        emit changed();
    }
}

bool FramingChooser::pickDecode(const DecodeAs &as)
{
    // With MatchFixedString, keys match as whole strings, ignoring case.
    const int i = decodeKind->findData(as.key(), Qt::UserRole, Qt::MatchFixedString);
    if (i >= 0)
        decodeKind->setCurrentIndex(i);
    return i >= 0;
}

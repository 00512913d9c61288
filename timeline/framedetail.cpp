/*
 * Shows one frame in two linked views: a tree of its decoded fields and a read-only dump of its
 * bytes (offset, hex, then glyphs). setFrame fills the tree, keeps the bytes on the line and the
 * payload, and redraws the dump; setText and clear leave no bytes. Each tree item stores its
 * field's offset and length in item data roles. When the current item changes, markField reads
 * those roles and highlights the matching hex and glyph columns, turning to the payload tab first
 * when the two byte sets differ. The fixed line layout lets hexColumn and glyphColumn find any
 * byte's text position by arithmetic alone.
 */
#include "framedetail.h"

#include "cp437.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabBar>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Column 0 of every item holds its field's offset and length; rows with no bytes store offset -1
// so that markField leaves the dump unmarked.
constexpr int OffsetRole = Qt::UserRole;
constexpr int LengthRole = Qt::UserRole + 1;
constexpr int BytesPerLine = 16;
// Offset, two spaces, 16 hex bytes with one more space after the eighth,
// two spaces, 16 glyphs.
constexpr int HexStart = 10;
// 10 + 48 + 1 + 1 = 60: the last byte's hex sits at 56 and 57, so 58 and 59 are the two spaces,
// and GlyphStart is 60; a full line is then 76 characters.
constexpr int GlyphStart = HexStart + 3 * BytesPerLine + 1 + 1;
constexpr int LineWidth = GlyphStart + BytesPerLine;
// Marking a field's bytes takes two marks a line; a field longer than this
// many lines is marked from its start only, so choosing it stays quick.
constexpr int MaxMarkedLines = 4096;
// A field's value longer than a cell is whole in its tool tip, up to this.
constexpr int MaxToolTip = 4096;

const QColor ProblemColour(0xC0, 0x00, 0x00);

QFont monospace()
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The preferred family comes first, and the system's fixed font's own family is the fallback
    // when it is not installed.
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), mono.family()});
    return mono;
}

QString bytesText(qsizetype n)
{
    // Only exactly one takes the singular; other counts are formatted for the current locale, such
    // as "1,234 bytes" in an English locale.
    return n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(QLocale().toString(qint64(n)));
}

} // namespace

FrameDetail::FrameDetail(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("frameDetail"));
    fields = new QTreeWidget(this);
    fields->setObjectName(QStringLiteral("frameFields"));
    fields->setColumnCount(2);
    fields->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
    fields->setUniformRowHeights(true);
    fields->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    fields->header()->setStretchLastSection(true);
    // About 22 digit widths, so that typical field names fit without dragging the column.
    fields->setColumnWidth(0, fontMetrics().horizontalAdvance(QLatin1Char('0')) * 22);

    heading = new QLabel(this);
    dumpChoice = new QTabBar(this);
    dumpChoice->setObjectName(QStringLiteral("dumpChoice"));
    dumpChoice->setDrawBase(false);
    dumpChoice->setExpanding(false);
    dumpChoice->addTab(QStringLiteral("On the line"));
    dumpChoice->addTab(QStringLiteral("Payload"));
    dumpChoice->setTabToolTip(0, QStringLiteral("The frame's bytes as they were on the line"));
    dumpChoice->setTabToolTip(1, QStringLiteral("What the frame carries, escapes undone and framing bytes left out; "
                                                "the fields' places count in these bytes"));
    // The tab bar stays hidden until setFrame gets a payload that differs from the bytes on the
    // line.
    dumpChoice->hide();

    dump = new QPlainTextEdit(this);
    dump->setObjectName(QStringLiteral("frameDump"));
    dump->setReadOnly(true);
    dump->setLineWrapMode(QPlainTextEdit::NoWrap);
    dump->setUndoRedoEnabled(false);
    dump->setFont(monospace());
    // Wide enough for a whole 76-character line plus two characters, so that no full line needs
    // horizontal scrolling.
    dump->setMinimumWidth(QFontMetrics(dump->font()).horizontalAdvance(QString(LineWidth + 2, QLatin1Char('0'))));

    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->addWidget(heading, 1);
    top->addWidget(dumpChoice);
    rightLayout->addLayout(top);
    rightLayout->addWidget(dump, 1);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(fields);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    // The fields' values are read as often as the dump: both start wide
    // enough to read (the sizes are taken as proportions).
    split->setSizes({2000, 3000});
    split->setChildrenCollapsible(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // Marking with false here keeps a user's switch to the line view from being turned straight
    // back to the payload.
    connect(dumpChoice, &QTabBar::currentChanged, this, [this] {
        showDump();
        markField(false);
    });
    // Choosing a field may switch the dump to the payload, because field offsets count in the
    // payload.
    connect(fields, &QTreeWidget::currentItemChanged, this, [this] { markField(true); });
}

FrameDetail::~FrameDetail() = default;

int FrameDetail::hexColumn(int column)
{
    // For example, column 7 gives 10 + 21 = 31, and column 8 gives 10 + 24 + 1 = 35, one past the
    // extra gap.
    return HexStart + 3 * column + (column >= BytesPerLine / 2 ? 1 : 0);
}

int FrameDetail::glyphColumn(int column)
{
    return GlyphStart + column;
}

QString FrameDetail::dumpText(QByteArrayView bytes, qsizetype limit)
{
    static const char Hex[] = "0123456789ABCDEF";
    const qsizetype shown = std::min(bytes.size(), limit);
    // A rounded-up division, so 17 bytes take two lines.
    const qsizetype lines = (shown + BytesPerLine - 1) / BytesPerLine;
    QString text;
    text.reserve(lines * (LineWidth + 1) + 80);
    QChar line[LineWidth];
    for (qsizetype at = 0; at < shown; at += BytesPerLine) {
        std::fill(std::begin(line), std::end(line), QLatin1Char(' '));
        // The offset is written as eight hex digits, the lowest nibble rightmost; for example, at
        // = 0x30 gives "00000030".
        for (int d = 0; d < 8; ++d)
            line[7 - d] = QLatin1Char(Hex[(at >> (4 * d)) & 0xF]);
        // 16 on every line but the last, which may hold fewer.
        const int n = int(std::min<qsizetype>(BytesPerLine, shown - at));
        for (int c = 0; c < n; ++c) {
            const auto b = uchar(bytes[at + c]);
            line[hexColumn(c)] = QLatin1Char(Hex[b >> 4]);
            line[hexColumn(c) + 1] = QLatin1Char(Hex[b & 0xF]);
            line[glyphColumn(c)] = QChar(Cp437Glyph(b));
        }
        // Lines are joined by '\n' with no trailing newline, so text block N is byte line N;
        // markField relies on this.
        if (at > 0)
            text += QLatin1Char('\n');
        // A short last line ends after its last glyph.
        text.append(line, glyphColumn(n - 1) + 1);
    }
    // An empty input gives empty text; when the limit cuts the bytes, a trailer line names the
    // number left out.
    if (shown < bytes.size()) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("... %1 more not shown: the dump stops after %2")
                    .arg(bytesText(bytes.size() - shown), bytesText(shown));
    }
    return text;
}

void FrameDetail::addField(QTreeWidgetItem *parent, const DecodedField &field)
{
    auto *item = new QTreeWidgetItem(parent, {field.name, field.value});
    item->setData(0, OffsetRole, field.offset);
    item->setData(0, LengthRole, field.length);
    // Tool tips longer than MaxToolTip are cut and end with "...".
    QString tip = field.value.size() > MaxToolTip ? field.value.left(MaxToolTip) + QStringLiteral("...") : field.value;
    // Only fields with a real place in the bytes get one, such as "2 bytes at offset 6".
    if (field.offset >= 0 && field.length > 0)
        tip += QStringLiteral("\n%1 at offset %2").arg(bytesText(field.length)).arg(field.offset);
    item->setToolTip(1, tip);
    // Children nest under their parent's item to any depth.
    for (const DecodedField &child : field.children)
        addField(item, child);
}

void FrameDetail::setFrame(const Decoded &decoded, const QByteArray &raw, const QByteArray &payload)
{
    // Blocked so that clearing and refilling the tree does not run markField against the previous
    // frame's bytes.
    const QSignalBlocker quiet(fields);
    fields->clear();
    if (decoded.failed) {
        // The failure row comes first, in red, and has offset -1 so it marks nothing.
        auto *item = new QTreeWidgetItem(fields, {QStringLiteral("Problem"), decoded.problem});
        item->setForeground(0, ProblemColour);
        item->setForeground(1, ProblemColour);
        item->setToolTip(1, decoded.problem);
        item->setData(0, OffsetRole, -1);
    }
    if (!decoded.summary.isEmpty()) {
        auto *item = new QTreeWidgetItem(fields, {QStringLiteral("Summary"), decoded.summary});
        QFont bold = item->font(1);
        bold.setBold(true);
        item->setFont(1, bold);
        item->setToolTip(1, decoded.summary.left(MaxToolTip));
        item->setData(0, OffsetRole, -1);
    }
    for (const DecodedField &field : decoded.fields)
        addField(fields->invisibleRootItem(), field);
    fields->expandAll();

    m_raw = raw;
    m_payload = payload;
    // Compared by content: only when framing escapes or drops bytes do the two differ and the tabs
    // appear.
    m_both = raw != payload;
    const bool both = m_both;
    heading->setText(
        both ? QStringLiteral("%1 on the line, %2 of payload").arg(bytesText(raw.size()), bytesText(payload.size()))
             : QStringLiteral("%1 on the line").arg(bytesText(raw.size())));
    {
        // Blocked so that the tab changes do not redraw the dump here; showDump runs once below.
        const QSignalBlocker still(dumpChoice);
        dumpChoice->setTabText(0, QStringLiteral("On the line (%1)").arg(raw.size()));
        dumpChoice->setTabText(1, QStringLiteral("Payload (%1)").arg(payload.size()));
        if (!both)
            dumpChoice->setCurrentIndex(0);
    }
    dumpChoice->setVisible(both);
    showDump();
    // Refreshes the marks without switching tabs.
    markField(false);
}

void FrameDetail::setText(const QString &text)
{
    const QSignalBlocker quiet(fields);
    fields->clear();
    auto *item = new QTreeWidgetItem(fields, {QStringLiteral("Event"), text});
    item->setToolTip(1, text.left(MaxToolTip));
    item->setData(0, OffsetRole, -1);
    m_raw.clear();
    m_payload.clear();
    m_both = false;
    heading->setText(QStringLiteral("No bytes"));
    // showDump below renders empty text and drops any marks.
    dumpChoice->hide();
    showDump();
}

void FrameDetail::clear()
{
    const QSignalBlocker quiet(fields);
    fields->clear();
    m_raw.clear();
    m_payload.clear();
    m_both = false;
    heading->clear();
    dumpChoice->hide();
    showDump();
}

bool FrameDetail::showingPayload() const
{
    // The m_both check matters because setText and clear hide the tabs without resetting their
    // current index.
    return m_both && dumpChoice->currentIndex() == 1;
}

void FrameDetail::showPayload(bool payload)
{
    // Emits currentChanged only when the index actually changes; the constructor's slot then
    // redraws and re-marks.
    dumpChoice->setCurrentIndex(payload ? 1 : 0);
}

void FrameDetail::showDump()
{
    // Dropped first so that no marks from the previous bytes remain over the new text.
    dump->setExtraSelections({});
    dump->setPlainText(dumpText(showingPayload() ? m_payload : m_raw));
}

void FrameDetail::markField(bool toPayload)
{
    const QTreeWidgetItem *item = fields->currentItem();
    const int offset = item ? item->data(0, OffsetRole).toInt() : -1;
    const int length = item ? item->data(0, LengthRole).toInt() : 0;
    // An item with no byte place, or no item at all, clears the marks.
    if (offset < 0 || length <= 0) {
        dump->setExtraSelections({});
        return;
    }
    // Fields count in the payload: a field chosen shows the dump it counts
    // in, but the user may still look at the bytes on the line.
    if (m_both && !showingPayload()) {
        if (toPayload)
            showPayload(true); // shows it and comes back here
        else
            dump->setExtraSelections({});
        return;
    }
    const QByteArray &bytes = showingPayload() ? m_payload : m_raw;
    const qsizetype end = std::min<qsizetype>({qsizetype(offset) + length, bytes.size(), DumpLimit});
    QList<QTextEdit::ExtraSelection> marks;
    QTextCharFormat format;
    format.setBackground(palette().highlight());
    format.setForeground(palette().highlightedText());
    QTextDocument *doc = dump->document();
    // The number of marks is capped at two per line for MaxMarkedLines lines; a longer field is
    // marked from its start only.
    for (qsizetype at = offset; at < end && marks.size() < 2 * MaxMarkedLines;) {
        const qsizetype lineStart = at / BytesPerLine * BytesPerLine;
        const int first = int(at - lineStart);
        const int last = int(std::min<qsizetype>(end, lineStart + BytesPerLine) - lineStart - 1);
        // Valid because the block number equals the byte line (see dumpText).
        const QTextBlock block = doc->findBlockByNumber(int(lineStart / BytesPerLine));
        if (!block.isValid())
            break;
        const auto mark = [&](int from, int to) {
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + from);
            cursor.setPosition(block.position() + to, QTextCursor::KeepAnchor);
            marks.append({cursor, format});
        };
        // The end of hexColumn(last) + 2 stops after the last byte's second digit, so its trailing
        // space stays unmarked. For bytes 14–15, this is characters 53 to 58.
        mark(hexColumn(first), hexColumn(last) + 2);
        mark(glyphColumn(first), glyphColumn(last) + 1);
        at = lineStart + BytesPerLine;
    }
    dump->setExtraSelections(marks);
    if (!marks.isEmpty()) {
        // Moves the caret to the first marked hex digit and scrolls it into view.
        QTextCursor start = marks.first().cursor;
        start.setPosition(start.selectionStart());
        dump->setTextCursor(start);
        dump->ensureCursorVisible();
    }
}

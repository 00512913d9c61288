/*
 * Reads the timeline's filter row into RowCriteria and signals when the filter should be read
 * again. Check boxes signal at once; each edit of a text box restarts a 300 ms single-shot timer,
 * so changed fires once typing pauses, or at once on Enter. read stops that timer, builds the
 * criteria, and returns the bytes box's refusal first, then the expression's, filling *criteria
 * only when both parsed.
 */
#include "timelinefilter.h"

#include "bytepattern.h"
#include "rowfilter.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {
// What the filter expression box's tool tip offers while it is valid.
QString fieldList(const QList<FieldInfo> &decoded)
{
    QStringList keys;
    // Frame fields come first, then the decoded ones passed in.
    for (const FieldInfo &f : FieldFilter::frameFields() + decoded)
        keys << f.key;
    return QStringLiteral("Fields: ") + keys.join(QStringLiteral(", "));
}
} // namespace

TimelineFilter::TimelineFilter(const Controls &controls, const QList<FieldInfo> &known, QObject *parent)
    : QObject(parent)
    , m_boxes(controls)
{
    m_boxes.expression->setToolTip(fieldList(known));
    m_delay.setSingleShot(true);
    m_delay.setInterval(300);
    connect(&m_delay, &QTimer::timeout, this, &TimelineFilter::changed);
    for (QCheckBox *box : {m_boxes.received, m_boxes.sent, m_boxes.events, m_boxes.problemsOnly})
        connect(box, &QCheckBox::toggled, this, &TimelineFilter::changed);
    for (QLineEdit *edit : {m_boxes.text, m_boxes.bytes, m_boxes.expression}) {
        connect(edit, &QLineEdit::textChanged, this, [this] { m_delay.start(); });
        connect(edit, &QLineEdit::returnPressed, this, &TimelineFilter::changed);
    }
}

TimelineFilter::Reading TimelineFilter::read(const QList<FieldInfo> &known, RowCriteria *criteria)
{
    // A pending timeout would otherwise fire changed again for a reading that has already been
    // taken.
    m_delay.stop();
    RowCriteria c;
    c.received = m_boxes.received->isChecked();
    c.sent = m_boxes.sent->isChecked();
    c.otherEvents = m_boxes.events->isChecked();
    c.problemsOnly = m_boxes.problemsOnly->isChecked();
    c.decodeText = m_boxes.text->text().trimmed();
    // Each box says what is wrong with it, whatever the other holds.
    QLineEdit *expressionBox = m_boxes.expression;
    // Parsed before the bytes box can return, so the expression box's colour, tool tip and error
    // stay current even while the hex is refused.
    const FieldFilterParse expression = FieldFilter::parse(expressionBox->text(), known);
    m_expressionError = expression.ok() ? QString() : QStringLiteral("Filter expression: ") + expression.message();
    expressionBox->setStyleSheet(expression.ok() ? QString()
                                                 : QStringLiteral("background-color: #ffc0c0; color: black;"));
    expressionBox->setToolTip(expression.ok() ? fieldList(known) : m_expressionError);
    QLineEdit *bytesBox = m_boxes.bytes;
    const QString hex = bytesBox->text();
    bytesBox->setStyleSheet(QString());
    bytesBox->setToolTip(QString());
    // A blank or all-space hex box means no byte pattern at all.
    if (!hex.trimmed().isEmpty()) {
        const BytePatternParse parsed = BytePatterns::ParseHexPattern(hex);
        if (!parsed.ok()) {
            // Shown, never applied: the rows stay as the last good filter left them.
            bytesBox->setStyleSheet(QStringLiteral("background-color: #ffc0c0; color: black;"));
            bytesBox->setToolTip(QStringLiteral("Hex: %1").arg(parsed.error));
            return BytesRefused;
        }
        c.pattern = parsed.pattern;
    }
    // As the hex box: the rows stay as the last good filter left them.
    if (!expression.ok())
        return ExpressionRefused;
    // criteria is written only on this path; a refused reading leaves the caller's value as it
    // was.
    c.expression = expression.filter;
    *criteria = c;
    return Good;
}

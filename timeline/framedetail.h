#pragma once

#include "decode.h"

#include <QByteArray>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;

// The pane under a timeline that shows one frame whole: its decode as a tree
// of fields (a failure and its reason first, in red) beside a dump of every
// byte (offset, 16 bytes in hex, the same 16 as code page 437 glyphs).
// Choosing a field marks its bytes in the dump. Fields count their offsets in
// the frame's payload, which differs from the bytes on the line when the
// framing escapes or drops bytes; the dump then offers both.
class FrameDetail : public QWidget
{
    Q_OBJECT

public:
    explicit FrameDetail(QWidget *parent = nullptr);
    ~FrameDetail() override;

    // Shows a frame: its decode, its bytes as they were on the line, and the
    // payload the decode's offsets count in.
    void setFrame(const Decoded &decoded, const QByteArray &raw, const QByteArray &payload);
    // Shows a row that is no frame: its description, no bytes.
    void setText(const QString &text);
    void clear();

    // Whether the dump shows the payload rather than the bytes on the line.
    bool showingPayload() const;
    void showPayload(bool payload);

    // The dump's text of `bytes`: one line per 16 bytes, and past `limit`
    // bytes a line that says how many more are left out.
    static QString dumpText(QByteArrayView bytes, qsizetype limit = DumpLimit);
    // A dump stops after this many bytes (its text is about five times as
    // much): the whole of any frame a line protocol carries, and still quick.
    static constexpr qsizetype DumpLimit = qsizetype(1) << 20;
    // Where byte `column` (0..15) of a line sits in the line's text.
    static int hexColumn(int column);
    static int glyphColumn(int column);

    QTreeWidget *fields = nullptr;
    QTabBar *dumpChoice = nullptr;
    QPlainTextEdit *dump = nullptr;
    QLabel *heading = nullptr;

private:
    void addField(QTreeWidgetItem *parent, const DecodedField &field);
    void showDump();
    // Marks the current field's bytes; `toPayload`: in the payload's dump,
    // turning to it.
    void markField(bool toPayload);

    QByteArray m_raw;
    QByteArray m_payload;
    // The payload differs from the bytes on the line.
    bool m_both = false;
};

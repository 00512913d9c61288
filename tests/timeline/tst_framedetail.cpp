#include "cp437.h"
#include "framedetail.h"
#include "framing.h"

#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

namespace {

// Reads a dump back as a person would: each line's offset must be where the
// line starts, and each byte's glyph must be the one its hex names.
QByteArray readDump(const QPlainTextEdit *dump, QString *tail = nullptr)
{
    QByteArray bytes;
    for (QTextBlock block = dump->document()->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text(); // raw: keeps U+00A0, the glyph of 0xFF
        bool ok = false;
        const qsizetype offset = line.left(8).toLongLong(&ok, 16);
        if (!ok || line.mid(8, 2) != QLatin1String("  ")) {
            if (tail)
                *tail = line;
            break;
        }
        if (offset != bytes.size()) {
            qWarning() << "line at" << offset << "after" << bytes.size() << "bytes";
            return {};
        }
        for (int c = 0; c < 16 && FrameDetail::hexColumn(c) + 1 < line.size(); ++c) {
            const QString hex = line.mid(FrameDetail::hexColumn(c), 2);
            if (hex == QLatin1String("  "))
                break;
            const int b = hex.toInt(&ok, 16);
            if (!ok || hex != hex.toUpper() || line.size() <= FrameDetail::glyphColumn(c)
                || line.at(FrameDetail::glyphColumn(c)) != QChar(Cp437Glyph(uchar(b)))) {
                qWarning() << "line" << block.blockNumber() << "column" << c << line;
                return {};
            }
            bytes += char(b);
        }
    }
    return bytes;
}

// The texts the dump marks, in order.
QStringList marked(const QPlainTextEdit *dump)
{
    QStringList texts;
    for (const QTextEdit::ExtraSelection &s : dump->extraSelections())
        texts << s.cursor.selectedText();
    return texts;
}

QString glyphs(QByteArrayView bytes)
{
    QString s;
    for (char b : bytes)
        s += QChar(Cp437Glyph(uchar(b)));
    return s;
}

QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &name)
{
    const QList<QTreeWidgetItem *> items = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return items.size() == 1 ? items.first() : nullptr;
}

} // namespace

class tst_FrameDetail : public QObject
{
    Q_OBJECT

private slots:
    void dumpReadsBack();
    void fieldMarksItsBytes();
    void failedDecodeShowsItsReason();
};

void tst_FrameDetail::dumpReadsBack()
{
    FrameDetail detail;
    detail.show();

    // Every byte value, and a short last line whose glyphs still line up.
    QByteArray all;
    for (int i = 0; i < 256 + 5; ++i)
        all += char(i);
    detail.setFrame(Decoded(), all, all);
    QCOMPARE(detail.dump->document()->blockCount(), 17);
    QVERIFY(!detail.dumpChoice->isVisible());
    QString tail;
    QCOMPARE(readDump(detail.dump, &tail), all);
    QVERIFY(tail.isEmpty());
    const QString first = detail.dump->document()->firstBlock().text();
    QCOMPARE(first.left(FrameDetail::glyphColumn(0)),
             QStringLiteral("00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  "));

    // A frame past what a dump holds shows its start whole and says how
    // much is left out.
    QByteArray huge(FrameDetail::DumpLimit + 37, '\0');
    for (qsizetype i = 0; i < huge.size(); ++i)
        huge[i] = char(i * 7);
    detail.setFrame(Decoded(), huge, huge);
    QCOMPARE(readDump(detail.dump, &tail), huge.first(FrameDetail::DumpLimit));
    QVERIFY2(tail.contains(QLatin1String("37 bytes more")), qPrintable(tail));
    QCOMPARE(detail.dump->document()->blockCount(), FrameDetail::DumpLimit / 16 + 1);

    // A row with no bytes leaves the dump empty.
    detail.setText(QStringLiteral("DTR on, RTS off"));
    QVERIFY(detail.dump->toPlainText().isEmpty());
    QCOMPARE(detail.fields->topLevelItem(0)->text(1), QStringLiteral("DTR on, RTS off"));
}

void tst_FrameDetail::fieldMarksItsBytes()
{
    FrameDetail detail;
    detail.show();

    // A SLIP frame: on the line the escapes and END bytes, in the payload
    // the bytes the fields count in.
    QByteArray payload;
    for (int i = 0; i < 40; ++i)
        payload += char(0x20 + i);
    payload[3] = char(0xC0);
    payload[20] = char(0xDB);
    const QByteArray raw = FrameEncoding::slip(payload);
    QVERIFY(raw != payload);

    Decoded d;
    d.summary = QStringLiteral("40 bytes");
    d.fields << DecodedField{QStringLiteral("Header"), QStringLiteral("20 21"), 0, 2, {}};
    d.fields << DecodedField{QStringLiteral("Body"),
                             QStringLiteral("..."),
                             14,
                             6, // crosses into the second line
                             {DecodedField{QStringLiteral("Inner"), QStringLiteral("x"), 22, 4, {}}}};
    d.fields << DecodedField{QStringLiteral("Note"), QStringLiteral("no bytes of its own"), -1, 0, {}};
    detail.setFrame(d, raw, payload);

    // It opens on the bytes as they were on the line, and offers the payload.
    QVERIFY(detail.dumpChoice->isVisible());
    QVERIFY(!detail.showingPayload());
    QCOMPARE(readDump(detail.dump), raw);

    // Choosing a field turns to the payload and marks exactly its bytes, in
    // hex and as glyphs, line by line.
    detail.fields->setCurrentItem(findItem(detail.fields, QStringLiteral("Body")));
    QVERIFY(detail.showingPayload());
    QCOMPARE(readDump(detail.dump), payload);
    QCOMPARE(marked(detail.dump), (QStringList{QStringLiteral("2E 2F"), glyphs(payload.sliced(14, 2)),
                                               QStringLiteral("30 31 32 33"), glyphs(payload.sliced(16, 4))}));

    // A child's bytes, across the wider gap between the eighth and ninth.
    detail.fields->setCurrentItem(findItem(detail.fields, QStringLiteral("Inner")));
    QCOMPARE(marked(detail.dump), (QStringList{QStringLiteral("36 37  38 39"), glyphs(payload.sliced(22, 4))}));

    // The user may look at the line's bytes again: nothing there is marked,
    // since the field's places count in the payload.
    detail.showPayload(false);
    QCOMPARE(readDump(detail.dump), raw);
    QVERIFY(marked(detail.dump).isEmpty());

    // A field without bytes of its own marks none.
    detail.fields->setCurrentItem(findItem(detail.fields, QStringLiteral("Note")));
    QVERIFY(marked(detail.dump).isEmpty());

    // Where the payload is the bytes on the line, there is one dump, and it
    // is marked.
    detail.setFrame(d, payload, payload);
    QVERIFY(!detail.dumpChoice->isVisible());
    detail.fields->setCurrentItem(findItem(detail.fields, QStringLiteral("Header")));
    QCOMPARE(marked(detail.dump), (QStringList{QStringLiteral("20 21"), QStringLiteral(" !")}));
}

void tst_FrameDetail::failedDecodeShowsItsReason()
{
    FrameDetail detail;
    Decoded d;
    d.summary = QStringLiteral("Unit 1, Read Holding Registers request");
    d.failed = true;
    d.problem = QStringLiteral("bad CRC-16/MODBUS: carried 0x1234, computed 0xCDC5");
    d.fields << DecodedField{QStringLiteral("Unit"), QStringLiteral("1"), 0, 1, {}};
    const QByteArray frame = QByteArray::fromHex("010300000001 3412");
    detail.setFrame(d, frame, frame);

    // First, and in red, so it is seen before anything else.
    const QTreeWidgetItem *top = detail.fields->topLevelItem(0);
    QVERIFY(top->text(1).contains(d.problem));
    const QColor red = top->foreground(1).color();
    QVERIFY2(red.red() > 150 && red.green() < 60 && red.blue() < 60, qPrintable(red.name()));
    QCOMPARE(detail.fields->topLevelItem(1)->text(1), d.summary);
    QCOMPARE(readDump(detail.dump), frame);

    // A frame that decodes well has no such line.
    d.failed = false;
    d.problem.clear();
    detail.setFrame(d, frame, frame);
    QCOMPARE(detail.fields->topLevelItem(0)->text(1), d.summary);
}

QTEST_MAIN(tst_FrameDetail)
#include "tst_framedetail.moc"

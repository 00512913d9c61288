/*
 * Builds a modal chart of all 256 byte values and hands the chosen byte back through the global
 * AsciiChoice. AsciiChartRowText composes each row as raw bytes with TAB separators.
 * AsciiChartRowDisplay turns that row into screen text by expanding TABs to eight-cell stops and
 * drawing each byte as its code page 437 glyph. The constructor builds the widgets and calls
 * Form_Load, which fills the list so that row n is byte n. OK and double-click store the current
 * row's byte, while Cancel and Escape clear AsciiChoice; UseAsciiChartInPanes installs a callback
 * that runs the chart and returns that value.
 */
#include "asciichart.h"

#include "cp437.h"
#include "panemenu.h"

#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

// Read by the UseAsciiChartInPanes callback after the dialog object has been destroyed, which is
// why the choice lives outside the class.
QByteArray AsciiChoice;

namespace {

// Three-character control mnemonics of codes 0..31, two-letter names padded
// with a blank on the right.
constexpr char kMnemonics[]
    = "NULSOHSTXETXEOTENQACKBELBS HT LF VT FF CR SO SI DLEDC1DC2DC3DC4NAKSYNETBCANEM SUBESCFS GS RS US ";
// 32 codes times 3 characters is 96, and the -1 drops the terminating NUL, so kMnemonics + 3 * i
// stays inside the array for every i below 32.
static_assert(sizeof(kMnemonics) - 1 == 96);

// Tab stop width in character cells, used both to expand TABs and to size the reserve.
constexpr int kTabCells = 8;

// Dialog geometry is laid out in twips; 15 twips make one pixel at 96 dpi.
QRect twips(int left, int top, int width, int height)
{
    // Integer division truncates, e.g. twips(120, 600, 3255, 1860) gives QRect(8, 40, 217, 124).
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

QFont listFont()
{
    // The style hint and fixed pitch ask for a monospaced substitute if this family is missing,
    // since the expanded TAB columns only line up in a fixed-pitch font.
    QFont font(QStringLiteral("DejaVu Sans Mono"), 9);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

} // namespace

QByteArray AsciiChartRowText(int code)
{
    // Masking wraps any int into 0..255, e.g. 256 becomes 0 and -1 becomes 255.
    const int i = code & 0xFF;
    QByteArray hex = QByteArray::number(i, 16).toUpper();
    // Pads to two hex digits, e.g. 10 gives "A" and then "0A".
    if (hex.size() == 1)
        hex.prepend('0');
    const QByteArray decimal = ' ' + QByteArray::number(i);

    QByteArray row = decimal;
    // A raw TAB byte in the row would be expanded as a column separator, so TAB and NUL show a
    // name in the character column instead of the byte.
    if (i == 0 || i == 9) {
        row += '\t';
        row += i == 0 ? "    NUL" : "    TAB";
        row += "      ";
    } else {
        row += "   ";
        row += '\t';
        row += char(i);
        row += "   ";
        if (i < 32)
            row += QByteArray(kMnemonics + 3 * i, 3);
        row += '\t';
        row += "     ";
    }
    row += hex;
    return row;
}

QString AsciiChartRowDisplay(const QByteArray &row)
{
    QString shown;
    // Room for the row plus padding of about two tab stops, so the loop rarely reallocates.
    shown.reserve(row.size() + 2 * kTabCells);
    for (const char c : row) {
        if (c == '\t') {
            // The do-while always adds at least one blank, so a TAB at an exact stop still
            // advances a full stop: from 8 cells it pads to 16.
            do
                shown += QLatin1Char(' ');
            while (shown.size() % kTabCells != 0);
        } else {
            // Casting to unsigned char passes bytes 128..255 to Cp437Glyph as 128..255 rather than
            // as negative values.
            shown += QChar(Cp437Glyph(static_cast<unsigned char>(c)));
        }
    }
    return shown;
}

AsciiChart::AsciiChart(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AsciiChart"));
    setWindowTitle(QStringLiteral("ASCII Chart"));
    // 3495 / 15 = 233 and 3150 / 15 = 210 pixels, the same twip scale as twips().
    setFixedSize(3495 / 15, 3150 / 15);
    setModal(true);

    QFont formFont = font();
    formFont.setBold(true);
    QFont buttonFont = font();
    buttonFont.setBold(false);

    AsciiMenu = new QListWidget(this);
    AsciiMenu->setObjectName(QStringLiteral("AsciiMenu"));
    AsciiMenu->setGeometry(twips(120, 600, 3255, 1860));
    AsciiMenu->setFont(listFont());
    AsciiMenu->setSelectionMode(QAbstractItemView::SingleSelection);
    AsciiMenu->setUniformItemSizes(true);
    QPalette listPalette = AsciiMenu->palette();
    listPalette.setColor(QPalette::Base, Qt::white);
    listPalette.setColor(QPalette::Text, Qt::black);
    AsciiMenu->setPalette(listPalette);

    Label2 = new QLabel(QStringLiteral("ASCII              Control"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(twips(240, 120, 2175, 255));
    Label1 = new QLabel(QStringLiteral("Value   Char     Code"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips(240, 360, 2055, 255));
    Label3 = new QLabel(QStringLiteral("Hex Value"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(twips(2640, 120, 855, 495));
    Label3->setWordWrap(true);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel *label : {Label1, Label2, Label3}) {
        label->setFont(formFont);
        label->setTextFormat(Qt::PlainText);
    }

    AsciiOkButton = new QPushButton(QStringLiteral("&OK"), this);
    AsciiOkButton->setObjectName(QStringLiteral("AsciiOkButton"));
    AsciiOkButton->setGeometry(twips(600, 2640, 1155, 375));
    AsciiOkButton->setFont(buttonFont);
    AsciiOkButton->setDefault(true);
    AsciiCancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    AsciiCancelButton->setObjectName(QStringLiteral("AsciiCancelButton"));
    AsciiCancelButton->setGeometry(twips(1800, 2640, 1155, 375));
    AsciiCancelButton->setFont(buttonFont);

    setTabOrder(AsciiMenu, AsciiOkButton);
    setTabOrder(AsciiOkButton, AsciiCancelButton);

    connect(AsciiOkButton, &QPushButton::clicked, this, &AsciiChart::AsciiOkButton_Click);
    connect(AsciiCancelButton, &QPushButton::clicked, this, &AsciiChart::AsciiCancelButton_Click);
    connect(AsciiMenu, &QListWidget::itemDoubleClicked, this, &AsciiChart::AsciiMenu_DblClick);

    // Runs from the constructor, so every new dialog rebuilds the list and starts at row 0.
    Form_Load();
    AsciiMenu->setFocus(Qt::OtherFocusReason);
}

void AsciiChart::Form_Load()
{
    AsciiMenu->clear();
    // Row index equals byte value; AsciiOkButton_Click relies on this to turn the current row into
    // the byte.
    for (int i = 0; i < 256; ++i)
        AsciiMenu->addItem(AsciiChartRowDisplay(AsciiChartRowText(i)));
    AsciiMenu->setCurrentRow(0);
}

void AsciiChart::AsciiOkButton_Click()
{
    const int row = AsciiMenu->currentRow();
    // A single-selection list always has its current row; guard anyway so OK
    // can never hand back a value outside 0..255.
    AsciiChoice = QByteArray(1, char(row >= 0 && row < 256 ? row : 0));
    accept();
}

void AsciiChart::AsciiCancelButton_Click()
{
    // An empty AsciiChoice is what marks a cancelled chart.
    AsciiChoice.clear();
    QDialog::reject();
}

void AsciiChart::AsciiMenu_DblClick(QListWidgetItem *item)
{
    // With a null item the current row stays as it was, and OK uses that row.
    if (item)
        AsciiMenu->setCurrentItem(item);
    AsciiOkButton_Click();
}

void AsciiChart::keyPressEvent(QKeyEvent *event)
{
    // Escape is the Cancel button; closing the window by the close box goes
    // through reject() and leaves the choice as it was.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        AsciiCancelButton_Click();
        return;
    }
    // Every other key, including Enter for the default OK button, gets QDialog's normal handling.
    QDialog::keyPressEvent(event);
}

void UseAsciiChartInPanes()
{
    BinaryTextBox::SetCharacterChart([] {
        {
            // The inner block destroys the dialog before returning; AsciiChoice, being global,
            // still holds the result.
            AsciiChart chart;
            chart.exec();
        }
        return AsciiChoice;
    });
}

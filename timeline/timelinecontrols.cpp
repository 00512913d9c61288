/*
 * Builds the timeline window's widgets and stores each in a public member of the TimelineWindow
 * passed in, so the window can connect them afterwards. build() stacks the framing, filter and
 * find rows, the table over the frame detail in a splitter, the tool row and the status line, then
 * returns the table and splitter it made. The row helpers create and lay out widgets but connect
 * no signals. The one link between controls made here is handing the idle-gap controls to the
 * framing chooser.
 */
#include "timelinecontrols.h"

#include "framedetail.h"
#include "framingchooser.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

TimelineControls::Made TimelineControls::build(TimelineWindow &w, TimelineModel *model)
{
    QHBoxLayout *framing = framingRow(w);
    QHBoxLayout *filter = filterRow(w);
    // The row layouts are made without a parent; each is parented only when added to the vertical
    // layout at the end.
    QHBoxLayout *find = findRow(w);

    Made made;
    made.view = table(w, model);
    // The detail pane is stored in the window while the table goes back in Made; in the splitter
    // the table gets three parts of the height to the detail's one.
    w.detail = new FrameDetail(&w);
    made.split = new QSplitter(Qt::Vertical, &w);
    made.split->addWidget(made.view);
    made.split->addWidget(w.detail);
    made.split->setStretchFactor(0, 3);
    made.split->setStretchFactor(1, 1);
    // Collapsible children let either pane be dragged down to nothing.
    made.split->setChildrenCollapsible(true);

    QHBoxLayout *tools = toolRow(w);
    // The status has a line of its own, as wide as the window: the row of
    // tools above it leaves it no room.
    w.statusLabel = new QLabel(&w);
    // A long status (a path saved to, a warning) is cut at the edge rather
    // than widening the window past the screen.
    w.statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *layout = new QVBoxLayout(&w);
    layout->addLayout(framing);
    layout->addLayout(filter);
    layout->addLayout(find);
    // Stretch 1 gives the splitter all spare height, while the rows above and below keep their
    // natural height.
    layout->addWidget(made.split, 1);
    layout->addLayout(tools);
    layout->addWidget(w.statusLabel);
    return made;
}

QHBoxLayout *TimelineControls::framingRow(TimelineWindow &w)
{
    auto *top = new QHBoxLayout;
    w.framingChooser = new FramingChooser(&w);
    top->addWidget(w.framingChooser);
    auto *gapLabel = new QLabel(QStringLiteral("Packet gap:"), &w);
    top->addWidget(gapLabel);
    w.gapValue = new QDoubleSpinBox(&w);
    w.gapValue->setObjectName(QStringLiteral("gapValue"));
    w.gapValue->setDecimals(2);
    // The range is 0 to 1,000,000 with two decimals. The unit box starts at its first item, so the
    // starting gap is 3.5 character times.
    w.gapValue->setRange(0, 1000000);
    w.gapValue->setValue(3.5);
    w.gapValue->setMaximumWidth(100);
    top->addWidget(w.gapValue);
    w.gapUnit = new QComboBox(&w);
    w.gapUnit->setObjectName(QStringLiteral("gapUnit"));
    w.gapUnit->addItems({QStringLiteral("character times"), QStringLiteral("ms")});
    top->addWidget(w.gapUnit);
    top->addStretch(1);
    // The label, value and unit stay in this row's layout, and the chooser shows them only while
    // the idle-gap framing is chosen.
    w.framingChooser->setIdleGapControls({gapLabel, w.gapValue, w.gapUnit});
    return top;
}

QHBoxLayout *TimelineControls::filterRow(TimelineWindow &w)
{
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("Show:"), &w));
    w.showReceived = new QCheckBox(QStringLiteral("Received"), &w);
    w.showReceived->setObjectName(QStringLiteral("showReceived"));
    w.showSent = new QCheckBox(QStringLiteral("Sent"), &w);
    w.showSent->setObjectName(QStringLiteral("showSent"));
    w.showEvents = new QCheckBox(QStringLiteral("Line events"), &w);
    w.showEvents->setObjectName(QStringLiteral("showEvents"));
    w.showEvents->setToolTip(QStringLiteral("Rows that are no frame: line changes, opens and closes, error reports, "
                                            "runs not kept, damaged parts of a file"));
    w.problemsOnly = new QCheckBox(QStringLiteral("Problems only"), &w);
    w.problemsOnly->setObjectName(QStringLiteral("problemsOnly"));
    w.problemsOnly->setToolTip(QStringLiteral("Only frames whose framing or decode failed, errors, runs not kept and "
                                              "damaged parts of a file"));
    // Received, Sent and Line events start checked so every row shows; Problems only starts
    // unchecked.
    for (QCheckBox *box : {w.showReceived, w.showSent, w.showEvents})
        box->setChecked(true);
    for (QCheckBox *box : {w.showReceived, w.showSent, w.showEvents, w.problemsOnly})
        filterRow->addWidget(box);
    filterRow->addSpacing(8);
    w.filterText = new QLineEdit(&w);
    w.filterText->setObjectName(QStringLiteral("filterText"));
    w.filterText->setPlaceholderText(QStringLiteral("decode holds, such as unit 5 or GGA"));
    w.filterText->setClearButtonEnabled(true);
    // The stretch factors 1, 1 and 2 share the row's spare width, giving the expression field
    // twice the room of each of the other two.
    filterRow->addWidget(w.filterText, 1);
    w.filterBytes = new QLineEdit(&w);
    w.filterBytes->setObjectName(QStringLiteral("filterBytes"));
    w.filterBytes->setPlaceholderText(QStringLiteral("bytes hold, such as 01 03 ?? 00"));
    w.filterBytes->setClearButtonEnabled(true);
    filterRow->addWidget(w.filterBytes, 1);
    w.filterExpression = new QLineEdit(&w);
    w.filterExpression->setObjectName(QStringLiteral("filterExpression"));
    w.filterExpression->setPlaceholderText(QStringLiteral("expression, such as modbus.unit == 5 && !check.ok"));
    w.filterExpression->setClearButtonEnabled(true);
    filterRow->addWidget(w.filterExpression, 2);
    return filterRow;
}

QHBoxLayout *TimelineControls::findRow(TimelineWindow &w)
{
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Find:"), &w));
    w.findText = new QLineEdit(&w);
    w.findText->setObjectName(QStringLiteral("findText"));
    w.findText->setPlaceholderText(QStringLiteral("text, or hex such as 7E ?? 00 0D"));
    w.findText->setClearButtonEnabled(true);
    w.findText->setMinimumWidth(200);
    top->addWidget(w.findText, 1);
    w.findKind = new QComboBox(&w);
    w.findKind->setObjectName(QStringLiteral("findKind"));
    w.findKind->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    top->addWidget(w.findKind);
    w.findIgnoreCase = new QCheckBox(QStringLiteral("&Ignore case"), &w);
    w.findIgnoreCase->setObjectName(QStringLiteral("findIgnoreCase"));
    w.findIgnoreCase->setToolTip(QStringLiteral("Text: the letters A to Z match in either case"));
    top->addWidget(w.findIgnoreCase);
    w.findPreviousButton = new QPushButton(QStringLiteral("&Previous"), &w);
    w.findNextButton = new QPushButton(QStringLiteral("&Next"), &w);
    top->addWidget(w.findPreviousButton);
    top->addWidget(w.findNextButton);
    w.matchLabel = new QLabel(&w);
    w.matchLabel->setMinimumWidth(150);
    top->addWidget(w.matchLabel);
    return top;
}

QTableView *TimelineControls::table(TimelineWindow &w, TimelineModel *model)
{
    auto *view = new QTableView(&w);
    view->setObjectName(QStringLiteral("timelineView"));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows are selected whole and several at once, since saving and exporting act on only the
    // selected rows when several are selected.
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setWordWrap(false);
    view->setShowGrid(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The family list puts DejaVu Sans Mono first and falls back to the system's fixed font when
    // it is missing.
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), mono.family()});
    view->setFont(mono);
    // Fixed row heights let the view place a million rows without asking
    // each one for its size.
    QHeaderView *rows = view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Each row is the font's height plus 4 pixels; a 15-pixel font gives 19-pixel rows.
    rows->setDefaultSectionSize(QFontMetrics(mono).height() + 4);
    rows->hide();
    QHeaderView *columns = view->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    // Column widths are counted in digits of the fixed font, so they follow its size; with an
    // 8-pixel digit, Decode is 576 pixels wide.
    const int digit = QFontMetrics(mono).horizontalAdvance(QLatin1Char('0'));
    // Room beside the time for the marker of a bookmarked row.
    const int marker = QFontMetrics(mono).height() / 2 + 2;
    view->setIconSize(QSize(marker, marker));
    view->setColumnWidth(TimelineModel::Time, digit * 17 + marker + 6);
    view->setColumnWidth(TimelineModel::Relative, digit * 16);
    view->setColumnWidth(TimelineModel::Gap, digit * 13);
    view->setColumnWidth(TimelineModel::Direction, digit * 10);
    view->setColumnWidth(TimelineModel::Length, digit * 7);
    view->setColumnWidth(TimelineModel::Hex, digit * 40);
    view->setColumnWidth(TimelineModel::Text, digit * 26);
    view->setColumnWidth(TimelineModel::Decode, digit * 72);
    // What a frame is reads before its bytes, without scrolling sideways.
    columns->moveSection(columns->visualIndex(TimelineModel::Decode), columns->visualIndex(TimelineModel::Hex));
    // Whichever section is last in visual order takes the width left over.
    columns->setStretchLastSection(true);
    return view;
}

QHBoxLayout *TimelineControls::toolRow(TimelineWindow &w)
{
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Copy as:"), &w));
    w.copyFormat = new QComboBox(&w);
    w.copyFormat->setObjectName(QStringLiteral("copyFormat"));
    // Each format's enum value is stored as the item's data, so the format can be read from the
    // data rather than from the item's position.
    w.copyFormat->addItem(QStringLiteral("Raw bytes"), int(ByteExport::Format::Raw));
    w.copyFormat->addItem(QStringLiteral("Hex"), int(ByteExport::Format::Hex));
    w.copyFormat->addItem(QStringLiteral("C array"), int(ByteExport::Format::CArray));
    w.copyFormat->addItem(QStringLiteral("Escaped string"), int(ByteExport::Format::Escaped));
    bottom->addWidget(w.copyFormat);
    w.copyButton = new QPushButton(QStringLiteral("&Copy"), &w);
    w.exportButton = new QPushButton(QStringLiteral("&Export..."), &w);
    bottom->addWidget(w.copyButton);
    bottom->addWidget(w.exportButton);
    w.saveViewButton = new QPushButton(QStringLiteral("Save &view..."), &w);
    w.saveViewButton->setObjectName(QStringLiteral("saveViewButton"));
    w.saveViewButton->setToolTip(QStringLiteral("Saves the rows shown as pcapng, one packet per frame; when several "
                                                "rows are selected, only those"));
    bottom->addWidget(w.saveViewButton);
    w.colourRulesButton = new QPushButton(QStringLiteral("C&olouring Rules..."), &w);
    w.colourRulesButton->setObjectName(QStringLiteral("colourRulesButton"));
    w.colourRulesButton->setToolTip(QStringLiteral("Rows a rule's filter expression holds for get its colour"));
    bottom->addWidget(w.colourRulesButton);
    w.bookmarksButton = new QPushButton(QStringLiteral("&Bookmarks..."), &w);
    w.bookmarksButton->setObjectName(QStringLiteral("bookmarksButton"));
    w.bookmarksButton->setToolTip(QStringLiteral("The rows bookmarked with notes (Ctrl+B on a row; F2 and Shift+F2 "
                                                 "go to the next and previous)"));
    bottom->addWidget(w.bookmarksButton);
    w.exportRowsButton = new QPushButton(QStringLiteral("Export r&ows..."), &w);
    w.exportRowsButton->setObjectName(QStringLiteral("exportRowsButton"));
    w.exportRowsButton->setToolTip(QStringLiteral("Writes the rows shown with their decode as CSV or JSON (by the "
                                                  "file's name), as portlark --analyze does; when several rows are "
                                                  "selected, only those"));
    bottom->addWidget(w.exportRowsButton);
    w.statsButton = new QPushButton(QStringLiteral("S&tatistics..."), &w);
    w.statsButton->setObjectName(QStringLiteral("statsButton"));
    w.statsButton->setToolTip(QStringLiteral("Counts, failures, response times and gaps of the whole conversation, "
                                             "as framed and decoded here"));
    bottom->addWidget(w.statsButton);
    w.plotButton = new QPushButton(QStringLiteral("P&lot..."), &w);
    w.plotButton->setObjectName(QStringLiteral("plotButton"));
    w.plotButton->setToolTip(QStringLiteral("Plots numbers the frames carry (decoded fields, text lines' values) "
                                            "over time"));
    bottom->addWidget(w.plotButton);
    w.snapshotButton = new QPushButton(QStringLiteral("Sn&apshot..."), &w);
    w.snapshotButton->setObjectName(QStringLiteral("snapshotButton"));
    w.snapshotButton->setEnabled(false); // until a live record is shown
    w.snapshotButton->setToolTip(QStringLiteral("Saves the time before and after a trigger's hit (or the current "
                                                "row) as pcapng, once the time after has passed: live sessions"));
    bottom->addWidget(w.snapshotButton);
    // The final stretch keeps the buttons packed at the left.
    bottom->addStretch(1);
    return bottom;
}

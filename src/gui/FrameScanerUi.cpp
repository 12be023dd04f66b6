/*
 * Builds every child widget of the scanning frame and stores a pointer to each one in the public
 * fields, so the frame's behaviour code can reach them by name. setupUi places the viewer, the
 * editing column, the thumbnail strip with its side panel and the settings panel, then applies
 * ToolIcons to the speed and cleaning buttons. Several radio groups give their buttons fixed ids,
 * so callers can turn checkedId() back into a setting. Extra page processing panels can be added
 * later through addProcessingPanel, but only after setupUi has installed the processing group's
 * layout.
 */
#include "gui/FrameScanerUi.h"

#include "gui/ImageViewer.h"
#include "gui/PageStripView.h"
#include "gui/ToolIcons.h"
#include "processing/ProcessingSettings.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>

namespace tavimo {

namespace {
// Side length in pixels of every speed button. buildEditingColumn also uses it to size the
// column's height.
constexpr int kButton = 32;

// The button takes no keyboard focus, so clicking a tool leaves the focus where it was. The hint
// text is stored as the tool tip so the frame's hint popup can read it from there.
QToolButton* speedButton(QWidget* parent, const char* name, const QString& glyph, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(kButton, kButton);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setText(glyph);
    // The hint text lives in the tool tip property; the application's own tool tips are off
    // and the frame shows it in its hint popup.
    b->setToolTip(hint);
    return b;
}

// Reparents each given widget into a new container and lays them out left to right, with a
// trailing stretch that keeps them packed on the left. Callers can therefore create the children
// without a parent, because the container takes ownership of them.
QWidget* row(QWidget* parent, const QList<QWidget*>& widgets)
{
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    for (QWidget* child : widgets) {
        child->setParent(w);
        l->addWidget(child);
    }
    l->addStretch();
    return w;
}
} // namespace

// Holds the editing column buttons in table order, then the strip panel buttons: 26 in all.
// btnAutoDeskew and btnAutoCrop are left out because cleaningButtons() returns them. Every entry
// is null until setupUi has run.
QList<QToolButton*> FrameScanerUi::speedButtons() const
{
    return {btn1, btn2, btn19, btn3, btn4, btn20, btnfillwhite, btnmsk, btn5, btn8,
            btn9, btn17, btn16, btn6, btn18, btn7, btnprintOnePage, btn12, btn15, btn_deselect_clear,
            btn10, btn11, btnInsertMode, btn13, btn14, btnPrintAllImage};
}

void FrameScanerUi::setupUi(QWidget* frame, PageList& pages)
{
    ImageEnView1 = new ImageViewer(frame);
    ImageEnView1->setObjectName(QStringLiteral("ImageEnView1"));
    ImageEnView1->setMinimumSize(200, 200);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    // Stretch factor 1 gives all spare width to the viewer, while the editing column keeps its
    // fixed 91 pixels.
    top->addWidget(ImageEnView1, 1);
    top->addWidget(buildEditingColumn(frame));

    auto* centre = new QVBoxLayout;
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(2);
    centre->addLayout(top, 1);
    centre->addWidget(buildStripPanel(frame, pages));

    auto* root = new QHBoxLayout(frame);
    root->setContentsMargins(2, 2, 2, 2);
    root->setSpacing(4);
    root->addLayout(centre, 1);
    root->addWidget(buildSettingsPanel(frame));
    // This must come after all three build calls, because before them the buttons in both lists
    // are still null.
    ToolIcons::apply(speedButtons());
    ToolIcons::apply(cleaningButtons());
}

QWidget* FrameScanerUi::buildEditingColumn(QWidget* frame)
{
    pnl7 = new QFrame(frame);
    pnl7->setObjectName(QStringLiteral("pnl7"));
    pnl7->setFixedWidth(91);
    pnl7->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    pnl8 = new QLabel(tr("编辑"), pnl7);
    pnl8->setObjectName(QStringLiteral("pnl8"));
    pnl8->setAlignment(Qt::AlignCenter);
    pnl8->setGeometry(0, 0, 91, 24);
    pnl8->setFrameStyle(QFrame::Panel | QFrame::Raised);

    // Each entry gives the member to fill, its object name, its glyph, its untranslated hint and
    // an absolute position inside pnl7, which has no layout.
    struct Place { QToolButton** button; const char* name; const char* glyph; const char* hint; int x, y; };
    const Place places[] = {
        {&btn1, "btn1", "↻", QT_TR_NOOP("向右旋转90度"), 8, 36},
        {&btn2, "btn2", "↺", QT_TR_NOOP("向左旋转90度"), 48, 36},
        {&btn19, "btn19", "∠", QT_TR_NOOP("自定义角度旋转"), 8, 76},
        {&btn3, "btn3", "⬠", QT_TR_NOOP("不规则区域选择工具"), 48, 76},
        {&btn4, "btn4", "▭", QT_TR_NOOP("矩形区域选择工具"), 8, 116},
        {&btn20, "btn20", "■", QT_TR_NOOP("向当前选中区域填充白色"), 48, 116},
        {&btnfillwhite, "btnfillwhite", "▣", QT_TR_NOOP("矩形区域外填白处理"), 8, 156},
        {&btnmsk, "btnmsk", "▦", QT_TR_NOOP("矩形区域内打马赛克处理"), 48, 156},
        {&btn5, "btn5", "✂", QT_TR_NOOP("裁剪当前选中区域并使用"), 8, 196},
        {&btn8, "btn8", "R", QT_TR_NOOP("当前选中区域归红处理"), 48, 196},
        {&btn9, "btn9", "G", QT_TR_NOOP("当前选中区域归绿处理"), 8, 236},
        {&btn17, "btn17", "▢", QT_TR_NOOP("去除当前图像黑边"), 48, 236},
        {&btn16, "btn16", "B", QT_TR_NOOP("去除当前图像底色"), 8, 276},
        {&btn6, "btn6", "↶", QT_TR_NOOP("撤销上次编辑操作"), 48, 276},
        {&btn18, "btn18", "±", QT_TR_NOOP("鼠标变为缩放模式,配合左右键及滚轮操作"), 8, 316},
        {&btn7, "btn7", "⤓", QT_TR_NOOP("当前图像存盘保存"), 48, 316},
        {&btnprintOnePage, "btnprintOnePage", "⎙", QT_TR_NOOP("打印当前图像"), 8, 356},
        {&btn12, "btn12", "□", QT_TR_NOOP("打开本地单幅图像文件"), 48, 356},
        {&btn15, "btn15", "▤", QT_TR_NOOP("打开本地图像文件"), 8, 396},
        {&btn_deselect_clear, "btn_deselect_clear", "◫", QT_TR_NOOP("当前选中区域以外填充白色"), 48, 396},
        {&btnAutoDeskew, "btnAutoDeskew", "⟀", QT_TR_NOOP("自动纠偏"), 8, 436},
        {&btnAutoCrop, "btnAutoCrop", "⛶", QT_TR_NOOP("自动裁边"), 48, 436},
    };
    // The buttons form two columns at x = 8 and x = 48, with rows 40 pixels apart starting at y =
    // 36, below the 24-pixel caption. For example, the 21st entry, btnAutoDeskew, falls in row 11
    // at y = 36 + 10 × 40 = 436. tr() translates at run time the hints that QT_TR_NOOP only
    // marked.
    for (const Place& p : places) {
        *p.button = speedButton(pnl7, p.name, QString::fromUtf8(p.glyph), tr(p.hint));
        (*p.button)->move(p.x, p.y);
    }
    // With absolutely placed children and no layout, nothing else gives the column a height, so it
    // is set here: the last row at 436, plus the button height of 32 and an 8-pixel margin, gives
    // 476.
    pnl7->setMinimumHeight(436 + kButton + 8);
    modeGroup = new QButtonGroup(pnl7);
    modeGroup->setExclusive(true);
    // Only the three mouse-mode tools are checkable and grouped. Exclusivity keeps exactly one of
    // them pressed once btn18 is checked.
    for (QToolButton* b : {btn3, btn4, btn18}) {
        b->setCheckable(true);
        modeGroup->addButton(b);
    }
    btn18->setChecked(true);   // the viewer starts in zoom mode
    return pnl7;
}

QWidget* FrameScanerUi::buildStripPanel(QWidget* frame, PageList& pages)
{
    auto* panel = new QWidget(frame);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    ImageEnMView1 = new PageStripView(pages, panel);
    ImageEnMView1->setObjectName(QStringLiteral("ImageEnMView1"));
    ImageEnMView1->setFixedHeight(130);
    layout->addWidget(ImageEnMView1, 1);

    // The menu is a child of the strip view and is deleted along with it. N1 is its single action.
    pmenu1 = new QMenu(ImageEnMView1);
    pmenu1->setObjectName(QStringLiteral("pmenu1"));
    N1 = pmenu1->addAction(tr("删除选中的图像"));
    N1->setObjectName(QStringLiteral("N1"));

    auto* side = new QFrame(panel);
    side->setFixedWidth(91);
    side->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* grid = new QGridLayout(side);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setSpacing(4);
    btn10 = speedButton(side, "btn10", QStringLiteral("✕"), tr("删除当前选中的图像"));
    btn11 = speedButton(side, "btn11", QStringLiteral("⌫"), tr("清空扫描结果,删除所有图像"));
    btnInsertMode = speedButton(side, "btnInsertMode", QStringLiteral("⇤"),
                                tr("按下去表示在当前选中的图片前插入新的扫描结果"));
    btnInsertMode->setCheckable(true);
    btn13 = speedButton(side, "btn13", QStringLiteral("⇄"), tr("调整图像顺序"));
    btn14 = speedButton(side, "btn14", QStringLiteral("⤓"), tr("保存所有图像数据"));
    btnPrintAllImage = speedButton(side, "btnPrintAllImage", QStringLiteral("⎙"), tr("打印所有图像"));
    // A two-column grid of six buttons, with the count label spanning both columns in row 3.
    grid->addWidget(btn10, 0, 0);
    grid->addWidget(btn11, 0, 1);
    grid->addWidget(btnInsertMode, 1, 0);
    grid->addWidget(btn13, 1, 1);
    grid->addWidget(btn14, 2, 0);
    grid->addWidget(btnPrintAllImage, 2, 1);
    // This is the starting text, shown while there are no pages.
    lblCountLabel = new QLabel(tr("数量:0"), side);
    lblCountLabel->setObjectName(QStringLiteral("lblCountLabel"));
    grid->addWidget(lblCountLabel, 3, 0, 1, 2);
    layout->addWidget(side);
    return panel;
}

QWidget* FrameScanerUi::buildSettingsPanel(QWidget* frame)
{
    auto* panel = new QWidget(frame);
    panel->setFixedWidth(250);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);

    grp1 = new QGroupBox(tr("请选择扫描仪"), panel);
    cbb1 = new QComboBox(grp1);
    cbb1->setObjectName(QStringLiteral("cbb1"));
    cbb1->setEditable(false);
    (new QVBoxLayout(grp1))->addWidget(cbb1);
    layout->addWidget(grp1);

    grp2 = new QGroupBox(tr("扫描选项"), panel);
    auto* options = new QVBoxLayout(grp2);
    chkShowDialog = new QCheckBox(tr("显示扫描仪内置对话框"), grp2);
    chkShowDialog->setChecked(true);
    chkFeedEnabled = new QCheckBox(tr("使用自动进纸器"), grp2);
    chkAutoFeed = new QCheckBox(tr("自动装填纸张"), grp2);
    chkDupx = new QCheckBox(tr("双面扫描模式"), grp2);
    chkAutoDeskew = new QCheckBox(tr("自动纠偏模式"), grp2);
    chkBorderDetection = new QCheckBox(tr("自动边框检测"), grp2);
    for (QCheckBox* c : {chkShowDialog, chkFeedEnabled, chkAutoFeed, chkDupx, chkAutoDeskew, chkBorderDetection})
        options->addWidget(c);

    rb1 = new QRadioButton(tr("黑白"));
    rb2 = new QRadioButton(tr("灰度"));
    rb3 = new QRadioButton(tr("彩色"));
    options->addWidget(row(grp2, {new QLabel(tr("色彩类型：")), rb1, rb2, rb3}));
    // The ids 0, 1 and 2 follow the order black-and-white, grey, colour, so checkedId() returns
    // the chosen colour type as a number. The three radio buttons are already exclusive because
    // the row reparents them into one widget.
    colorGroup = new QButtonGroup(grp2);
    colorGroup->addButton(rb1, 0);
    colorGroup->addButton(rb2, 1);
    colorGroup->addButton(rb3, 2);
    rb3->setChecked(true);

    se1 = new QSpinBox;
    se2 = new QSpinBox;
    for (QSpinBox* s : {se1, se2}) {
        // Each spin box accepts any int and starts at 100. No value is rejected here.
        s->setRange(INT_MIN, INT_MAX);
        s->setValue(100);
        s->setMinimumWidth(64);
    }
    options->addWidget(row(grp2, {new QLabel(tr("分 辨 率：")), se1, new QLabel(QStringLiteral("X")), se2}));

    rb_trans_buffer = new QRadioButton(tr("内存"));
    rb_trans_file = new QRadioButton(tr("文件"));
    rb_trans_native = new QRadioButton(tr("原生"));
    options->addWidget(row(grp2, {new QLabel(tr("传输模式：")), rb_trans_buffer, rb_trans_file,
                                  rb_trans_native}));
    // The ids are 0 for memory, 1 for file and 2 for native. Memory is checked by default.
    transferGroup = new QButtonGroup(grp2);
    transferGroup->addButton(rb_trans_buffer, 0);
    transferGroup->addButton(rb_trans_file, 1);
    transferGroup->addButton(rb_trans_native, 2);
    rb_trans_buffer->setChecked(true);

    pb1 = new QProgressBar;
    pb1->setRange(0, 100);
    pb1->setValue(0);
    options->addWidget(row(grp2, {new QLabel(tr("处理进度：")), pb1}));

    btnScan = new QPushButton(tr("&S开始扫描"), grp2);
    btnScan->setObjectName(QStringLiteral("btnScan"));
    btnUpload = new QPushButton(tr("&U开始上传"), grp2);
    btnUpload->setObjectName(QStringLiteral("btnUpload"));
    options->addWidget(btnScan);
    options->addWidget(btnUpload);
    layout->addWidget(grp2);

    grpProcessing = new QGroupBox(tr("页面处理"), panel);
    grpProcessing->setObjectName(QStringLiteral("grpProcessing"));
    // Installing the layout now matters because addProcessingPanel adds to
    // grpProcessing->layout(), which would be null without it.
    new QVBoxLayout(grpProcessing);
    addProcessingPanel(buildBlankPagesPanel(grpProcessing));
    layout->addWidget(grpProcessing);
    layout->addStretch();
    return panel;
}

// Precondition: buildSettingsPanel has run, so grpProcessing and its layout exist. The panel is
// reparented so that the group owns and deletes it.
void FrameScanerUi::addProcessingPanel(QWidget* panel)
{
    panel->setParent(grpProcessing);
    grpProcessing->layout()->addWidget(panel);
}

QWidget* FrameScanerUi::buildBlankPagesPanel(QWidget* parent)
{
    rbBlankKeep = new QRadioButton(tr("保留"));
    rbBlankMark = new QRadioButton(tr("标记"));
    rbBlankRemove = new QRadioButton(tr("删除"));
    rbBlankKeep->setObjectName(QStringLiteral("rbBlankKeep"));
    rbBlankMark->setObjectName(QStringLiteral("rbBlankMark"));
    rbBlankRemove->setObjectName(QStringLiteral("rbBlankRemove"));
    QWidget* panel = row(parent, {new QLabel(tr("空白页：")), rbBlankKeep, rbBlankMark, rbBlankRemove});
    blankGroup = new QButtonGroup(panel);
    // The ids are the BlankPages enum values, so checkedId() can be cast straight back to
    // BlankPages. Keep is the default.
    blankGroup->addButton(rbBlankKeep, int(BlankPages::Keep));
    blankGroup->addButton(rbBlankMark, int(BlankPages::Mark));
    blankGroup->addButton(rbBlankRemove, int(BlankPages::Remove));
    rbBlankKeep->setChecked(true);
    return panel;
}

} // namespace tavimo

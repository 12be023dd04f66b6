#pragma once
// The components of the scanning frame and their layout, kept apart from its behaviour.
// TFrameScaner holds them as a private member; others reach them through its ui(), e.g.
// frame->ui().cbb1.
//
//   +----------------------------------------------+-------+-----------------+
//   | ImageEnView1 (viewer)                        | pnl7  | grp1: cbb1      |
//   |                                              | 编辑  | grp2: options,  |
//   |                                              | btn.. | colour, dpi,    |
//   +----------------------------------------------+-------+ transfer, pb1,  |
//   | ImageEnMView1 (thumbnails)        | btn10..lblCount   | btnScan, Upload |
//   +-----------------------------------+-------------------+-----------------+

// The component types are included whole (as generated form headers do), so that whoever
// holds the frame can use its components directly.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QWidget>

namespace tavimo {

class ImageViewer;
class PageList;
class PageStripView;

class FrameScanerUi {
    Q_DECLARE_TR_FUNCTIONS(FrameScanerUi)
public:
    // Viewer and editing column.
    ImageViewer* ImageEnView1 = nullptr;
    QFrame* pnl7 = nullptr;                  // editing column, 91 pixels wide
    QLabel* pnl8 = nullptr;                  // its caption strip "编辑"
    QToolButton* btn1 = nullptr;
    QToolButton* btn2 = nullptr;
    QToolButton* btn19 = nullptr;
    QToolButton* btn3 = nullptr;
    QToolButton* btn4 = nullptr;
    QToolButton* btn20 = nullptr;
    QToolButton* btnfillwhite = nullptr;
    QToolButton* btnmsk = nullptr;
    QToolButton* btn5 = nullptr;
    QToolButton* btn8 = nullptr;
    QToolButton* btn9 = nullptr;
    QToolButton* btn17 = nullptr;
    QToolButton* btn16 = nullptr;
    QToolButton* btn6 = nullptr;
    QToolButton* btn18 = nullptr;
    QToolButton* btn7 = nullptr;
    QToolButton* btnprintOnePage = nullptr;
    QToolButton* btn12 = nullptr;
    QToolButton* btn15 = nullptr;
    QToolButton* btn_deselect_clear = nullptr;
    QToolButton* btnAutoDeskew = nullptr;    // 自动纠偏: straighten the selected page
    QToolButton* btnAutoCrop = nullptr;      // 自动裁边: cut the selected page to its sheet

    // Page list and the panel beside it.
    PageStripView* ImageEnMView1 = nullptr;
    QToolButton* btn10 = nullptr;
    QToolButton* btn11 = nullptr;
    QToolButton* btnInsertMode = nullptr;    // checkable: down = insert mode
    QToolButton* btn13 = nullptr;
    QToolButton* btn14 = nullptr;
    QToolButton* btnPrintAllImage = nullptr;
    QLabel* lblCountLabel = nullptr;
    QMenu* pmenu1 = nullptr;
    QAction* N1 = nullptr;

    // Settings panel.
    QGroupBox* grp1 = nullptr;
    QComboBox* cbb1 = nullptr;
    QGroupBox* grp2 = nullptr;
    QCheckBox* chkShowDialog = nullptr;
    QCheckBox* chkFeedEnabled = nullptr;
    QCheckBox* chkAutoFeed = nullptr;
    QCheckBox* chkDupx = nullptr;
    QCheckBox* chkAutoDeskew = nullptr;
    QCheckBox* chkBorderDetection = nullptr;
    QRadioButton* rb1 = nullptr;             // 黑白
    QRadioButton* rb2 = nullptr;             // 灰度
    QRadioButton* rb3 = nullptr;             // 彩色
    QSpinBox* se1 = nullptr;                 // X resolution, no range limit
    QSpinBox* se2 = nullptr;                 // Y resolution
    QRadioButton* rb_trans_buffer = nullptr; // 内存
    QRadioButton* rb_trans_file = nullptr;   // 文件
    QRadioButton* rb_trans_native = nullptr; // 原生
    QProgressBar* pb1 = nullptr;
    QPushButton* btnScan = nullptr;
    QPushButton* btnUpload = nullptr;
    QButtonGroup* colorGroup = nullptr;
    // Page processing: one panel per kind of work, under the settings.
    QGroupBox* grpProcessing = nullptr;       // 页面处理
    QRadioButton* rbBlankKeep = nullptr;      // 空白页 保留
    QRadioButton* rbBlankMark = nullptr;      // 标记
    QRadioButton* rbBlankRemove = nullptr;    // 删除
    QButtonGroup* blankGroup = nullptr;       // ids: the BlankPages values
    // The mode tools (btn3 polygon, btn4 rectangle, btn18 zoom): checkable and exclusive, the
    // viewer's current mouse mode is the pressed one.
    QButtonGroup* modeGroup = nullptr;
    QButtonGroup* transferGroup = nullptr;

    // All 26 speed buttons that show hint popups.
    QList<QToolButton*> speedButtons() const;
    // The page cleaning buttons of the editing column (hint popups and pictures like the above).
    QList<QToolButton*> cleaningButtons() const { return {btnAutoDeskew, btnAutoCrop}; }

    // Builds the components into frame (once, from the frame's constructor).
    void setupUi(QWidget* frame, PageList& pages);
    // Adds a panel at the end of the page processing group (which takes it over).
    void addProcessingPanel(QWidget* panel);

private:
    QWidget* buildEditingColumn(QWidget* frame);
    QWidget* buildStripPanel(QWidget* frame, PageList& pages);
    QWidget* buildSettingsPanel(QWidget* frame);
    QWidget* buildBlankPagesPanel(QWidget* parent);
};

} // namespace tavimo

/*
 * A modal, fixed-size dialog centred on the primary screen. It shows labels for the page count and
 * the selected position, plus a SpinField for the target position. OK runs the field's check
 * through accept() before closing, and Cancel rejects.
 */
#include "gui/FrmChangePictureIndex.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tavimo {

TFrmChangePictureIndex::TFrmChangePictureIndex(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("移动图像位置"));
    // MSWindowsFixedSizeDialogHint together with setFixedSize at the end keeps the dialog from
    // being resized.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    Label2 = new QLabel(tr("当前扫描结果共有图像："), this);
    lblImageCount = new QLabel(tr("0 张"), this);
    Label1 = new QLabel(tr("当前选中的图像位置："), this);
    lblCurrentImageIndex = new QLabel(tr("第 0 张"), this);
    Label3 = new QLabel(tr("准备移动到的图像位置："), this);
    SpinEdit1 = new SpinField(this);
    SpinEdit1->setMinimumWidth(80);
    BitBtn1 = new QPushButton(tr("确定"), this);
    BitBtn2 = new QPushButton(tr("取消"), this);
    // As the default button, OK is pressed by Enter, and that too goes through the overridden
    // accept().
    BitBtn1->setDefault(true);

    auto* grid = new QGridLayout;
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(lblImageCount, 0, 1);
    grid->addWidget(Label1, 1, 0);
    grid->addWidget(lblCurrentImageIndex, 1, 1);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(SpinEdit1, 2, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* root = new QVBoxLayout(this);
    root->addLayout(grid);
    root->addSpacing(8);
    root->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    // The size is fixed at the layout's preferred size. The dialog is then centred in the primary
    // screen's available area, and is left where it is when there is no primary screen.
    setFixedSize(sizeHint());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Both the OK button and Enter end here, so the check runs before the dialog closes with Accepted.
void TFrmChangePictureIndex::accept()
{
    // Pressing OK leaves the field, which runs its range check first.
    SpinEdit1->checkValue();
    QDialog::accept();
}

} // namespace tavimo

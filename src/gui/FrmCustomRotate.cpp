/*
 * The custom rotation dialog and its preview widget. setSourceImage stores a screen-sized copy
 * both in the hidden img_source and in the visible img1. Each change of the angle or the direction
 * rotates img_source again into img1, using the preview's background colour for the uncovered
 * corners. The caller reads angle() after accept.
 */
#include "gui/FrmCustomRotate.h"

#include "session/ImageOperations.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimo {

RotatePreview::RotatePreview(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
}

// This is the button-face colour that the constructor copied into Window. SpinEdit1Change passes
// it as the fill colour for rotation.
QColor RotatePreview::backgroundColor() const { return palette().color(QPalette::Window); }

void RotatePreview::setImage(QImage image)
{
    m_image = std::move(image);
    update();
}

// Example: a 2000×1000 image in a 500×400 widget scales to 500×250 and is drawn at (0, 75). A
// 300×200 image keeps its size and is centred.
QRect RotatePreview::imageRect() const
{
    if (m_image.isNull())
        return {};
    QSize size = m_image.size();
    // Shrunk to fit (never enlarged), so that the whole page shows whatever the dialog's size.
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void RotatePreview::paintEvent(QPaintEvent*)
{
    const QRect target = imageRect();
    // With no image the rectangle is empty, so nothing is drawn beyond the background fill.
    if (target.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_image);
}

TFrmCustomRotate::TFrmCustomRotate(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmCustomRotate"));
    setWindowTitle(tr("自定义角度旋转"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(9);
    setFont(f);
    resize(651, 415);

    pnl1 = new QFrame(this);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setFixedHeight(45);
    RadioButton1 = new QRadioButton(tr("顺时针旋转"), pnl1);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(tr("逆时针旋转"), pnl1);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    img_source = new RotatePreview(pnl1);
    img_source->setObjectName(QStringLiteral("img_source"));
    // Hidden and tiny: it serves only to hold the unrotated copy.
    img_source->setGeometry(228, 12, 17, 21);
    img_source->hide();
    Label1 = new QLabel(tr("自定义旋转角度："), pnl1);
    Label1->setObjectName(QStringLiteral("Label1"));
    SpinEdit1 = new QSpinBox(pnl1);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setMinimumWidth(61);
    SpinEdit1->setRange(-360, 360);
    SpinEdit1->setValue(0);
    BitBtn1 = new QPushButton(tr("&O确定"), pnl1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setMinimumWidth(75);
    BitBtn2 = new QPushButton(tr("&C取消"), pnl1);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setMinimumWidth(75);
    // A row that makes room for each text: the English captions are longer than the Chinese ones.
    auto* row = new QHBoxLayout(pnl1);
    row->setContentsMargins(20, 8, 24, 8);
    row->setSpacing(12);
    row->addWidget(RadioButton1);
    row->addWidget(RadioButton2);
    row->addWidget(Label1);
    row->addWidget(SpinEdit1);
    row->addStretch(1);
    row->addWidget(BitBtn1);
    row->addWidget(BitBtn2);
    img1 = new RotatePreview(this);
    img1->setObjectName(QStringLiteral("img1"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnl1);
    layout->addWidget(img1, 1);
    // Wider than its usual size when the captions need it (the English ones do).
    resize(std::max(width(), pnl1->sizeHint().width()), height());

    // The preview follows the angle and the direction.
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this](int) { SpinEdit1Change(); });
    // With two exclusive radio buttons, RadioButton1 toggles whichever of them is chosen, so this
    // one connection covers both directions.
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool) { SpinEdit1Change(); });
    connect(BitBtn1, &QPushButton::clicked, this, &TFrmCustomRotate::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFrmCustomRotate::BitBtn2Click);
}

// The copy is capped at the primary screen's available size, or at 1280×1024 when there is no
// screen. It is scaled with the fast transformation, keeping the aspect ratio.
void TFrmCustomRotate::setSourceImage(const QImage& image)
{
    QSize limit(1280, 1024);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        limit = screen->availableSize();
    QImage copy = image;
    if (!copy.isNull() && (copy.width() > limit.width() || copy.height() > limit.height()))
        copy = copy.scaled(limit, Qt::KeepAspectRatio, Qt::FastTransformation);
    img_source->setImage(copy);
    img1->setImage(copy);
}

// Example: a clockwise turn of 90 gives 270 counter-clockwise, and a counter-clockwise 90 stays
// 90.
int TFrmCustomRotate::angle() const
{
    const int v = SpinEdit1->value();
    return RadioButton1->isChecked() ? 360 - v : v;
}

void TFrmCustomRotate::SpinEdit1Change()
{
    // Always from the unrotated copy, so turns do not add up.
    img1->setImage(imageops::rotate(img_source->image(), angle(), img1->backgroundColor()));
}

void TFrmCustomRotate::BitBtn1Click() { accept(); }
void TFrmCustomRotate::BitBtn2Click() { reject(); }

} // namespace tavimo

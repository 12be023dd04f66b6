/*
 * A frameless, light-yellow tool-tip window that shows one line of hint text next to a control
 * without taking focus. showHint measures the text with a hidden label, stores it, moves and
 * resizes the window beside the control, and repaints the inner panel. The panel holds a reference
 * to the popup's m_text, so it always draws the most recently stored text.
 */
#include "gui/FrmControlHint.h"

#include <QLabel>
#include <QPainter>

namespace tavimo {

namespace {
const QColor kHintColour(255, 255, 217);
// The text starts 2 pixels from the left and 3 from the top, inside the one-pixel box.
const QPoint kTextOrigin(2, 3);

// The panel that fills the popup: the flat bevel and the hint text.
class HintPanel : public QFrame {
public:
    HintPanel(QWidget* parent, const QString& text) : QFrame(parent), m_text(text) {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QFrame::paintEvent(event);
        if (m_text.isEmpty())
            return;
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(Qt::black);
        painter.drawText(QRect(kTextOrigin, size()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         m_text);
    }

private:
    // This refers to the owning popup's m_text and is not a copy. It is valid only while that
    // popup lives, and each change to m_text shows at the next repaint.
    const QString& m_text;
};
} // namespace

TFrmControlHint::TFrmControlHint(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    QFont f(QStringLiteral("宋体"), 9);
    f.setStyleHint(QFont::SansSerif);
    setFont(f);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kHintColour);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    // The starting width of 188 is replaced by the measured width at each showHint call.
    resize(188, kHeight);

    pnl1 = new HintPanel(this, m_text);
    pnl1->setFrameStyle(QFrame::Box | QFrame::Plain);
    pnl1->setLineWidth(1);
    pnl1->setAutoFillBackground(true);
    pnl1->setPalette(p);
    pnl1->setGeometry(rect());

    lbl1 = new QLabel(pnl1);
    lbl1->setFont(font());
    lbl1->setMargin(0);
    lbl1->setIndent(0);
    lbl1->setContentsMargins(0, 0, 0, 0);
    lbl1->move(0, 0);
    lbl1->hide();
}

int TFrmControlHint::textWidth(const QString& text)
{
    lbl1->setText(text);
    // The label is resized to exactly the text's horizontal advance, then cleared so it stays
    // blank while the popup shows.
    lbl1->resize(lbl1->fontMetrics().horizontalAdvance(text), kHeight);
    const int width = lbl1->width();
    lbl1->clear();
    return width;
}

QPoint TFrmControlHint::hintPosition(const QRect& c)
{
    // Example: for a control at (100, 50) with size 32×32, this gives x = 100 + 32 = 132 and y =
    // 50 + 32 − 32/5 = 76.
    return QPoint(c.left() + c.width(), c.top() + c.height() - c.height() / 5);
}

void TFrmControlHint::showControlHint(QWidget* control)
{
    if (!control)
        return;
    const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
    showHint(control->toolTip(), onScreen);
}

void TFrmControlHint::showHint(const QString& text, const QRect& controlOnScreen)
{
    // The 4 extra pixels give the 2-pixel left text origin and an equal margin on the right. The
    // width is measured before m_text changes, but it depends only on the argument.
    const int width = textWidth(text) + 4;
    m_text = text;
    setGeometry(QRect(hintPosition(controlOnScreen), QSize(width, kHeight)));
    pnl1->setGeometry(rect());
    show();   // stays on top, never activated
    pnl1->update();
}

void TFrmControlHint::hideControlHint()
{
    hide();
}

} // namespace tavimo

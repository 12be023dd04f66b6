#pragma once
// The tool hint popup: a small light-yellow strip with a button's hint text, shown next to the
// button while the mouse is over it. It never takes the focus and has no taskbar button.

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QLabel;

namespace tavimo {

class TFrmControlHint : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 19;

    explicit TFrmControlHint(QWidget* parent = nullptr);

    QFrame* pnl1;   // fills the popup, flat one-pixel bevel
    QLabel* lbl1;   // measures hint texts; empty while the popup is shown

    // Shows the control's hint text (its tool tip property) next to it.
    void showControlHint(QWidget* control);
    // Shows a text beside a rectangle given in screen coordinates.
    void showHint(const QString& text, const QRect& controlOnScreen);
    void hideControlHint();

    const QString& hintText() const { return m_text; }
    // Width of a text in the popup's font, as the label measures it.
    int textWidth(const QString& text);
    // Top-left corner of the popup for a control: its right edge, and its top edge plus its
    // height less a fifth of the height (integer division).
    static QPoint hintPosition(const QRect& controlOnScreen);

private:
    QString m_text;
};

} // namespace tavimo

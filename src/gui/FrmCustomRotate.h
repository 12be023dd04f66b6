#pragma once
// The custom rotation dialog: the person picks a direction and a whole number of degrees and
// sees the page turned in a preview before confirming.
//
// The preview is made from a copy of the page no larger than the screen, so a 300 dpi page
// previews at once; the rotation confirmed by the caller works on the full page.

#include <QDialog>
#include <QImage>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace tavimo {

// Shows an image centred on the button-face background, at its own size or shrunk to fit.
class RotatePreview : public QWidget {
    Q_OBJECT
public:
    explicit RotatePreview(QWidget* parent = nullptr);
    const QImage& image() const { return m_image; }
    void setImage(QImage image);
    QColor backgroundColor() const;
    // Where the image is drawn, in the widget's coordinates; empty without an image.
    QRect imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

class TFrmCustomRotate : public QDialog {
    Q_OBJECT
public:
    explicit TFrmCustomRotate(QWidget* parent = nullptr);

    QFrame* pnl1;
    QRadioButton* RadioButton1;   // clockwise, selected at first
    QRadioButton* RadioButton2;   // counter-clockwise
    RotatePreview* img_source;    // hidden: the unrotated copy
    QLabel* Label1;
    QSpinBox* SpinEdit1;          // -360 .. 360
    QPushButton* BitBtn1;         // OK
    QPushButton* BitBtn2;         // cancel
    RotatePreview* img1;          // the preview

    // Takes the image to turn: a copy scaled to fit the screen goes into img_source and img1.
    void setSourceImage(const QImage& image);
    // The angle for the rotation, counter-clockwise: 360 - v clockwise, v counter-clockwise.
    int angle() const;

    void SpinEdit1Change();
    void BitBtn1Click();
    void BitBtn2Click();
};

} // namespace tavimo

#pragma once
// The move dialog: shows the page count and the selected position and asks for the position
// to move the selected page to (one-based).

#include "gui/SpinField.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace tavimo {

class TFrmChangePictureIndex : public QDialog {
    Q_OBJECT
public:
    explicit TFrmChangePictureIndex(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* lblImageCount;
    QLabel* lblCurrentImageIndex;
    SpinField* SpinEdit1;
    QPushButton* BitBtn1;   // 确定
    QPushButton* BitBtn2;   // 取消

    void accept() override;
};

} // namespace tavimo

// The custom rotation dialog's preview: the turn it shows for each direction, and that the whole
// page fits the dialog.
#include "gui/FrmCustomRotate.h"

#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTransform>

#include <cstdlib>

using namespace tavimo;

namespace {

// A page larger than any screen: red on the left half, blue on the right, a green band at the top,
// so that every turn direction gives a different picture.
QImage samplePage()
{
    QImage page(4000, 2600, QImage::Format_RGB32);
    QPainter p(&page);
    p.fillRect(0, 0, 2000, 2600, Qt::red);
    p.fillRect(2000, 0, 2000, 2600, Qt::blue);
    p.fillRect(0, 0, 4000, 500, Qt::green);
    return page;
}

// Share of the page's pixels (compared centre on centre) whose colour differs clearly; the edges of the
// colour areas and the corners may differ by a pixel's smoothing or a size rounded differently.
double mismatch(const QImage& shown, const QImage& expected)
{
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    const QPoint offA((a.width() - w) / 2, (a.height() - h) / 2), offB((b.width() - w) / 2, (b.height() - h) / 2);
    long bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb pa = a.pixel(offA + QPoint(x, y)), pb = b.pixel(offB + QPoint(x, y));
            if (qAlpha(pb) < 255)
                continue;   // the corners a slanted turn uncovers: background, not page
            if (std::abs(qRed(pa) - qRed(pb)) + std::abs(qGreen(pa) - qGreen(pb)) + std::abs(qBlue(pa) - qBlue(pb)) > 90)
                ++bad;
        }
    return w * h ? double(bad) / (w * h) : 1.0;
}

} // namespace

class RotatePreviewTest : public QObject {
    Q_OBJECT
private slots:
    void previewFollowsDirection_data()
    {
        QTest::addColumn<int>("degrees");
        QTest::newRow("quarter") << 90;
        QTest::newRow("slant") << 30;
    }

    void previewFollowsDirection()
    {
        QFETCH(int, degrees);
        TFrmCustomRotate dialog;
        dialog.setSourceImage(samplePage());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage scaled = dialog.img_source->image().convertToFormat(QImage::Format_ARGB32);

        dialog.SpinEdit1->setValue(degrees);   // clockwise is selected at first
        const QImage clockwise = scaled.transformed(QTransform().rotate(degrees));
        const QImage counter = scaled.transformed(QTransform().rotate(-degrees));
        QVERIFY2(mismatch(dialog.img1->image(), clockwise) < 0.03, "clockwise preview");
        QVERIFY(mismatch(dialog.img1->image(), counter) > 0.2);

        QTest::mouseClick(dialog.RadioButton2, Qt::LeftButton);
        QVERIFY(dialog.RadioButton2->isChecked());
        QVERIFY2(mismatch(dialog.img1->image(), counter) < 0.03, "counter-clockwise preview");

        QTest::mouseClick(dialog.RadioButton1, Qt::LeftButton);
        QVERIFY2(mismatch(dialog.img1->image(), clockwise) < 0.03, "clockwise again");
    }

    void wholePageFitsTheDialog()
    {
        TFrmCustomRotate dialog;
        dialog.setSourceImage(samplePage());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.SpinEdit1->setValue(30);
        for (const QSize size : {QSize(651, 415), QSize(400, 300), QSize(900, 700)}) {
            dialog.resize(size);
            QTest::qWait(20);
            const QRect shown = dialog.img1->imageRect();
            QVERIFY(!shown.isEmpty());
            QVERIFY2(dialog.img1->rect().contains(shown), qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
            QVERIFY(dialog.rect().contains(dialog.img1->geometry()));
            // Fitted: it touches the preview's width or height, and keeps the page's proportions.
            QVERIFY(shown.width() >= dialog.img1->width() - 1 || shown.height() >= dialog.img1->height() - 1);
            const QImage& image = dialog.img1->image();
            QVERIFY(std::abs(double(shown.width()) / shown.height() - double(image.width()) / image.height()) < 0.02);
            // What is painted is the page: the preview's centre shows the turned page, not the background.
            const QImage painted = dialog.img1->grab().toImage();
            QVERIFY(painted.pixelColor(shown.center()) != dialog.img1->backgroundColor());
        }
    }

    // The English captions are longer than the Chinese ones: each control of the top row keeps
    // its own place whatever its text.
    void topRowControlsDoNotOverlap()
    {
        TFrmCustomRotate dialog;
        dialog.RadioButton1->setText(QStringLiteral("Clockwise"));
        dialog.RadioButton2->setText(QStringLiteral("Counter-clockwise"));
        dialog.Label1->setText(QStringLiteral("Custom rotation angle:"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QList<QWidget*> row{dialog.RadioButton1, dialog.RadioButton2, dialog.Label1, dialog.SpinEdit1,
                                  dialog.BitBtn1, dialog.BitBtn2};
        for (int i = 0; i + 1 < row.size(); ++i) {
            QVERIFY2(row[i]->geometry().right() < row[i + 1]->geometry().left(),
                     qPrintable(row[i]->objectName() + QStringLiteral(" overlaps ") + row[i + 1]->objectName()));
        }
    }
};

QTEST_MAIN(RotatePreviewTest)
#include "test_rotate_preview.moc"

// Every speed button of the scanning window has its own picture, drawn from SVG at the size and
// screen scale asked for. TAVIMO_ICON_SHEET=<file.png> also writes all pictures side by side.
#include "gui/ToolIcons.h"
#include "gui/FrameScaner.h"

#include <QPainter>
#include <QSet>
#include <QtTest>

using namespace tavimo;

class ToolIconsTest : public QObject {
    Q_OBJECT
private slots:
    void everyButtonHasItsOwnSharpPicture();
};

namespace {
int opaquePixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}
} // namespace

void ToolIconsTest::everyButtonHasItsOwnSharpPicture()
{
    TFrameScaner frame;
    const QList<QToolButton*> buttons = frame.ui().speedButtons();
    QCOMPARE(buttons.size(), 26);
    QSet<QString> paths;
    QImage sheet(13 * 72, 2 * 72, QImage::Format_ARGB32);
    sheet.fill(QColor(240, 240, 240));
    QPainter painter(&sheet);
    for (int i = 0; i < buttons.size(); ++i) {
        QToolButton* b = buttons[i];
        const QString name = b->objectName();
        QVERIFY2(!b->icon().isNull(), qPrintable(name));
        QCOMPARE(b->iconSize(), QSize(24, 24));
        paths.insert(ToolIcons::path(name));
        // Drawn for the size asked: 32 x 32, and 64 x 64 device pixels on a 2x screen.
        const QPixmap small = b->icon().pixmap(QSize(32, 32), 1.0);
        const QPixmap large = b->icon().pixmap(QSize(32, 32), 2.0);
        QCOMPARE(small.size(), QSize(32, 32));
        QCOMPARE(large.size(), QSize(64, 64));
        QCOMPARE(large.devicePixelRatio(), 2.0);
        const int lit = opaquePixels(small.toImage());
        QVERIFY2(lit > 60, qPrintable(name));
        // Rendered afresh at 2x, not a scaled copy: about four times the covered pixels.
        const int litLarge = opaquePixels(large.toImage());
        QVERIFY2(litLarge > 3 * lit && litLarge < 5 * lit, qPrintable(name));
        // The sheet: each picture at 64 x 64.
        painter.drawPixmap((i % 13) * 72 + 4, (i / 13) * 72 + 4, b->icon().pixmap(QSize(64, 64)));
    }
    QCOMPARE(paths.size(), 26);   // a picture of its own for each
    QVERIFY(ToolIcons::path(QStringLiteral("btnScan")).isEmpty());
    QVERIFY(ToolIcons::icon(QStringLiteral("nothing")).isNull());
    painter.end();
    if (qEnvironmentVariableIsSet("TAVIMO_ICON_SHEET"))
        sheet.save(qEnvironmentVariable("TAVIMO_ICON_SHEET"));
}

QTEST_MAIN(ToolIconsTest)
#include "test_tool_icons.moc"

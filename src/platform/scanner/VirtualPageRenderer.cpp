/*
 * Paints one synthetic scan page into a fresh RGB888 bitmap. The page is a white sheet with three
 * coloured shapes and a row of bars, all placed from the page number. When a GUI application
 * provides fonts, it also carries the number and a caption naming device, sheet and side. Every
 * size comes from a unit of one tenth of the shorter side, so the picture scales with the page's
 * pixel size.
 */
#include "platform/scanner/VirtualPageRenderer.h"

#include "page/BitmapPool.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavimo {

QImage VirtualPageRenderer::render(const Layout& layout)
{
    // A zero or negative width or height in the layout is raised to 1 pixel.
    QImage image = newBitmap(std::max(1, layout.width), std::max(1, layout.height), QImage::Format_RGB888);
    if (image.isNull())
        return image;
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const int w = image.width();
    const int h = image.height();
    // Example: a 827×1169 page gives unit 82, and the disc for page 1 sits at x = 82 + 3·581/7 =
    // 331.
    const int unit = std::max(1, std::min(w, h) / 10);
    const int n = layout.number;

    // Shapes whose places move with the page number.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 30, 30));
    const int discX = unit + (n * 3 % 7) * (w - 3 * unit) / 7;
    painter.drawEllipse(QRect(discX, unit, 2 * unit, 2 * unit));
    painter.setBrush(QColor(30, 160, 40));
    const int squareY = h / 2 + (n * 5 % 4) * (h / 2 - 3 * unit) / 4;
    painter.drawRect(QRect(unit / 2, squareY, 2 * unit, 2 * unit));
    painter.setBrush(QColor(30, 60, 220));
    QPainterPath triangle;
    const int tx = w - 3 * unit;
    const int ty = h - 3 * unit - (n % 3) * unit;
    triangle.moveTo(tx, ty + 2 * unit);
    triangle.lineTo(tx + 2 * unit, ty + 2 * unit);
    triangle.lineTo(tx + unit, ty);
    triangle.closeSubpath();
    painter.drawPath(triangle);

    // One black bar per page up to ten, readable even without fonts.
    painter.setBrush(Qt::black);
    // Every page past ten shows ten bars.
    const int bars = std::min(n, 10);
    for (int i = 0; i < bars; ++i)
        painter.drawRect(QRect(unit + i * unit / 2, h - unit, unit / 4 + 1, unit / 2 + 1));

    // Text needs the GUI application's fonts.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        painter.setPen(Qt::black);
        QFont big;
        big.setPixelSize(std::max(8, std::min(w, h) / 3));
        big.setBold(true);
        painter.setFont(big);
        painter.drawText(image.rect(), Qt::AlignCenter, QString::number(n));
        QFont small;
        small.setPixelSize(std::max(6, unit / 2));
        painter.setFont(small);
        // For page 4 of a duplex batch on a device named "Virtual scanner", the caption reads
        // "Virtual scanner - sheet 2 back".
        const QString side = layout.back ? QStringLiteral("back") : QStringLiteral("front");
        painter.drawText(QRect(0, unit / 4, w, unit),
                         Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("%1 - sheet %2 %3").arg(layout.caption).arg(layout.sheet).arg(side));
    }
    painter.end();
    return image;
}

} // namespace tavimo

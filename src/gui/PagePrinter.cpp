/*
 * Drives a QPainter over the printer, one image per page, asking the callback for each image only
 * when its sheet comes up.
 */
#include "gui/PagePrinter.h"

#include <QPainter>
#include <QPrinter>

namespace tavimo {

bool printImages(QPrinter& printer, int count, const std::function<QImage(int)>& image)
{
    // With nothing to print, the printer is not started and the call counts as success.
    if (count <= 0)
        return true;
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < count; ++i) {
        // A new sheet is started before every image after the first, including after a skipped
        // null image, so sheet i always holds image i.
        if (i > 0 && !printer.newPage())
            return false;
        const QImage sheet = image(i);
        if (sheet.isNull())
            continue;
        // The printable area in device pixels, the painter's own coordinates.
        const QRectF area(QPointF(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
        QSizeF size = sheet.size();
        // scale also enlarges. A 2480×3508 image in a 4000×5000 area becomes about 3535×5000, with
        // about 232 pixels left free at each side.
        size.scale(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter.drawImage(target, sheet);
    }
    // The result of ending the painter is returned, so a failure at that point is also reported.
    return painter.end();
}

} // namespace tavimo

/*
 * Displays one deep-copied image, centred, at a zoom that is either fitted to the widget or set by
 * hand. m_autoFit decides whether setImage and resizes recompute the zoom from fitZoom; setZoom
 * and the wheel switch it off. paintEvent draws into imageRect. At or below 100 % it draws from
 * the cached m_scaled pixmap, which setImage and blank clear.
 */
#include "scanning/ImageViewer.h"

#include <QPainter>
#include <QPalette>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tavimo {

ImageViewer::ImageViewer(QWidget* parent) : QWidget(parent)
{
    // The background is the button-face colour; operations that uncover area fill with it.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
}

bool ImageViewer::hasImage() const
{
    // A 1 x 1 image counts as no image.
    return !m_image.isNull() && (m_image.width() >= 2 || m_image.height() >= 2);
}

void ImageViewer::setImage(const QImage& image)
{
    // copy() detaches from the caller's image, so later changes to it never show here. Dropping
    // the cache makes the next paint rescale.
    m_image = image.copy();
    m_scaled = QPixmap();
    if (m_autoFit)
        m_zoom = fitZoom();
    update();
}

void ImageViewer::blank()
{
    m_image = QImage();
    m_scaled = QPixmap();
    update();
}

void ImageViewer::fit()
{
    m_autoFit = true;
    m_zoom = fitZoom();
    update();
}

void ImageViewer::setAutoFit(bool on)
{
    m_autoFit = on;
    if (on)
        fit();
}

void ImageViewer::setZoom(double zoom)
{
    m_autoFit = false;
    m_zoom = std::clamp(zoom, 0.01, 64.0);
    update();
}

double ImageViewer::fitZoom() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return 1.0;
    // Takes the smaller of the two ratios so that the whole image fits: an 800 x 600 widget and a
    // 1600 x 2400 image give min(0.5, 0.25) = 0.25. Before the widget has a size, the zoom falls
    // back to 100 %.
    const double zx = double(width()) / m_image.width();
    const double zy = double(height()) / m_image.height();
    return std::min(zx, zy);
}

QRectF ImageViewer::imageRect() const
{
    if (m_image.isNull())
        return {};
    const QSizeF size(m_image.width() * m_zoom, m_image.height() * m_zoom);
    const QPointF topLeft((width() - size.width()) / 2.0, (height() - size.height()) / 2.0);
    // An image larger than the widget is pinned to the top-left instead of being given a negative
    // offset.
    return QRectF(QPointF(std::max(0.0, topLeft.x()), std::max(0.0, topLeft.y())), size);
}

void ImageViewer::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    const QRectF target = imageRect();
    const QSize size = target.size().toSize();
    if (size.isEmpty())
        return;
    QPainter painter(this);
    if (m_zoom > 1.0) {
        // Enlarged: the painter scales only the part that shows.
        painter.drawImage(target, m_image);
        return;
    }
    // Scaling a full page down on every paint is slow; the scaled picture is kept until the
    // image or the zoom changes.
    if (m_scaled.size() != size)
        m_scaled = QPixmap::fromImage(m_image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // The cache is rebuilt whenever the target size differs, so a new zoom or window size costs
    // one smooth rescale.
    painter.drawPixmap(target.topLeft(), m_scaled);
}

void ImageViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_autoFit)
        m_zoom = fitZoom();
}

void ImageViewer::wheelEvent(QWheelEvent* event)
{
    // Outside zoom mode, or with nothing shown, the base class handles the wheel.
    if (m_mouseMode != MouseMode::Zoom || m_image.isNull()) {
        QWidget::wheelEvent(event);
        return;
    }
    // One wheel notch is 120 units. A notch forward multiplies the zoom by 1.25 and a notch back
    // divides it; setZoom clamps the result to 0.01..64 and ends auto-fitting.
    const double steps = event->angleDelta().y() / 120.0;
    setZoom(m_zoom * std::pow(1.25, steps));
    event->accept();
}

} // namespace tavimo

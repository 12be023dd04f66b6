/*
 * A widget that paints one image centred at a zoom factor and lets the mouse zoom or draw a
 * rectangle or polygon selection in image pixels. imageRect, toImage and toWidget convert between
 * widget and image coordinates, and both painting and mouse handling go through them. m_zoom is
 * either recomputed by fitZoom (while m_autoFit is on) or set by setZoom, which switches fitting
 * off. Drawing state (m_dragging, m_drawing, m_hover) turns into a Selection through
 * selectRectangle or selectPolygon, which emit selectionChanged. Paints below 100 % reuse the
 * cached m_scaled pixmap until its size no longer matches.
 */
#include "gui/ImageViewer.h"

#include "page/Thumbnail.h"

#include <QKeyEvent>
#include <QMouseEvent>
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
    // A null image or a 1×1 image counts as nothing to show; a 1×500 strip does count.
    return !m_image.isNull() && (m_image.width() >= 2 || m_image.height() >= 2);
}

void ImageViewer::setImage(const QImage& image)
{
    // The old selection refers to the old image's pixels, so it is dropped first (emitting
    // selectionChanged if there was one).
    clearSelection();
    // Shared with the caller, not copied: the viewer never writes into it (a deep copy of a
    // full page cost the GUI thread about 10 ms at the end of every scan).
    m_image = image;
    // Resetting the cache makes the next paint scale the new image.
    m_scaled = QPixmap();
    if (m_autoFit)
        m_zoom = fitZoom();
    update();
}

void ImageViewer::replaceImage(const QImage& image)
{
    m_image = image;
    m_scaled = QPixmap();
    // A selection still inside the new bounds stays as it is. A rectangle reaching outside is
    // clipped: box (50,50,200×200) on an image cut to 150×150 becomes (50,50,100×100). A masked
    // (polygon) selection, or one with nothing left inside, is dropped.
    if (!m_selection.isEmpty() && !m_image.rect().contains(m_selection.box)) {
        const QRect clipped = m_selection.box & m_image.rect();
        if (clipped.isEmpty() || !m_selection.mask.isNull()) {
            clearSelection();
        } else {
            m_selection.box = clipped;
            m_outline = QPolygon(clipped);
        }
    }
    if (m_autoFit)
        m_zoom = fitZoom();
    update();
}

QColor ImageViewer::backgroundColor() const { return palette().color(QPalette::Window); }

void ImageViewer::clearSelection()
{
    // Only a real change repaints and emits, so repeated calls stay quiet.
    const bool had = !m_selection.isEmpty() || !m_drawing.isEmpty();
    m_selection = Selection();
    m_outline.clear();
    m_drawing.clear();
    m_dragging = false;
    if (had) {
        update();
        emit selectionChanged();
    }
}

void ImageViewer::selectRectangle(const QRect& rect)
{
    m_drawing.clear();
    // The outline is built from the box that Selection::rectangle returns, not from the rect that
    // was passed in.
    m_selection = Selection::rectangle(rect, m_image.size());
    m_outline = m_selection.isEmpty() ? QPolygon() : QPolygon(m_selection.box);
    update();
    emit selectionChanged();
}

void ImageViewer::selectPolygon(const QPolygon& points)
{
    m_drawing.clear();
    m_selection = Selection::polygon(points, m_image.size());
    m_outline = m_selection.isEmpty() ? QPolygon() : points;
    update();
    emit selectionChanged();
}

void ImageViewer::setMouseMode(MouseMode mode)
{
    // Switching to another mode abandons a half-drawn polygon or drag. Setting the same mode again
    // keeps it and emits nothing.
    const bool changed = mode != m_mouseMode;
    if (changed) {
        m_drawing.clear();
        m_dragging = false;
    }
    m_mouseMode = mode;
    setCursor(mode == MouseMode::Zoom ? Qt::ArrowCursor : Qt::CrossCursor);
    if (changed)
        emit mouseModeChanged(mode);
}

void ImageViewer::blank()
{
    clearSelection();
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
    // The wheel and clicks multiply the zoom freely, so it is held between 1 % and 6400 %. For
    // example, 64 × 1.25 = 80 stays at 64.
    m_zoom = std::clamp(zoom, 0.01, 64.0);
    update();
}

double ImageViewer::fitZoom() const
{
    // With no image or a widget of size zero there is nothing to fit, and 100 % is used.
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return 1.0;
    const double zx = double(width()) / m_image.width();
    const double zy = double(height()) / m_image.height();
    // The smaller ratio fits both sides. A 2480×3508 page in an 800×600 widget gives min(0.323,
    // 0.171) = 0.171.
    return std::min(zx, zy);
}

QRectF ImageViewer::imageRect() const
{
    if (m_image.isNull())
        return {};
    const QSizeF size(m_image.width() * m_zoom, m_image.height() * m_zoom);
    const QPointF topLeft((width() - size.width()) / 2.0, (height() - size.height()) / 2.0);
    // When the image is larger than the widget, the negative offset is clamped to 0, so the image
    // hangs from the top left instead of being cut on both sides. A 1000 px wide image in 800 px
    // starts at x 0, not at −100.
    return QRectF(QPointF(std::max(0.0, topLeft.x()), std::max(0.0, topLeft.y())), size);
}

QPoint ImageViewer::toImage(const QPointF& widgetPos) const
{
    const QRectF r = imageRect();
    if (r.isEmpty() || m_zoom <= 0)
        return {};
    // floor, not int truncation, so a point just left of or above the image (−0.5) maps to pixel
    // −1 rather than 0.
    return QPoint(int(std::floor((widgetPos.x() - r.left()) / m_zoom)),
                  int(std::floor((widgetPos.y() - r.top()) / m_zoom)));
}

QPointF ImageViewer::toWidget(const QPointF& imagePos) const
{
    const QRectF r = imageRect();
    return QPointF(r.left() + imagePos.x() * m_zoom, r.top() + imagePos.y() * m_zoom);
}

void ImageViewer::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    const QRectF target = imageRect();
    // The cache is keyed by this rounded size, so a zoom or resize that changes the size rebuilds
    // it, and one that does not reuses it.
    const QSize size = target.size().toSize();
    if (size.isEmpty())
        return;
    QPainter painter(this);
    if (m_zoom > 1.0) {
        // Enlarged: the painter scales only the part that shows.
        painter.drawImage(target, m_image);
    } else {
        // Scaling a full page down on every paint is slow; the scaled picture is kept until the
        // image or the zoom changes.
        if (m_scaled.size() != size)
            m_scaled = QPixmap::fromImage(scaledDown(m_image, size));
        painter.drawPixmap(target.topLeft(), m_scaled);
    }
    paintSelection(painter);
}

void ImageViewer::paintSelection(QPainter& painter)
{
    // Rectangles are traced around the outside of their pixels. At zoom 2 with the image at 0,0,
    // pixels 10..19 span widget x 20..40. Polygon corners are placed at pixel centres (+0.5).
    const auto toPolygon = [this](const QPolygon& points, bool rectangle) {
        QPolygonF out;
        if (rectangle && points.size() == 4) {
            // A rectangle's outline runs around its pixels, not through their corners.
            const QRect r = points.boundingRect();
            const QRectF w(toWidget(r.topLeft()), toWidget(QPointF(r.right() + 1, r.bottom() + 1)));
            return QPolygonF(w);
        }
        for (const QPoint& p : points)
            out << toWidget(QPointF(p) + QPointF(0.5, 0.5));
        return out;
    };
    // Every outline is stroked white and then dashed black, so it stays visible on both light and
    // dark pages.
    QPen light(Qt::white, 1);
    QPen dark(Qt::black, 1, Qt::DashLine);
    if (!m_outline.isEmpty()) {
        const QPolygonF outline = toPolygon(m_outline, m_selection.mask.isNull());
        painter.setPen(light);
        painter.drawPolygon(outline);
        painter.setPen(dark);
        painter.drawPolygon(outline);
    }
    // While a rectangle is being dragged it is drawn from the corner where the drag started to the
    // pointer.
    if (m_dragging) {
        const QRectF r(toWidget(m_dragStart), toWidget(m_hover));
        painter.setPen(light);
        painter.drawRect(r.normalized());
        painter.setPen(dark);
        painter.drawRect(r.normalized());
    }
    // The corners placed so far plus the pointer form an open line that follows the mouse.
    if (!m_drawing.isEmpty()) {
        QPolygon open = m_drawing;
        open << m_hover;
        const QPolygonF line = toPolygon(open, false);
        painter.setPen(light);
        painter.drawPolyline(line);
        painter.setPen(dark);
        painter.drawPolyline(line);
    }
}

void ImageViewer::mousePressEvent(QMouseEvent* event)
{
    // Without an image there is nothing to select or zoom, so the event goes to the base class.
    if (m_image.isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = toImage(event->position());
    switch (m_mouseMode) {
    case MouseMode::Zoom:
        // Each click changes the zoom by a factor of 1.25, through setZoom, so fitting stops.
        if (event->button() == Qt::LeftButton)
            setZoom(m_zoom * 1.25);
        else if (event->button() == Qt::RightButton)
            setZoom(m_zoom / 1.25);
        break;
    case MouseMode::RectangleSelection:
        if (event->button() == Qt::LeftButton) {
            clearSelection();
            m_dragging = true;
            m_dragStart = at;
            m_hover = at;
        } else if (event->button() == Qt::RightButton) {
            clearSelection();
        }
        break;
    case MouseMode::PolygonSelection:
        if (event->button() == Qt::RightButton) {
            clearSelection();
            break;
        }
        if (event->button() != Qt::LeftButton)
            break;
        // The first corner of a new polygon replaces any earlier selection.
        if (m_drawing.isEmpty())
            clearSelection();
        // A click within 6 widget pixels (Manhattan distance) of the first corner closes the
        // polygon, once it has at least three corners.
        if (m_drawing.size() >= 3 && (QPointF(toWidget(m_drawing.first())) - event->position()).manhattanLength() < 6) {
            closePolygon();
            break;
        }
        m_drawing << at;
        m_hover = at;
        update();
        break;
    }
    event->accept();
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = toImage(event->position());
    if (m_mouseMode == MouseMode::RectangleSelection && m_dragging) {
        m_hover = at;
        update();
    }
    if (m_mouseMode == MouseMode::PolygonSelection && !m_drawing.isEmpty()) {
        m_hover = at;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_mouseMode == MouseMode::RectangleSelection && m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        const QPoint start = m_dragStart;
        const QPoint end = toImage(event->position());
        // The release pixel is exclusive. A drag from x 10 to x 20 selects pixels 10..19 (10
        // wide). A click without moving gives an empty rect.
        selectRectangle(QRect(QPoint(std::min(start.x(), end.x()), std::min(start.y(), end.y())),
                              QPoint(std::max(start.x(), end.x()) - 1, std::max(start.y(), end.y()) - 1)));
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ImageViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_mouseMode == MouseMode::PolygonSelection && m_drawing.size() >= 3) {
        closePolygon();
        event->accept();
        return;
    }
    // Outside polygon closing, the second click of a double click acts as an ordinary press, so
    // zoom mode still zooms twice.
    mousePressEvent(event);
}

void ImageViewer::keyPressEvent(QKeyEvent* event)
{
    // Escape only abandons a polygon in progress; otherwise it goes on to the base class.
    if (event->key() == Qt::Key_Escape && !m_drawing.isEmpty()) {
        clearSelection();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImageViewer::closePolygon()
{
    QPolygon points = m_drawing;
    // A double click adds the same corner twice.
    points.erase(std::unique(points.begin(), points.end()), points.end());
    m_drawing.clear();
    // std::unique removes only repeated neighbouring corners. If fewer than three distinct corners
    // remain, no selection is made and only the repaint clears the drawn line.
    if (points.size() >= 3)
        selectPolygon(points);
    else
        update();
}

void ImageViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Qt repaints after a resize, so setting the zoom is enough to fit the new size.
    if (m_autoFit)
        m_zoom = fitZoom();
}

void ImageViewer::wheelEvent(QWheelEvent* event)
{
    if (m_mouseMode != MouseMode::Zoom || m_image.isNull()) {
        QWidget::wheelEvent(event);
        return;
    }
    // One wheel notch is 120 units of angle delta. Two notches forward zoom by 1.25² = 1.5625, and
    // backward notches give a negative power, which zooms out.
    const double steps = event->angleDelta().y() / 120.0;
    setZoom(m_zoom * std::pow(1.25, steps));
    event->accept();
}

} // namespace tavimo

#pragma once
// The viewer: shows one image (shared, never written), fitted to the window or at a zoom factor, and keeps
// the selection the person draws (the undo histories are the session's PageEditor's). Used as
// ImageEnView1.
//
// Mouse modes: zoom (left button in, right button out, the wheel), rectangle selection (drag),
// polygon selection (a click per corner; a double click, or a click on the first corner,
// closes it; the right button or Escape drops it).

#include "session/ImageOperations.h"

#include <QPolygon>

#include <QImage>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace tavimo {

class ImageViewer : public QWidget {
    Q_OBJECT
public:
    enum class MouseMode { Zoom, RectangleSelection, PolygonSelection };
    Q_ENUM(MouseMode)

    explicit ImageViewer(QWidget* parent = nullptr);

    const QImage& image() const { return m_image; }
    // Holds an image worth showing: at least 2 pixels wide or 2 pixels high.
    bool hasImage() const;
    // Shows a copy of the image.
    void setImage(const QImage& image);
    // Replaces the image after an edit: zoom and selection stay (the selection within the
    // new bounds).
    void replaceImage(const QImage& image);
    // Drops the image; the viewer then shows only its background.
    void blank();

    // The background colour (the button face): operations that uncover area fill with it.
    QColor backgroundColor() const;

    // The selection in image pixels; empty when there is none.
    const Selection& selection() const { return m_selection; }
    bool hasSelection() const { return !m_selection.isEmpty(); }
    void clearSelection();
    void selectRectangle(const QRect& rect);
    void selectPolygon(const QPolygon& points);
    // Repainting suspended (while an operation changes the image) and resumed.
    void lockUpdate() { setUpdatesEnabled(false); }
    void unlockUpdate() { setUpdatesEnabled(true); update(); }

    // Zooms the image to fit the window (and keeps fitting while the window resizes).
    void fit();
    bool autoFit() const { return m_autoFit; }
    void setAutoFit(bool on);
    double zoom() const { return m_zoom; }       // 1.0 = 100 %
    void setZoom(double zoom);                   // switches automatic fitting off

    MouseMode mouseMode() const { return m_mouseMode; }
    void setMouseMode(MouseMode mode);


    // Where the image is drawn, in widget coordinates.
    QRectF imageRect() const;
    // A widget position in image pixels (may lie outside the image).
    QPoint toImage(const QPointF& widgetPos) const;

signals:
    void selectionChanged();
    // The mouse mode changed (by whatever asked for it).
    void mouseModeChanged(tavimo::ImageViewer::MouseMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double fitZoom() const;
    QPointF toWidget(const QPointF& imagePos) const;
    void closePolygon();
    void paintSelection(QPainter& painter);

    QImage m_image;
    QPixmap m_scaled;          // the image at the current zoom, made on first paint
    double m_zoom = 1.0;
    bool m_autoFit = true;
    MouseMode m_mouseMode = MouseMode::Zoom;
    Selection m_selection;
    QPolygon m_outline;          // the selection's outline in image pixels
    QPolygon m_drawing;          // corners of a polygon (or the drag's corners) being drawn
    bool m_dragging = false;     // a rectangle is being dragged from m_dragStart
    QPoint m_dragStart;
    QPoint m_hover;              // the pointer, in image pixels, while a selection is drawn
};

} // namespace tavimo

#pragma once
// The viewer: shows one image (a copy), fitted to the window or at a zoom factor, and keeps
// the undo history of the editing tools. Used as ImageEnView1.

#include "scanning/UndoHistory.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace tavimo {

class ImageViewer : public QWidget {
    Q_OBJECT
public:
    enum class MouseMode { Zoom, RectangleSelection, PolygonSelection };

    explicit ImageViewer(QWidget* parent = nullptr);

    const QImage& image() const { return m_image; }
    // Holds an image worth showing: at least 2 pixels wide or 2 pixels high.
    bool hasImage() const;
    // Shows a copy of the image.
    void setImage(const QImage& image);
    // Drops the image; the viewer then shows only its background.
    void blank();

    // Zooms the image to fit the window (and keeps fitting while the window resizes).
    void fit();
    bool autoFit() const { return m_autoFit; }
    void setAutoFit(bool on);
    double zoom() const { return m_zoom; }       // 1.0 = 100 %
    void setZoom(double zoom);                   // switches automatic fitting off

    MouseMode mouseMode() const { return m_mouseMode; }
    void setMouseMode(MouseMode mode) { m_mouseMode = mode; }

    UndoHistory& undoHistory() { return m_undo; }

    // Where the image is drawn, in widget coordinates.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double fitZoom() const;

    QImage m_image;
    QPixmap m_scaled;          // the image at the current zoom, made on first paint
    double m_zoom = 1.0;
    bool m_autoFit = true;
    MouseMode m_mouseMode = MouseMode::Zoom;
    UndoHistory m_undo;
};

} // namespace tavimo

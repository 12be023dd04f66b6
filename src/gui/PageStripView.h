#pragma once
// The thumbnail strip (ImageEnMView1): the pages in one horizontal row, thumbnails without
// captions, one selected page at most. Each thumbnail is fitted into its cell whatever its
// orientation; the selected cell is framed in the highlight colour, its picture left as it is. It mirrors the page list's selection and reports the
// user's own selections; reordering by drag and drop is driven by the frame's handlers, the
// strip supplies the cell geometry, the drag itself and the red insertion line.

#include "session/PageList.h"
#include "gui/PageStripModel.h"

#include <QListView>

namespace tavimo {

class PageStripView : public QListView {
    Q_OBJECT
public:
    enum class MouseMode { None, Select };
    static inline const QString kDragMimeType = QStringLiteral("application/x-tavimo-page");

    PageStripView(PageList& pages, QWidget* parent = nullptr);

    PageList& pages() { return m_pages; }
    PageStripModel& stripModel() { return *m_model; }

    MouseMode mouseMode() const { return m_mouseMode; }
    void setMouseMode(MouseMode mode) { m_mouseMode = mode; }

    // The cell under a point of the viewport, clamped to 0 … count: a point past the last
    // thumbnail gives count.
    int cellAt(const QPoint& viewportPos) const;
    // The cell's rectangle in viewport coordinates (the scroll offsets already taken off);
    // cell count is the free cell after the last thumbnail.
    QRect cellRect(int cell) const;

    // The red insertion line over a cell, drawn until cleared.
    void showInsertionLine(int cell);
    void hideInsertionLine();
    int insertionLineCell() const { return m_lineCell; }
    // The line's two end points for a cell, in viewport coordinates.
    QLine insertionLine(int cell) const;

    // Starts dragging the selected page; returns when the drag ends (dropped or abandoned).
    void startPageDrag();

signals:
    // The user selected a thumbnail (by mouse or keyboard). Selection from code is silent.
    void userSelected(int index);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void syncSelectionFromList(int index);
    // After a mouse press or key press: reports a selection the user made.
    void reportUserSelection();

    PageList& m_pages;
    PageStripModel* m_model;
    MouseMode m_mouseMode = MouseMode::Select;
    int m_lineCell = -1;
};

} // namespace tavimo

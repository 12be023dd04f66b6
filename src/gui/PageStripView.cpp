/*
 * A horizontal one-row QListView over a PageStripModel, with a delegate that paints fitted
 * thumbnails, a blank-page corner and a selection frame. The page list's selected index is
 * authoritative. syncSelectionFromList pushes it into the view after list changes and model row
 * changes. reportUserSelection emits userSelected when a click or key picks a different row.
 * cellAt, cellRect and insertionLine map viewport positions to insertion slots for drag and drop,
 * including the slot after the last page. paintEvent draws the red insertion line over the list
 * while m_lineCell is non-negative.
 */
#include "gui/PageStripView.h"

#include "gui/PageStripModel.h"

#include <QDrag>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace tavimo {

namespace {
constexpr int kThumb = 96;
// With kThumb at 96 a cell is 108 pixels square, which leaves room for the padding and the frame.
constexpr int kCell = kThumb + 12;
constexpr int kLineInset = 10;   // the insertion line leaves 10 pixels free at each end
constexpr int kFrame = 2;        // the selected cell's frame
constexpr int kPadding = 4;      // between the cell's edge and the thumbnail

// Paints a cell: the thumbnail fitted into the cell (aspect kept, centred, never clipped), and
// for the selected cell a frame in the highlight colour around it. The picture itself is
// painted the same whether selected or not, so the page's colours read true.
class ThumbnailDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A page found blank: an orange corner with a white "∅" over the thumbnail's top right.
    static void paintBlankMark(QPainter* painter, const QRect& thumb)
    {
        // A quarter of the thumbnail's width, but at least 14 pixels: 24 for a 96-wide thumbnail,
        // 14 for a 40-wide one.
        const int side = std::max(14, thumb.width() / 4);
        const QRect corner(thumb.right() - side + 1, thumb.top(), side, side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(230, 120, 20));
        // A triangle filling the corner's top-right half. The +1 offsets take it to the outer edge
        // of the last pixel.
        painter->drawPolygon(QPolygon({corner.topLeft(), corner.topRight() + QPoint(1, 0), corner.bottomRight() + QPoint(1, 1)}));
        painter->setPen(QPen(Qt::white, 1.5));
        painter->setBrush(Qt::NoBrush);
        const QRectF ring(corner.right() - side * 0.45, corner.top() + side * 0.12, side * 0.32, side * 0.32);
        painter->drawEllipse(ring);
        painter->drawLine(ring.bottomLeft(), ring.topRight());
        painter->restore();
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QImage thumb = index.data(Qt::DecorationRole).value<QImage>();
        const QRect area = option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        if (!thumb.isNull() && !area.isEmpty()) {
            QSize size = thumb.size();
            // Thumbnails are only shrunk to the padded area, never enlarged.
            if (size.width() > area.width() || size.height() > area.height())
                size.scale(area.size(), Qt::KeepAspectRatio);
            // expandedTo keeps a very thin page at least one pixel wide and high after scaling.
            QRect target(QPoint(), size.expandedTo(QSize(1, 1)));
            target.moveCenter(area.center());
            painter->save();
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, thumb);
            painter->restore();
            if (index.data(PageStripModel::BlankMarkRole).toBool())
                paintBlankMark(painter, target);
        }
        if (option.state & QStyle::State_Selected) {
            // The frame uses the inactive highlight when the view lacks focus, so it follows the
            // platform's look.
            const QPalette::ColorGroup group =
                (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
            painter->save();
            painter->setPen(Qt::NoPen);
            painter->setBrush(option.palette.color(group, QPalette::Highlight));
            const QRect r = option.rect;
            // Four bars inside the cell's edge make the frame, so it does not overlap neighbouring
            // cells.
            painter->drawRect(r.left(), r.top(), r.width(), kFrame);
            painter->drawRect(r.left(), r.bottom() - kFrame + 1, r.width(), kFrame);
            painter->drawRect(r.left(), r.top(), kFrame, r.height());
            painter->drawRect(r.right() - kFrame + 1, r.top(), kFrame, r.height());
            painter->restore();
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Every cell has the same size, which matches the grid size and the uniform item sizes set
        // in the constructor.
        return QSize(kCell, kCell);
    }
};
} // namespace

PageStripView::PageStripView(PageList& pages, QWidget* parent)
    : QListView(parent), m_pages(pages), m_model(new PageStripModel(pages, QSize(kThumb, kThumb), this))
{
    setModel(m_model);
    setItemDelegate(new ThumbnailDelegate(this));
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setUniformItemSizes(true);
    setIconSize(QSize(kThumb, kThumb));
    setGridSize(QSize(kCell, kCell));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Drag and drop is run by the frame's handlers; the view's own moving of items is off.
    setDragEnabled(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setContextMenuPolicy(Qt::CustomContextMenu);

    connect(&m_pages, &PageList::selectionChanged, this, &PageStripView::syncSelectionFromList);
    // The view adjusts its own selection when rows come and go (single selection picks a
    // neighbour); the page list's selection is the one that counts, so it is put back.
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { syncSelectionFromList(m_pages.selected()); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this] { syncSelectionFromList(m_pages.selected()); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this] { syncSelectionFromList(m_pages.selected()); });
    connect(m_model, &QAbstractItemModel::rowsMoved, this,
            [this] { syncSelectionFromList(m_pages.selected()); });
}

void PageStripView::syncSelectionFromList(int index)
{
    // An index outside the rows, such as −1 for no page, clears both the selection and the current
    // index.
    if (index >= 0 && index < m_model->rowCount()) {
        const QModelIndex i = m_model->index(index);
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        scrollTo(i);
    } else {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void PageStripView::reportUserSelection()
{
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    // A press on empty space clears the view's selection, so the list's selection is restored.
    if (rows.isEmpty()) {
        // Clicking beside the thumbnails keeps the page list's selection.
        syncSelectionFromList(m_pages.selected());
        return;
    }
    const int row = rows.first().row();
    // No signal when the row already is the list's selection, so clicking the selected page again
    // does nothing.
    if (row != m_pages.selected())
        emit userSelected(row);
}

void PageStripView::mousePressEvent(QMouseEvent* event)
{
    // In this mode presses are swallowed: the view neither selects nor reports.
    if (m_mouseMode == MouseMode::None)
        return;
    QListView::mousePressEvent(event);
    reportUserSelection();
}

void PageStripView::keyPressEvent(QKeyEvent* event)
{
    QListView::keyPressEvent(event);
    reportUserSelection();
}

int PageStripView::cellAt(const QPoint& viewportPos) const
{
    const int count = m_model->rowCount();
    for (int i = 0; i < count; ++i) {
        // The first cell whose right edge is at or past x. A position past every cell returns
        // count, the slot after the last page.
        if (viewportPos.x() <= cellRect(i).right())
            return i;
    }
    return count;
}

QRect PageStripView::cellRect(int cell) const
{
    const int count = m_model->rowCount();
    // Slot −1 is treated as slot 0.
    if (cell < 0)
        cell = 0;
    if (cell < count)
        return visualRect(m_model->index(cell));
    // With no rows, slot 0 is the first grid cell, shifted by the scroll offsets like real cells.
    if (count == 0)
        return QRect(QPoint(-horizontalOffset(), -verticalOffset()), gridSize());
    const QRect last = visualRect(m_model->index(count - 1));
    // Slots past the end continue in grid steps. With 5 rows, slot 7 is the last cell moved right
    // by 3 × 108 pixels.
    return last.translated(gridSize().width() * (cell - count + 1), 0);
}

QLine PageStripView::insertionLine(int cell) const
{
    const QRect r = cellRect(cell);
    // Along the slot's top edge; in a 108-wide cell it runs from left + 10 to left + 98.
    return QLine(r.left() + kLineInset, r.top(), r.left() + r.width() - kLineInset, r.top());
}

void PageStripView::showInsertionLine(int cell)
{
    m_lineCell = cell;
    viewport()->update();
}

void PageStripView::hideInsertionLine()
{
    // Skipping the repaint when the line is already hidden keeps repeated calls cheap.
    if (m_lineCell < 0)
        return;
    m_lineCell = -1;
    viewport()->update();
}

void PageStripView::startPageDrag()
{
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // The dragged page travels as its index in decimal text, read when the drag starts.
    mime->setData(kDragMimeType, QByteArray::number(m_pages.selected()));
    drag->setMimeData(mime);
    const QModelIndex current = m_model->index(m_pages.selected());
    if (current.isValid()) {
        const QImage thumb = m_model->data(current, Qt::DecorationRole).value<QImage>();
        if (!thumb.isNull())
            drag->setPixmap(QPixmap::fromImage(thumb.scaled(48, 48, Qt::KeepAspectRatio)));
    }
    // exec blocks until the drop ends or is cancelled, and dragEnded is emitted either way.
    drag->exec(Qt::MoveAction);
    emit dragEnded();
}

void PageStripView::paintEvent(QPaintEvent* event)
{
    // The line is drawn after the items, so it lies on top of the thumbnails.
    QListView::paintEvent(event);
    if (m_lineCell < 0)
        return;
    QPainter painter(viewport());
    painter.setPen(QPen(Qt::red, 1));
    painter.drawLine(insertionLine(m_lineCell));
}

} // namespace tavimo

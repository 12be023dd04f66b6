/*
 * A list model kept row for row in step with a PageList through its inserted, removed, replaced,
 * moved and cleared signals. m_thumbs holds one Thumb per page. data() builds a row's image lazily
 * from the page's ready small thumbnail. If that thumbnail is not ready, data() asks the pipeline
 * for it once and returns nothing; onThumbnailReady later emits dataChanged so the view asks
 * again. New or replaced rows can be held hidden until an optional gate calls onSafe. Callbacks
 * find their rows by bitmap id rather than row number, so moves in between do not misdirect them.
 */
#include "gui/PageStripModel.h"

#include "output/PagePipeline.h"

namespace tavimo {

PageStripModel::PageStripModel(PageList& pages, QSize thumbnailSize, QObject* parent)
    : QAbstractListModel(parent), m_pages(pages), m_thumbSize(thumbnailSize),
      m_thumbs(size_t(pages.count()))
{
    // The page list reports each change after making it; the rows follow at once, so the
    // view never reads a row that the list no longer has.
    connect(&m_pages, &PageList::inserted, this, &PageStripModel::onInserted);
    connect(&m_pages, &PageList::removed, this, &PageStripModel::onRemoved);
    connect(&m_pages, &PageList::replaced, this, &PageStripModel::onReplaced);
    connect(&m_pages, &PageList::moved, this, &PageStripModel::onMoved);
    connect(&m_pages, &PageList::cleared, this, &PageStripModel::onCleared);
}

int PageStripModel::rowCount(const QModelIndex& parent) const
{
    // Only top-level rows exist; as a flat list, any valid parent has no children.
    return parent.isValid() ? 0 : int(m_thumbs.size());
}

QVariant PageStripModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_thumbs.size()))
        return {};
    if (role == Qt::DecorationRole) {
        // m_thumbs is mutable so this const read can fill the cache.
        Thumb& thumb = m_thumbs[size_t(index.row())];
        if (thumb.held)
            return {};
        if (thumb.image.isNull()) {
            const PagePtr page = m_pages.at(index.row());
            if (!page)
                return {};
            // The page's own small thumbnail, made on the worker pool; until it is there the
            // row shows nothing and is updated when it comes.
            const QImage small = page->cache().readyThumbnail();
            if (small.isNull()) {
                // The requested flag sends one request per row; further paints before it arrives
                // return nothing without asking again.
                if (!thumb.requested) {
                    thumb.requested = true;
                    auto* self = const_cast<PageStripModel*>(this);   // rows change on the GUI thread
                    PagePipeline::prepareThumbnail(page, self,
                                                   [self, id = page->bitmapId()] { self->onThumbnailReady(id); });
                }
                return {};
            }
            // Scaled once to the strip size and kept, so painting does not rescale the page's
            // thumbnail on every paint.
            thumb.image = small.scaled(m_thumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
            // Kept to tell, on replacement, whether the page still has the same bitmap.
            thumb.source = page->bitmapId();
        }
        return thumb.image;
    }
    if (role == Qt::SizeHintRole)
        return m_thumbSize;
    if (role == BlankMarkRole || role == Qt::ToolTipRole) {
        const PagePtr page = m_pages.at(index.row());
        const bool blank = page && page->markedBlank();
        if (role == BlankMarkRole)
            return blank;
        return blank ? tr("空白页(扫描时检测到,已保留)") : QVariant();
    }
    return {};
}

Qt::ItemFlags PageStripModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void PageStripModel::onInserted(int index)
{
    beginInsertRows({}, index, index);
    m_thumbs.insert(m_thumbs.begin() + index, Thumb{});
    endInsertRows();
    // The new row stays blank until the gate (if any) releases its page.
    holdUntilSafe(index);
}

void PageStripModel::onRemoved(int index)
{
    if (index < 0 || index >= int(m_thumbs.size()))
        return;
    beginRemoveRows({}, index, index);
    m_thumbs.erase(m_thumbs.begin() + index);
    endRemoveRows();
}

void PageStripModel::onReplaced(int index)
{
    if (index < 0 || index >= int(m_thumbs.size()))
        return;
    // A page that only got new output settings keeps its bitmap, and so its thumbnail.
    const PagePtr page = m_pages.at(index);
    Thumb& thumb = m_thumbs[size_t(index)];
    if (page && !thumb.image.isNull() && page->bitmapId() == thumb.source)
        return;
    // A fresh Thumb drops the image and any pending request or hold; the next data() call builds
    // it again.
    thumb = Thumb{};
    const QModelIndex i = this->index(index);
    emit dataChanged(i, i, {Qt::DecorationRole});
    holdUntilSafe(index);
}

void PageStripModel::onMoved(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= int(m_thumbs.size()) || to >= int(m_thumbs.size()))
        return;
    // beginMoveRows takes the row before which the moved row is put, counted before the move.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    Thumb thumb = std::move(m_thumbs[size_t(from)]);
    m_thumbs.erase(m_thumbs.begin() + from);
    m_thumbs.insert(m_thumbs.begin() + to, std::move(thumb));
    endMoveRows();
}

void PageStripModel::onThumbnailReady(const void* bitmap)
{
    for (size_t row = 0; row < m_thumbs.size(); ++row) {
        const PagePtr page = m_pages.at(int(row));
        // Rows whose image is already made are skipped. Every row showing the same bitmap is
        // refreshed.
        if (page && page->bitmapId() == bitmap && m_thumbs[row].image.isNull()) {
            m_thumbs[row].requested = false;
            const QModelIndex i = index(int(row));
            emit dataChanged(i, i, {Qt::DecorationRole});
        }
    }
}

void PageStripModel::holdUntilSafe(int row)
{
    const PagePtr page = m_pages.at(row);
    // Without a gate, or without a page at the row, the row shows straight away.
    if (!m_gate || !page)
        return;
    m_thumbs[size_t(row)].held = true;
    m_gate(this, [this, id = page->bitmapId()] { onSafe(id); });
}

void PageStripModel::onSafe(const void* bitmap)
{
    for (size_t row = 0; row < m_thumbs.size(); ++row) {
        const PagePtr page = m_pages.at(int(row));
        // Only rows still held for this bitmap are released, wherever they have moved since.
        if (m_thumbs[row].held && page && page->bitmapId() == bitmap) {
            m_thumbs[row].held = false;
            const QModelIndex i = index(int(row));
            emit dataChanged(i, i, {Qt::DecorationRole});
        }
    }
}

void PageStripModel::onCleared()
{
    // A reset instead of per-row removals: the view drops all rows and then asks rowCount again.
    beginResetModel();
    m_thumbs.clear();
    endResetModel();
}

} // namespace tavimo

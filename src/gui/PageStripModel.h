#pragma once
// Item model of the thumbnail strip over the page list: one row per page, its thumbnail as
// the decoration, no caption. A row's thumbnail is the page's own small thumbnail (made on the
// worker pool when the page arrived) fitted to the strip, kept until the page at that row
// changes.

#include "session/PageList.h"

#include <QAbstractListModel>
#include <QImage>
#include <QSize>

#include <functional>
#include <vector>

namespace tavimo {

class PageStripModel : public QAbstractListModel {
    Q_OBJECT
public:
    // True for a page kept with a blank mark (Qt::ToolTipRole then says so in words).
    static constexpr int BlankMarkRole = Qt::UserRole + 1;
    explicit PageStripModel(PageList& pages, QSize thumbnailSize, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QSize thumbnailSize() const { return m_thumbSize; }

    // When set, a new or changed page's thumbnail stays hidden until the gate runs show (on the
    // GUI thread, while context exists): the window shows no page that could still be lost.
    using Gate = std::function<void(QObject* context, std::function<void()> show)>;
    void setShowGate(Gate gate) { m_gate = std::move(gate); }

private:
    void onInserted(int index);
    void onRemoved(int index);
    void onReplaced(int index);
    void onMoved(int from, int to);
    void onCleared();
    void onThumbnailReady(const void* bitmap);
    // Hides the row's thumbnail until the gate lets it show.
    void holdUntilSafe(int row);
    void onSafe(const void* bitmap);

    PageList& m_pages;
    QSize m_thumbSize;
    struct Thumb {
        QImage image;                  // null = not made yet
        const void* source = nullptr;  // the bitmap it was made from (Page::bitmapId)
        bool requested = false;        // the page's thumbnail is being made
        bool held = false;             // hidden until the gate lets the page show
    };
    mutable std::vector<Thumb> m_thumbs;   // parallel to the pages
    Gate m_gate;
};

} // namespace tavimo

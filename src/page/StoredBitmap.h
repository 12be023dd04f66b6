#pragma once
// The bitmap of one or more page values, kept by a PageStore.
//
// A new bitmap stays in memory until the store's writer has put it in its file; from then on
// it is read back on demand (through the store's small cache of recent bitmaps). When a write
// fails the bitmap simply stays in memory, so no page is lost. The file goes when the last
// page value holding the bitmap goes.

#include <QImage>
#include <QList>

#include <cstdint>
#include <memory>
#include <mutex>

namespace tavimo {

class PageStore;

class StoredBitmap {
public:
    StoredBitmap(std::shared_ptr<PageStore> store, std::uint64_t id, QImage image);
    ~StoredBitmap();
    StoredBitmap(const StoredBitmap&) = delete;
    StoredBitmap& operator=(const StoredBitmap&) = delete;

    // The pixels: from memory while not yet written, else from the store (read back if needed).
    // A bitmap that can no longer be read gives a null image (the failure is logged).
    QImage image() const;

    std::uint64_t id() const { return m_id; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    QImage::Format format() const { return m_format; }
    const QList<QRgb>& colorTable() const { return m_colorTable; }
    qsizetype bytesPerLine() const { return m_bytesPerLine; }
    qsizetype byteCount() const { return m_bytesPerLine * m_height; }
    bool isWritten() const;

private:
    friend class PageStore;
    // For the store's writer: the pixels still to be written (null when written or dropped).
    QImage pendingImage() const;
    // The store's writer calls this once the file is complete; the memory copy is dropped.
    // fileBytes: the file's size when it holds the rows encoded, 0 when it holds them as they are.
    void markWritten(qint64 fileBytes);
    qint64 encodedBytes() const;

    std::shared_ptr<PageStore> m_store;
    const std::uint64_t m_id;
    const int m_width;
    const int m_height;
    const QImage::Format m_format;
    const QList<QRgb> m_colorTable;
    const qsizetype m_bytesPerLine;

    mutable std::mutex m_mutex;
    QImage m_pending;   // guarded by m_mutex
    bool m_written = false;
    qint64 m_encodedBytes = 0;
};

} // namespace tavimo

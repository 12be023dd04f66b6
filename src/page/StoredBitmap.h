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
    // A bitmap whose file is in the store's folder already (a recovered page).
    StoredBitmap(std::shared_ptr<PageStore> store, std::uint64_t id, int width, int height, QImage::Format format,
                 QList<QRgb> colorTable, qsizetype bytesPerLine, qint64 encodedBytes);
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
    // The file's size when it holds the rows encoded, 0 when it holds them as they are.
    qint64 encodedBytes() const;
    const PageStore* store() const { return m_store.get(); }

private:
    friend class PageStore;
    // For the thread that writes the file (the store's writer, or the journal's that needs the
    // file now): the pixels still to be written, claimed so that no other thread writes them
    // too. Null when written, dropped, or claimed already.
    QImage claimForWriting();
    // Whether a thread has claimed the pixels and not yet finished.
    bool isBeingWritten() const;
    // Called by the claiming thread once the file is complete; the memory copy is dropped.
    // fileBytes: the file's size when it holds the rows encoded, 0 when it holds them as they are.
    void markWritten(qint64 fileBytes);
    // Called by the claiming thread when the write failed: the pixels stay in memory.
    void writeFailed();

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
    bool m_writing = false;
    qint64 m_encodedBytes = 0;
};

} // namespace tavimo

/*
 * Holds one bitmap's shape (size, format, colour table, row stride) for its whole life, and its
 * pixels in m_pending only until written. The store's writer claims the pixels with
 * claimForWriting(), writes the file, then calls markWritten() or writeFailed(); m_mutex guards
 * the pending pixels and the written and writing flags. After markWritten, image() goes to the
 * store.
 */
#include "page/StoredBitmap.h"

#include "page/PageStore.h"

namespace tavimo {

StoredBitmap::StoredBitmap(std::shared_ptr<PageStore> store, std::uint64_t id, QImage image)
    : m_store(std::move(store)), m_id(id), m_width(image.width()), m_height(image.height()),
      m_format(image.format()), m_colorTable(image.colorTable()), m_bytesPerLine(image.bytesPerLine()),
      m_pending(std::move(image))
{
}

StoredBitmap::StoredBitmap(std::shared_ptr<PageStore> store, std::uint64_t id, int width, int height,
                           QImage::Format format, QList<QRgb> colorTable, qsizetype bytesPerLine, qint64 encodedBytes)
    : m_store(std::move(store)), m_id(id), m_width(width), m_height(height), m_format(format),
      m_colorTable(std::move(colorTable)), m_bytesPerLine(bytesPerLine), m_written(true), m_encodedBytes(encodedBytes)
{
}

StoredBitmap::~StoredBitmap()
{
    // The store is told whether a file was written, so it knows whether there is one to remove.
    if (m_store)
        m_store->discard(m_id, m_written);
}

QImage StoredBitmap::image() const
{
    {
        std::lock_guard lock(m_mutex);
        // The lock is released before the store load, so a slow read does not block the writer's
        // calls.
        if (!m_written)
            return m_pending;
    }
    return m_store->load(*this);
}

bool StoredBitmap::isWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

QImage StoredBitmap::claimForWriting()
{
    std::lock_guard lock(m_mutex);
    // A recovered bitmap is written already and has no pending pixels, so it is never claimed.
    if (m_written || m_writing || m_pending.isNull())
        return {};
    m_writing = true;
    return m_pending;
}

bool StoredBitmap::isBeingWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_writing;
}

void StoredBitmap::writeFailed()
{
    std::lock_guard lock(m_mutex);
    m_writing = false;
}

qint64 StoredBitmap::encodedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_encodedBytes;
}

void StoredBitmap::markWritten(qint64 fileBytes)
{
    QImage dropped;
    {
        std::lock_guard lock(m_mutex);
        m_written = true;
        m_writing = false;
        m_encodedBytes = fileBytes;
        // The pixels move into a local that is released after the lock, so freeing them does not
        // hold m_mutex; m_pending stays null.
        dropped = std::move(m_pending);
        m_pending = QImage();
    }
}

} // namespace tavimo

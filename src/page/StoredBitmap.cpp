#include "page/StoredBitmap.h"

#include "page/PageStore.h"

namespace tavimo {

StoredBitmap::StoredBitmap(std::shared_ptr<PageStore> store, std::uint64_t id, QImage image)
    : m_store(std::move(store)), m_id(id), m_width(image.width()), m_height(image.height()),
      m_format(image.format()), m_colorTable(image.colorTable()), m_bytesPerLine(image.bytesPerLine()),
      m_pending(std::move(image))
{
}

StoredBitmap::~StoredBitmap()
{
    if (m_store)
        m_store->discard(m_id, m_written);
}

QImage StoredBitmap::image() const
{
    {
        std::lock_guard lock(m_mutex);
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

QImage StoredBitmap::pendingImage() const
{
    std::lock_guard lock(m_mutex);
    return m_written ? QImage() : m_pending;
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
        m_encodedBytes = fileBytes;
        dropped = std::move(m_pending);
        m_pending = QImage();
    }
}

} // namespace tavimo

/*
 * Holds encoded bytes either in memory, with no store, or in a store file that is loaded on each
 * bytes() call and discarded with this holder.
 */
#include "page/StoredBytes.h"

#include "page/PageStore.h"

#include <stdexcept>

namespace tavimo {

// A null pointer gives size 0.
StoredBytes::StoredBytes(Bytes bytes) : m_bytes(std::move(bytes)), m_size(m_bytes ? m_bytes->size() : 0) {}

StoredBytes::StoredBytes(std::shared_ptr<PageStore> store, std::uint64_t id, std::size_t size)
    : m_store(std::move(store)), m_id(id), m_size(size)
{
}

StoredBytes::~StoredBytes()
{
    if (m_store)
        m_store->discardBytes(m_id);
}

StoredBytes::Bytes StoredBytes::bytes() const
{
    if (!m_store)
        return m_bytes;
    return m_store->loadBytes(m_id, m_size);
}

} // namespace tavimo

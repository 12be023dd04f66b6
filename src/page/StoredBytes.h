#pragma once
// An encoded form of a page (a JPEG, a PDF image stream) kept by a PageStore: in a file of the
// run folder when it is big enough to be worth one, read back whole on each use, and removed
// with the last holder. A form whose file cannot be written stays in memory.

#include <cstdint>
#include <memory>
#include <string>

namespace tavimo {

class PageStore;

class StoredBytes {
public:
    using Bytes = std::shared_ptr<const std::string>;

    // In memory only.
    explicit StoredBytes(Bytes bytes);
    // In the store's file number id (written already).
    StoredBytes(std::shared_ptr<PageStore> store, std::uint64_t id, std::size_t size);
    ~StoredBytes();
    StoredBytes(const StoredBytes&) = delete;
    StoredBytes& operator=(const StoredBytes&) = delete;

    // The bytes; throws std::runtime_error when the file cannot be read back.
    Bytes bytes() const;
    std::size_t size() const { return m_size; }
    bool inFile() const { return m_store != nullptr; }

private:
    Bytes m_bytes;
    std::shared_ptr<PageStore> m_store;
    std::uint64_t m_id = 0;
    std::size_t m_size = 0;
};

} // namespace tavimo

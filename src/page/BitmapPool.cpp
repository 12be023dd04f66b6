/*
 * Hands out pixel memory for large bitmaps and keeps a few dropped blocks for reuse. newBitmap
 * sizes the rows the way QImage does, takes a block of that size from one process-wide Pool or
 * from malloc, and wraps it in a QImage whose cleanup callback giveBack returns it to the Pool.
 * The Pool keeps spare blocks in a vector, oldest first, guarded by one mutex. Each Pool call
 * first moves out blocks held longer than kSpareFor, and frees them only after the lock is
 * released.
 */
#include "page/BitmapPool.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

namespace tavimo {
namespace {

// Smaller bitmaps come from the heap without being mapped in each time.
constexpr std::size_t kPooledFrom = std::size_t(1) << 20;
// A block nobody asked for within this time goes back to the system.
constexpr auto kSpareFor = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;

class Pool {
public:
    void* take(std::size_t bytes)
    {
        std::vector<Block> expired;
        void* found = nullptr;
        {
            std::lock_guard lock(m_mutex);
            expire(expired);
            // Only an exact size match is reused: a block is never handed out for a bitmap of
            // another size.
            for (auto it = m_spare.rbegin(); it != m_spare.rend(); ++it) {   // newest first
                if (it->bytes == bytes) {
                    found = it->data;
                    m_spareBytes -= it->bytes;
                    // The base() of the next reverse iterator is the forward iterator to this same
                    // element.
                    m_spare.erase(std::next(it).base());
                    break;
                }
            }
        }
        release(expired);
        // Neither path clears the memory; a null from malloc makes newBitmap return a null image.
        return found ? found : std::malloc(bytes);
    }

    void give(void* data, std::size_t bytes)
    {
        std::vector<Block> expired;
        {
            std::lock_guard lock(m_mutex);
            expire(expired);
            // The newest block is the one likely asked for next (the batch's page size).
            while (!m_spare.empty()
                   && (int(m_spare.size()) >= kSpareBitmaps || m_spareBytes + bytes > kSpareBytes)) {
                // Drops the oldest blocks until one more fits under both kSpareBitmaps and
                // kSpareBytes.
                expired.push_back(m_spare.front());
                m_spareBytes -= m_spare.front().bytes;
                m_spare.erase(m_spare.begin());
            }
            // A block larger than kSpareBytes is not kept: data stays set and is freed below.
            if (bytes <= kSpareBytes) {
                m_spare.push_back({data, bytes, Clock::now()});
                m_spareBytes += bytes;
                data = nullptr;
            }
        }
        release(expired);
        // free(nullptr) does nothing, so a block that was kept is not freed here.
        std::free(data);
    }

    int spare()
    {
        std::vector<Block> expired;
        int count = 0;
        {
            std::lock_guard lock(m_mutex);
            expire(expired);
            count = int(m_spare.size());
        }
        release(expired);
        return count;
    }

private:
    struct Block {
        void* data;
        std::size_t bytes;
        Clock::time_point since;
    };

    void expire(std::vector<Block>& out)   // m_mutex held
    {
        const auto now = Clock::now();
        for (auto it = m_spare.begin(); it != m_spare.end();) {
            if (now - it->since >= kSpareFor) {
                out.push_back(*it);
                m_spareBytes -= it->bytes;
                it = m_spare.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Called without m_mutex, so freeing large blocks never holds up other threads.
    static void release(const std::vector<Block>& blocks)
    {
        for (const Block& b : blocks)
            std::free(b.data);
    }

    std::mutex m_mutex;
    std::vector<Block> m_spare;   // oldest first
    std::size_t m_spareBytes = 0;
};

// Never destroyed: a bitmap may outlive every static object and still hand its block back.
Pool& pool()
{
    static Pool* instance = new Pool;
    return *instance;
}

struct Returned {
    void* data;
    std::size_t bytes;
};

// QImage's cleanup callback: info is the Returned made in newBitmap, which owns nothing once its
// block is back in the pool.
void giveBack(void* info)
{
    auto* returned = static_cast<Returned*>(info);
    pool().give(returned->data, returned->bytes);
    delete returned;
}

} // namespace

QImage newBitmap(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return {};
    // Rows as QImage lays them out itself: whole 32-bit words.
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Example: width 2480 in RGB888 (24 bits) gives (59520 + 31) / 32 * 4 = 7440 bytes per line;
    // 3508 rows give 26099520 bytes, well above kPooledFrom. In Mono, 2480 bits give 312 bytes,
    // not 310.
    const qint64 bytesPerLine = (qint64(width) * depth + 31) / 32 * 4;
    const qint64 total = bytesPerLine * height;
    // Invalid formats, rows too long for an int, and bitmaps under 1 MiB all take QImage's own
    // allocation.
    if (depth <= 0 || bytesPerLine > INT_MAX || total < qint64(kPooledFrom))
        return QImage(width, height, format);
    void* data = pool().take(std::size_t(total));
    if (!data)
        return {};
    auto* returned = new Returned{data, std::size_t(total)};
    QImage image(static_cast<uchar*>(data), width, height, qsizetype(bytesPerLine), format, giveBack, returned);
    if (image.isNull()) {
        // The image came out null, so the block and its Returned are handed back here.
        giveBack(returned);
        return {};
    }
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB)
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});   // as QImage's own constructor
    return image;
}

int spareBitmaps()
{
    return pool().spare();
}

} // namespace tavimo

/*
 * Pages pair a shared StoredBitmap with resolution, output settings, a blank mark and a shared
 * Cache. The Cache computes each encoded form, and the thumbnail, once. Under its mutex the first
 * asker puts a shared_future into its slot and then computes outside the lock through fulfil.
 * Later askers copy that future and wait on it. On failure fulfil empties the slot before
 * publishing the exception, so the next asker computes again. withOutput and withBlankMark make
 * new Pages that share the bitmap and the Cache.
 */
#include "page/Page.h"

#include "page/PageLog.h"
#include "page/PageStore.h"
#include "page/StoredBitmap.h"
#include "page/StoredBytes.h"
#include "page/Thumbnail.h"

namespace tavimo {
namespace {

// Runs make for the slot that the caller claimed, publishing the result or the failure.
template <typename T, typename Make, typename Forget>
T fulfil(std::promise<T>& promise, const Make& make, const Forget& forget)
{
    try {
        T value = make();
        promise.set_value(value);
        return value;
    } catch (...) {
        // forget runs before set_exception, so a slot is gone before its future turns ready with
        // an error.
        forget();   // the next asker tries again
        promise.set_exception(std::current_exception());
        // The maker's exception also reaches the thread that ran it.
        throw;
    }
}

} // namespace

Page::Cache::Bytes Page::Cache::get(int key, const std::function<std::string()>& make) const
{
    using Kept = std::shared_ptr<const StoredBytes>;
    std::promise<Kept> promise;
    std::shared_future<Kept> pending;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_forms.find(key); it != m_forms.end()) {
            pending = it->second;
        } else {
            // Claiming the slot under the lock is what keeps a second thread from computing the
            // same key.
            m_forms.emplace(key, promise.get_future().share());
            // Counts claims, so a failed computation is counted too.
            ++m_computations;
        }
    }
    if (pending.valid())
        return pending.get()->bytes();   // made, or being made by another thread: wait for it
    Bytes made;
    fulfil<Kept>(
        promise,
        [&] {
            // Runs without m_mutex, so other keys and waiters are not held up.
            made = std::make_shared<const std::string>(make());
            return m_store ? m_store->addBytes(made) : std::make_shared<const StoredBytes>(made);
        },
        [this, key] {
            std::lock_guard lock(m_mutex);
            m_forms.erase(key);
        });
    // The maker's own string is returned, not a read-back from the store.
    return made;
}

bool Page::Cache::has(int key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_forms.find(key);
    // wait_for(0) only polls. A ready entry always holds a value, because failed ones are erased
    // before they turn ready.
    return it != m_forms.end() && it->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

QImage Page::Cache::thumbnail(const std::function<QImage()>& make) const
{
    std::promise<QImage> promise;
    std::shared_future<QImage> pending;
    {
        std::lock_guard lock(m_mutex);
        // One slot serves the thumbnail, claimed the same way as a key in get.
        if (m_thumbnail.valid()) {
            pending = m_thumbnail;
        } else {
            m_thumbnail = promise.get_future().share();
            ++m_computations;
        }
    }
    if (pending.valid())
        return pending.get();
    return fulfil<QImage>(promise, make, [this] {
        std::lock_guard lock(m_mutex);
        m_thumbnail = {};
    });
}

QImage Page::Cache::readyThumbnail() const
{
    std::shared_future<QImage> made;
    {
        std::lock_guard lock(m_mutex);
        made = m_thumbnail;
    }
    // Never waits: null while the thumbnail is unclaimed or still being computed.
    if (!made.valid() || made.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return {};
    try {
        // A copy taken just before a failure can turn ready with that exception, which this catch
        // turns into a null image.
        return made.get();
    } catch (const std::exception& e) {
        qCWarning(lcPage) << "no thumbnail:" << e.what();
        return {};
    }
}

int Page::Cache::computations() const
{
    std::lock_guard lock(m_mutex);
    return m_computations;
}

Page::Page(std::shared_ptr<const StoredBitmap> bitmap, int dpiX, int dpiY, OutputSettings output,
           std::shared_ptr<Cache> cache)
    : m_bitmap(std::move(bitmap)), m_dpiX(dpiX), m_dpiY(dpiY), m_output(output), m_cache(std::move(cache))
{
}

QImage Page::normalized(QImage image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
        return image;
    case QImage::Format_MonoLSB:
        // MonoLSB differs from Mono only in bit order within each byte.
        return image.convertToFormat(QImage::Format_Mono);
    case QImage::Format_Indexed8:
        // A grey colour table gives 8-bit grey; any other table becomes colour.
        if (image.isGrayscale())
            return image.convertToFormat(QImage::Format_Grayscale8);
        return image.convertToFormat(QImage::Format_RGB888);
    case QImage::Format_Grayscale16:
        return image.convertToFormat(QImage::Format_Grayscale8);
    default:
        // Every other format, those with alpha included, becomes RGB888, which has no alpha
        // channel.
        return image.convertToFormat(QImage::Format_RGB888);
    }
}

PagePtr Page::create(QImage image, int dpiX, int dpiY, OutputSettings output)
{
    return create(PageStore::shared(), std::move(image), dpiX, dpiY, output);
}

PagePtr Page::create(const std::shared_ptr<PageStore>& store, QImage image, int dpiX, int dpiY,
                     OutputSettings output)
{
    // The bitmap and the new Cache use the same store, so encoded forms are kept in its files too.
    return std::make_shared<const Page>(store->add(normalized(std::move(image))), dpiX, dpiY, output,
                                        std::make_shared<Cache>(store));
}

QImage Page::image() const
{
    return m_bitmap->image();
}

QImage Page::thumbnail() const
{
    // Runs at most once per Cache, and only if no other thread is already making the thumbnail.
    return m_cache->thumbnail([this] {
        return thumbnailOf(image(), kThumbnailSize);
    });
}

int Page::width() const
{
    return m_bitmap->width();
}

int Page::height() const
{
    return m_bitmap->height();
}

PixelKind Page::kind() const
{
    // Read from the stored format, without reading pixels back.
    switch (m_bitmap->format()) {
    case QImage::Format_Mono: return PixelKind::BlackWhite;
    case QImage::Format_Grayscale8: return PixelKind::Gray;
    default: return PixelKind::Color;
    }
}

PagePtr Page::withOutput(OutputSettings output) const
{
    auto page = std::make_shared<Page>(m_bitmap, m_dpiX, m_dpiY, output, m_cache);
    // The blank mark is carried over because the bitmap is the same.
    page->m_markedBlank = m_markedBlank;
    return page;
}

PagePtr Page::withBlankMark() const
{
    auto page = std::make_shared<Page>(m_bitmap, m_dpiX, m_dpiY, m_output, m_cache);
    page->m_markedBlank = true;
    return page;
}

} // namespace tavimo

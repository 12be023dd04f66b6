#pragma once
// A page of the page list: an immutable bitmap with its resolution and output settings.
//
// Pages never change in place. An edit or a new output setting makes a new Page; the bitmap and
// the cache of its encoded forms are shared between a page and the pages derived from it with
// the same bitmap. So any thread may read a Page that it holds, and a snapshot of the list is a
// vector of shared pointers.
//
// The bitmap itself is kept by a PageStore (on disk once written, read back on demand), so
// image() gives a QImage by value that may have been read from a file: take it once per use,
// do not keep it longer than needed. width(), height() and kind() cost nothing.
//
// Pixel formats: 1-bit black and white is QImage::Format_Mono (its colour table says which
// index is white), 8-bit grey is QImage::Format_Grayscale8, colour is QImage::Format_RGB888.
// Page::create converts anything else to the nearest of the three.

#include <QImage>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tavimo {

enum class PdfCompression { Lossless, Jpeg };   // Lossless: Flate; Jpeg: DCT (CCITT G3 for 1-bit)
enum class TiffCompression { None, Lzw };

struct OutputSettings {
    PdfCompression pdf = PdfCompression::Lossless;
    TiffCompression tiff = TiffCompression::None;
    bool operator==(const OutputSettings&) const = default;
};

enum class PixelKind { BlackWhite, Gray, Color };

class Page;
class PageStore;
class StoredBitmap;
class StoredBytes;
using PagePtr = std::shared_ptr<const Page>;

// Thumbnails fit this square (pixels).
inline constexpr int kThumbnailSize = 128;

class Page {
public:
    // Encoded forms kept with the bitmap. Each is computed once, by the first thread that asks;
    // a thread asking while it is being computed waits for that result instead of computing it
    // again. A failed computation is not kept (its exception reaches every waiting asker).
    // With a store, forms are kept in its files (read back on each later use), not in memory.
    class Cache {
    public:
        using Bytes = std::shared_ptr<const std::string>;
        explicit Cache(std::shared_ptr<PageStore> store = nullptr) : m_store(std::move(store)) {}
        Bytes get(int key, const std::function<std::string()>& make) const;
        bool has(int key) const;   // computed (not merely being computed)
        QImage thumbnail(const std::function<QImage()>& make) const;
        QImage readyThumbnail() const;   // null while not made
        int computations() const;  // how many forms and thumbnails were computed
    private:
        mutable std::mutex m_mutex;
        std::shared_ptr<PageStore> m_store;
        mutable std::map<int, std::shared_future<std::shared_ptr<const StoredBytes>>> m_forms;
        mutable std::shared_future<QImage> m_thumbnail;
        mutable int m_computations = 0;
    };
    enum CacheKey { JpegForm = 1, PdfJpegStream = 2, PdfCcittStream = 3 };

    // In the process's page store.
    static PagePtr create(QImage image, int dpiX = 100, int dpiY = 100, OutputSettings output = {});
    static PagePtr create(const std::shared_ptr<PageStore>& store, QImage image, int dpiX = 100, int dpiY = 100,
                          OutputSettings output = {});

    // The pixels (read back from the store when needed; null only if they cannot be read).
    QImage image() const;
    // The page scaled to fit kThumbnailSize (RGB888), made once.
    QImage thumbnail() const;
    int width() const;
    int height() const;
    int dpiX() const { return m_dpiX; }
    int dpiY() const { return m_dpiY; }
    PixelKind kind() const;
    const OutputSettings& output() const { return m_output; }
    const Cache& cache() const { return *m_cache; }
    // Pages with the same bitmap (one derived from the other) have the same id.
    const void* bitmapId() const { return m_bitmap.get(); }
    // The stored bitmap itself (for the page journal, which names its file).
    const std::shared_ptr<const StoredBitmap>& storedBitmap() const { return m_bitmap; }

    // Same bitmap and cache, other output settings.
    PagePtr withOutput(OutputSettings output) const;

    // A scanned page found blank and kept with a mark, which the strip shows; pages derived with
    // withOutput keep it, an edit (a new bitmap) drops it.
    bool markedBlank() const { return m_markedBlank; }
    PagePtr withBlankMark() const;

    // Normalises any QImage to one of the three page formats.
    static QImage normalized(QImage image);

    Page(std::shared_ptr<const StoredBitmap> bitmap, int dpiX, int dpiY, OutputSettings output,
         std::shared_ptr<Cache> cache);

private:
    std::shared_ptr<const StoredBitmap> m_bitmap;
    int m_dpiX;
    int m_dpiY;
    OutputSettings m_output;
    std::shared_ptr<Cache> m_cache;
    bool m_markedBlank = false;
};

} // namespace tavimo

#pragma once
// A page of the page list: an immutable bitmap with its resolution and output settings.
//
// Pages never change in place. An edit or a new output setting makes a new Page; the bitmap
// (QImage, implicitly shared) and the cache of its encoded forms are shared between a page
// and the pages derived from it with the same bitmap. So any thread may read a Page that it
// holds, and a snapshot of the list is a vector of shared pointers.
//
// Pixel formats: 1-bit black and white is QImage::Format_Mono (its colour table says which
// index is white), 8-bit grey is QImage::Format_Grayscale8, colour is QImage::Format_RGB888.
// Page::create converts anything else to the nearest of the three.

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <map>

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
using PagePtr = std::shared_ptr<const Page>;

class Page {
public:
    // Encoded forms kept with the bitmap; computed once, on first use, by whichever thread asks.
    class Cache {
    public:
        using Bytes = std::shared_ptr<const std::string>;
        Bytes get(int key, const std::function<std::string()>& make) const;
    private:
        mutable std::mutex m_mutex;
        mutable std::map<int, Bytes> m_forms;
    };
    enum CacheKey { JpegForm = 1, PdfJpegStream = 2 };

    static PagePtr create(QImage image, int dpiX = 100, int dpiY = 100, OutputSettings output = {});

    const QImage& image() const { return m_image; }
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    int dpiX() const { return m_dpiX; }
    int dpiY() const { return m_dpiY; }
    PixelKind kind() const;
    const OutputSettings& output() const { return m_output; }
    const Cache& cache() const { return *m_cache; }

    // Same bitmap and cache, other output settings.
    PagePtr withOutput(OutputSettings output) const;

    // Normalises any QImage to one of the three page formats.
    static QImage normalized(QImage image);

    Page(QImage image, int dpiX, int dpiY, OutputSettings output, std::shared_ptr<Cache> cache);

private:
    QImage m_image;
    int m_dpiX;
    int m_dpiY;
    OutputSettings m_output;
    std::shared_ptr<Cache> m_cache;
};

} // namespace tavimo

/*
 * Decodes a TIFF held in memory into pages, one directory at a time, through a read-only
 * TiffMemoryFile. readTiffDocument opens the data and, when the limits set a total, walks every
 * directory first to check declared sizes, then goes back to the first. readPage charges each page
 * to the shared PixelBudget before it allocates anything. It reads bilevel, 8-bit grey and 8-bit
 * RGB strips row by row and lets libtiff convert every other kind to RGBA. Each page carries the
 * file's resolution and an LZW or none setting.
 */
#include "output/TiffReader.h"

#include "output/TiffMemoryFile.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace tavimo {
namespace {

// Resolution in dots per inch, or 0 when the file has none.
int resolution(TIFF* tif, ttag_t tag)
{
    float value = 0;
    uint16_t unit = RESUNIT_INCH;
    // Missing, zero, negative, NaN and infinite values all count as no resolution.
    if (!TIFFGetField(tif, tag, &value) || !(value > 0) || !std::isfinite(value))
        return 0;
    // Without a unit tag the default is inches; a value per centimetre is scaled, so 118.11
    // becomes 300 dpi. A unitless value, or a result outside 1 to 100000, counts as none.
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    double dpi = unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
    if (unit == RESUNIT_NONE || dpi < 1 || dpi > 100000)
        return 0;
    return int(std::lround(dpi));
}

QImage readScanlines(TiffMemoryFile& file, QImage image, std::size_t rowBytes, bool invert)
{
    TIFF* tif = file.tiff();
    // A null image means QImage could not allocate the page.
    if (image.isNull())
        throw std::runtime_error("TIFF: page too large");
    // Each TIFFReadScanline writes exactly rowBytes into one image row, so the sizes must agree: a
    // 1-bit row 1000 pixels wide takes 125 bytes.
    if (std::size_t(TIFFScanlineSize(tif)) != rowBytes)
        throw std::runtime_error("TIFF: unexpected row size");
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        if (TIFFReadScanline(tif, row, uint32_t(y), 0) < 0)
            file.fail("TIFF: unreadable row");
        // Inversion turns MinIsWhite grey into Qt's grey, where 0 is black.
        if (invert)
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = uchar(~row[i]);
    }
    return image;
}

QImage readRgba(TiffMemoryFile& file, int w, int h)
{
    // The w*h word raster is allocated before the RGB image, so a huge page may throw bad_alloc
    // here, which readTiffDocument reports as a runtime_error.
    std::vector<uint32_t> raster(std::size_t(w) * std::size_t(h));
    // Oriented to top-left, so raster row 0 is the top of the page; the alpha of each word is
    // dropped on copying.
    if (!TIFFReadRGBAImageOriented(file.tiff(), uint32_t(w), uint32_t(h), raster.data(), ORIENTATION_TOPLEFT, 0))
        file.fail("TIFF: unreadable page");
    QImage image(w, h, QImage::Format_RGB888);
    if (image.isNull())
        throw std::runtime_error("TIFF: page too large");
    for (int y = 0; y < h; ++y) {
        const uint32_t* in = raster.data() + std::size_t(y) * std::size_t(w);
        uchar* out = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            out[3 * x] = uchar(TIFFGetR(in[x]));
            out[3 * x + 1] = uchar(TIFFGetG(in[x]));
            out[3 * x + 2] = uchar(TIFFGetB(in[x]));
        }
    }
    return image;
}

PagePtr readPage(TiffMemoryFile& file, PixelBudget& budget)
{
    TIFF* tif = file.tiff();
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        file.fail("TIFF: page without size");
    // The one-million cap keeps both sides within int for QImage; take then throws ReadLimitError
    // for a page that is too large, or when the read's pixels are spent.
    if (w == 0 || h == 0 || w > 1000000 || h > 1000000)
        throw std::runtime_error("TIFF: unsupported page size");
    budget.take(w, h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The row-by-row paths need strips, contiguous samples and an explicit photometric tag; tiled,
    // planar or untagged pages go through readRgba.
    const bool byRows = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && hasPhotometric;
    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    const int iw = int(w), ih = int(h);

    QImage image;
    // For 1-bit pages the colour table follows the file's bit sense, so bytes are copied
    // uninverted: with MinIsWhite, index 0 is white.
    if (byRows && grey && bits == 1 && samples == 1) {
        QImage mono(iw, ih, QImage::Format_Mono);
        // A failed allocation leaves the image null; readScanlines then throws.
        if (!mono.isNull()) {
            if (photometric == PHOTOMETRIC_MINISWHITE)
                mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
            else
                mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        }
        // (w + 7) / 8 rounds up, so a 10-pixel row takes 2 bytes.
        image = readScanlines(file, mono, (w + 7) / 8, false);
    } else if (byRows && grey && bits == 8 && samples == 1) {
        image = readScanlines(file, QImage(iw, ih, QImage::Format_Grayscale8), w,
                              photometric == PHOTOMETRIC_MINISWHITE);
    } else if (byRows && photometric == PHOTOMETRIC_RGB && bits == 8 && samples == 3) {
        image = readScanlines(file, QImage(iw, ih, QImage::Format_RGB888), std::size_t(w) * 3, false);
    } else {
        image = readRgba(file, iw, ih);
    }

    OutputSettings output;
    // Only LZW is carried over; every other compression maps to None.
    output.tiff = compression == COMPRESSION_LZW ? TiffCompression::Lzw : TiffCompression::None;
    const int dpiX = resolution(tif, TIFFTAG_XRESOLUTION);
    const int dpiY = resolution(tif, TIFFTAG_YRESOLUTION);
    if (dpiX > 0 && dpiY > 0)
        return Page::create(std::move(image), dpiX, dpiY, output);
    // With one axis given, it serves for both: XResolution 200 alone gives 200 by 200.
    if (dpiX > 0 || dpiY > 0) {
        const int dpi = dpiX > 0 ? dpiX : dpiY;
        return Page::create(std::move(image), dpi, dpi, output);
    }
    return Page::create(std::move(image))->withOutput(output);   // the default resolution
}

// Every page's declared size against the limits, before any is decoded (a file of a few
// kilobytes may declare gigapixels).
void expectPages(TiffMemoryFile& file, const PixelBudget& budget)
{
    TIFF* tif = file.tiff();
    std::uint64_t total = 0;
    do {
        uint32_t w = 0, h = 0;
        // Directories without a usable size are skipped here and rejected later by readPage.
        if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) && w > 0 && h > 0) {
            if (!budget.fitsPage(w, h))
                throw ReadLimitError("TIFF: page larger than the read allows");
            // The sum is checked after each page, so the read fails at the first page that pushes
            // past the total.
            total += std::uint64_t(w) * h;
            budget.expect(total);
        }
    } while (TIFFReadDirectory(tif));
    // The walk leaves libtiff on the last directory; decoding must start again at the first.
    if (!TIFFSetDirectory(tif, 0))
        file.fail("TIFF: unreadable first page");
}

} // namespace

std::vector<PagePtr> readTiffDocument(std::string_view data, const ReadLimits& limits)
{
    TiffMemoryFile file(data);
    file.open("r");
    PixelBudget budget(limits);
    std::vector<PagePtr> pages;
    try {
        // The pre-walk runs only when a total is set; without one, take still checks each page as
        // it comes.
        if (limits.totalPixels < std::numeric_limits<std::uint64_t>::max())
            expectPages(file, budget);
        do {
            pages.push_back(readPage(file, budget));
        } while (TIFFReadDirectory(file.tiff()));
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("TIFF: page too large for memory");
    }
    return pages;
}

} // namespace tavimo

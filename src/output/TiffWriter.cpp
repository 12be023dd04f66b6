#include "output/TiffWriter.h"

#include "output/MonoImage.h"
#include "output/TiffMemoryFile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace tavimo {
namespace {

constexpr std::size_t kStripBytes = 128 * 1024;   // about this much per strip

void writePage(TiffMemoryFile& file, const Page& page, int number, int count, std::vector<unsigned char>& scratch)
{
    TIFF* tif = file.tiff();
    const QImage image = Page::normalized(page.image());
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw std::runtime_error("TIFF: empty page");
    const int w = image.width();
    const int h = image.height();
    const bool lzw = page.output().tiff == TiffCompression::Lzw;

    std::size_t rowBytes = 0;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(lzw ? COMPRESSION_LZW : COMPRESSION_NONE));
    switch (image.format()) {
    case QImage::Format_Mono:
        rowBytes = std::size_t(monoRowBytes(image));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     uint16_t(monoWhiteIndex(image) == 0 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK));
        break;
    case QImage::Format_Grayscale8:
        rowBytes = std::size_t(w);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        break;
    default:
        rowBytes = std::size_t(w) * 3;
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        break;
    }
    if (lzw && image.format() != QImage::Format_Mono)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(std::max(page.dpiX(), 1)));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(std::max(page.dpiY(), 1)));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(number), uint16_t(count));

    const int rowsPerStrip = int(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, std::size_t(h)));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));

    // libtiff may overwrite the data it encodes (the predictor works in place):
    // hand it copies of the rows, never the page's own memory.
    scratch.resize(rowBytes * std::size_t(rowsPerStrip));
    tstrile_t strip = 0;
    for (int y0 = 0; y0 < h; y0 += rowsPerStrip, ++strip) {
        const int rows = std::min(rowsPerStrip, h - y0);
        for (int i = 0; i < rows; ++i)
            std::memcpy(scratch.data() + rowBytes * std::size_t(i), image.constScanLine(y0 + i), rowBytes);
        if (TIFFWriteEncodedStrip(tif, strip, scratch.data(), tmsize_t(rowBytes * std::size_t(rows))) < 0)
            file.fail("TIFF: writing a strip failed");
    }
    if (!TIFFWriteDirectory(tif))
        file.fail("TIFF: writing a page failed");
}

} // namespace

std::string writeTiffDocument(const std::vector<PagePtr>& pages)
{
    if (pages.empty())
        return {};
    for (const PagePtr& p : pages)
        if (!p)
            throw std::runtime_error("TIFF: missing page");

    TiffMemoryFile file;
    file.open("w");
    std::vector<unsigned char> scratch;
    const int count = int(std::min<std::size_t>(pages.size(), 65535));
    for (std::size_t i = 0; i < pages.size(); ++i)
        writePage(file, *pages[i], int(std::min<std::size_t>(i, 65535)), count, scratch);
    file.close();
    return file.take();
}

} // namespace tavimo

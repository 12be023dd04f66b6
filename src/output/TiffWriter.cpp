/*
 * Writes a list of pages as one multi-page TIFF, either in memory or into a new file. writeTiff
 * picks classic TIFF or BigTIFF, opens the TiffMemoryFile and hands each page index to
 * orderedPipeline with two steps. preparePage copies the image and, for LZW, encodes the strips in
 * a scratch TIFF; writePage then sets the tags and writes the strips and the directory, called in
 * page order. setTags is the one place that fixes the layout, so the scratch and final files agree
 * on strip count and rows.
 */
#include "output/TiffWriter.h"

#include "output/MonoImage.h"
#include "output/ParallelWork.h"
#include "output/TiffMemoryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

namespace tavimo {
namespace {

// At 3 bytes per pixel a 2480-wide colour row is 7440 bytes, which gives 17 rows per strip.
constexpr std::size_t kStripBytes = 128 * 1024;   // about this much per strip
constexpr std::size_t kPagesAhead = 2;

// A page ready to be written: its pixels, and for LZW its strips already encoded.
struct TiffPage {
    QImage image;                        // not kept once the strips are encoded
    // Decides the photometric tag: 0 gives MinIsWhite, so the bits are written as they are.
    int whiteIndex = 1;                  // 1-bit pages
    // Empty for uncompressed pages; writePage chooses its path by this.
    std::vector<std::string> lzwStrips;
};

struct Layout {
    std::size_t rowBytes = 0;
    int rowsPerStrip = 0;
};

Layout setTags(TIFF* tif, const Page& page, int whiteIndex, int number, int count)
{
    const int w = page.width();
    const int h = page.height();
    const bool lzw = page.output().tiff == TiffCompression::Lzw;

    Layout layout;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(lzw ? COMPRESSION_LZW : COMPRESSION_NONE));
    switch (page.kind()) {
    case PixelKind::BlackWhite:
        layout.rowBytes = std::size_t((w + 7) / 8);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     uint16_t(whiteIndex == 0 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK));
        break;
    case PixelKind::Gray:
        layout.rowBytes = std::size_t(w);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        break;
    case PixelKind::Color:
        layout.rowBytes = std::size_t(w) * 3;
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        break;
    }
    // 1-bit pages get no predictor, matching the header's description of LZW.
    if (lzw && page.kind() != PixelKind::BlackWhite)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    // A dpi of 0 or less is written as 1, so the tag stays positive.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(std::max(page.dpiX(), 1)));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(std::max(page.dpiY(), 1)));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // The scratch file gets 0 of 1; writeTiff passes the real index and count.
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(number), uint16_t(count));

    // At least one row even when one row is over 128 KiB, at most the page height: a 1-bit row
    // 2480 wide is 310 bytes, so 422 rows.
    layout.rowsPerStrip = int(std::clamp<std::size_t>(kStripBytes / layout.rowBytes, 1, std::size_t(h)));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(layout.rowsPerStrip));
    return layout;
}

// Encodes every strip of the page through libtiff. libtiff may overwrite the data it encodes
// (the predictor works in place): it gets copies of the rows, never the page's own memory.
void writeStrips(TiffMemoryFile& file, const QImage& image, const Layout& layout)
{
    TIFF* tif = file.tiff();
    // One buffer sized for a full strip is reused for every strip.
    std::vector<unsigned char> scratch(layout.rowBytes * std::size_t(layout.rowsPerStrip));
    tstrile_t strip = 0;
    for (int y0 = 0; y0 < image.height(); y0 += layout.rowsPerStrip, ++strip) {
        // The last strip may be shorter: 1000 rows at 422 per strip give 422, 422 and 156.
        const int rows = std::min(layout.rowsPerStrip, image.height() - y0);
        for (int i = 0; i < rows; ++i)
            std::memcpy(scratch.data() + layout.rowBytes * std::size_t(i), image.constScanLine(y0 + i),
                        layout.rowBytes);
        if (TIFFWriteEncodedStrip(tif, strip, scratch.data(), tmsize_t(layout.rowBytes * std::size_t(rows))) < 0)
            file.fail("TIFF: writing a strip failed");
    }
}

TiffPage preparePage(const Page& page)
{
    TiffPage prepared;
    // QImage copies share their data; the check makes sure the image matches the size the tags
    // will claim.
    prepared.image = page.image();
    const QImage& image = prepared.image;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 || image.width() != page.width()
        || image.height() != page.height())
        throw std::runtime_error("TIFF: empty page");
    if (image.format() == QImage::Format_Mono)
        prepared.whiteIndex = monoWhiteIndex(image);
    if (page.output().tiff != TiffCompression::Lzw)
        return prepared;
    // LZW is the slow part: encode the strips here, on a worker, into a scratch TIFF of the same
    // layout, and take them out of it as they were written.
    TiffMemoryFile scratch;
    // The scratch file is classic TIFF in memory; only its strip bytes are kept.
    TIFF* tif = scratch.open("w");
    const Layout layout = setTags(tif, page, prepared.whiteIndex, 0, 1);
    writeStrips(scratch, image, layout);
    // Each strip's offset and byte count, read back from the scratch directory, locate its encoded
    // bytes in the buffer; a range past the end counts as a failed encode.
    const tstrile_t strips = TIFFNumberOfStrips(tif);
    for (tstrile_t s = 0; s < strips; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(tif, s);
        const uint64_t size = TIFFGetStrileByteCount(tif, s);
        if (offset + size > scratch.bytes().size())
            throw std::runtime_error("TIFF: encoding a strip failed");
        prepared.lzwStrips.emplace_back(scratch.bytes().substr(std::size_t(offset), std::size_t(size)));
    }
    prepared.image = QImage();   // the strips are all that is needed now
    return prepared;
}

void writePage(TiffMemoryFile& file, const Page& page, TiffPage& prepared, int number, int count)
{
    TIFF* tif = file.tiff();
    // An empty strip list means an uncompressed page, since a page of height 1 or more always has
    // at least one strip.
    if (prepared.lzwStrips.empty()) {
        const Layout layout = setTags(tif, page, prepared.whiteIndex, number, count);
        writeStrips(file, prepared.image, layout);
    } else {
        // Same tags as the scratch file the strips were encoded in.
        setTags(tif, page, prepared.whiteIndex, number, count);
        for (std::size_t s = 0; s < prepared.lzwStrips.size(); ++s) {
            std::string& strip = prepared.lzwStrips[s];
            // Raw strips are written as given, with no second compression.
            if (TIFFWriteRawStrip(tif, tstrile_t(s), strip.data(), tmsize_t(strip.size())) < 0)
                file.fail("TIFF: writing a strip failed");
        }
    }
    if (!TIFFWriteDirectory(tif))
        file.fail("TIFF: writing a page failed");
}

void writeTiff(const std::vector<PagePtr>& pages, TiffMemoryFile& file, TiffFormat format)
{
    // Every page is checked before the file is opened, so a null page writes nothing.
    for (const PagePtr& p : pages)
        if (!p)
            throw std::runtime_error("TIFF: missing page");
    // "w8" is libtiff's mode for writing BigTIFF.
    const bool big = format == TiffFormat::Big || (format == TiffFormat::Auto && tiffMayExceedClassic(pages));
    file.open(big ? "w8" : "w");
    // PageNumber holds 16-bit values, so past 65535 pages both the index and the count stop at
    // 65535.
    const int count = int(std::min<std::size_t>(pages.size(), 65535));
    orderedPipeline<TiffPage>(
        pages.size(), kPagesAhead, [&pages](std::size_t i) { return preparePage(*pages[i]); },
        [&](std::size_t i, TiffPage& prepared) {
            writePage(file, *pages[i], prepared, int(std::min<std::size_t>(i, 65535)), count);
        });
    file.close();
}

} // namespace

bool tiffMayExceedClassic(const std::vector<PagePtr>& pages, std::uint64_t limit)
{
    // The file header, then per page: its strips and a directory of some twenty tags with the
    // strips' offsets and sizes (8 bytes each in classic TIFF), well within 4 KiB plus those.
    std::uint64_t bound = 16;
    for (const PagePtr& page : pages) {
        if (!page)
            continue;
        const std::uint64_t w = std::uint64_t(std::max(page->width(), 0));
        const std::uint64_t h = std::uint64_t(std::max(page->height(), 0));
        const std::uint64_t rowBytes = page->kind() == PixelKind::BlackWhite ? (w + 7) / 8
                                       : page->kind() == PixelKind::Gray     ? w
                                                                             : w * 3;
        const std::uint64_t rows = rowBytes * h;
        // The same rows per strip as setTags, with zero width and height guarded.
        const std::uint64_t rowsPerStrip = std::clamp<std::uint64_t>(kStripBytes / std::max<std::uint64_t>(rowBytes, 1), 1, std::max<std::uint64_t>(h, 1));
        // Counts one strip too many when h divides evenly, which leaves a margin: 1000 rows at 422
        // per strip give 3.
        const std::uint64_t strips = h / rowsPerStrip + 1;
        // LZW's codes are at most 12 bits for 8-bit input: never more than 1.5 times the rows.
        const bool lzw = page->output().tiff == TiffCompression::Lzw;
        // A 1000 by 1000 colour page adds 3,000,000 bytes of rows, plus 4096 and 8 for each of its
        // 24 strips; with LZW, 1,500,000 + 16 * 24 more.
        bound += (lzw ? rows + rows / 2 + 16 * strips : rows) + 4096 + 8 * strips;
        // Stops as soon as the running bound passes the limit.
        if (bound > limit)
            return true;
    }
    return false;
}

std::string writeTiffDocument(const std::vector<PagePtr>& pages)
{
    return writeTiffDocumentAs(pages, TiffFormat::Auto);
}

void writeTiffDocumentFile(const std::vector<PagePtr>& pages, const std::string& path)
{
    writeTiffDocumentFileAs(pages, path, TiffFormat::Auto);
}

std::string writeTiffDocumentAs(const std::vector<PagePtr>& pages, TiffFormat format)
{
    // An empty list returns no bytes without opening libtiff.
    if (pages.empty())
        return {};
    TiffMemoryFile file;
    writeTiff(pages, file, format);
    return file.take();
}

void writeTiffDocumentFileAs(const std::vector<PagePtr>& pages, const std::string& path, TiffFormat format)
{
    // O_TRUNC empties an existing file; 0600 gives a newly created file to its owner only.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    try {
        if (!pages.empty()) {
            // Scoped inside the try, so its destructor closes libtiff before the catch closes and
            // unlinks the file.
            TiffMemoryFile file(fd);
            writeTiff(pages, file, format);
        }
    } catch (const std::exception&) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    // close may report a write error that pwrite did not; the file is removed then too.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
}

} // namespace tavimo

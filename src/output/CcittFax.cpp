/*
 * Converts between 1-bit QImages and raw CCITT fax data by passing through an in-memory TIFF.
 * Encoding writes the bitmap as a CCITT-compressed strip and then reads that strip back raw.
 * Decoding wraps the raw data as the strip of a new TIFF and lets libtiff decode it scanline by
 * scanline. TiffMemoryFile supplies the TIFF handle, the byte buffer and the failure reporting in
 * both directions.
 */
#include "output/CcittFax.h"

#include "output/MonoImage.h"
#include "output/TiffMemoryFile.h"

#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace tavimo {

std::string encodeCcittGroup3TwoD(const QImage& mono)
{
    if (mono.format() != QImage::Format_Mono || mono.width() <= 0 || mono.height() <= 0)
        throw std::runtime_error("CCITT: not a 1-bit bitmap");

    const int w = mono.width();
    const int h = mono.height();
    // One strip of h rows, each monoRowBytes long, matching the single strip declared by
    // ROWSPERSTRIP = h below.
    const std::size_t rowBytes = std::size_t(monoRowBytes(mono));
    // The fax coder codes 0 bits as white runs and 1 bits as black runs.
    std::vector<unsigned char> strip(rowBytes * std::size_t(h));
    for (int y = 0; y < h; ++y)
        monoRowBlackIsOne(mono, y, strip.data() + rowBytes * std::size_t(y));

    TiffMemoryFile file;
    TIFF* tif = file.open("w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    // MINISWHITE matches the rows built above, where 0 bits are white.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(FILLORDER_MSB2LSB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX3));
    // Only 2-D coding is set; leaving GROUP3OPT_FILLBITS out keeps the rows unpadded.
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_2DENCODING));
    if (TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) < 0)
        file.fail("CCITT: encoding failed");
    file.close();   // the coder appends RTC when the directory is written

    // The written file is reopened for reading because only the compressed bytes of strip 0 are
    // wanted, without the TIFF header or directory.
    const std::string tiff = file.take();
    TiffMemoryFile reader(tiff);
    TIFF* in = reader.open("r");
    const tmsize_t size = TIFFRawStripSize(in, 0);
    if (size <= 0)
        reader.fail("CCITT: no strip");
    std::string fax(std::size_t(size), '\0');
    // A short read counts as failure, since the size was taken from the strip's own byte count.
    if (TIFFReadRawStrip(in, 0, fax.data(), size) != size)
        reader.fail("CCITT: strip unreadable");
    return fax;
}

} // namespace tavimo

namespace tavimo {

QImage decodeCcitt(const std::string& data, int width, int height, int k, bool byteAlign)
{
    if (width <= 0 || height <= 0 || data.empty())
        throw std::runtime_error("CCITT: empty image");

    // The raw data as the one strip of a TIFF file, so that libtiff's decoder reads it.
    TiffMemoryFile file;
    TIFF* tif = file.open("w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(FILLORDER_MSB2LSB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    // A negative k selects Group 4, which takes no Group 3 options; for Group 3, k = 0 gives 1-D
    // only and any positive k turns on 2-D lines.
    if (k < 0) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX3));
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS,
                     uint32_t((k > 0 ? GROUP3OPT_2DENCODING : 0) | (byteAlign ? GROUP3OPT_FILLBITS : 0)));
    }
    // Written raw, so libtiff stores the bytes unchanged as the strip and decodes them only on the
    // read side.
    if (TIFFWriteRawStrip(tif, 0, const_cast<char*>(data.data()), tmsize_t(data.size())) < 0)
        file.fail("CCITT: cannot take the data");
    file.close();

    const std::string tiff = file.take();
    TiffMemoryFile reader(tiff);
    TIFF* in = reader.open("r");
    // For Group 4 the byte alignment is a decoder mode set on the reading handle, while for Group
    // 3 it travels as FILLBITS in the stored options.
    if (k < 0 && byteAlign)
        TIFFSetField(in, TIFFTAG_FAXMODE, FAXMODE_BYTEALIGN);
    QImage mono(width, height, QImage::Format_Mono);
    if (mono.isNull())
        throw std::runtime_error("CCITT: image too large");
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // Each scanline is decoded straight into the QImage row, so libtiff's row length has to equal
    // the row size taken for the bitmap.
    if (std::size_t(TIFFScanlineSize(in)) != std::size_t(monoRowBytes(mono)))
        throw std::runtime_error("CCITT: unexpected row size");
    for (int y = 0; y < height; ++y)
        if (TIFFReadScanline(in, mono.scanLine(y), uint32_t(y), 0) < 0)
            reader.fail("CCITT: undecodable row");
    // A decoder that ran out of data says so only through its message.
    if (!reader.lastError().empty())
        reader.fail("CCITT: damaged data");
    return mono;
}

} // namespace tavimo

/*
 * Checks the JPEG form that encodeJpegForm makes of a page bitmap and that pageJpegForm keeps on a
 * page. The helpers look at the result from outside. decode reads it back through libjpeg into a
 * Decoded record of header fields, quantisation tables, JFIF density and RGB pixels; frameMarkers
 * walks the marker segments; bareEncode makes the reference encoding for the byte-for-byte test.
 * The expected tables come from scaled applied to the two Annex K tables, and formCases gives
 * colour, grey, odd-sized and both kinds of 1-bit pages to every test that loops over forms.
 */
#include "output/JpegForm.h"

#include "OutputTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <csetjmp>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace tavimo {
namespace {

using test::colourQuadrants;
using test::greyHalves;
using test::monoHalves;

// The standard (Annex K) tables in natural order, scaled as the IJG library does for a quality.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::array<int, 64> scaled(const std::array<int, 64>& base, int quality)
{
    // Below 50 the factor is 5000/quality, and from 50 up it is 200 - 2*quality. Each entry is
    // scaled as a percentage, rounded to nearest and clamped to 1..255. At quality 90 the factor
    // is 20, so luminance 16 becomes (16*20+50)/100 = 3 and a 99 becomes 20.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> out{};
    for (int i = 0; i < 64; ++i)
        out[std::size_t(i)] = std::clamp((base[std::size_t(i)] * scale + 50) / 100, 1, 255);
    return out;
}

// pub must stay the first member. error_exit gets only the jpeg_error_mgr pointer and casts it
// back to JpegError, and finds jump only because the two share an address.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct Decoded {
    int components = 0;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    bool progressive = false;
    std::array<int, 3> hSamp{}, vSamp{};
    // chroma stays all zero when the stream has no second quantisation table, as in a
    // one-component JPEG.
    std::array<int, 64> luma{}, chroma{};
    // densityUnit stays -1 when no JFIF marker was seen, so a missing marker can be told apart
    // from unit 0.
    int densityUnit = -1, xDensity = 0, yDensity = 0;
    QImage rgb;   // decoded to RGB
};

// Decodes with libjpeg directly; throws on a broken stream.
Decoded decode(const std::string& jpeg)
{
    Decoded d;
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg's standard error_exit ends the process. Jumping back to the setjmp below turns a
    // fatal library error into an exception instead.
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    // The jump target must be armed before any libjpeg call that can fail. A jump lands here with
    // cinfo possibly half built, and it is destroyed before throwing.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error("libjpeg could not decode");
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    // TRUE makes a stream with tables but no image an error, so such input is rejected through the
    // jump.
    jpeg_read_header(&cinfo, TRUE);
    d.components = cinfo.num_components;
    d.colorSpace = cinfo.jpeg_color_space;
    d.progressive = cinfo.progressive_mode;
    // Only the first three components are recorded; a one-component stream leaves the other
    // sampling factors at zero.
    for (int c = 0; c < std::min(3, cinfo.num_components); ++c) {
        d.hSamp[std::size_t(c)] = cinfo.comp_info[c].h_samp_factor;
        d.vSamp[std::size_t(c)] = cinfo.comp_info[c].v_samp_factor;
    }
    for (int i = 0; i < 64; ++i) {
        d.luma[std::size_t(i)] = cinfo.quant_tbl_ptrs[0]->quantval[i];
        if (cinfo.quant_tbl_ptrs[1])
            d.chroma[std::size_t(i)] = cinfo.quant_tbl_ptrs[1]->quantval[i];
    }
    if (cinfo.saw_JFIF_marker) {
        d.densityUnit = cinfo.density_unit;
        d.xDensity = cinfo.X_density;
        d.yDensity = cinfo.Y_density;
    }
    // Asking for RGB output makes libjpeg convert YCbCr or grey to three bytes per pixel. That
    // matches Format_RGB888 rows, so each scanline is written straight into the image.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    QImage img(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = img.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    d.rgb = img;
    return d;
}

// Frame markers (SOFn) in marker order, up to the first scan.
std::vector<int> frameMarkers(const std::string& jpeg)
{
    std::vector<int> sof;
    std::size_t p = 2;   // after SOI
    // The walk stops when fewer than four bytes remain for a marker and its length, or when the
    // next byte is not a marker prefix.
    while (p + 4 <= jpeg.size() && uchar(jpeg[p]) == 0xFF) {
        const int marker = uchar(jpeg[p + 1]);
        // C0 to CF is the SOF range without C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning), so a baseline stream yields {0xC0} and a progressive one {0xC2}.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            sof.push_back(marker);
        // Entropy-coded data follows SOS, so the bytes after it cannot be walked as segments.
        if (marker == 0xDA)
            break;
        // The big-endian length counts its own two bytes but not the marker's; a length of 0x0011
        // moves p on by 19 bytes.
        p += 2 + (std::size_t(uchar(jpeg[p + 2])) << 8 | uchar(jpeg[p + 3]));
    }
    return sof;
}

// A plain libjpeg encode of an RGB888 bitmap with the library defaults at quality 90.
std::string bareEncode(const QImage& rgb)
{
    jpeg_compress_struct cinfo{};
    // No error_exit override here, so a libjpeg failure in this helper is not turned into an
    // exception.
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates buf and sets size when compression finishes; the buffer is released
    // with free once copied.
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults must come before jpeg_set_quality because it resets the tables; its 2x2
    // luma sampling is what the baseline test expects of the form too.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows must be RGB888. const_cast only satisfies libjpeg's non-const row type, since the
        // compressor only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buf), size);
    free(buf);
    return out;
}

// Averages the absolute difference of every RGB byte, taking rows and widths from a, so b must be
// at least as large. If every channel differs by 3 the result is 3.0, inside the 4.0 the baseline
// test allows.
double meanAbsDiff(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int i = 0; i < 3 * x.width(); ++i)
            sum += std::abs(int(x.constScanLine(r)[i]) - int(y.constScanLine(r)[i]));
    return sum / (3.0 * x.width() * x.height());
}

struct FormCase {
    const char* name;
    QImage image;
};

// 201x299 leaves partial 16-pixel MCUs in both directions under 4:2:0; the two mono cases differ
// only in which colour-table index is white.
std::vector<FormCase> formCases()
{
    return {{"colour", colourQuadrants(200, 300)},
            {"grey", greyHalves(200, 300)},
            {"grey_odd_size", greyHalves(201, 299)},
            {"mono_white0", monoHalves(203, 300, 0)},
            {"mono_white1", monoHalves(203, 300, 1)}};
}

// Every input kind, grey and 1-bit included, must give a single baseline frame with three YCbCr
// components, 2x2 luma sampling and quality-90 tables, and decode to the same size within a mean
// error of 4.
TEST(JpegForm, BaselineQuality90ThreeComponents420)
{
    const auto luma90 = scaled(kLuminance, 90);
    const auto chroma90 = scaled(kChrominance, 90);
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = encodeJpegForm(c.image);
        EXPECT_EQ(frameMarkers(jpeg), std::vector<int>{0xC0});   // one baseline frame, nothing progressive
        const Decoded d = decode(jpeg);
        EXPECT_EQ(d.components, 3);
        EXPECT_EQ(d.colorSpace, JCS_YCbCr);
        EXPECT_FALSE(d.progressive);
        EXPECT_EQ(d.hSamp, (std::array<int, 3>{2, 1, 1}));
        EXPECT_EQ(d.vSamp, (std::array<int, 3>{2, 1, 1}));
        EXPECT_EQ(d.luma, luma90);
        EXPECT_EQ(d.chroma, chroma90);
        EXPECT_EQ(d.rgb.size(), c.image.size());
        EXPECT_LT(meanAbsDiff(d.rgb, c.image), 4.0);
    }
}

// Grey and 1-bit pages are fed to the encoder as YCbCr; the result must be the very JPEG a plain
// encode of their RGB copy gives.
TEST(JpegForm, SameBytesAsPlainEncodeOfRgbCopy)
{
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeJpegForm(c.image), bareEncode(c.image.convertToFormat(QImage::Format_RGB888)));
    }
}

// Whichever index the 1-bit colour table makes white, the top sample must decode dark and the
// bottom light, so the table, not the raw bit, decides the decoded shade.
TEST(JpegForm, MonoColourTableDecidesWhite)
{
    for (int whiteIndex : {0, 1}) {
        const Decoded d = decode(encodeJpegForm(monoHalves(203, 300, whiteIndex)));
        const QColor top = d.rgb.pixelColor(100, 40), bottom = d.rgb.pixelColor(150, 200);
        EXPECT_LT(top.lightness(), 10) << "white index " << whiteIndex;
        EXPECT_GT(bottom.lightness(), 245) << "white index " << whiteIndex;
    }
}

// With dpi given, JFIF unit 1 (dots per inch) carries both densities; without it, unit 0 with
// density 1 records only a square pixel aspect.
TEST(JpegForm, DensityFromDpi)
{
    const QImage img = greyHalves(64, 48);
    const Decoded withDpi = decode(encodeJpegForm(img, 300, 200));
    EXPECT_EQ(withDpi.densityUnit, 1);
    EXPECT_EQ(withDpi.xDensity, 300);
    EXPECT_EQ(withDpi.yDensity, 200);
    const Decoded plain = decode(encodeJpegForm(img));
    EXPECT_EQ(plain.densityUnit, 0);
    EXPECT_EQ(plain.xDensity, 1);
}

// djpeg writes P6 for a three-component image and P5 for a grey one, so the header shows the 1-bit
// page is stored in colour at its full 203x300 size.
TEST(JpegForm, DjpegReadsMonoPageAsColour)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("mono.jpg").toStdString();
    test::writeFile(path, encodeJpegForm(monoHalves(203, 300, 0)));
    const test::ToolResult r = test::runTool("djpeg -pnm '" + path + "'");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("P6\n203 300\n255\n", 0), 0u) << r.out.substr(0, 20);   // PPM: three components
}

TEST(JpegForm, FailuresThrow)
{
    // A null QImage must be rejected with the same exception type as a library failure.
    EXPECT_THROW(encodeJpegForm(QImage()), std::runtime_error);
    // wider than JPEG allows: the library's error must come back as an exception
    QImage wide(70000, 1, QImage::Format_Grayscale8);
    wide.fill(0);
    // 70000 is past the 65535 limit of JPEG's 16-bit dimension fields.
    EXPECT_THROW(encodeJpegForm(wide), std::runtime_error);
}

TEST(JpegForm, OtherFormatsAreConverted)
{
    const QImage rgb = colourQuadrants(40, 30);
    // ARGB32 and Indexed8 inputs must give exactly the bytes of their RGB and grey counterparts.
    EXPECT_EQ(encodeJpegForm(rgb.convertToFormat(QImage::Format_ARGB32)), encodeJpegForm(rgb));
    const QImage grey = greyHalves(40, 30);
    EXPECT_EQ(encodeJpegForm(grey.convertToFormat(QImage::Format_Indexed8)), encodeJpegForm(grey));
}

TEST(JpegForm, PageFormIsKeptAndShared)
{
    const PagePtr page = Page::create(colourQuadrants(120, 90), 300, 300);
    // pageJpegForm returns a shared pointer, so pointer identity shows whether a stored form was
    // reused.
    const auto first = pageJpegForm(*page);
    const auto again = pageJpegForm(*page);
    EXPECT_EQ(first.get(), again.get());   // no second encode
    // The kept form must match a direct encode at the page's own resolution.
    EXPECT_EQ(*first, encodeJpegForm(page->image(), 300, 300));
    // a page that differs only in output settings shares the bitmap and its form
    const PagePtr other = page->withOutput({PdfCompression::Jpeg, TiffCompression::Lzw});
    EXPECT_EQ(pageJpegForm(*other).get(), first.get());
    // a new page of the same pixels encodes afresh
    EXPECT_NE(pageJpegForm(*Page::create(page->image(), 300, 300)).get(), first.get());
}

} // namespace
} // namespace tavimo

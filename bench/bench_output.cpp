// Page encoding and documents on A4 pages at 300 dpi, each against a reference measured in the
// same run: the JPEG form (+ base64) against a bare libjpeg-turbo quality-90 encode, base64
// against Qt's encoder, a 20-page PDF against the sum of its pages' bare quality-80 encodes, a
// 5-page TIFF against libtiff writing the same pages plainly, and reading a page's kept JPEG
// form again against encoding it. CPU time of the whole process (the documents use workers).

#include "output/Base64.h"
#include "output/JpegForm.h"
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"

#include <QByteArray>
#include <QImage>

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstring>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

using namespace tavimo;

// The machine is shared: time the work by CPU time, not by the wall clock; the process's CPU
// time, as the documents and forms spread their work over worker threads (this thread's own
// time would leave the workers' share out and flatter them).
struct Clock {
    using time_point = double;
    static double now()
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
};

constexpr int kWidth = 2480;   // A4 at 300 dpi
constexpr int kHeight = 3508;

double seconds(double a, double b)
{
    return b - a;
}

// Something like a scanned page: paper with slight noise, lines of "text", a photo block.
QImage colourPage()
{
    QImage img(kWidth, kHeight, QImage::Format_RGB888);
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = img.scanLine(y);
        const bool textLine = (y / 40) % 2 == 1 && y > 300 && y < 2000;
        for (int x = 0; x < kWidth; ++x) {
            int r = 245, g = 243, b = 238;
            const int noise = int(rng() % 7) - 3;
            if (textLine && x > 200 && x < 2280 && ((x / 23) % 5 != 0) && ((x * 7 + y * 3) % 11 < 6))
                r = g = b = 30;
            if (y > 2200 && y < 3200 && x > 300 && x < 2100) {
                r = (x * 255) / kWidth;
                g = (y * 255) / kHeight;
                b = ((x + y) / 9) & 255;
            }
            row[3 * x] = uchar(std::clamp(r + noise, 0, 255));
            row[3 * x + 1] = uchar(std::clamp(g + noise, 0, 255));
            row[3 * x + 2] = uchar(std::clamp(b + noise, 0, 255));
        }
    }
    return img;
}

const QImage& pageImage(int kind)
{
    static const QImage colour = colourPage();
    static const QImage grey = colour.convertToFormat(QImage::Format_Grayscale8);
    static const QImage mono = grey.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    return kind == 0 ? colour : kind == 1 ? grey : mono;
}

const char* kindName(int kind)
{
    return kind == 0 ? "colour" : kind == 1 ? "grey" : "1-bit";
}

// The reference: a bare libjpeg-turbo encode, library defaults, of three-component rows: RGB
// rows for a colour page; for a grey or 1-bit page its grey levels as YCbCr rows (Cb = Cr = 128),
// made outside the timing. That is the least work that gives the three-component JPEG the form is
// (no colour conversion for a page that has no colour).
struct ReferenceRows {
    QImage rows;   // three bytes a pixel
    J_COLOR_SPACE space = JCS_RGB;
};

ReferenceRows referenceRows(const QImage& image)
{
    if (image.format() == QImage::Format_RGB888)
        return {image, JCS_RGB};
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QImage ycc(grey.width(), grey.height(), QImage::Format_RGB888);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        uchar* out = ycc.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            out[3 * x] = in[x];
            out[3 * x + 1] = 128;
            out[3 * x + 2] = 128;
        }
    }
    return {ycc, JCS_YCbCr};
}

std::size_t bareJpeg(const ReferenceRows& input, int quality)
{
    const QImage& rgb = input.rows;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = input.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    return size;
}

// The JPEG form plus its base64 text, as every "imageBase64" value, against a bare q90 encode of
// the same page's three-component rows (see referenceRows).
void BM_JpegFormBase64(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const QImage& image = pageImage(kind);
    const ReferenceRows rows = referenceRows(image);
    double ours = 0, reference = 0;
    std::size_t textSize = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string text = base64Lines(encodeJpegForm(image, 300, 300));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(bareJpeg(rows, 90));
        const auto t2 = Clock::now();
        textSize = text.size();
        ours += seconds(t0, t1);
        reference += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    state.SetLabel(kindName(kind));
    state.counters["ratio_vs_bare_q90"] = ours / reference;
    state.counters["base64_bytes"] = double(textSize);
}
BENCHMARK(BM_JpegFormBase64)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The JPEG form alone, against the same reference.
void BM_JpegForm(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const QImage& image = pageImage(kind);
    const ReferenceRows rows = referenceRows(image);
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(encodeJpegForm(image, 300, 300));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(bareJpeg(rows, 90));
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        reference += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    state.SetLabel(kindName(kind));
    state.counters["ratio_vs_bare_q90"] = ours / reference;
}
BENCHMARK(BM_JpegForm)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Base64 text of a JPEG-sized buffer, against Qt's base64 (which writes no line breaks).
void BM_Base64(benchmark::State& state)
{
    const std::string bytes = encodeJpegForm(pageImage(0));
    const QByteArray qbytes = QByteArray::fromStdString(bytes);
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(base64Lines(bytes));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(qbytes.toBase64());
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        reference += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    state.counters["ratio_vs_qt"] = ours / reference;
}
BENCHMARK(BM_Base64)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A PDF of 20 colour pages with the JPEG setting (fresh pages, nothing kept from before),
// against the sum of 20 bare quality-80 encodes of the page.
void BM_PdfTwentyColourPages(benchmark::State& state)
{
    const QImage& image = pageImage(0);
    const ReferenceRows rows = referenceRows(image);
    constexpr int kPages = 20;
    double ours = 0, reference = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        std::vector<PagePtr> pages;
        for (int i = 0; i < kPages; ++i)
            pages.push_back(Page::create(image, 300, 300, {PdfCompression::Jpeg, TiffCompression::Lzw}));
        const auto t0 = Clock::now();
        const std::string pdf = writePdfDocument(pages);
        const auto t1 = Clock::now();
        for (int i = 0; i < kPages; ++i)
            benchmark::DoNotOptimize(bareJpeg(rows, 80));
        const auto t2 = Clock::now();
        size = pdf.size();
        ours += seconds(t0, t1);
        reference += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["ratio_vs_20_bare_q80"] = ours / reference;
    state.counters["pdf_bytes"] = double(size);
}
BENCHMARK(BM_PdfTwentyColourPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference for TIFF documents: libtiff writing the same pages in the most plain way (LZW
// with the horizontal predictor, strips of about 128 KiB, each row copied into a scratch row as
// libtiff overwrites what it encodes), into a file on disk.
void plainLibtiff(const QImage& rgb, int pages, const char* path)
{
    TIFF* tif = TIFFOpen(path, "w");
    const tmsize_t rowBytes = tmsize_t(rgb.width()) * 3;
    std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes));
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(rgb.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rgb.height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
        TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(128 * 1024 / rowBytes));
        for (int y = 0; y < rgb.height(); ++y) {
            std::memcpy(row.data(), rgb.constScanLine(y), std::size_t(rowBytes));
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// A TIFF file of 5 colour pages with LZW (raw bytes per second), against libtiff writing the
// same pages plainly to a file (the same work), and for scale against 5 bare q90 encodes.
void BM_TiffFiveColourPages(benchmark::State& state)
{
    const QImage& image = pageImage(0);
    constexpr int kPages = 5;
    std::vector<PagePtr> pages;
    for (int i = 0; i < kPages; ++i)
        pages.push_back(Page::create(image, 300, 300, {PdfCompression::Jpeg, TiffCompression::Lzw}));
    const ReferenceRows rows = referenceRows(image);
    char ours_path[] = "/tmp/bench-output-ours-XXXXXX";
    char plain_path[] = "/tmp/bench-output-plain-XXXXXX";
    ::close(::mkstemp(ours_path));
    ::close(::mkstemp(plain_path));
    double ours = 0, reference = 0, jpeg = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        writeTiffDocumentFile(pages, ours_path);
        const auto t1 = Clock::now();
        plainLibtiff(image, kPages, plain_path);
        const auto t2 = Clock::now();
        for (int i = 0; i < kPages; ++i)
            benchmark::DoNotOptimize(bareJpeg(rows, 90));
        const auto t3 = Clock::now();
        ours += seconds(t0, t1);
        reference += seconds(t1, t2);
        jpeg += seconds(t2, t3);
        state.SetIterationTime(seconds(t0, t1));
    }
    std::remove(ours_path);
    std::remove(plain_path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPages * std::int64_t(image.sizeInBytes()));
    state.counters["ratio_vs_plain_libtiff"] = ours / reference;
    state.counters["ratio_vs_5_bare_q90"] = ours / jpeg;
}
BENCHMARK(BM_TiffFiveColourPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// An unchanged page's JPEG form read again (kept in the page), against encoding it once.
void BM_CachedJpegFormAgain(benchmark::State& state)
{
    const PagePtr page = Page::create(pageImage(0), 300, 300);
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(pageJpegForm(*page));
    const double firstEncode = seconds(t0, Clock::now());
    const auto t1 = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(pageJpegForm(*page));
    const double again = seconds(t1, Clock::now()) / double(std::max<std::int64_t>(1, state.iterations()));
    state.counters["ratio_vs_first_encode"] = again / firstEncode;
    state.counters["first_encode_ms"] = firstEncode * 1e3;
}
BENCHMARK(BM_CachedJpegFormAgain)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();

#include "output/JpegEncoder.h"

#include "output/MonoImage.h"
#include "page/Page.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace tavimo {
namespace {

constexpr int kRowsPerCall = 16;              // one iMCU row of 4:2:0 data
constexpr std::size_t kChunk = 64 * 1024;     // output is gathered in chunks of this size

// libjpeg reports fatal errors through error_exit, which must not return: jump back to the
// encode and turn it into an exception there, outside every libjpeg frame.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void outputMessage(j_common_ptr) {}   // warnings stay quiet

struct Destination {
    jpeg_destination_mgr pub;
    std::string* out;
    unsigned char* chunk;
    bool outOfMemory;
};

void initDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->chunk;
    dest->pub.free_in_buffer = kChunk;
}

bool appendChunk(Destination* dest, std::size_t bytes)
{
    try {
        dest->out->append(reinterpret_cast<const char*>(dest->chunk), bytes);
        return true;
    } catch (...) {
        dest->outOfMemory = true;
        return false;
    }
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    if (!appendChunk(dest, kChunk))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest->pub.next_output_byte = dest->chunk;
    dest->pub.free_in_buffer = kChunk;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    if (!appendChunk(dest, kChunk - dest->pub.free_in_buffer))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
}

// Direct: the bitmap's rows as they are (RGB, or grey as one component).
// MonoAsGrey: 1-bit rows expanded to one grey component.
// GreyAsYCbCr, MonoAsYCbCr: three components from one grey plane. The library takes the
// planes as they are stored (raw data): grey is Y, and both chroma planes are a constant 128
// at their subsampled size. That is exactly what an RGB copy gives after the library's
// colour conversion and 4:2:0 downsampling, without doing either.
enum class Feed { Direct, MonoAsGrey, GreyAsYCbCr, MonoAsYCbCr };

// Everything the encode needs, prepared outside the jump region so no object with a
// destructor lives in a frame that longjmp leaves.
struct Job {
    const QImage* image;
    Feed feed;
    J_COLOR_SPACE colorSpace;
    int components;
    JpegSettings settings;
    unsigned char* scratch;        // kRowsPerCall rows of paddedWidth grey samples (expanded feeds)
    std::size_t paddedWidth;       // image width rounded up to whole 8-sample blocks
    unsigned char* neutral;        // one chroma row of 128 (raw feeds)
    const unsigned char* monoLut;  // 256 entries of 8 grey samples
};

bool rawFeed(Feed feed)
{
    return feed == Feed::GreyAsYCbCr || feed == Feed::MonoAsYCbCr;
}

// Grey samples of row y: the bitmap's own row where it needs no padding, else a copy in out
// whose samples past the width repeat the last pixel (as the library pads its own input).
const unsigned char* greyRow(const Job& job, int y, unsigned char* out, std::size_t padTo)
{
    const QImage& img = *job.image;
    const std::size_t w = std::size_t(img.width());
    const uchar* in = img.constScanLine(y);
    if (job.feed == Feed::MonoAsGrey || job.feed == Feed::MonoAsYCbCr) {
        // eight pixels per byte through the table (built for this image's white index)
        const std::size_t fullBytes = w / 8;
        for (std::size_t i = 0; i < fullBytes; ++i)
            std::memcpy(out + 8 * i, job.monoLut + std::size_t(in[i]) * 8, 8);
        if (const std::size_t tail = w % 8)
            std::memcpy(out + 8 * fullBytes, job.monoLut + std::size_t(in[fullBytes]) * 8, tail);
    } else {
        if (padTo == w)
            return in;
        std::memcpy(out, in, w);
    }
    std::memset(out + w, out[w - 1], padTo - w);
    return out;
}

void writeRows(jpeg_compress_struct* cinfo, const Job& job)
{
    const QImage& img = *job.image;
    const std::size_t rowBytes = std::size_t(img.width()) * std::size_t(job.components);
    JSAMPROW rows[kRowsPerCall];
    while (cinfo->next_scanline < cinfo->image_height) {
        const int y0 = int(cinfo->next_scanline);
        const int n = std::min(kRowsPerCall, img.height() - y0);
        for (int i = 0; i < n; ++i) {
            // libjpeg only reads its input rows, so the bitmap's own memory serves
            if (job.feed == Feed::Direct)
                rows[i] = const_cast<JSAMPROW>(img.constScanLine(y0 + i));
            else
                rows[i] = const_cast<JSAMPROW>(greyRow(job, y0 + i, job.scratch + std::size_t(i) * rowBytes,
                                                       std::size_t(img.width())));
        }
        jpeg_write_scanlines(cinfo, rows, JDIMENSION(n));
    }
}

void writeRawPlanes(jpeg_compress_struct* cinfo, const Job& job)
{
    const QImage& img = *job.image;
    const int lumaRows = cinfo->max_v_samp_factor * DCTSIZE;   // 16: one iMCU row
    const int chromaRows = cinfo->comp_info[1].v_samp_factor * DCTSIZE;
    JSAMPROW luma[kRowsPerCall];
    JSAMPROW chroma[kRowsPerCall];
    for (int i = 0; i < chromaRows; ++i)
        chroma[i] = job.neutral;
    JSAMPARRAY planes[3] = {luma, chroma, chroma};
    for (int y0 = 0; y0 < img.height(); y0 += lumaRows) {
        for (int i = 0; i < lumaRows; ++i) {
            const int y = y0 + i;
            if (y < img.height())
                luma[i] = const_cast<JSAMPROW>(greyRow(job, y, job.scratch + std::size_t(i) * job.paddedWidth,
                                                       job.paddedWidth));
            else
                luma[i] = luma[i - 1];   // below the picture: repeat its last row
        }
        jpeg_write_raw_data(cinfo, planes, JDIMENSION(lumaRows));
    }
}

// Returns false with err->message set when libjpeg failed.
bool compress(jpeg_compress_struct* cinfo, ErrorManager* err, Destination* dest, const Job& job)
{
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->pub;

    const QImage& img = *job.image;
    cinfo->image_width = JDIMENSION(img.width());
    cinfo->image_height = JDIMENSION(img.height());
    cinfo->input_components = job.components;
    cinfo->in_color_space = job.colorSpace;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job.settings.quality, TRUE);
    if (job.settings.dpiX > 0 && job.settings.dpiY > 0) {
        cinfo->density_unit = 1;
        cinfo->X_density = UINT16(std::clamp(job.settings.dpiX, 1, 65535));
        cinfo->Y_density = UINT16(std::clamp(job.settings.dpiY, 1, 65535));
    }
    const bool raw = rawFeed(job.feed);
    cinfo->raw_data_in = raw ? TRUE : FALSE;
    jpeg_start_compress(cinfo, TRUE);
    if (raw) {
        // the planes were sized for 4:2:0; make sure the library agrees
        if (cinfo->max_v_samp_factor * DCTSIZE > kRowsPerCall
            || cinfo->comp_info[0].width_in_blocks * DCTSIZE != job.paddedWidth
            || cinfo->comp_info[1].width_in_blocks * DCTSIZE > job.paddedWidth)
            ERREXIT(cinfo, JERR_BAD_SAMPLING);
        writeRawPlanes(cinfo, job);
    } else {
        writeRows(cinfo, job);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

std::vector<unsigned char> monoTable(const QImage& mono)
{
    const bool oneIsWhite = monoWhiteIndex(mono) == 1;
    std::vector<unsigned char> lut(std::size_t(256) * 8);
    unsigned char* p = lut.data();
    for (int byte = 0; byte < 256; ++byte)
        for (int bit = 7; bit >= 0; --bit)
            *p++ = (((byte >> bit) & 1) != 0) == oneIsWhite ? 255 : 0;
    return lut;
}

} // namespace

std::string encodeJpeg(const QImage& source, const JpegSettings& settings)
{
    if (source.isNull() || source.width() <= 0 || source.height() <= 0)
        throw std::runtime_error("JPEG: empty image");
    const QImage image = Page::normalized(source);
    if (image.isNull())
        throw std::runtime_error("JPEG: image conversion failed");

    Job job{};
    job.image = &image;
    job.settings = settings;
    job.settings.quality = std::clamp(settings.quality, 1, 100);
    switch (image.format()) {
    case QImage::Format_RGB888:
        job.feed = Feed::Direct;
        job.colorSpace = JCS_RGB;
        job.components = 3;
        break;
    case QImage::Format_Grayscale8:
        // grey as Y with neutral chroma: the same picture as an RGB copy, without converting
        job.feed = settings.threeComponents ? Feed::GreyAsYCbCr : Feed::Direct;
        job.colorSpace = settings.threeComponents ? JCS_YCbCr : JCS_GRAYSCALE;
        job.components = settings.threeComponents ? 3 : 1;
        break;
    default:   // Format_Mono
        job.feed = settings.threeComponents ? Feed::MonoAsYCbCr : Feed::MonoAsGrey;
        job.colorSpace = settings.threeComponents ? JCS_YCbCr : JCS_GRAYSCALE;
        job.components = settings.threeComponents ? 3 : 1;
        break;
    }

    std::vector<unsigned char> lut;
    if (job.feed == Feed::MonoAsYCbCr || job.feed == Feed::MonoAsGrey) {
        lut = monoTable(image);
        job.monoLut = lut.data();
    }
    job.paddedWidth = (std::size_t(image.width()) + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
    std::vector<unsigned char> scratch, neutral;
    if (job.feed != Feed::Direct) {
        scratch.resize(std::size_t(kRowsPerCall) * job.paddedWidth);
        job.scratch = scratch.data();
    }
    if (rawFeed(job.feed)) {
        neutral.assign(job.paddedWidth, 128);
        job.neutral = neutral.data();
    }

    std::string out;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
    Destination dest{};
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = emptyOutputBuffer;
    dest.pub.term_destination = termDestination;
    dest.out = &out;
    dest.chunk = chunk.get();

    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = outputMessage;

    if (!compress(&cinfo, &err, &dest, job)) {
        if (dest.outOfMemory)
            throw std::bad_alloc();
        throw std::runtime_error(std::string("JPEG: ") + err.message);
    }
    // forms are kept in page caches: do not keep the slack of the doubling growth
    if (out.capacity() > out.size() + out.size() / 8)
        out.shrink_to_fit();
    return out;
}

} // namespace tavimo

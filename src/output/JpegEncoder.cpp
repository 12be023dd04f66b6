#include "output/JpegEncoder.h"

#include "output/MonoImage.h"
#include "scanning/Page.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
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

enum class Feed { Direct, GreyAsYCbCr, MonoAsYCbCr, MonoAsGrey };

// Everything the encode needs, prepared outside the jump region so no object with a
// destructor lives in a frame that longjmp leaves.
struct Job {
    const QImage* image;
    Feed feed;
    J_COLOR_SPACE colorSpace;
    int components;
    JpegSettings settings;
    unsigned char* scratch;        // kRowsPerCall rows of width * components bytes (expanded feeds)
    const unsigned char* monoLut;  // 256 entries of 8 pixels, each `components` bytes
};

void expandRow(const Job& job, int y, unsigned char* out)
{
    const QImage& img = *job.image;
    const int w = img.width();
    const uchar* in = img.constScanLine(y);
    if (job.feed == Feed::GreyAsYCbCr) {
        for (int x = 0; x < w; ++x) {
            out[0] = in[x];
            out[1] = 128;
            out[2] = 128;
            out += 3;
        }
        return;
    }
    // 1-bit: eight pixels per byte through the table (built for this image's white index)
    const int c = job.components;
    const int fullBytes = w / 8;
    for (int i = 0; i < fullBytes; ++i, out += 8 * c)
        std::memcpy(out, job.monoLut + std::size_t(in[i]) * 8 * c, std::size_t(8 * c));
    if (const int tail = w % 8)
        std::memcpy(out, job.monoLut + std::size_t(in[fullBytes]) * 8 * c, std::size_t(tail * c));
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
    jpeg_start_compress(cinfo, TRUE);

    const std::size_t rowBytes = std::size_t(img.width()) * std::size_t(job.components);
    JSAMPROW rows[kRowsPerCall];
    while (cinfo->next_scanline < cinfo->image_height) {
        const int y0 = int(cinfo->next_scanline);
        const int n = std::min(kRowsPerCall, img.height() - y0);
        for (int i = 0; i < n; ++i) {
            if (job.feed == Feed::Direct) {
                // libjpeg only reads its input rows, so the bitmap's own memory serves
                rows[i] = const_cast<JSAMPROW>(img.constScanLine(y0 + i));
            } else {
                rows[i] = job.scratch + std::size_t(i) * rowBytes;
                expandRow(job, y0 + i, rows[i]);
            }
        }
        jpeg_write_scanlines(cinfo, rows, JDIMENSION(n));
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

std::vector<unsigned char> monoTable(const QImage& mono, int components)
{
    const bool oneIsWhite = monoWhiteIndex(mono) == 1;
    std::vector<unsigned char> lut(std::size_t(256) * 8 * std::size_t(components));
    unsigned char* p = lut.data();
    for (int byte = 0; byte < 256; ++byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool set = (byte >> bit) & 1;
            *p++ = set == oneIsWhite ? 255 : 0;
            for (int k = 1; k < components; ++k)
                *p++ = 128;
        }
    }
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
        lut = monoTable(image, job.components);
        job.monoLut = lut.data();
    }
    std::vector<unsigned char> scratch;
    if (job.feed != Feed::Direct) {
        scratch.resize(std::size_t(kRowsPerCall) * std::size_t(image.width()) * std::size_t(job.components));
        job.scratch = scratch.data();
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

#include "page/PageCodec.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tavimo::pagecodec {
namespace {

constexpr char kMagic[4] = {'T', 'V', 'P', 'G'};
// zstd's level for the remainders: level 1 finds the repeats of white paper and 1-bit pages and
// Huffman-codes the rest (the noise), which is most of its time on a scan. Its negative levels
// and leaner match finders saved no time on scans (bench_pagecodec), and higher levels save
// next to no bytes there for several times the time.
constexpr int kZstdLevel = 1;
// Rows are handed to zstd in groups of about this many bytes (memory stays small).
constexpr std::size_t kChunkBytes = 512 * 1024;

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Median = 4, FilterCount = 5 };

void putU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getU32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string header(const QImage& image, Method method, int bytesPerPixel)
{
    std::string h(kHeaderBytes, '\0');
    auto* p = reinterpret_cast<unsigned char*>(h.data());
    std::memcpy(p, kMagic, 4);
    p[4] = kVersion;
    p[5] = static_cast<unsigned char>(method);
    p[6] = static_cast<unsigned char>(bytesPerPixel);
    putU32(p + 8, std::uint32_t(image.width()));
    putU32(p + 12, std::uint32_t(image.height()));
    putU32(p + 16, std::uint32_t(image.bytesPerLine()));
    return h;
}

// The predictor works on whole pixels of whole bytes; other depths (1-bit pages) go to zstd as
// they are, which is what suits them.
int predictorStep(const QImage& image)
{
    const int depth = image.depth();
    return depth >= 8 && depth % 8 == 0 ? depth / 8 : 0;
}

// Sample i of a row is predicted from a = the same channel of the pixel to its left, b = the one
// above and c = above-left; outside the bitmap these are 0 (a row above the first is all zero).
inline std::uint8_t averageOf(std::uint8_t a, std::uint8_t b)
{
    return std::uint8_t((a & b) + ((a ^ b) >> 1));   // (a + b) / 2 without leaving 8 bits
}

inline std::uint8_t medianEdge(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    const std::uint8_t hi = std::max(a, b), lo = std::min(a, b);
    // a + b - c lies between lo and hi when it is chosen, so 8-bit wrap-around is exact.
    const std::uint8_t gradient = std::uint8_t(a + b - c);
    return c >= hi ? lo : (c <= lo ? hi : gradient);
}

// out = row minus the filter's prediction. Written as plain loops over the whole row that the
// compiler vectorises: every input is a pixel of the bitmap, not an earlier result.
void applyFilter(Filter f, const std::uint8_t* __restrict row, const std::uint8_t* __restrict up, std::size_t n,
                 std::size_t k, std::uint8_t* __restrict out)
{
    const std::size_t head = std::min(k, n);
    switch (f) {
    case None:
        std::memcpy(out, row, n);
        return;
    case Sub:
        std::memcpy(out, row, head);
        for (std::size_t i = k; i < n; ++i)
            out[i] = std::uint8_t(row[i] - row[i - k]);
        return;
    case Up:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::uint8_t(row[i] - up[i]);
        return;
    case Average:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = std::uint8_t(row[i] - (up[i] >> 1));
        for (std::size_t i = k; i < n; ++i)
            out[i] = std::uint8_t(row[i] - averageOf(row[i - k], up[i]));
        return;
    case Median:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = std::uint8_t(row[i] - up[i]);   // a = c = 0: the median is b
        for (std::size_t i = k; i < n; ++i)
            out[i] = std::uint8_t(row[i] - medianEdge(row[i - k], up[i], up[i - k]));
        return;
    case FilterCount:
        break;
    }
}

// The inverse for pixels of K bytes, in place: each sample needs the decoded one to its left, so
// this runs pixel by pixel, with the left and upper-left pixels held in registers (one chain per
// channel, which the processor runs side by side) rather than read back from memory.
template <std::size_t K, Filter F>
void undoPixels(std::uint8_t* __restrict row, const std::uint8_t* __restrict up, std::size_t n)
{
    std::uint8_t a[K] = {}, c[K] = {};
    std::size_t i = 0;
    for (; i + K <= n; i += K) {
        for (std::size_t j = 0; j < K; ++j) {
            const std::uint8_t b = up[i + j];
            std::uint8_t x = row[i + j];
            if constexpr (F == Sub)
                x = std::uint8_t(x + a[j]);
            else if constexpr (F == Average)
                x = std::uint8_t(x + averageOf(a[j], b));
            else
                x = std::uint8_t(x + medianEdge(a[j], b, c[j]));
            row[i + j] = x;
            a[j] = x;
            c[j] = b;
        }
    }
    // Row padding after the last whole pixel.
    for (; i < n; ++i) {
        const std::uint8_t left = i >= K ? row[i - K] : 0, above = up[i], corner = i >= K ? up[i - K] : 0;
        if constexpr (F == Sub)
            row[i] = std::uint8_t(row[i] + left);
        else if constexpr (F == Average)
            row[i] = std::uint8_t(row[i] + averageOf(left, above));
        else
            row[i] = std::uint8_t(row[i] + medianEdge(left, above, corner));
    }
}

template <std::size_t K>
bool undoFilterOf(std::uint8_t f, std::uint8_t* row, const std::uint8_t* up, std::size_t n)
{
    switch (f) {
    case None: return true;
    case Sub: undoPixels<K, Sub>(row, up, n); return true;
    case Up:
        for (std::size_t i = 0; i < n; ++i)
            row[i] = std::uint8_t(row[i] + up[i]);
        return true;
    case Average: undoPixels<K, Average>(row, up, n); return true;
    case Median: undoPixels<K, Median>(row, up, n); return true;
    default: return false;
    }
}

// The inverse, in place: residuals become the row. Sample by sample for any pixel size; the
// page formats' sizes have their own faster loops.
bool undoFilter(std::uint8_t f, std::uint8_t* __restrict row, const std::uint8_t* __restrict up, std::size_t n,
                std::size_t k)
{
    switch (k) {
    case 1: return undoFilterOf<1>(f, row, up, n);
    case 3: return undoFilterOf<3>(f, row, up, n);
    case 4: return undoFilterOf<4>(f, row, up, n);
    default: break;
    }
    const std::size_t head = std::min(k, n);
    switch (f) {
    case None:
        return true;
    case Sub:
        for (std::size_t i = k; i < n; ++i)
            row[i] = std::uint8_t(row[i] + row[i - k]);
        return true;
    case Up:
        for (std::size_t i = 0; i < n; ++i)
            row[i] = std::uint8_t(row[i] + up[i]);
        return true;
    case Average:
        for (std::size_t i = 0; i < head; ++i)
            row[i] = std::uint8_t(row[i] + (up[i] >> 1));
        for (std::size_t i = k; i < n; ++i)
            row[i] = std::uint8_t(row[i] + averageOf(row[i - k], up[i]));
        return true;
    case Median:
        for (std::size_t i = 0; i < head; ++i)
            row[i] = std::uint8_t(row[i] + up[i]);
        for (std::size_t i = k; i < n; ++i)
            row[i] = std::uint8_t(row[i] + medianEdge(row[i - k], up[i], up[i - k]));
        return true;
    default:
        return false;
    }
}

inline std::uint32_t magnitude(std::uint8_t residual)
{
    const int v = std::int8_t(residual);
    return std::uint32_t(v < 0 ? -v : v);
}

// How large the filter's residuals are over samples [from, to) of a row (from >= k): small sums
// code short. Computed without storing them.
std::uint32_t cost(Filter f, const std::uint8_t* __restrict row, const std::uint8_t* __restrict up, std::size_t from,
                   std::size_t to, std::size_t k)
{
    std::uint32_t sum = 0;
    switch (f) {
    case Sub:
        for (std::size_t i = from; i < to; ++i)
            sum += magnitude(std::uint8_t(row[i] - row[i - k]));
        break;
    case Up:
        for (std::size_t i = from; i < to; ++i)
            sum += magnitude(std::uint8_t(row[i] - up[i]));
        break;
    case Average:
        for (std::size_t i = from; i < to; ++i)
            sum += magnitude(std::uint8_t(row[i] - averageOf(row[i - k], up[i])));
        break;
    case Median:
        for (std::size_t i = from; i < to; ++i)
            sum += magnitude(std::uint8_t(row[i] - medianEdge(row[i - k], up[i], up[i - k])));
        break;
    default:
        break;
    }
    return sum;
}

// The filter for a row: the one with the smallest residuals over a quarter of the row, taken as
// eight stretches spread over it (a row of a page changes slowly along its length).
Filter chooseFilter(const std::uint8_t* row, const std::uint8_t* up, std::size_t n, std::size_t k)
{
    constexpr std::size_t kStretches = 8;
    const std::size_t length = std::max<std::size_t>(n / (4 * kStretches), 1);
    std::uint32_t costs[FilterCount] = {};
    for (std::size_t s = 0; s < kStretches; ++s) {
        const std::size_t from = std::max(k, s * n / kStretches), to = std::min(n, from + length);
        if (from >= to)
            continue;
        for (Filter f : {Sub, Up, Average, Median})
            costs[f] += cost(f, row, up, from, to, k);
    }
    Filter best = Sub;
    for (Filter f : {Up, Average, Median})
        if (costs[f] < costs[best])
            best = f;
    return best;
}

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// One context per thread, kept: a fresh one would fault its tables in for every page.
ZSTD_CCtx* compressor()
{
    thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    return context.get();
}

ZSTD_DCtx* decompressor()
{
    thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    return context.get();
}

} // namespace

std::string rowsHeader(const QImage& image)
{
    return header(image, Method::Rows, 0);
}

Encoded encode(const QImage& image)
{
    if (image.isNull())
        return {};
    const std::size_t n = std::size_t(image.bytesPerLine());
    const std::size_t height = std::size_t(image.height());
    const std::size_t raw = n * height;
    const std::size_t k = std::size_t(predictorStep(image));
    ZSTD_CCtx* cctx = compressor();
    if (!cctx)
        return {};
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kZstdLevel);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setPledgedSrcSize(cctx, (n + 1) * height);

    const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / (n + 1));
    std::vector<std::uint8_t> chunk(rowsPerChunk * (n + 1));
    std::vector<std::uint8_t> zero(n, 0);

    // Room for the rows as they are: the encoding stops when it would need more. Not cleared, so
    // only the memory the encoded rows take is ever touched.
    Encoded out;
    out.bytes.reset(new char[kHeaderBytes + raw]);
    const std::string head = header(image, Method::Predicted, int(k));
    std::memcpy(out.bytes.get(), head.data(), kHeaderBytes);
    std::size_t used = kHeaderBytes;
    const std::size_t capacity = kHeaderBytes + raw;

    std::size_t y = 0;
    while (y < height) {
        const std::size_t rows = std::min(rowsPerChunk, height - y);
        std::uint8_t* slot = chunk.data();
        for (std::size_t r = 0; r < rows; ++r, ++y, slot += n + 1) {
            const auto* row = image.constScanLine(int(y));
            const auto* up = y ? image.constScanLine(int(y - 1)) : zero.data();
            const Filter chosen = k == 0 ? None : chooseFilter(row, up, n, k);
            applyFilter(chosen, row, up, n, k, slot + 1);
            slot[0] = chosen;
        }
        ZSTD_inBuffer in{chunk.data(), rows * (n + 1), 0};
        const ZSTD_EndDirective mode = y == height ? ZSTD_e_end : ZSTD_e_continue;
        for (;;) {
            if (used == capacity)
                return {};   // no smaller than the rows as they are
            ZSTD_outBuffer o{out.bytes.get() + used, capacity - used, 0};
            const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
            used += o.pos;
            if (ZSTD_isError(left))
                return {};
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
                break;
        }
    }
    if (used >= capacity)
        return {};
    out.size = used;
    return out;
}

Header readHeader(const void* data, std::size_t size)
{
    Header h;
    const auto* p = static_cast<const unsigned char*>(data);
    if (size < kHeaderBytes || std::memcmp(p, kMagic, 4) != 0 || p[4] != kVersion || p[5] > 1 || p[6] > 16)
        return h;
    h.method = static_cast<Method>(p[5]);
    h.bytesPerPixel = p[6];
    h.width = getU32(p + 8);
    h.height = getU32(p + 12);
    h.bytesPerLine = getU32(p + 16);
    h.valid = true;
    return h;
}

bool decode(const void* file, std::size_t size, QImage& image)
{
    const Header h = readHeader(file, size);
    if (!h.valid || image.isNull() || h.width != std::uint32_t(image.width())
        || h.height != std::uint32_t(image.height()) || h.bytesPerLine != std::uint32_t(image.bytesPerLine()))
        return false;
    const std::size_t n = h.bytesPerLine;
    const std::size_t height = h.height;
    const auto* payload = static_cast<const std::uint8_t*>(file) + kHeaderBytes;
    const std::size_t payloadSize = size - kHeaderBytes;
    if (h.method == Method::Rows) {
        if (payloadSize != n * height)
            return false;
        std::memcpy(image.bits(), payload, payloadSize);
        return true;
    }
    const std::size_t k = std::size_t(h.bytesPerPixel);
    ZSTD_DCtx* dctx = decompressor();
    if (!dctx)
        return false;
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / (n + 1));
    std::vector<std::uint8_t> chunk(rowsPerChunk * (n + 1));
    std::vector<std::uint8_t> zero(n, 0);
    ZSTD_inBuffer in{payload, payloadSize, 0};
    std::size_t y = 0;
    std::size_t left = 1;
    while (y < height) {
        const std::size_t rows = std::min(rowsPerChunk, height - y);
        ZSTD_outBuffer o{chunk.data(), rows * (n + 1), 0};
        while (o.pos < o.size) {
            const std::size_t before = in.pos, had = o.pos;
            left = ZSTD_decompressStream(dctx, &o, &in);
            if (ZSTD_isError(left) || (left == 0 && o.pos < o.size) || (in.pos == before && o.pos == had))
                return false;   // damaged, or ends early
        }
        const std::uint8_t* slot = chunk.data();
        for (std::size_t r = 0; r < rows; ++r, ++y, slot += n + 1) {
            std::uint8_t* row = image.scanLine(int(y));
            std::memcpy(row, slot + 1, n);
            const std::uint8_t* up = y ? image.constScanLine(int(y - 1)) : zero.data();
            if ((k == 0 && slot[0] != None) || !undoFilter(slot[0], row, up, n, k))
                return false;
        }
    }
    // The stream must end exactly after the last row: zstd may still have the frame's end to read.
    while (left != 0) {
        std::uint8_t extra = 0;
        ZSTD_outBuffer o{&extra, 1, 0};
        const std::size_t before = in.pos;
        left = ZSTD_decompressStream(dctx, &o, &in);
        if (ZSTD_isError(left) || o.pos != 0 || (left != 0 && in.pos == before))
            return false;
    }
    return in.pos == in.size;
}

} // namespace tavimo::pagecodec

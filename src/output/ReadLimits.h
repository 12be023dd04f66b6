#pragma once
// Bounds on what one read of a document or image may decode, so that memory and time stay
// bounded whatever the file declares. A local file the user picked is read as before; bytes from
// elsewhere (a download) get the tighter download() bounds:
//
// - pagePixels: one page or frame. A larger page fails the read; a larger image on a PDF page is
//   rendered instead (at the render bound).
// - totalPixels: all pages of one read together. Readers check what the file declares before
//   decoding where they can (TIFF pages, frames of an image) and each page as it comes.
// - renderPixels: a rendered PDF page; a page larger than that at 300 dpi is rendered at a lower
//   resolution.
// - plainImagesOnly: the general reader takes only image formats that cannot refer to other
//   files (no SVG, nothing with external references).
//
// Pages are made (and handed to the page store) one at a time, so at most one page is decoded in
// memory besides the bitmaps the store is still writing.

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tavimo {

struct ReadLimits {
    std::uint64_t pagePixels = std::uint64_t(1) << 28;
    std::uint64_t totalPixels = std::numeric_limits<std::uint64_t>::max();
    double renderPixels = double(std::uint64_t(1) << 27);   // 512 MB as ARGB
    bool plainImagesOnly = false;

    // A page of 67 megapixels (200 MB as colour, A2 at 400 dpi); 2.1 gigapixels in all (about
    // 250 A4 pages at 300 dpi); rendered pages up to A3 at 300 dpi.
    static ReadLimits download()
    {
        ReadLimits limits;
        limits.pagePixels = std::uint64_t(1) << 26;
        limits.totalPixels = std::uint64_t(1) << 31;
        limits.renderPixels = 3508.0 * 4961.0;
        limits.plainImagesOnly = true;
        return limits;
    }
};

// A read that goes past its limits; readers let it through where they would otherwise try
// another way (a PDF image page falling back to rendering).
class ReadLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Counts the pixels of one read against its limits.
class PixelBudget {
public:
    explicit PixelBudget(const ReadLimits& limits) : m_limits(limits) {}

    const ReadLimits& limits() const { return m_limits; }
    bool fitsPage(std::uint64_t width, std::uint64_t height) const
    {
        return width > 0 && height > 0 && width <= m_limits.pagePixels / height;
    }
    // Whether pixels more fit in what is left.
    bool fits(std::uint64_t pixels) const { return pixels <= m_limits.totalPixels - m_used; }

    // A page about to be decoded; throws ReadLimitError when it is too large or the read's
    // pixels are spent.
    void take(std::uint64_t width, std::uint64_t height)
    {
        if (!fitsPage(width, height))
            throw ReadLimitError("page larger than the read allows");
        if (!fits(width * height))
            throw ReadLimitError("more pixels than the read allows");
        m_used += width * height;
    }
    // What a file declares before anything is decoded: throws when it cannot fit.
    void expect(std::uint64_t pixels) const
    {
        if (!fits(pixels))
            throw ReadLimitError("the file declares more pixels than the read allows");
    }

private:
    ReadLimits m_limits;
    std::uint64_t m_used = 0;
};

} // namespace tavimo

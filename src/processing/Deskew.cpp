#include "processing/Deskew.h"

#include "processing/GreyImage.h"
#include "processing/LeptonicaImage.h"
#include "processing/ShearRotation.h"

#include <leptonica/allheaders.h>

#include <cmath>

namespace tavimo {

namespace {

// Below this confidence leptonica's own deskew leaves a page alone; so do we.
constexpr float kMinConfidence = 3.0f;
// A page that is mostly black after thresholding is a picture, not text or rules.
constexpr double kMaxInkShare = 0.35;
constexpr double kMinInkShare = 0.002;

// A black-and-white copy at about 150 dpi (text strokes survive, the sweep has less to do):
// a cell is black when it is darker than the middle between paper and ink.
PixPtr binaryForSkew(const GreyImage& grey, double& inkShare)
{
    inkShare = 0;
    if (grey.width < 64 || grey.height < 64)
        return {};
    PixPtr pix(pixCreate(grey.width, grey.height, 1));
    if (!pix)
        return {};
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    std::size_t ink = 0;
    for (int y = 0; y < grey.height; ++y) {
        l_uint32* line = data + std::size_t(y) * wpl;
        const std::uint8_t* g = grey.grey.data() + std::size_t(y) * grey.width;
        for (int x = 0; x < grey.width; ++x) {
            if (g[x] < 128) {
                line[x >> 5] |= 0x80000000u >> (x & 31);
                ++ink;
            }
        }
    }
    inkShare = double(ink) / (double(grey.width) * grey.height);
    return pix;
}

} // namespace

int skewFactor(int dpi)
{
    return std::max(1, dpi / 150);
}

std::optional<double> findSkew(const QImage& image, int dpi)
{
    if (image.isNull())
        return std::nullopt;
    return findSkew(reduceToGrey(image, skewFactor(dpi)));
}

std::optional<double> findSkew(const GreyImage& grey)
{
    double inkShare = 0;
    PixPtr pix = binaryForSkew(grey, inkShare);
    if (!pix || inkShare < kMinInkShare || inkShare > kMaxInkShare)
        return std::nullopt;
    l_float32 angle = 0;
    l_float32 confidence = 0;
    // Sweep at a quarter of ~150 dpi in 1° steps, then a binary search at full ~150 dpi down
    // to 0.01° (at half of it a page's width in cells limits the angle to ~0.15°). The sweep reaches 2° beyond the largest skew taken: leptonica gives no confidence
    // to an angle at the sweep's end.
    if (pixFindSkewSweepAndSearch(pix.get(), &angle, &confidence, 4, 1, float(kMaxSkewDegrees + 2), 1.0f, 0.01f) != 0)
        return std::nullopt;
    if (confidence < kMinConfidence || std::abs(angle) > kMaxSkewDegrees)
        return std::nullopt;
    return double(angle);
}

QImage rotateImage(const QImage& source, double degrees, Corners corners)
{
    const QImage image = Page::normalized(source);
    // Grey and colour pages by three vectorised shears with linear interpolation (smooth, and
    // several times faster than leptonica's area mapping, which does the same class of work per
    // pixel through 32-bit pixels); 1-bit pages and larger turns below.
    if (image.format() != QImage::Format_Mono && std::abs(degrees) <= kMaxShearDegrees) {
        QImage turned = rotateByShears(image, degrees, corners == Corners::White ? 255 : 0);
        if (!turned.isNull())
            return turned;
    }
    PixPtr pix = toPix(image);
    if (!pix)
        return image;
    const int depth = pixGetDepth(pix.get());
    // A 1-bit page is turned by leptonica's shears, which keep it black and white; area mapping
    // for the turns beyond the shears' range.
    const l_int32 type = depth == 1 ? L_ROTATE_SHEAR : L_ROTATE_AREA_MAP;
    PixPtr turned(pixRotate(pix.get(), float(degrees * M_PI / 180.0), type, 
                               corners == Corners::White ? L_BRING_IN_WHITE : L_BRING_IN_BLACK, 0, 0));
    if (!turned)
        return image;
    QImage out = fromPix(turned.get());
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

QImage deskewImage(const QImage& image, int dpi)
{
    const std::optional<double> skew = findSkew(image, dpi);
    if (!skew || std::abs(*skew) < kMinSkewDegrees)
        return image;
    return rotateImage(image, *skew);
}

PagePtr deskewPage(const PagePtr& page)
{
    if (!page)
        return page;
    const QImage image = page->image();
    const QImage straight = deskewImage(image, page->dpiY());
    if (straight.isNull() || straight.constBits() == image.constBits())
        return page;
    return Page::create(straight, page->dpiX(), page->dpiY(), page->output());
}

} // namespace tavimo

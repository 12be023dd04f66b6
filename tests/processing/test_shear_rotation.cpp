// The shear rotation against a plain bilinear turn computed here pixel by pixel: closer to it than
// two bilinear half turns are to it (three passes do not add up to resampling twice), text edges
// as steep as the bilinear ones (neither blurred nor jagged), the corners brought in filled as
// asked; other formats and angles beyond its range are refused.

#include "ProcessingFixtures.h"
#include "processing/ShearRotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Each output pixel sampled from the inverse turn, bilinear, fill outside the image.
QImage bilinearTurn(const QImage& image, double degrees, int fill)
{
    const int channels = image.format() == QImage::Format_RGB888 ? 3 : 1;
    const double t = degrees * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    const double cx = (image.width() - 1) / 2.0, cy = (image.height() - 1) / 2.0;
    const auto at = [&](int x, int y, int k) -> double {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
            return fill;
        return image.constScanLine(y)[x * channels + k];
    };
    QImage out(image.size(), image.format());
    for (int j = 0; j < image.height(); ++j)
        for (int i = 0; i < image.width(); ++i) {
            const double x = i - cx, y = j - cy;
            const double sx = c * x + s * y + cx, sy = -s * x + c * y + cy;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            for (int k = 0; k < channels; ++k) {
                const double v = (at(x0, y0, k) * (1 - fx) + at(x0 + 1, y0, k) * fx) * (1 - fy) +
                                 (at(x0, y0 + 1, k) * (1 - fx) + at(x0 + 1, y0 + 1, k) * fx) * fy;
                out.scanLine(j)[i * channels + k] = uchar(std::lround(v));
            }
        }
    return out;
}

// The mean absolute difference of two turns of an image by degrees, over the pixels that come
// from at least two pixels inside it (where page and fill meet the interpolators may differ).
double compare(const QImage& a, const QImage& b, double degrees)
{
    const int bytes = a.format() == QImage::Format_RGB888 ? 3 : 1;
    const double t = degrees * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    const double cx = (a.width() - 1) / 2.0, cy = (a.height() - 1) / 2.0;
    double sum = 0;
    long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const double sx = c * (x - cx) + s * (y - cy) + cx, sy = -s * (x - cx) + c * (y - cy) + cy;
            if (sx < 2 || sy < 2 || sx > a.width() - 3 || sy > a.height() - 3)
                continue;
            for (int k = 0; k < bytes; ++k) {
                sum += std::abs(a.constScanLine(y)[x * bytes + k] - b.constScanLine(y)[x * bytes + k]);
                ++n;
            }
        }
    return n ? sum / double(n) : 0;
}

// Steepness of the text's edges: the mean absolute step between neighbouring pixels along rows.
double edgeEnergy(const QImage& grey)
{
    double sum = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 1; x < grey.width(); ++x)
            sum += std::abs(grey.constScanLine(y)[x] - grey.constScanLine(y)[x - 1]);
    return sum / (double(grey.width() - 1) * grey.height());
}

struct TurnCase {
    double degrees;
    Kind kind;
    int fill;
};

class ShearRotation : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ShearRotation, MatchesBilinearTurn)
{
    const TurnCase c = GetParam();
    const QImage page = asKind(textSheet({70, 50}, 200, 10), c.kind);
    const QImage turned = rotateByShears(page, c.degrees, c.fill);
    ASSERT_EQ(turned.size(), page.size());
    ASSERT_EQ(turned.format(), page.format());
    const QImage reference = bilinearTurn(page, c.degrees, c.fill);
    const double d = compare(turned, reference, c.degrees);
    // Closer to the bilinear turn than the bilinear turn done in two halves (resampling twice) is.
    const QImage twice = bilinearTurn(bilinearTurn(page, c.degrees / 2, c.fill), c.degrees / 2, c.fill);
    const double dTwice = compare(twice, reference, c.degrees);
    EXPECT_LT(d, dTwice);
    EXPECT_LT(d, 1.5);
    const QImage grey = turned.convertToFormat(QImage::Format_Grayscale8);
    const double sharpness = edgeEnergy(grey) / edgeEnergy(reference.convertToFormat(QImage::Format_Grayscale8));
    EXPECT_GT(sharpness, 0.85) << "edges blurred";
    EXPECT_LT(sharpness, 1.15) << "edges jagged";
    // The corner the turn brings in is fill.
    const int corner = c.degrees > 0 ? 0 : page.width() - 1;
    EXPECT_EQ(qGray(turned.pixel(corner, 0)), c.fill);
}

INSTANTIATE_TEST_SUITE_P(
    Angles, ShearRotation,
    ::testing::Values(TurnCase{0.5, Kind::Color, 255}, TurnCase{-2, Kind::Gray, 255}, TurnCase{2, Kind::Color, 0},
                      TurnCase{-5, Kind::Color, 255}, TurnCase{9.5, Kind::Gray, 0}, TurnCase{-30, Kind::Color, 255}),
    [](const auto& info) {
        const TurnCase& c = info.param;
        return std::string(c.degrees < 0 ? "minus" : "plus") + std::to_string(int(std::abs(c.degrees) * 10)) +
               "tenths_" + kindName(c.kind) + (c.fill ? "_white" : "_black");
    });

TEST(ShearRotation, TakesOnlyGreyAndColourWithinItsRange)
{
    const QImage page = textSheet({30, 20}, 100, 2);
    EXPECT_TRUE(rotateByShears(asKind(page, Kind::Mono), 2, 255).isNull());
    EXPECT_TRUE(rotateByShears(page, 60, 255).isNull());
    EXPECT_TRUE(rotateByShears(page, std::nan(""), 255).isNull());
    QImage dot(1, 1, QImage::Format_Grayscale8);
    dot.fill(7);
    EXPECT_EQ(rotateByShears(dot, 5, 255).size(), dot.size());
    // No turn at all gives the page's own pixels back.
    EXPECT_EQ(rotateByShears(page, 0, 255), page);
}

} // namespace

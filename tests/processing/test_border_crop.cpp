// Border crop: a sheet on a dark background, straight or turned by 3°, is cut to the sheet's
// size (within 1 %) with no background left along the cut's edges; pages without a clear paper
// edge come back untouched.

#include "ProcessingFixtures.h"
#include "processing/BorderCrop.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Background pixels (darker than any paper in these fixtures: text stays inside the margins)
// along the four edges of the image.
int darkEdgePixels(const QImage& image)
{
    // Converting to 8-bit grey lets one threshold of 128 serve colour, grey and 1-bit cuts alike;
    // the backgrounds here lie near 35 to 40, the paper near white.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int dark = 0;
    const auto check = [&](int x, int y) { dark += grey.constScanLine(y)[x] < 128; };
    for (int x = 0; x < grey.width(); ++x) {
        check(x, 0);
        check(x, grey.height() - 1);
    }
    // Corner pixels are checked twice, once per edge, so a dark corner adds 2; only zero is
    // expected, where this makes no difference.
    for (int y = 0; y < grey.height(); ++y) {
        check(0, y);
        check(grey.width() - 1, y);
    }
    return dark;
}

struct BorderCase {
    double degrees;
    int dpi;
    Kind kind;
    double borderMm;
};

class BorderCropSheet : public ::testing::TestWithParam<BorderCase> {};

TEST_P(BorderCropSheet, CutToTheSheet)
{
    const BorderCase c = GetParam();
    const QImage sheet = textSheet({148, 190}, c.dpi, 12);
    // The sheet is turned, framed by borderMm of dark background on every side, and only then
    // reduced to the case's kind, so the crop sees the final format.
    const QImage scan = asKind(onBackground(sheet, c.degrees, c.borderMm, c.dpi), c.kind);
    const QImage cut = cropBorderImage(scan, c.dpi);
    // cropBorderImage hands back the very same buffer when it finds no border (as BorderUntouched
    // expects), so equal bits mean no cut was made and the size checks would be meaningless.
    ASSERT_NE(cut.constBits(), scan.constBits()) << "the border was not found";
    EXPECT_EQ(cut.format(), scan.format());
    // 1 % of the sheet: 148 mm at 200 dpi is mmToPx 1165 px, so the cut may differ by up to 11.65
    // px, even when the 3° turn forces it inside the paper.
    EXPECT_NEAR(cut.width(), sheet.width(), 0.01 * sheet.width());
    EXPECT_NEAR(cut.height(), sheet.height(), 0.01 * sheet.height());
    // No dark pixel on the cut's border means no background wedge survives, which for a turned
    // sheet forces the cut to lie within the paper.
    EXPECT_EQ(darkEdgePixels(cut), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, BorderCropSheet,
    ::testing::Values(BorderCase{0, 200, Kind::Color, 12}, BorderCase{0, 300, Kind::Gray, 8},
                      BorderCase{0, 200, Kind::Mono, 10}, BorderCase{3, 200, Kind::Color, 15},
                      BorderCase{-3, 300, Kind::Gray, 15}, BorderCase{3, 300, Kind::Color, 15},
                      BorderCase{-3, 200, Kind::Mono, 15}),
    [](const auto& info) {
        const BorderCase& c = info.param;
        // Names such as minus3deg_300dpi_ followed by kindName; int truncates, which is exact for
        // the whole-degree angles listed.
        return std::string(c.degrees < 0 ? "minus" : "plus") + std::to_string(int(std::abs(c.degrees))) + "deg_" +
               std::to_string(c.dpi) + "dpi_" + kindName(c.kind);
    });

TEST(BorderCrop, SheetOffCentreIsFound)
{
    // The sheet lies against the scan's top-left corner: background on two sides only.
    const int dpi = 200;
    const QImage sheet = textSheet({120, 160}, dpi, 10);
    // The scan is 25 mm wider and 30 mm taller than the sheet and filled with grey 35.
    QImage scan(sheet.width() + mmToPx(25, dpi), sheet.height() + mmToPx(30, dpi), QImage::Format_RGB888);
    scan.fill(qRgb(35, 35, 35));
    // Each row is copied as 3 bytes per pixel, the RGB888 layout of the scan, placing the sheet at
    // (0, 0).
    for (int y = 0; y < sheet.height(); ++y)
        std::memcpy(scan.scanLine(y), sheet.constScanLine(y), std::size_t(sheet.width()) * 3);
    const QImage cut = cropBorderImage(scan, dpi);
    EXPECT_NEAR(cut.width(), sheet.width(), 0.01 * sheet.width());
    EXPECT_NEAR(cut.height(), sheet.height(), 0.01 * sheet.height());
    EXPECT_EQ(darkEdgePixels(cut), 0);
}

struct UntouchedCase {
    const char* name;
    QImage (*make)();
};

class BorderUntouched : public ::testing::TestWithParam<UntouchedCase> {};

TEST_P(BorderUntouched, SameImageBack)
{
    const QImage image = GetParam().make();
    const QImage out = cropBorderImage(image, 200);
    // Data pointers are compared, not pixels: an untouched page must come back as the same shared
    // buffer, not a copy.
    EXPECT_EQ(out.constBits(), image.constBits());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, BorderUntouched,
    ::testing::Values(
        UntouchedCase{"text_page_without_border", [] { return textSheet({148, 190}, 200); }},
        UntouchedCase{"photo", [] { return photo({1100, 1400}); }},
        UntouchedCase{"all_dark", [] {
                          // A uniformly dark image has no paper to find an edge against.
                          QImage dark(900, 1200, QImage::Format_Grayscale8);
                          dark.fill(30);
                          return dark;
                      }},
        UntouchedCase{"low_contrast_border", [] { return onBackground(textSheet({148, 190}, 200, 8), 0, 10, 200, 235); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

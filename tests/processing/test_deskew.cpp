// Deskew: text sheets turned by known angles come back straight (measured by the test's own
// projection estimator); pictures, blank and straight pages come back untouched.

#include "ProcessingFixtures.h"
#include "processing/Deskew.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavimo;
using namespace tavimo::test;

namespace {

struct SkewCase {
    double degrees;
    int dpi;
    Kind kind;
};

class DeskewTurned : public ::testing::TestWithParam<SkewCase> {};

TEST_P(DeskewTurned, ComesBackStraight)
{
    const SkewCase c = GetParam();
    // A 148 × 150 mm text sheet is turned on a white canvas of the same size, then reduced to the
    // case's kind, so 1-bit pages are measured after thresholding.
    const QImage crooked = asKind(turned(textSheet({148, 150}, c.dpi), c.degrees), c.kind);
    // Guards the fixture: if the test's own estimator does not read back the intended angle within
    // 0.15°, the check on the result would tell nothing.
    ASSERT_NEAR(measuredSkew(crooked), c.degrees, 0.15) << "the fixture itself is not turned as meant";
    const QImage straight = deskewImage(crooked, c.dpi);
    // Comparing buffers shows whether deskewImage made a new image or returned its input.
    EXPECT_NE(straight.constBits(), crooked.constBits()) << "a turned page was left alone";
    // The straightened page keeps its canvas size and format; only the content turns.
    EXPECT_EQ(straight.size(), crooked.size());
    EXPECT_EQ(straight.format(), crooked.format());
    // At most 0.2° of skew may remain, so even a 9° page must come back within 0.2° of level.
    EXPECT_LE(std::abs(measuredSkew(straight)), 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    Angles, DeskewTurned,
    ::testing::Values(SkewCase{0.5, 300, Kind::Color}, SkewCase{-0.5, 200, Kind::Gray}, SkewCase{0.5, 200, Kind::Mono},
                      SkewCase{2, 200, Kind::Color}, SkewCase{-2, 300, Kind::Mono}, SkewCase{2, 300, Kind::Gray},
                      SkewCase{5, 300, Kind::Color}, SkewCase{-5, 200, Kind::Gray}, SkewCase{-5, 300, Kind::Mono},
                      SkewCase{9, 200, Kind::Mono}, SkewCase{-9, 300, Kind::Color}, SkewCase{9, 300, Kind::Gray},
                      SkewCase{-2, 200, Kind::Color}, SkewCase{-0.5, 300, Kind::Mono}),
    [](const auto& info) {
        const SkewCase& c = info.param;
        // Angles are named in tenths of a degree so 0.5 stays distinct: 0.5 gives plus5tenths, -9
        // gives minus90tenths.
        return std::string(c.degrees < 0 ? "minus" : "plus") + std::to_string(int(std::abs(c.degrees) * 10)) + "tenths_" +
               std::to_string(c.dpi) + "dpi_" + kindName(c.kind);
    });

struct UntouchedCase {
    const char* name;
    QImage (*make)();
};

class DeskewUntouched : public ::testing::TestWithParam<UntouchedCase> {};

TEST_P(DeskewUntouched, SameImageBack)
{
    const QImage image = GetParam().make();
    // A deep copy taken before the call, so the comparison below also catches a change made in
    // place through the shared buffer.
    const QImage copy = image.copy();
    const QImage out = deskewImage(image, 200);
    EXPECT_EQ(out.constBits(), image.constBits()) << "the page was replaced";
    EXPECT_EQ(out, copy);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DeskewUntouched,
    ::testing::Values(
        UntouchedCase{"photo", [] { return photo({1100, 1400}); }},
        UntouchedCase{"blank", [] {
                          QImage blank(1100, 1400, QImage::Format_Grayscale8);
                          blank.fill(250);
                          return blank;
                      }},
        UntouchedCase{"straight", [] { return textSheet({148, 180}, 200); }},
        UntouchedCase{"below_a_tenth", [] { return turned(textSheet({148, 180}, 200), 0.04); }},
        UntouchedCase{"straight_mono", [] { return asKind(textSheet({148, 180}, 200), Kind::Mono); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Deskew, PageKeepsResolutionAndIsTheSameWhenStraight)
{
    const PagePtr straight = Page::create(textSheet({148, 150}, 200), 200, 200);
    // A straight page comes back as the same PagePtr, not a new page.
    EXPECT_EQ(deskewPage(straight), straight);
    const PagePtr crooked = Page::create(turned(textSheet({148, 150}, 200), 3), 200, 200);
    const PagePtr out = deskewPage(crooked);
    ASSERT_NE(out, crooked);
    // The new page keeps the input's horizontal and vertical resolution.
    EXPECT_EQ(out->dpiX(), 200);
    EXPECT_EQ(out->dpiY(), 200);
    EXPECT_LE(std::abs(measuredSkew(out->image())), 0.2);
}

} // namespace

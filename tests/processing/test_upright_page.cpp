#include "processing/ocr/UprightPage.h"

#include "SamplePages.h"

#include <QTransform>

#include <gtest/gtest.h>

namespace tavimo {
namespace {

const OutputSettings kOutput{PdfCompression::Jpeg, TiffCompression::Lzw};

struct TurnedPage {
    const char* name;
    int turnedBy;      // degrees clockwise the sheet lay in the scanner
    int uprightDpiY;   // the drawn page's vertical resolution (300: square pixels)
    QImage::Format format;
};

class UprightPages : public ::testing::TestWithParam<TurnedPage> {};

// The page comes back turned exactly (every pixel where it was drawn), with its resolutions
// following the turn and its output settings kept; the detection reads letters of the right
// shape even from a scan whose pixels are not square.
TEST_P(UprightPages, TurnBackExactly)
{
    const TurnedPage& c = GetParam();
    const QImage drawn = test::englishSample().drawn.image;
    const QImage upright = drawn.scaled(drawn.width(), drawn.height() * c.uprightDpiY / test::kTextDpi,
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(c.format, Qt::ThresholdDither);
    const bool sideways = c.turnedBy % 180 != 0;
    const PagePtr scanned = Page::create(upright.transformed(QTransform().rotate(c.turnedBy)),
                                         sideways ? c.uprightDpiY : test::kTextDpi,
                                         sideways ? test::kTextDpi : c.uprightDpiY, kOutput);
    const PagePtr page = uprightPage(scanned);
    ASSERT_TRUE(page);
    if (c.turnedBy == 0) {
        EXPECT_EQ(page, scanned);   // nothing made, nothing replaced
        return;
    }
    ASSERT_NE(page, scanned);
    EXPECT_EQ(page->image().convertToFormat(c.format), upright);
    EXPECT_EQ(page->dpiX(), test::kTextDpi);
    EXPECT_EQ(page->dpiY(), c.uprightDpiY);
    EXPECT_EQ(page->output(), kOutput);
}

INSTANTIATE_TEST_SUITE_P(Pages, UprightPages,
                         ::testing::Values(TurnedPage{"Upright", 0, 300, QImage::Format_Grayscale8},
                                           TurnedPage{"Half", 180, 300, QImage::Format_Grayscale8},
                                           TurnedPage{"QuarterOblong", 90, 200, QImage::Format_Grayscale8},
                                           TurnedPage{"ThreeQuartersOneBit", 270, 300, QImage::Format_Mono},
                                           TurnedPage{"HalfColour", 180, 300, QImage::Format_RGB888}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UprightPages, ABlankPageIsTheSamePage)
{
    QImage blank(1240, 1754, QImage::Format_Grayscale8);
    blank.fill(255);
    const PagePtr page = Page::create(blank, 150, 150);
    EXPECT_EQ(uprightPage(page), page);
}

} // namespace
} // namespace tavimo

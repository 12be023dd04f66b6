// The cleaning stage: nothing asked, nothing read or replaced; crop and straighten together on a
// turned sheet on a dark background; blank verdict on the cleaned page.

#include "ProcessingFixtures.h"
#include "processing/PageCleaning.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavimo;
using namespace tavimo::test;

namespace {

TEST(PageCleaning, NothingAskedGivesTheSamePage)
{
    const PagePtr page = Page::create(onBackground(textSheet({100, 140}, 200, 8), 4, 10, 200), 200, 200);
    const CleanedPage out = cleanPage(page, CleaningSteps{});
    EXPECT_EQ(out.page, page);
    EXPECT_FALSE(out.blank);
}

TEST(PageCleaning, TurnedSheetOnBackgroundComesOutStraightAndCut)
{
    const int dpi = 200;
    const QImage sheet = textSheet({148, 190}, dpi, 20);
    const PagePtr page = Page::create(onBackground(sheet, -4, 12, dpi), dpi, dpi, {PdfCompression::Jpeg, TiffCompression::Lzw});
    const CleanedPage out = cleanPage(page, CleaningSteps{true, true, true});
    ASSERT_NE(out.page, page);
    EXPECT_FALSE(out.blank);
    EXPECT_EQ(out.page->output(), page->output());
    const QImage image = out.page->image();
    EXPECT_NEAR(image.width(), sheet.width(), 0.01 * sheet.width());
    EXPECT_NEAR(image.height(), sheet.height(), 0.01 * sheet.height());
    EXPECT_LE(std::abs(measuredSkew(image)), 0.2);
}

TEST(PageCleaning, BlankBackIsFoundAfterCutting)
{
    // A blank back on a dark backing: without the cut the backing would count as ink.
    const int dpi = 200;
    QImage back(mmToPx(148, dpi), mmToPx(190, dpi), QImage::Format_RGB888);
    back.fill(qRgb(248, 248, 246));
    const PagePtr page = Page::create(onBackground(back, 2, 15, dpi), dpi, dpi);
    EXPECT_TRUE(cleanPage(page, CleaningSteps{true, false, true}).blank);
    EXPECT_FALSE(cleanPage(page, CleaningSteps{false, false, true}).blank);
}

} // namespace

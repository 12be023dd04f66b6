// Grey reductions: several made in one pass agree cell for cell with a plain mean of the pixels
// (on every page format, sizes that are no multiple of the factor, the colourful photo for the
// chroma), and the cells inside a rectangle are the reduction of that part of the page.

#include "ProcessingFixtures.h"
#include "processing/GreyImage.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// The pixel's grey level and colourfulness by the reduction's stated definition.
std::pair<int, int> pixel(const QImage& image, int x, int y)
{
    if (image.format() == QImage::Format_Grayscale8)
        return {image.constScanLine(y)[x], 0};
    if (image.format() == QImage::Format_Mono)
        return {qGray(image.color(image.pixelIndex(x, y))), 0};
    const uchar* p = image.constScanLine(y) + 3 * x;
    return {(77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]})};
}

// Cell means computed the slow way, one cell at a time.
void expectPlainMeans(const QImage& image, const GreyImage& grey, int factor, bool chroma)
{
    ASSERT_EQ(grey.factor, factor);
    ASSERT_EQ(grey.width, image.width() / factor);
    ASSERT_EQ(grey.height, image.height() / factor);
    ASSERT_EQ(grey.chroma.size(), chroma ? grey.grey.size() : 0);
    int wrong = 0;
    for (int cy = 0; cy < grey.height; ++cy)
        for (int cx = 0; cx < grey.width; ++cx) {
            int sum = 0, spread = 0;
            for (int y = cy * factor; y < (cy + 1) * factor; ++y)
                for (int x = cx * factor; x < (cx + 1) * factor; ++x) {
                    const auto [g, c] = pixel(image, x, y);
                    sum += g;
                    spread += c;
                }
            const std::size_t at = std::size_t(cy) * grey.width + cx;
            wrong += grey.grey[at] != sum / (factor * factor);
            if (chroma)
                wrong += grey.chroma[at] != spread / (factor * factor);
        }
    EXPECT_EQ(wrong, 0) << "factor " << factor;
}

QImage mixedPage()
{
    // Text and a colourful picture on one odd-sized page.
    QImage page = textSheet({60, 45}, 150, 6);
    const QImage picture = photo({181, 97});
    for (int y = 0; y < picture.height(); ++y)
        std::copy_n(picture.constScanLine(y), 3 * picture.width(), page.scanLine(y + 150) + 3 * 140);
    return page.copy(0, 0, page.width() - 3, page.height() - 1);
}

class GreyReductions : public ::testing::TestWithParam<Kind> {};

TEST_P(GreyReductions, OnePassGivesEachPlainMean)
{
    const QImage image = asKind(mixedPage(), GetParam());
    const std::vector<GreyRequest> wanted{{2, false}, {3, true}, {4, false}, {1, true}, {7, true}};
    const std::vector<GreyImage> made = reduceToGrey(image, wanted);
    ASSERT_EQ(made.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i)
        expectPlainMeans(image, made[i], wanted[i].factor, wanted[i].withChroma);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GreyReductions, ::testing::Values(Kind::Color, Kind::Gray, Kind::Mono),
                         [](const auto& info) { return kindName(info.param); });

TEST(GreyReductions, CellsInsideAreThePartsReduction)
{
    const QImage image = mixedPage();
    for (const int factor : {2, 3, 4}) {
        const GreyImage whole = reduceToGrey(image, factor, true);
        // Starts on a cell boundary: the part's own reduction, cell for cell.
        const QRect aligned(5 * factor, 3 * factor, 150, 121);
        const GreyImage part = reduceToGrey(image.copy(aligned), factor, true);
        const GreyImage inside = cellsInside(whole, aligned);
        EXPECT_EQ(inside.width, part.width);
        EXPECT_EQ(inside.height, part.height);
        EXPECT_EQ(inside.grey, part.grey);
        EXPECT_EQ(inside.chroma, part.chroma);
        // Off the boundary: only the cells wholly inside.
        const QRect off(aligned.translated(1, 1));
        const GreyImage shifted = cellsInside(whole, off);
        EXPECT_EQ(shifted.width, (off.right() + 1) / factor - (off.left() + factor - 1) / factor);
        EXPECT_EQ(shifted.at(0, 0), whole.at((off.left() + factor - 1) / factor, (off.top() + factor - 1) / factor));
    }
    EXPECT_TRUE(cellsInside(reduceToGrey(image, 4), QRect(10, 10, 3, 3)).empty());
}

} // namespace

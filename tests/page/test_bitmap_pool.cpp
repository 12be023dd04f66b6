#include "page/BitmapPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tavimo {
namespace {

constexpr int kWidth = 1240, kHeight = 1754;   // A4 at 150 dpi: 6.5 MB in colour

// A dropped page-sized bitmap's block serves the next bitmap of that size, laid out as QImage
// lays out its own; other sizes and formats get blocks of their own, and only a few blocks wait.
TEST(BitmapPool, ADroppedBitmapsBlockServesTheNextOfItsSize)
{
    const uchar* first = nullptr;
    {
        QImage page = newBitmap(kWidth, kHeight, QImage::Format_RGB888);
        ASSERT_FALSE(page.isNull());
        const QImage plain(kWidth, kHeight, QImage::Format_RGB888);
        EXPECT_EQ(page.bytesPerLine(), plain.bytesPerLine());
        EXPECT_EQ(page.sizeInBytes(), plain.sizeInBytes());
        page.fill(Qt::red);
        const QImage copy = page;   // the block goes back with the last copy
        first = copy.constBits();
    }
    QImage again = newBitmap(kWidth, kHeight, QImage::Format_RGB888);
    EXPECT_EQ(again.constBits(), first);
    QImage other = newBitmap(kWidth + 8, kHeight, QImage::Format_RGB888);
    EXPECT_NE(other.constBits(), first);

    std::vector<QImage> many;
    for (int i = 0; i < kSpareBitmaps + 3; ++i)
        many.push_back(newBitmap(kWidth, kHeight, QImage::Format_Grayscale8));
    many.clear();
    EXPECT_EQ(spareBitmaps(), kSpareBitmaps);

    const QImage mono = newBitmap(9920, 7016, QImage::Format_Mono);   // A4 at 1200 dpi, 1-bit
    EXPECT_EQ(mono.colorTable(), QImage(8, 8, QImage::Format_Mono).colorTable());
    EXPECT_EQ(mono.bytesPerLine(), QImage(9920, 1, QImage::Format_Mono).bytesPerLine());
    EXPECT_EQ(newBitmap(100, 100, QImage::Format_RGB888).size(), QSize(100, 100));   // small: plain
    EXPECT_TRUE(newBitmap(0, 100, QImage::Format_RGB888).isNull());
}

// After a batch the waiting blocks go back to the system within seconds.
TEST(BitmapPool, SpareBlocksGoAfterAFewSeconds)
{
    newBitmap(kWidth, kHeight, QImage::Format_RGB888);
    ASSERT_GE(spareBitmaps(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    EXPECT_EQ(spareBitmaps(), 0);
}

} // namespace
} // namespace tavimo

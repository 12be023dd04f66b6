#include "page/Thumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavimo {
namespace {

// A page in one of the page formats whose pixel (x, y) is white where white(x, y) holds, else black.
template <typename White>
QImage pageOf(QImage::Format format, QSize size, bool monoWhiteIsZero, White white)
{
    QImage image(size, format);
    if (format == QImage::Format_Mono)
        image.setColorTable(monoWhiteIsZero ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                            : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool w = white(x, y);
            if (format == QImage::Format_Mono)
                image.setPixel(x, y, w != monoWhiteIsZero ? 1 : 0);
            else
                image.setPixelColor(x, y, w ? Qt::white : Qt::black);
        }
    return image;
}

int greyAt(const QImage& thumb, int x, int y)
{
    const QRgb c = thumb.pixel(x, y);
    EXPECT_EQ(qRed(c), qGreen(c));
    EXPECT_EQ(qGreen(c), qBlue(c));
    return qRed(c);
}

struct Case {
    const char* name;
    QImage::Format format;
    bool monoWhiteIsZero;
    QSize size;
};

class ThumbnailOfPage : public testing::TestWithParam<Case> {};

// The thumbnail fits the box as Qt would size it, a black half and a white half stay black and
// white, and fine stripes (one pixel each, the texture of print) average to grey without moiré.
TEST_P(ThumbnailOfPage, AveragesEachThumbnailPixelsArea)
{
    const Case c = GetParam();
    const QImage halves = pageOf(c.format, c.size, c.monoWhiteIsZero, [&](int x, int) { return x >= c.size.width() / 2; });
    const QImage thumb = thumbnailOf(halves, 128);
    ASSERT_EQ(thumb.format(), QImage::Format_RGB888);
    EXPECT_EQ(thumb.size(), c.size.scaled(128, 128, Qt::KeepAspectRatio));
    EXPECT_EQ(greyAt(thumb, 1, thumb.height() / 2), 0);
    EXPECT_EQ(greyAt(thumb, thumb.width() - 2, thumb.height() / 2), 255);

    const QImage stripes = pageOf(c.format, c.size, c.monoWhiteIsZero, [](int x, int y) { return (x + y) % 2 == 0; });
    const QImage grey = thumbnailOf(stripes, 128);
    for (const QPoint p : {QPoint(0, 0), QPoint(grey.width() / 2, grey.height() / 3), QPoint(grey.width() - 1, grey.height() - 1)})
        EXPECT_LE(std::abs(greyAt(grey, p.x(), p.y()) - 128), 8) << p.x() << "," << p.y();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ThumbnailOfPage,
    testing::Values(Case{"colour", QImage::Format_RGB888, false, {700, 990}},
                    Case{"grey", QImage::Format_Grayscale8, false, {990, 700}},
                    Case{"mono", QImage::Format_Mono, false, {701, 989}},
                    Case{"monoWhiteIsZero", QImage::Format_Mono, true, {701, 989}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Thumbnail, ColoursAreKeptAndSmallOrOtherImagesStillFit)
{
    QImage colour(1000, 500, QImage::Format_RGB888);
    colour.fill(QColor(200, 30, 90));
    const QImage thumb = thumbnailOf(colour, 128);
    EXPECT_EQ(thumb.size(), QSize(128, 64));
    EXPECT_EQ(thumb.pixel(64, 32), qRgb(200, 30, 90));
    const QImage viewed = scaledDown(colour, QSize(300, 77));   // the viewer's size, not the page's shape
    EXPECT_EQ(viewed.size(), QSize(300, 77));
    EXPECT_EQ(viewed.pixel(299, 76), qRgb(200, 30, 90));

    QImage small(40, 80, QImage::Format_ARGB32);   // grown to fit, as Qt scales it
    small.fill(Qt::blue);
    EXPECT_EQ(thumbnailOf(small, 128).size(), QSize(64, 128));
    EXPECT_TRUE(thumbnailOf(QImage(), 128).isNull());
}

} // namespace
} // namespace tavimo

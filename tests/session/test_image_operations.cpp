// The editing tools' image operations. Every expected image is computed here, pixel by pixel,
// from the rule itself, never with the code under test.
#include "session/ImageOperations.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRandomGenerator>

#include <tuple>

using namespace tavimo;

namespace {

// Fills every byte of each scan line, padding included, from a generator seeded with seed, so
// equal arguments always give equal images; for Format_Mono the colour table is set first so that
// each bit reads as black or white.
QImage noise(int w, int h, QImage::Format format, quint32 seed)
{
    QImage img(w, h, format);
    if (format == QImage::Format_Mono)
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (int i = 0; i < img.bytesPerLine(); ++i)
            line[i] = uchar(rng.bounded(256));
    }
    return img;
}

// Forces the alpha byte to opaque so that pixels read from Mono, Grayscale8 and RGB888 images
// compare by colour alone.
QRgb at(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xff000000u; }

// Fill colour passed for areas the page no longer covers; the corner, crop and rotation checks
// compare against it.
const QColor kBackground(240, 240, 240);

} // namespace

// ---- Rotation ----

class QuarterTurns : public ::testing::TestWithParam<QImage::Format> {};

// A quarter turn must move every pixel exactly, with no resampling, and keep the format; the odd,
// unequal sides 37 x 23 make swapped width and height or an off-by-one show.
TEST_P(QuarterTurns, MovePixelsExactlyAndBack)
{
    const QImage src = noise(37, 23, GetParam(), 7);
    const QImage left = imageops::rotate(src, 90, kBackground);   // counter-clockwise
    ASSERT_EQ(left.format(), src.format());
    ASSERT_EQ(left.size(), QSize(23, 37));
    // Counter-clockwise, source (x, y) lands at (y, w - 1 - x): with w = 37 the top-left pixel (0,
    // 0) goes to (0, 36), the bottom-left corner of the turned image.
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            ASSERT_EQ(at(left, y, src.width() - 1 - x), at(src, x, y)) << x << "," << y;

    const QImage right = imageops::rotate(src, 270, kBackground);   // clockwise
    // Clockwise, (x, y) lands at (h - 1 - y, x): with h = 23 the pixel (0, 0) goes to (22, 0), the
    // top-right corner.
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            ASSERT_EQ(at(right, src.height() - 1 - y, x), at(src, x, y));

    // A turn of -180 must act as a half turn: (x, y) goes to (w - 1 - x, h - 1 - y).
    const QImage half = imageops::rotate(src, -180, kBackground);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            ASSERT_EQ(at(half, src.width() - 1 - x, src.height() - 1 - y), at(src, x, y));

    // Exact equality, format included: a clockwise turn followed by a counter-clockwise one
    // restores the page, and 0 and 720 leave it as it was.
    EXPECT_EQ(imageops::rotate(right, 90, kBackground), src);     // there and back
    EXPECT_EQ(imageops::rotate(src, 0, kBackground), src);
    EXPECT_EQ(imageops::rotate(src, 720, kBackground), src);
}

// Mono packs eight pixels per byte, so its turns move single bits; the other two formats have one
// and three bytes per pixel.
INSTANTIATE_TEST_SUITE_P(PageFormats, QuarterTurns,
                         ::testing::Values(QImage::Format_Mono, QImage::Format_Grayscale8, QImage::Format_RGB888));

TEST(Rotation, OtherAnglesEnlargeToTheBoundingBoxAndFillTheCorners)
{
    QImage src(200, 100, QImage::Format_RGB888);
    src.fill(QColor(10, 20, 30));
    // 7 degrees is not a quarter turn, so the image grows to the turned page's bounding box: about
    // 198.5 + 12.2 = 211 wide and 24.4 + 99.3 = 124 high.
    const QImage turned = imageops::rotate(src, 7, kBackground);
    const double r = 7 * M_PI / 180;
    EXPECT_EQ(turned.width(), qRound(200 * std::cos(r) + 100 * std::sin(r)));
    EXPECT_EQ(turned.height(), qRound(200 * std::sin(r) + 100 * std::cos(r)));
    EXPECT_EQ(turned.format(), QImage::Format_RGB888);
    // The four corners of the box lie outside the turned page and must hold the background; the
    // centre stays the page colour.
    for (QPoint corner : {QPoint(0, 0), QPoint(turned.width() - 1, 0), QPoint(0, turned.height() - 1),
                          QPoint(turned.width() - 1, turned.height() - 1)})
        EXPECT_EQ(QColor(turned.pixel(corner)), kBackground);
    EXPECT_EQ(QColor(turned.pixel(turned.width() / 2, turned.height() / 2)), QColor(10, 20, 30));

    // Counter-clockwise: the top-left corner of a wide page moves down, the top-right corner up.
    QImage marks(200, 100, QImage::Format_Grayscale8);
    // A white page whose only pixels at 0 are the 100 of the square.
    marks.fill(255);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            marks.scanLine(y)[x] = 0;   // a black square at the top left
    // White background, so after the turn the only pure-black pixels come from the square.
    const QImage m = imageops::rotate(marks, 30, Qt::white);
    int sumY = 0, n = 0, sumX = 0;
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            if (m.constScanLine(y)[x] == 0) {
                sumX += x;
                sumY += y;
                ++n;
            }
    // At least half the square's 100 pixels must stay fully black for the centroid to mean
    // anything.
    ASSERT_GT(n, 50);
    // Where the rule puts the square's centre (5, 5), offset (-95, -45) from the page's centre.
    const double a = 30 * M_PI / 180;
    // Turning the offset (dx, dy) counter-clockwise by a in y-down coordinates gives (dx cos a +
    // dy sin a, -dx sin a + dy cos a), about (-104.8, 8.5) for 30 degrees; with a 223 x 187 box,
    // as the bounding-box rule gives, the centre should land near (6.7, 102.0).
    const double ex = m.width() / 2.0 + (-95 * std::cos(a) + -45 * std::sin(a));
    const double ey = m.height() / 2.0 + (95 * std::sin(a) + -45 * std::cos(a));
    // 1.5 pixels of tolerance absorb the interpolation and the rounding of the box.
    EXPECT_NEAR(double(sumX) / n, ex, 1.5);
    EXPECT_NEAR(double(sumY) / n, ey, 1.5);
}

// ---- Two-tone ----

TEST(TwoTone, GreyLevel226IsWhiteAnd225IsInk)
{
    // Each colour with the grey level that integer (21 r + 71 g + 8 b) / 100 gives: red 5355 / 100
    // = 53, green 18105 / 100 = 181, (255, 255, 200) 25060 / 100 = 250, (200, 240, 255) 23280 /
    // 100 = 232.
    struct Case { QRgb in; int grey; };
    const Case cases[] = {
        {qRgb(226, 226, 226), 226}, {qRgb(225, 225, 225), 225}, {qRgb(255, 0, 0), 53},
        {qRgb(0, 255, 0), 181},    {qRgb(255, 255, 200), 250}, {qRgb(200, 240, 255), 232},
        {qRgb(255, 255, 255), 255}, {qRgb(0, 0, 0), 0},
    };
    // One row holds every case, so a single conversion checks both sides of the threshold for each
    // ink.
    QImage src(int(std::size(cases)), 1, QImage::Format_RGB888);
    for (int i = 0; i < src.width(); ++i) {
        src.setPixel(i, 0, cases[i].in);
        const QRgb c = cases[i].in;
        EXPECT_EQ(imageops::greyLevel(qRed(c), qGreen(c), qBlue(c)), cases[i].grey) << i;
    }
    for (QColor ink : {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 0)}) {
        // An empty selection converts the whole image.
        const QImage out = imageops::twoTone(src, {}, ink);
        for (int i = 0; i < src.width(); ++i)
            EXPECT_EQ(QColor(out.pixel(i, 0)), cases[i].grey >= 226 ? QColor(Qt::white) : ink) << i;
        // Converting again changes nothing: red's grey level is 53, green's 181, black's 0.
        EXPECT_EQ(imageops::twoTone(out, {}, ink), out);
    }
}

TEST(TwoTone, OnlyTheSelectionChangesAndGreyPagesBecomeColour)
{
    const QImage src = noise(30, 20, QImage::Format_Grayscale8, 3);
    // Rectangle covering x 5 to 14 and y 4 to 11; every other pixel must come back as its original
    // grey.
    const Selection sel = Selection::rectangle(QRect(5, 4, 10, 8), src.size());
    const QImage out = imageops::twoTone(src, sel, Qt::red);
    // A grey page comes back as RGB888 so that a coloured ink can be stored.
    ASSERT_EQ(out.format(), QImage::Format_RGB888);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const int v = src.constScanLine(y)[x];
            QRgb expected = qRgb(v, v, v);
            // On a grey pixel r = g = b = v, and the weights sum to 100, so the level is v itself:
            // 226 turns white, 225 takes the ink.
            if (x >= 5 && x < 15 && y >= 4 && y < 12)
                expected = (21 * v + 71 * v + 8 * v) / 100 >= 226 ? qRgb(255, 255, 255) : qRgb(255, 0, 0);
            ASSERT_EQ(at(out, x, y), expected) << x << "," << y;
        }
}

TEST(TwoTone, LargePagesAreConvertedEveryRow)
{
    // Large enough to be shared between threads, row bands and all.
    const QImage src = noise(1201, 903, QImage::Format_RGB888, 21);
    const QImage out = imageops::twoTone(src, {}, Qt::green);
    for (int y = 0; y < src.height(); ++y) {
        const uchar* s = src.constScanLine(y);
        const uchar* o = out.constScanLine(y);
        for (int x = 0; x < src.width(); ++x, s += 3, o += 3) {
            // RGB888 stores red, green and blue bytes in that order, three per pixel, so s[0],
            // s[1], s[2] are r, g, b.
            const bool white = (21 * s[0] + 71 * s[1] + 8 * s[2]) / 100 >= 226;
            ASSERT_EQ(o[0], white ? 255 : 0) << x << "," << y;
            // Green ink is (0, 255, 0), so the green byte is 255 for white and ink alike; red and
            // blue tell them apart.
            ASSERT_EQ(o[1], 255);
            ASSERT_EQ(o[2], white ? 255 : 0);
        }
    }
}

TEST(Rotation, LargePagesTurnWhole)
{
    QImage src(1500, 1100, QImage::Format_RGB888);
    src.fill(QColor(1, 2, 3));
    // Turned counter-clockwise, the page's top-left corner reaches column 0 about 183 rows down,
    // so the 200-row margins keep column 0 in the background on every row checked.
    const QImage out = imageops::rotate(src, 7, Qt::white);
    // Every row, whichever thread made it: picture in the middle, background at the ends.
    for (int y = 200; y < out.height() - 200; ++y) {
        EXPECT_EQ(out.pixel(out.width() / 2, y), qRgb(1, 2, 3)) << y;
        EXPECT_EQ(out.pixel(0, y), qRgb(255, 255, 255)) << y;
    }
}

// ---- Mosaic ----

TEST(Mosaic, BlockSideFollowsTheWholeImage)
{
    // Each tuple is width, height and expected block side; the side grows with the page, from 1 at
    // 10 x 10 to 60 at 2480 x 3508.
    const std::tuple<int, int, int> cases[] = {
        {2480, 3508, 60}, {100, 100, 3}, {2500, 2500, 51}, {850, 1100, 20}, {101, 100, 3}, {10, 10, 1},
    };
    for (auto [w, h, side] : cases)
        EXPECT_EQ(imageops::mosaicBlockSide(w, h), side) << w << "x" << h;
}

TEST(Mosaic, BlocksAreCutAtTheBoxAndTakeIntegerMeans)
{
    const QImage src = noise(100, 100, QImage::Format_RGB888, 11);   // block side 3
    // A triangle: its box is 11 x 8 from (20, 30), so blocks of 3 end in one 2-wide column
    // and one 2-high row; pixels outside the triangle keep their colour.
    const QPolygon triangle({QPoint(20, 30), QPoint(30, 30), QPoint(20, 37)});
    const Selection sel = Selection::polygon(triangle, src.size());
    // Corners at x 20 and 30, y 30 and 37 give an inclusive box 11 wide and 8 high.
    ASSERT_EQ(sel.box, QRect(20, 30, 11, 8));
    const QImage out = imageops::mosaic(src, sel);
    ASSERT_EQ(out.format(), QImage::Format_RGB888);
    int changedInside = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            // Pixels the mask leaves out stay untouched, even inside the box.
            if (!sel.contains(x, y)) {
                ASSERT_EQ(at(out, x, y), at(src, x, y)) << x << "," << y;
                continue;
            }
            // The block grid starts at the box corner, not the image origin: x = 29 gives bx = 20
            // + 9 / 3 * 3 = 29 and ex = min(32, 31) = 31, a block two wide.
            const int bx = 20 + (x - 20) / 3 * 3, by = 30 + (y - 30) / 3 * 3;
            const int ex = std::min(bx + 3, 31), ey = std::min(by + 3, 38);
            // The mean covers every pixel of the block's rectangle within the box, pixels outside
            // the triangle included, and truncates by integer division.
            int r = 0, g = 0, b = 0, n = 0;
            for (int yy = by; yy < ey; ++yy)
                for (int xx = bx; xx < ex; ++xx, ++n) {
                    r += qRed(src.pixel(xx, yy));
                    g += qGreen(src.pixel(xx, yy));
                    b += qBlue(src.pixel(xx, yy));
                }
            ASSERT_EQ(at(out, x, y), qRgb(r / n, g / n, b / n)) << x << "," << y;
            ++changedInside;
        }
    // Makes sure the mask selects enough pixels that the loop above checked something.
    EXPECT_GT(changedInside, 20);
}

// A rectangle (no mask) whose box starts off the block grid of the image and ends inside a
// block: every pixel of the box takes its block's mean, the rest keeps its colour; a grey page
// comes back in colour with the same means.
TEST(Mosaic, RectangleBlocksStartAtTheBoxCorner)
{
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_Grayscale8}) {
        // Expected colours are read from an RGB888 copy, while the operation gets the unconverted
        // page made from the same seed, so a grey page is checked against its own grey values.
        const QImage src = noise(61, 47, format, 3).convertToFormat(QImage::Format_RGB888);   // block side 2
        // Box x 7 to 35, y 5 to 21: 29 and 17 are odd, so with side 2 the last column and the last
        // row are one pixel wide.
        const QRect box(7, 5, 29, 17);
        const Selection sel = Selection::rectangle(box, src.size());
        const QImage out = imageops::mosaic(noise(61, 47, format, 3), sel);
        ASSERT_EQ(out.format(), QImage::Format_RGB888);
        const int side = imageops::mosaicBlockSide(61, 47);
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                if (!box.contains(x, y)) {
                    ASSERT_EQ(at(out, x, y), at(src, x, y)) << x << "," << y;
                    continue;
                }
                // Example: x = 35 gives bx = 7 + 28 / 2 * 2 = 35 and ex = min(37, 36) = 36, a
                // one-pixel block whose mean is its own colour.
                const int bx = box.left() + (x - box.left()) / side * side;
                const int by = box.top() + (y - box.top()) / side * side;
                const int ex = std::min(bx + side, box.right() + 1), ey = std::min(by + side, box.bottom() + 1);
                int r = 0, g = 0, b = 0, n = 0;
                for (int yy = by; yy < ey; ++yy)
                    for (int xx = bx; xx < ex; ++xx, ++n) {
                        r += qRed(src.pixel(xx, yy));
                        g += qGreen(src.pixel(xx, yy));
                        b += qBlue(src.pixel(xx, yy));
                    }
                ASSERT_EQ(at(out, x, y), qRgb(r / n, g / n, b / n)) << x << "," << y;
            }
    }
}

// ---- Fills, crop, borders ----

TEST(Fill, InsideAndOutsideTheSelectionKeepTheFormat)
{
    // Mono gets a table whose index 0 is white, so a fill that wrote a fixed index instead of the
    // white colour would show up.
    for (QImage::Format format : {QImage::Format_Mono, QImage::Format_Grayscale8, QImage::Format_RGB888}) {
        QImage src = noise(40, 30, format, 5);
        if (format == QImage::Format_Mono)
            src.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});   // index 0 is white here
        const Selection sel = Selection::polygon(QPolygon({QPoint(5, 5), QPoint(30, 8), QPoint(12, 25)}), src.size());
        // Each fill keeps the source format; the filled side turns white and the other side keeps
        // its pixels.
        const QImage inside = imageops::fillInside(src, sel);
        const QImage outside = imageops::fillOutside(src, sel);
        ASSERT_EQ(inside.format(), format);
        ASSERT_EQ(outside.format(), format);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool selected = sel.contains(x, y);
                ASSERT_EQ(at(inside, x, y), selected ? qRgb(255, 255, 255) : at(src, x, y)) << format << " " << x << "," << y;
                ASSERT_EQ(at(outside, x, y), selected ? at(src, x, y) : qRgb(255, 255, 255)) << format << " " << x << "," << y;
            }
    }
}

TEST(Fill, PolygonMaskHoldsThePixelsInside)
{
    // Right triangle with its corners on pixel centres (0,0), (19,0), (0,19) from (10, 10).
    const Selection sel = Selection::polygon(QPolygon({QPoint(10, 10), QPoint(29, 10), QPoint(10, 29)}), QSize(50, 50));
    // The triangle's corners at 10 and 29 give a box 20 pixels each way.
    EXPECT_EQ(sel.box, QRect(10, 10, 20, 20));
    // Relative to (10, 10) a pixel is inside when x + y <= 19: (19, 0) and (10, 9) are in, (10,
    // 10) is out.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // The outline's pixels belong to it.
            EXPECT_EQ(sel.contains(10 + x, 10 + y), x + y <= 19) << x << "," << y;
        }
    // (9, 10) lies left of the box, so it is outside although it touches the triangle's corner.
    EXPECT_FALSE(sel.contains(9, 10));
}

TEST(Crop, PolygonGivesItsBoxWithTheBackgroundOutside)
{
    const QImage src = noise(60, 50, QImage::Format_RGB888, 9);
    const Selection sel = Selection::polygon(QPolygon({QPoint(10, 10), QPoint(29, 10), QPoint(10, 29)}), src.size());
    // The crop is the selection's box; pixels outside the triangle take the background instead of
    // the page's colour.
    const QImage out = imageops::crop(src, sel, kBackground);
    ASSERT_EQ(out.size(), QSize(20, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            if (x + y <= 19)
                ASSERT_EQ(at(out, x, y), at(src, 10 + x, 10 + y)) << x << "," << y;
            else
                ASSERT_EQ(QColor(out.pixel(x, y)), kBackground) << x << "," << y;
        }
    // A rectangle is a plain copy, format kept.
    const QImage grey = noise(60, 50, QImage::Format_Grayscale8, 2);
    // Cropping to a rectangle must equal QImage::copy of the same box, format and pixels.
    EXPECT_EQ(imageops::crop(grey, Selection::rectangle(QRect(3, 4, 12, 11), grey.size()), kBackground),
              grey.copy(3, 4, 12, 11));
}

TEST(Borders, BandFollowsTheProportions)
{
    struct Case { int w, h, x1, y1, x2, y2; };
    // Each case: page width and height, the kept area's top-left corner, and its right and bottom
    // edges as exclusive bounds; for 850 x 1100 the bands are 40 left, 38 right, 33 top and 36
    // bottom.
    for (const Case c : {Case{850, 1100, 40, 33, 812, 1064}, Case{2480, 3508, 116, 108, 2372, 3396}}) {
        const QRect inner = imageops::borderBandInner(c.w, c.h);
        EXPECT_EQ(inner.topLeft(), QPoint(c.x1, c.y1));
        EXPECT_EQ(inner.right() + 1, c.x2);
        EXPECT_EQ(inner.bottom() + 1, c.y2);

        QImage black(c.w, c.h, QImage::Format_Grayscale8);
        black.fill(0);
        // An all-black page: whatever is kept stays 0 and every band pixel becomes 255.
        const QImage out = imageops::removeBorders(black);
        ASSERT_EQ(out.format(), QImage::Format_Grayscale8);
        // Rows with y1 + 2 < y < y2 - 2 are sampled every 97th; every other row steps by one.
        for (int y = 0; y < c.h; y += (y > c.y1 + 2 && y < c.y2 - 2) ? 97 : 1)
            for (int x = 0; x < c.w; ++x) {
                const bool kept = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
                ASSERT_EQ(out.constScanLine(y)[x], kept ? 0 : 255) << c.w << " " << x << "," << y;
            }
    }
}

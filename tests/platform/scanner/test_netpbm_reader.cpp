// The virtual scanner's reader of binary PPM/PGM page files: the same pixels as Qt's own reader
// for every header form it accepts, and a null image (so that Qt's reader takes over) for
// every file it does not.

#include "platform/scanner/NetpbmReader.h"

#include <QFile>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace tavimo;

namespace {

// Fills every byte from a generator seeded with a fixed value, so each run writes the same raster
// and any byte value from 0 to 255 can occur.
QByteArray noiseBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char& c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// A failed open is only recorded as a non-fatal expectation and the path is still returned, so the
// reader then finds no file. The QFile closes when the function returns, so the bytes are on disk
// before the caller reads them.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The header is followed by a raster of width × height × channels bytes. Three channels stand for
// an RGB page and one for a grey page.
struct Readable {
    const char* name;
    QByteArray header;
    int width, height, channels;
};

// Lets gtest print the case's name instead of dumping the struct's bytes.
void PrintTo(const Readable& c, std::ostream* os) { *os << c.name; }

class NetpbmReadable : public ::testing::TestWithParam<Readable> {};

TEST_P(NetpbmReadable, GivesQtsPixelsInThePageFormat)
{
    const Readable& c = GetParam();
    QTemporaryDir dir;
    // The raster is exactly as long as the header promises. For ColourPadded that is 5 × 3 × 3 =
    // 45 bytes after the header.
    const QString path = writeFile(dir, "page", c.header + noiseBytes(qsizetype(c.width) * c.height * c.channels, 5));
    const QImage ours = readBinaryNetpbm(path);
    const QImage::Format format = c.channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(ours.format(), format);
    EXPECT_EQ(ours.size(), QSize(c.width, c.height));
    // Qt's own reader is the reference. Its format may differ from the page format, so it is
    // converted before the comparison, which checks every pixel.
    const QImage qt(path);
    ASSERT_FALSE(qt.isNull());
    EXPECT_EQ(ours, qt.convertToFormat(format));
}

// Odd widths give padded rows (read row by row), even ones the raster in one read.
INSTANTIATE_TEST_SUITE_P(
    Headers, NetpbmReadable,
    ::testing::Values(Readable{"ColourPadded", "P6\n5 3\n255\n", 5, 3, 3},
                      Readable{"ColourWhole", "P6 8 4 255\n", 8, 4, 3},
                      Readable{"ColourComments", "P6\n# made by a scanner\n7 2\n# depth\n255\n", 7, 2, 3},
                      Readable{"GreyPadded", "P5\n13 6\n255\n", 13, 6, 1},
                      Readable{"GreyWhole", "P5\t16\r\n3 255\n", 16, 3, 1}),
    [](const ::testing::TestParamInfo<Readable>& info) { return std::string(info.param.name); });

// Files it must refuse: a maximum value of 65535, a raster of 40 bytes where 4 × 4 × 3 = 48 are
// needed, ASCII P3, 1-bit P4, a header with no size, a bare magic number, and a path that does not
// exist.
TEST(Netpbm, OtherFilesAreLeftToQt)
{
    QTemporaryDir dir;
    const QByteArray sixteenBit = "P6\n2 2\n65535\n" + noiseBytes(24, 1);
    const QByteArray shortRaster = "P6\n4 4\n255\n" + noiseBytes(40, 2);
    const QByteArray ascii = "P3\n1 1\n255\n1 2 3\n";
    const QByteArray bitmap = "P4\n8 1\n\xff";
    const QByteArray noSize = "P5\n255\n";
    // Each case overwrites the same file. The failure message shows the first 12 bytes, enough to
    // tell the cases apart.
    for (const QByteArray& bytes : {sixteenBit, shortRaster, ascii, bitmap, noSize, QByteArray("P6")})
        EXPECT_TRUE(readBinaryNetpbm(writeFile(dir, "other", bytes)).isNull()) << bytes.left(12).toStdString();
    EXPECT_TRUE(readBinaryNetpbm(dir.filePath("missing")).isNull());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

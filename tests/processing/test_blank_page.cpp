// Blank pages: a table of hard cases at 200 and 300 dpi, in colour, grey and (where a
// black-and-white scan keeps the mark at all) 1-bit. No page with content is called blank;
// every page with nothing on it but paper, speckle or show-through is.

#include "ProcessingFixtures.h"
#include "processing/BlankPage.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace tavimo;
using namespace tavimo::test;

namespace {

constexpr QSizeF kA5{148, 210};

QImage paper(int dpi, int level = 255, int noise = 0)
{
    QImage image(mmToPx(kA5.width(), dpi), mmToPx(kA5.height(), dpi), QImage::Format_RGB888);
    QRandomGenerator random(3);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int n = noise ? int(random.bounded(2 * noise + 1)) - noise : 0;
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uchar(std::clamp(level + n, 0, 255));
            // Recycled paper is a little warm.
            if (level < 255)
                row[3 * x + 2] = uchar(std::clamp(level + n - 8, 0, 255));
        }
    }
    return image;
}

void text(QImage& image, int dpi, const QString& words, QPointF mm, QColor colour, double points = 10)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(points * dpi / 72));
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(mmToPx(mm.x(), dpi), mmToPx(mm.y(), dpi)), words);
}

// Print from the other side showing through: the mirrored text of a full page, at a share of
// the ink's contrast.
void showThrough(QImage& image, int dpi, double contrast)
{
    const QImage front = textSheet(kA5, dpi, 40).mirrored(true, false).convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        const uchar* f = front.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            for (int k = 0; k < 3; ++k)
                row[3 * x + k] = uchar(row[3 * x + k] - contrast * (255 - f[x]) * row[3 * x + k] / 255);
    }
}

QImage blankWhite(int dpi) { return paper(dpi); }
QImage blankGrey(int dpi) { return paper(dpi, 185, 6); }
QImage speckled(int dpi)
{
    QImage image = paper(dpi, 245, 3);
    QRandomGenerator random(5);
    const int specks = image.width() * image.height() / 500;   // 0.2 % of the pixels
    for (int i = 0; i < specks; ++i)
        image.setPixel(int(random.bounded(image.width())), int(random.bounded(image.height())), qRgb(10, 10, 10));
    return image;
}
QImage bleedThrough(int dpi)
{
    QImage image = paper(dpi);
    showThrough(image, dpi, 0.10);
    return image;
}
QImage duplexBack(int dpi)
{
    // The back of a printed sheet on slightly grey paper, with the scanner's own noise.
    QImage image = paper(dpi, 240, 4);
    showThrough(image, dpi, 0.08);
    return image;
}
QImage pageNumber(int dpi)
{
    QImage image = paper(dpi);
    text(image, dpi, QStringLiteral("7"), {72, 193}, QColor(30, 30, 30));
    return image;
}
QImage signature(int dpi)
{
    QImage image = paper(dpi);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 30, 120), mmToPx(0.4, dpi)));
    QPainterPath path(QPointF(mmToPx(90, dpi), mmToPx(170, dpi)));
    path.cubicTo(mmToPx(100, dpi), mmToPx(155, dpi), mmToPx(105, dpi), mmToPx(185, dpi), mmToPx(115, dpi), mmToPx(168, dpi));
    path.cubicTo(mmToPx(120, dpi), mmToPx(160, dpi), mmToPx(122, dpi), mmToPx(178, dpi), mmToPx(130, dpi), mmToPx(170, dpi));
    painter.drawPath(path);
    return image;
}
QImage faintStamp(int dpi)
{
    QImage image = paper(dpi);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(235, 160, 160), mmToPx(0.8, dpi)));
    painter.drawEllipse(QPointF(mmToPx(100, dpi), mmToPx(160, dpi)), mmToPx(15, dpi), mmToPx(15, dpi));
    return image;
}
QImage oneLine(int dpi)
{
    QImage image = paper(dpi);
    text(image, dpi, QStringLiteral("Signed on the fifth of May."), {20, 40}, QColor(30, 30, 30));
    return image;
}
QImage printedPage(int dpi)
{
    return textSheet(kA5, dpi, 40);
}
QImage blankWithDarkEdges(int dpi)
{
    // A blank sheet whose scan shows the lid's shadow in the outermost 4 mm.
    QImage image = paper(dpi);
    QPainter painter(&image);
    const int edge = mmToPx(4, dpi);
    painter.fillRect(0, 0, image.width(), edge, QColor(50, 50, 50));
    painter.fillRect(0, 0, edge, image.height(), QColor(50, 50, 50));
    return image;
}

struct BlankCase {
    const char* name;
    QImage (*make)(int dpi);
    bool blank;
    bool survivesMono;   // a black-and-white scan keeps the mark (or keeps the page empty)
};

const BlankCase kCases[] = {
    {"blank_white", blankWhite, true, true},
    {"blank_grey_paper", blankGrey, true, false},   // grey paper thresholds to black
    {"speckle_noise", speckled, true, true},
    {"bleed_through_10_percent", bleedThrough, true, true},
    {"duplex_back_of_printed_page", duplexBack, true, true},
    {"blank_with_lid_shadow_in_margin", blankWithDarkEdges, true, true},
    {"lone_page_number", pageNumber, false, true},
    {"signature", signature, false, true},
    {"faint_stamp", faintStamp, false, false},   // too light for a black-and-white scan
    {"one_line_of_text", oneLine, false, true},
    {"printed_page", printedPage, false, true},
};

struct Param {
    BlankCase c;
    int dpi;
    Kind kind;
};

std::vector<Param> params()
{
    std::vector<Param> out;
    for (const BlankCase& c : kCases)
        for (const int dpi : {200, 300})
            for (const Kind kind : {Kind::Color, Kind::Gray, Kind::Mono})
                if (kind != Kind::Mono || c.survivesMono)
                    out.push_back({c, dpi, kind});
    return out;
}

class BlankPages : public ::testing::TestWithParam<Param> {};

TEST_P(BlankPages, Verdict)
{
    const Param p = GetParam();
    const QImage image = asKind(p.c.make(p.dpi), p.kind);
    const BlankMeasure m = measureBlank(image, p.dpi);
    EXPECT_EQ(m.blank(), p.c.blank) << "ink in the most inked block: " << m.mostInk << ", needed: " << m.inkNeeded
                                    << ", paper level: " << m.paperLevel;
}

INSTANTIATE_TEST_SUITE_P(HardCases, BlankPages, ::testing::ValuesIn(params()), [](const auto& info) {
    return std::string(info.param.c.name) + "_" + std::to_string(info.param.dpi) + "dpi_" + kindName(info.param.kind);
});

} // namespace

/*
 * Builds synthetic test images and measures their skew. textSheet draws text lines on a white
 * page, turned rotates an image about its centre, onBackground places a rotated sheet on a noisy
 * border, asKind converts to colour, grey or thresholded mono, and photo paints a photo-like
 * picture. Each random generator has a fixed seed, so the images come out the same on every run.
 * measuredSkew finds the angle at which the dark pixels of an image line up best along rows.
 */
#include "ProcessingFixtures.h"

#include <QFont>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <vector>

namespace tavimo::test {

std::string kindName(Kind kind)
{
    switch (kind) {
    case Kind::Color: return "colour";
    case Kind::Gray: return "grey";
    case Kind::Mono: return "mono";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

QImage textSheet(QSizeF mm, int dpi, int lines)
{
    QImage image(mmToPx(mm.width(), dpi), mmToPx(mm.height(), dpi), QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A 10 point size at the given resolution, in integer maths: at 300 dpi this is 41 px, and
    // each line steps by 61 px.
    font.setPixelSize(10 * dpi / 72);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 30));
    const int margin = mmToPx(15, dpi);
    const int step = font.pixelSize() * 3 / 2;
    const QString words = QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789 while pages pass ");
    // lines is an upper bound, because drawing stops before a line would enter the bottom margin.
    for (int i = 0; i < lines && margin + (i + 1) * step < image.height() - margin; ++i) {
        const QRect line(margin, margin + i * step, image.width() - 2 * margin, step);
        // Each line starts the doubled phrase i % 17 characters in, so neighbouring lines differ.
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, (words + words).mid(i % 17));
    }
    return image;
}

// The canvas keeps the input's size: uncovered corners take fill, and content rotated past the
// edges is cropped.
QImage turned(const QImage& image, double degrees, QRgb fill)
{
    QImage out(image.size(), QImage::Format_RGB888);
    out.fill(fill);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(image.width() / 2.0, image.height() / 2.0);
    painter.rotate(degrees);
    painter.translate(-image.width() / 2.0, -image.height() / 2.0);
    painter.drawImage(0, 0, image.convertToFormat(QImage::Format_RGB888));
    return out;
}

// The border is borderMm on each side, and it is filled with level ± 10 noise, clamped to 0–255,
// from seed 7. The sheet is then drawn rotated about the centre of the whole image.
QImage onBackground(const QImage& sheet, double degrees, double borderMm, int dpi, int level)
{
    const int border = mmToPx(borderMm, dpi);
    QImage out(sheet.width() + 2 * border, sheet.height() + 2 * border, QImage::Format_RGB888);
    QRandomGenerator random(7);
    for (int y = 0; y < out.height(); ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < out.width() * 3; ++x)
            row[x] = uchar(std::clamp(level + int(random.bounded(21)) - 10, 0, 255));
    }
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(out.width() / 2.0, out.height() / 2.0);
    painter.rotate(degrees);
    painter.translate(-sheet.width() / 2.0, -sheet.height() / 2.0);
    painter.drawImage(0, 0, sheet.convertToFormat(QImage::Format_RGB888));
    return out;
}

QImage asKind(const QImage& image, Kind kind)
{
    switch (kind) {
    case Kind::Color: return image.convertToFormat(QImage::Format_RGB888);
    case Kind::Gray: return image.convertToFormat(QImage::Format_Grayscale8);
    case Kind::Mono: break;
    }
    // Thresholded at the middle grey, as a black-and-white scan is.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QImage mono(grey.size(), QImage::Format_Mono);
    // Index 0 is white and index 1 black, so fill(0) starts all white and each pixel darker than
    // 128 is set black.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            if (grey.constScanLine(y)[x] < 128)
                mono.setPixel(x, y, 1);
    return mono;
}

// Smooth sine and cosine shading plus ±8 grain from seed 11, then 12 translucent ellipses (alpha
// 120). Each ellipse's width radius is at least size.width() / 8 and its height is two thirds of
// that.
QImage photo(QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    QRandomGenerator random(11);
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const double u = double(x) / size.width(), v = double(y) / size.height();
            const double shade = 0.5 + 0.25 * std::sin(7 * u + 3 * v) + 0.2 * std::cos(11 * v - 5 * u * v);
            const int grain = int(random.bounded(17)) - 8;
            row[3 * x] = uchar(std::clamp(int(255 * shade) + grain, 0, 255));
            row[3 * x + 1] = uchar(std::clamp(int(200 * shade * (1 - u)) + 30 + grain, 0, 255));
            row[3 * x + 2] = uchar(std::clamp(int(160 * (1 - shade) * v) + 40 + grain, 0, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        painter.setBrush(QColor(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)), 120));
        const int r = size.width() / 8 + int(random.bounded(size.width() / 6));
        painter.drawEllipse(QPoint(int(random.bounded(size.width())), int(random.bounded(size.height()))), r, r * 2 / 3);
    }
    return image;
}

namespace {

// Projects each point onto rows rotated by degrees and sums the squared row counts. The score is
// highest when points crowd into few rows, which happens when text lines lie along the projection.
// The offset of height / 2 + 32 and 2 * height + 64 bins leave room for shifts either way, and
// points outside the bins are dropped.
double projectionScore(const std::vector<QPointF>& points, double degrees, int height)
{
    const double a = degrees * M_PI / 180.0;
    const double s = std::sin(a), c = std::cos(a);
    const int bins = height * 2 + 64;
    std::vector<int> rows(std::size_t(bins), 0);
    for (const QPointF& p : points) {
        const int bin = int(std::floor(p.y() * c - p.x() * s)) + height / 2 + 32;
        if (bin >= 0 && bin < bins)
            ++rows[std::size_t(bin)];
    }
    double score = 0;
    for (const int n : rows)
        score += double(n) * n;
    return score;
}

} // namespace

double measuredSkew(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<QPointF> points;
    // Every third dark pixel of each row is plenty for the projections.
    for (int y = 0; y < grey.height(); ++y)
        for (int x = y % 3; x < grey.width(); x += 3)
            if (grey.constScanLine(y)[x] < 110)
                points.emplace_back(x - grey.width() / 2.0, y);
    double best = 0, bestScore = -1;
    for (double d = -12; d <= 12; d += 0.25) {
        const double score = projectionScore(points, d, grey.height());
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    // The fine pass searches ±0.3 degrees in 0.01 steps around the coarse best. It keeps bestScore
    // from the coarse pass, so only a strictly higher score moves the result, which stays within
    // ±12.3 degrees.
    const double coarse = best;
    for (double d = coarse - 0.3; d <= coarse + 0.3; d += 0.01) {
        const double score = projectionScore(points, d, grey.height());
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

} // namespace tavimo::test

/*
 * Draws a scanner-like page that depends only on its number: a tinted paper gradient, a heading,
 * 40 lines of random words with a colour photo block in a gap after the twentieth, then noise on
 * every byte. One Mersenne Twister seeded from the number feeds the words, then the photo, then
 * the noise table, so adding or removing any draw changes everything drawn after it. cpuNow reads
 * only the calling thread's CPU clock, so time spent by other threads is not counted.
 */
#include "RealisticPage.h"

#include <ctime>

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tavimo::bench {
namespace {

const char* const kWords[] = {"scanner", "paper",  "the",      "of",     "invoice", "total", "date",  "and",
                              "account", "number", "payment",  "office", "letter",  "with",  "to",    "for",
                              "delivery", "order", "customer", "page",   "is",      "signed", "in",   "copy"};

// Appends space-separated random words until the text holds at least 95 characters, so the last
// word can carry it a little past 95.
QString line(std::mt19937& random)
{
    QString text;
    while (text.size() < 95) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QLatin1String(kWords[random() % std::size(kWords)]);
    }
    return text;
}

// A photo: soft shapes in colour with fine texture, as a printed picture has.
void photo(QPainter& p, QRect area, std::mt19937& random)
{
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0, QColor(90, 140, 200));
    sky.setColorAt(0.6, QColor(200, 210, 220));
    sky.setColorAt(1, QColor(70, 110, 60));
    p.fillRect(area, sky);
    for (int i = 0; i < 40; ++i) {
        // Centres fall inside the area, but radii of 40 to 239 pixels let blobs reach past it, as
        // nothing clips the painter to the area.
        const QPointF centre(area.left() + random() % area.width(), area.top() + random() % area.height());
        const double r = 40 + random() % 200;
        QRadialGradient blob(centre, r);
        blob.setColorAt(0, QColor(random() % 256, random() % 256, random() % 256, 200));
        blob.setColorAt(1, QColor(0, 0, 0, 0));
        p.setBrush(blob);
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre, r, r);
    }
}

} // namespace

QImage realisticPage(int number, const PaperOptions& options)
{
    // Page 1 gives seed 7936; the same number always yields the same page.
    std::mt19937 random(std::uint32_t(number) * 7919u + 17u);
    QImage canvas(options.width, options.height, QImage::Format_RGB32);
    // At the default width of 2480 this is about 299.9 pixels an inch, so the margin is about 269
    // pixels.
    const double dpi = options.width / 8.27;   // A4 width in inches
    {
        // Scoped so the painter ends before the canvas is converted and released.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Paper: a warm tint, a little darker towards one edge (uneven light).
        QLinearGradient light(0, 0, options.width, 0);
        light.setColorAt(0, QColor(248, 245, 238));
        light.setColorAt(1, QColor(241, 238, 230));
        p.fillRect(canvas.rect(), light);

        const int margin = int(dpi * 0.9);
        QFont heading(QStringLiteral("DejaVu Serif"));
        heading.setPixelSize(int(dpi * 0.25));
        heading.setBold(true);
        p.setFont(heading);
        p.setPen(QColor(30, 30, 45));
        p.drawText(margin, margin + int(dpi * 0.3), QStringLiteral("Report %1: quarterly figures").arg(number));

        QFont body(QStringLiteral("DejaVu Serif"));
        body.setPixelSize(int(dpi * 0.13));   // about 10 pt
        p.setFont(body);
        p.setPen(QColor(35, 35, 40));
        const int lineHeight = int(dpi * 0.2);
        int y = margin + int(dpi * 0.8);
        for (int i = 0; i < 40; ++i, y += lineHeight) {
            if (i == 20)
                y += int(dpi * 3.6);   // the photo's place
            p.drawText(margin, y, line(random));
        }
        photo(p, QRect(margin, margin + int(dpi * 0.8) + 20 * lineHeight, options.width - 2 * margin, int(dpi * 3.3)),
              random);
    }
    // Three bytes a pixel with no alpha byte, so the noise loop can treat each row as plain
    // samples.
    QImage page = canvas.convertToFormat(QImage::Format_RGB888);
    canvas = QImage();

    // Sensor noise: a table of Gaussian steps indexed by a fast generator.
    std::normal_distribution<double> gauss(0.0, options.noise);
    // 65536 Gaussian steps, drawn from the generator after all the drawing.
    std::vector<int> steps(1 << 16);
    for (int& s : steps)
        s = int(std::lround(gauss(random)));
    // Xorshift state seeded from the page number; its low 16 bits index the step table for each
    // byte.
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ std::uint64_t(number);
    for (int row = 0; row < page.height(); ++row) {
        uchar* bytes = page.scanLine(row);
        for (int i = 0; i < page.width() * 3; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            bytes[i] = uchar(std::clamp(int(bytes[i]) + steps[x & 0xFFFF], 0, 255));
        }
    }
    return page;
}

double cpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace tavimo::bench

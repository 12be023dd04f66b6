// Realistic scanned pages for scan_memory.py, and its CPU reference.
//
//     make_pages pages <folder> <count> [noise] [crooked]
//                                                  writes page-001.ppm ... (A4 colour, 300 dpi);
//                                                  crooked: each sheet turned by 0.5 to 3 degrees
//                                                  (either way) on a dark backing 10 mm around it,
//                                                  as a feeder without deskew or cropping gives it
//     make_pages jpeg <page.ppm> <colour|grey|bw>  prints the CPU ms of one libjpeg-turbo
//                                                  quality-90 encode of that page in that mode
//                                                  (the least of five)

#include "RealisticPage.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>
#include <ctime>
#include <string>

#include <jpeglib.h>

using namespace tavimo;

namespace {

// One quality-90 encode as a plain libjpeg-turbo program would do it: RGB for colour pages,
// one grey component otherwise (a 1-bit page as 0/255).
double jpegSeconds(const QImage& image)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr error{};
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(image.width());
    c.image_height = JDIMENSION(image.height());
    const bool colour = image.format() == QImage::Format_RGB888;
    c.input_components = colour ? 3 : 1;
    c.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    const double start = bench::cpuNow();
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uchar*>(image.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    const double seconds = bench::cpuNow() - start;
    jpeg_destroy_compress(&c);
    free(out);
    return seconds;
}

// The sheet turned by degrees about its centre and laid on a dark, slightly uneven backing.
QImage crookedSheet(const QImage& sheet, double degrees)
{
    const int border = 118;   // 10 mm at 300 dpi
    QImage out(sheet.width() + 2 * border, sheet.height() + 2 * border, QImage::Format_RGB888);
    out.fill(QColor(36, 37, 40));
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(out.width() / 2.0, out.height() / 2.0);
    painter.rotate(degrees);
    painter.translate(-sheet.width() / 2.0, -sheet.height() / 2.0);
    painter.drawImage(0, 0, sheet);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);   // fonts for the pages' text
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "pages" && argc >= 4) {
        const QDir folder(QString::fromLocal8Bit(argv[2]));
        bench::PaperOptions options;
        if (argc > 4)
            options.noise = std::stod(argv[4]);
        const bool crooked = argc > 5 && std::string(argv[5]) == "crooked";
        for (int i = 1; i <= std::stoi(argv[3]); ++i) {
            const QString path = folder.filePath(QStringLiteral("page-%1.ppm").arg(i, 3, 10, QLatin1Char('0')));
            QImage page = bench::realisticPage(i, options);
            if (crooked)   // 0.5 ... 3 degrees, alternately either way
                page = crookedSheet(page, (i % 2 ? 1 : -1) * (0.5 + 2.5 * ((i * 7) % 10) / 9.0));
            if (!page.save(path, "PPM")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        return 0;
    }
    if (what == "jpeg" && argc == 4) {
        QImage image(QString::fromLocal8Bit(argv[2]));
        const std::string mode = argv[3];
        image = mode == "colour" ? image.convertToFormat(QImage::Format_RGB888)
            : mode == "grey"     ? image.convertToFormat(QImage::Format_Grayscale8)
                                 : image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly)
                                       .convertToFormat(QImage::Format_Grayscale8);
        double best = 1e9;
        for (int i = 0; i < 5; ++i)
            best = std::min(best, jpegSeconds(image));
        std::printf("%.2f\n", 1000 * best);
        return 0;
    }
    std::fprintf(stderr, "usage: make_pages pages <folder> <count> [noise] | make_pages jpeg <page.ppm> <colour|grey|bw>\n");
    return 2;
}

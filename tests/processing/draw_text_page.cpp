// Writes the English page of the recognition tests as a PNG and its lines as text, for the
// whole-program tests: draw_text_page <page.png> <lines.txt> [degrees the page is turned clockwise]
#include "TextPages.h"

#include <QFile>
#include <QGuiApplication>
#include <QTransform>

#include <cstdlib>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    const tavimo::test::TextPage page = tavimo::test::englishPage();
    QImage image = page.image.transformed(QTransform().rotate(argc == 4 ? std::atoi(argv[3]) : 0));
    image.setDotsPerMeterX(int(tavimo::test::kTextDpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(int(tavimo::test::kTextDpi / 0.0254 + 0.5));
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG"))
        return 1;
    QFile lines(QString::fromLocal8Bit(argv[2]));
    if (!lines.open(QIODevice::WriteOnly))
        return 1;
    lines.write(page.lines.join('\n').toUtf8());
    return 0;
}

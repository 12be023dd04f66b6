#pragma once
// Pages of known text for the recognition tests, drawn here at 300 dpi with Debian's fonts
// (DejaVu Sans for English, WenQuanYi Zen Hei for Chinese), and the character error rate of a
// recognised text against the drawn one. Needs a QGuiApplication (the fonts).

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

namespace tavimo::test {

struct DrawnWord {
    QString text;
    QRect box;   // the word's ink, in page pixels
    int line = 0;
};

struct TextPage {
    QImage image;              // grey, 300 dpi
    QStringList lines;
    std::vector<DrawnWord> words;
    std::vector<QRect> lineBoxes;   // each line's ink (its words' boxes together)
};

inline constexpr int kTextDpi = 300;

// Lines of text in family at pointSize, black on white, one line per 1.8 line heights, on a page
// as wide as A4 at 300 dpi and as tall as the lines need.
inline TextPage drawTextPage(const QStringList& lines, const QString& family, int pointSize)
{
    QFont font(family);
    font.setPixelSize(pointSize * kTextDpi / 72);
    const QFontMetrics metrics(font);
    const int margin = 150;
    const int step = metrics.height() * 18 / 10;
    const int width = 2480;
    const int height = 2 * margin + step * int(lines.size());
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    TextPage page;
    page.lines = lines;
    {
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.setRenderHint(QPainter::TextAntialiasing);
        int baseline = margin + metrics.ascent();
        for (const QString& line : lines) {
            painter.drawText(margin, baseline, line);
            page.lineBoxes.emplace_back();
            int start = 0;
            for (const QString& word : line.split(' ', Qt::SkipEmptyParts)) {
                start = int(line.indexOf(word, start));
                const int x = margin + metrics.horizontalAdvance(line.left(start));
                const QRect box = metrics.tightBoundingRect(word).translated(x, baseline);
                page.words.push_back({word, box, int(page.lineBoxes.size()) - 1});
                page.lineBoxes.back() |= box;
                start += int(word.size());
            }
            baseline += step;
        }
    }
    page.image = canvas.convertToFormat(QImage::Format_Grayscale8);
    return page;
}

inline TextPage englishPage()
{
    return drawTextPage({"The quick brown fox jumps over the lazy dog.",
                         "Scanning turns paper into searchable documents.",
                         "Invoice number 4821 was paid on 12 March 2024.",
                         "Please keep this receipt for your records.",
                         "Every page is recognised after its image is encoded."},
                        "DejaVu Sans", 12);
}

inline TextPage chinesePage()
{
    return drawTextPage({QStringLiteral("扫描仪把纸质文件变成电子文档。"),
                         QStringLiteral("文字识别让每一页都可以搜索。"),
                         QStringLiteral("请在下方填写您的姓名和电话号码。"),
                         QStringLiteral("这份合同共有三页，需要双方签字。")},
                        "WenQuanYi Zen Hei", 14);
}

// Edit distance between the code points of a and b over the length of a (the reference).
// ignoreSpaces drops all white space first (Chinese has none between words); otherwise every
// run of white space counts as one space.
inline double characterErrorRate(const QString& reference, const QString& recognised, bool ignoreSpaces)
{
    auto normal = [ignoreSpaces](QString s) {
        s = s.simplified();
        if (ignoreSpaces)
            s.remove(' ');
        return s.toUcs4();
    };
    const auto a = normal(reference);
    const auto b = normal(recognised);
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (std::size_t i = 1; i <= std::size_t(a.size()); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (std::size_t j = 1; j <= std::size_t(b.size()); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return a.isEmpty() ? (b.isEmpty() ? 0.0 : 1.0) : double(row.back()) / double(a.size());
}

} // namespace tavimo::test

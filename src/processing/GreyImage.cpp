#include "processing/GreyImage.h"

#include "page/Page.h"

#include <algorithm>

namespace tavimo {

GreyImage reduceToGrey(const QImage& source, int factor, bool withChroma)
{
    const QImage image = Page::normalized(source);
    GreyImage out;
    factor = std::max(1, factor);
    out.factor = factor;
    out.width = image.width() / factor;
    out.height = image.height() / factor;
    if (out.width <= 0 || out.height <= 0)
        return {};
    out.grey.assign(std::size_t(out.width) * out.height, 0);
    const bool colour = image.format() == QImage::Format_RGB888;
    if (withChroma)
        out.chroma.assign(out.grey.size(), 0);
    const int w = out.width * factor;
    std::vector<std::uint32_t> sum(std::size_t(out.width));
    std::vector<std::uint32_t> spread(withChroma ? std::size_t(out.width) : 0);
    // A mono row's bits as grey levels: which index is white comes from the colour table.
    std::uint8_t monoLevel[2] = {255, 0};
    if (image.format() == QImage::Format_Mono && image.colorTable().size() >= 2) {
        monoLevel[0] = std::uint8_t(qGray(image.colorTable()[0]));
        monoLevel[1] = std::uint8_t(qGray(image.colorTable()[1]));
    }
    const std::uint32_t area = std::uint32_t(factor) * factor;
    for (int cy = 0; cy < out.height; ++cy) {
        std::fill(sum.begin(), sum.end(), 0);
        std::fill(spread.begin(), spread.end(), 0);
        for (int dy = 0; dy < factor; ++dy) {
            const uchar* row = image.constScanLine(cy * factor + dy);
            if (colour) {
                const uchar* p = row;
                for (int cx = 0; cx < out.width; ++cx) {
                    std::uint32_t grey = 0, chroma = 0;
                    for (int k = 0; k < factor; ++k, p += 3) {
                        // 77/150/29 of 256: the usual luma weights in integers.
                        grey += (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
                        if (withChroma)
                            chroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
                    }
                    sum[std::size_t(cx)] += grey;
                    if (withChroma)
                        spread[std::size_t(cx)] += chroma;
                }
            } else if (image.format() == QImage::Format_Grayscale8) {
                const uchar* p = row;
                for (int cx = 0; cx < out.width; ++cx) {
                    std::uint32_t grey = 0;
                    for (int k = 0; k < factor; ++k)
                        grey += *p++;
                    sum[std::size_t(cx)] += grey;
                }
            } else {
                for (int x = 0; x < w; ++x)
                    sum[std::size_t(x / factor)] += monoLevel[(row[x >> 3] >> (7 - (x & 7))) & 1];
            }
        }
        std::uint8_t* g = out.grey.data() + std::size_t(cy) * out.width;
        for (int cx = 0; cx < out.width; ++cx)
            g[cx] = std::uint8_t(sum[std::size_t(cx)] / area);
        if (withChroma && colour) {
            std::uint8_t* c = out.chroma.data() + std::size_t(cy) * out.width;
            for (int cx = 0; cx < out.width; ++cx)
                c[cx] = std::uint8_t(spread[std::size_t(cx)] / area);
        }
    }
    return out;
}

int otsuThreshold(const std::vector<std::uint32_t>& histogram)
{
    double total = 0;
    double weighted = 0;
    for (int i = 0; i < 256; ++i) {
        total += histogram[std::size_t(i)];
        weighted += double(i) * histogram[std::size_t(i)];
    }
    double below = 0;
    double belowWeighted = 0;
    double best = -1;
    int threshold = 128;
    for (int t = 1; t < 256; ++t) {
        below += histogram[std::size_t(t - 1)];
        belowWeighted += double(t - 1) * histogram[std::size_t(t - 1)];
        const double above = total - below;
        if (below == 0 || above == 0)
            continue;
        const double meanBelow = belowWeighted / below;
        const double meanAbove = (weighted - belowWeighted) / above;
        const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

} // namespace tavimo

#pragma once
// Small helpers of the output tests: test bitmaps with known regions, files, external tools.

#include <QImage>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

namespace tavimo::test {

// Colour quadrants: top-left red, top-right green, bottom-left blue, bottom-right white,
// with a diagonal stripe of mixed colours so the encoders see real detail.
inline QImage colourQuadrants(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            QRgb c = y < h / 2 ? (x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                               : (x < w / 2 ? qRgb(0, 0, 255) : qRgb(255, 255, 255));
            if (std::abs(x - y) < 6)
                c = qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255);
            row[3 * x] = uchar(qRed(c));
            row[3 * x + 1] = uchar(qGreen(c));
            row[3 * x + 2] = uchar(qBlue(c));
        }
    }
    return img;
}

// Grey: left half dark (60), right half light (200), a gradient band across the middle rows.
inline QImage greyHalves(int w, int h)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = std::abs(y - h / 2) < 8 ? uchar((x * 255) / std::max(1, w - 1)) : (x < w / 2 ? 60 : 200);
    }
    return img;
}

// 1-bit: top half black, bottom half white, a checker block in the bottom half.
// whiteIndex chooses the colour table: which bit value means white.
inline QImage monoHalves(int w, int h, int whiteIndex)
{
    QImage img(w, h, QImage::Format_Mono);
    if (whiteIndex == 0)
        img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    else
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const uint black = whiteIndex == 0 ? 1 : 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool isBlack = y < h / 2 || (y > 3 * h / 4 && x < w / 4 && ((x / 3 + y / 3) & 1));
            img.setPixel(x, y, isBlack ? black : 1 - black);
        }
    return img;
}

struct ToolResult {
    int exitCode = -1;
    std::string out;
};

// Runs a shell command, collecting its standard output.
inline ToolResult runTool(const std::string& command)
{
    ToolResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        result.out.append(buf, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

inline int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
        ++n;
    return n;
}

} // namespace tavimo::test

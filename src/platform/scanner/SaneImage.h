#pragma once
// Turns the raw frames of one SANE page into a QImage of one of the page formats.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

namespace tavimo {

struct SaneFrame {
    enum class Format { Gray, Rgb, Red, Green, Blue };
    Format format = Format::Gray;
    int bytesPerLine = 0;
    int pixelsPerLine = 0;
    int lines = 0;            // -1 when the device did not know beforehand
    int depth = 8;
    QByteArray bytes;         // as read; may end early
};

class SaneImage {
public:
    // One Gray or Rgb frame, or three single-colour frames (one each of Red, Green and Blue).
    // 1-bit grey becomes Format_Mono (SANE's 1 is black), 8- and 16-bit grey Grayscale8, colour
    // RGB888 (16-bit samples keep their high byte). A null image and an error text otherwise.
    static QImage fromFrames(const std::vector<SaneFrame>& frames, QString* error);

private:
    static QImage fromGray(const SaneFrame& frame, int lines, QString* error);
    static QImage fromRgb(const SaneFrame& frame, int lines, QString* error);
    static QImage fromSeparate(const std::vector<SaneFrame>& frames, int lines, QString* error);
    static int completeLines(const SaneFrame& frame);
};

} // namespace tavimo

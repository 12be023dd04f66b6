#pragma once
// Draws the generated pages of the virtual scanner: a white sheet with a large page number
// and a few coloured shapes whose places depend on the number, so order and side are visible
// at a glance and in a thumbnail.

#include <QImage>
#include <QString>

namespace tavimo {

class VirtualPageRenderer {
public:
    struct Layout {
        int number = 1;           // page number within the batch, from 1
        int sheet = 1;            // sheet number, from 1
        bool back = false;        // the back side of a duplex sheet
        int width = 100;          // pixels
        int height = 100;
        QString caption;          // small text at the top (the device name)
    };

    // An RGB888 image; a null image when the size cannot be allocated.
    static QImage render(const Layout& layout);
};

} // namespace tavimo

#pragma once
// The scan options as a plain value: what the settings panel shows and what a scan is run with.

#include "platform/scanner/ScanTypes.h"

namespace tavimo {

enum class ColorMode { BlackWhite = 0, Gray = 1, Color = 2 };

struct ScanOptions {
    int deviceIndex = -1;                 // position in the device list, -1 for none
    ColorMode colorMode = ColorMode::Color;
    int dpiX = 0;
    int dpiY = 0;
    bool showDialog = true;               // the device shows its own dialog
    bool feederEnabled = false;
    bool autoFeed = false;
    bool duplex = false;
    bool autoDeskew = false;
    bool autoBorderDetection = false;
    bool insertMode = false;              // pages go in before the selected page
    TransferMode transfer = TransferMode::Buffered;

    bool operator==(const ScanOptions&) const = default;
};

} // namespace tavimo

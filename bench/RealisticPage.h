#pragma once
// Pages as a scanner sees real paper, for the benchmarks: A4 at 300 dpi, tinted paper lit a
// little unevenly, a heading and 40 lines of anti-aliased text, a photo block, and Gaussian
// sensor noise on every sample. The same number gives the same page.

#include <QImage>

namespace tavimo::bench {

struct PaperOptions {
    int width = 2480;      // A4 at 300 dpi
    int height = 3508;
    double noise = 2.5;    // standard deviation of the sensor noise, in levels of 255
};

// The colour page (RGB888); grey and black-and-white pages are its conversions, as the virtual
// scanner makes them.
QImage realisticPage(int number, const PaperOptions& options = {});

// CPU seconds the calling thread has used so far (for CPU-time ratios against a reference).
double cpuNow();

} // namespace tavimo::bench

#pragma once
// The JPEG form of a page: what every "imageBase64" value carries. Baseline JFIF at quality 90
// (IJG scale, baseline tables), IJG defaults (4:2:0), never progressive and always three
// components (YCbCr), so black-and-white and grey pages become colour JPEGs too.

#include "page/Page.h"

#include <QImage>

#include <memory>
#include <string>

namespace tavimo {

inline constexpr int kJpegFormQuality = 90;

// Throws std::runtime_error when the image is empty or the encoder fails.
std::string encodeJpegForm(const QImage& image);
// The same, with the JFIF density set to the given dots per inch.
std::string encodeJpegForm(const QImage& image, int dpiX, int dpiY);

// The page's JPEG form (with its dpi), encoded once and kept in the page's cache, so an
// unchanged page costs nothing the next time. Throws like encodeJpegForm.
std::shared_ptr<const std::string> pageJpegForm(const Page& page);

} // namespace tavimo

#pragma once
// CCITT fax data of a 1-bit bitmap for a PDF image stream, made by libtiff's encoder:
// two-dimensional Group 3 (T.4 with 2-D lines), bits MSB first, an EOL code (plus the
// 1-D/2-D tag bit) before every row, no fill bits, RTC at the end. In a PDF this is
// /CCITTFaxDecode with << /K 1 /EndOfLine true /EncodedByteAlign false /EndOfBlock true
// /BlackIs1 false /Columns width /Rows height >>.

#include <QImage>

#include <string>

namespace tavimo {

// mono must be Format_Mono; its colour table decides which pixels are black.
// Throws std::runtime_error on failure.
std::string encodeCcittGroup3TwoD(const QImage& mono);

} // namespace tavimo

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

// Decodes CCITT fax data as a PDF image stream holds it: k < 0 Group 4, k = 0 Group 3 1-D,
// k > 0 Group 3 mixed 1-D/2-D; byteAlign: every row begins on a byte boundary. Gives a
// Format_Mono bitmap whose colour table makes index 0 white and 1 black. Throws
// std::runtime_error when the data does not decode to width x height pixels.
QImage decodeCcitt(const std::string& data, int width, int height, int k, bool byteAlign);

} // namespace tavimo

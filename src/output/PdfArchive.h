#pragma once
// What a PDF/A-2b document adds to a plain one: the XMP metadata stream that identifies it as
// PDF/A-2 level B, and an sRGB output intent with its ICC profile (a version 2 display profile
// made here: the sRGB primaries adapted to D50 and the sRGB tone curve).

#include <string>

namespace tavimo {

// The ICC profile's bytes (made once).
const std::string& srgbIccProfile();

// The metadata stream's object body; producer must match the document information's.
std::string pdfArchiveMetadataObject(const std::string& producer);
// The output intent dictionary, referring to the ICC profile stream object profileObject.
std::string pdfArchiveOutputIntent(int profileObject);
// The ICC profile stream object's body.
std::string pdfArchiveProfileObject();

} // namespace tavimo

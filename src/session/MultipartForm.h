#pragma once
// A multipart/form-data body (RFC 7578) written byte for byte as our server peers expect it:
//
//   --B CRLF Content-Disposition: form-data; name="imageCount" CRLF CRLF 3
//   CRLF --B CRLF Content-Disposition: form-data; name="id" CRLF CRLF a+b%2Fc
//   ...
//   CRLF --B CRLF Content-Disposition: form-data; name="image"; filename="~~1A2B.pdf" CRLF
//   Content-Type: application/octet-stream CRLF CRLF <the file's bytes>
//   CRLF --B-- CRLF
//
// Field parts carry the Content-Disposition header alone and no line break after the value;
// the boundary B is 27 hyphens and 12 hexadecimal digits from the clock. Values and file names
// are written as given: callers pass percent-encoded values and names of their own making.
// The file's bytes are not read here: the body is a list of pieces, the file one of them.

#include "platform/net/CurlClient.h"

#include <string>
#include <vector>

namespace tavimo {

class MultipartForm {
public:
    MultipartForm();
    explicit MultipartForm(std::string boundary);

    void addField(const std::string& name, const std::string& value);
    void addFile(const std::string& name, const std::string& fileName, const std::string& path,
                 const std::string& contentType = "application/octet-stream");

    const std::string& boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=<B>"
    std::string contentType() const;
    // The body with its closing delimiter.
    std::vector<net::BodyPiece> body() const;

    static std::string clockBoundary();

private:
    void openPart(const std::string& headers);

    std::string m_boundary;
    std::vector<net::BodyPiece> m_pieces;
    bool m_first = true;
};

} // namespace tavimo

/*
 * Builds a multipart/form-data body as a list of pieces: openPart writes each part's delimiter and
 * headers, adding the text to the last piece when that piece is data, so a run of fields shares
 * one data piece, while addFile puts a separate file piece, by path, after its headers. body()
 * returns a copy of the pieces with the closing delimiter added, so it can be called more than
 * once.
 */
#include "session/MultipartForm.h"

#include <chrono>

namespace tavimo {

MultipartForm::MultipartForm() : m_boundary(clockBoundary()) {}

MultipartForm::MultipartForm(std::string boundary) : m_boundary(std::move(boundary)) {}

std::string MultipartForm::clockBoundary()
{
    static const char hex[] = "0123456789ABCDEF";
    // The clock's tick count, in whatever unit the clock uses, gives its low 48 bits as 12 hex
    // digits, most significant first; for example, ticks of 0x1A2B give 000000001A2B.
    auto ticks = std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    std::string digits(12, '0');
    for (int i = 11; i >= 0; --i, ticks >>= 4)
        digits[std::size_t(i)] = hex[ticks & 15];
    return std::string(27, '-') + digits;
}

std::string MultipartForm::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

void MultipartForm::openPart(const std::string& headers)
{
    // Every delimiter but the first is preceded by CRLF, which ends the previous part's value or
    // file bytes.
    std::string text = m_first ? std::string() : std::string("\r\n");
    text += "--" + m_boundary + "\r\n" + headers + "\r\n";
    m_first = false;
    // After a file piece, a new data piece must start, because a file piece's bytes cannot be
    // extended.
    if (!m_pieces.empty() && m_pieces.back().filePath.empty())
        m_pieces.back().bytes += text;
    else
        m_pieces.push_back(net::BodyPiece::data(std::move(text)));
}

void MultipartForm::addField(const std::string& name, const std::string& value)
{
    openPart("Content-Disposition: form-data; name=\"" + name + "\"\r\n");
    m_pieces.back().bytes += value;
}

void MultipartForm::addFile(const std::string& name, const std::string& fileName, const std::string& path,
                            const std::string& contentType)
{
    openPart("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName + "\"\r\n"
             + "Content-Type: " + contentType + "\r\n");
    m_pieces.push_back(net::BodyPiece::file(path));
}

std::vector<net::BodyPiece> MultipartForm::body() const
{
    std::vector<net::BodyPiece> pieces = m_pieces;
    pieces.push_back(net::BodyPiece::data("\r\n--" + m_boundary + "--\r\n"));
    return pieces;
}

} // namespace tavimo

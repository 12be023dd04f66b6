/*
 * Helpers shared by the curl-based clients: a once-per-process global init, CA locations read from
 * the environment, and a body reader that curl pulls the request body from through its read and
 * seek callbacks. BodyReader takes every piece's size when it is built, so the total can be
 * announced before sending. fill then walks the pieces in order, opening each file only when its
 * turn comes and closing it once its bytes are used up. A seek back to 0 restarts at the first
 * piece, so curl can send the same body again.
 */
#include "platform/net/CurlSupport.h"

#include <curl/curl.h>

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace tavimo::net {

void ensureCurlInitialised()
{
    static std::once_flag once;
    // call_once also makes any concurrent first callers wait until the single init has returned.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void applyCaEnvironment(void* handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    // An empty variable counts as unset, so it never replaces curl's own CA locations with an
    // empty path.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
        curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
}

BodyReader::BodyReader(std::vector<BodyPiece> pieces) : m_pieces(std::move(pieces))
{
    for (const BodyPiece& piece : m_pieces) {
        std::int64_t bytes = std::int64_t(piece.bytes.size());
        if (!piece.filePath.empty()) {
            struct stat info {};
            // A missing file, or one that is not regular (a directory, a pipe), records the error
            // and counts as 0 bytes; callers check failed() before any transfer starts.
            if (::stat(piece.filePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                m_error = "cannot read " + piece.filePath;
                bytes = 0;
            } else {
                bytes = std::int64_t(info.st_size);
            }
        }
        m_sizes.push_back(bytes);
        m_size += bytes;
    }
}

BodyReader::~BodyReader()
{
    if (m_file)
        std::fclose(m_file);
}

void BodyReader::rewind()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_piece = 0;
    m_offset = 0;
}

std::size_t BodyReader::fill(char* buffer, std::size_t room)
{
    std::size_t written = 0;
    // Example: a piece "ab" and a 5-byte file, with room 4. "ab" is copied, then 2 bytes of the
    // file. The next call gives the last 3 and moves past the end. A later call returns 0, which
    // curl takes as the end of the body.
    while (written < room && m_piece < m_pieces.size()) {
        const BodyPiece& piece = m_pieces[m_piece];
        const std::int64_t left = m_sizes[m_piece] - m_offset;
        if (left <= 0) {
            if (m_file)
                std::fclose(m_file);
            m_file = nullptr;
            ++m_piece;
            m_offset = 0;
            continue;
        }
        const std::size_t want = std::size_t(std::min<std::int64_t>(left, std::int64_t(room - written)));
        if (piece.filePath.empty()) {
            std::copy_n(piece.bytes.data() + m_offset, want, buffer + written);
        } else {
            if (!m_file) {
                m_file = std::fopen(piece.filePath.c_str(), "rb");
                if (!m_file || std::fseek(m_file, long(m_offset), SEEK_SET) != 0) {
                    m_error = "cannot read " + piece.filePath;
                    return CURL_READFUNC_ABORT;
                }
            }
            // A short read means the file shrank after the constructor took its size. The abort
            // value makes curl fail the transfer, and error() names the file. A file that grew is
            // still sent only up to the size taken then.
            if (std::fread(buffer + written, 1, want, m_file) != want) {
                m_error = "cannot read " + piece.filePath;
                return CURL_READFUNC_ABORT;
            }
        }
        written += want;
        m_offset += std::int64_t(want);
    }
    return written;
}

std::size_t BodyReader::read(char* buffer, std::size_t size, std::size_t count, void* user)
{
    return static_cast<BodyReader*>(user)->fill(buffer, size * count);
}

int BodyReader::seek(void* user, std::int64_t offset, int origin)
{
    // curl only rewinds to send the body again (a redirect, an authentication round).
    if (origin != SEEK_SET || offset != 0)
        return CURL_SEEKFUNC_CANTSEEK;
    // Going back to 0 closes any open file and restarts at the first piece; the sizes taken by the
    // constructor are kept.
    static_cast<BodyReader*>(user)->rewind();
    return CURL_SEEKFUNC_OK;
}

} // namespace tavimo::net

#pragma once
// What the HTTP and FTP clients share: the body reader that streams pieces of memory and files,
// and the CA locations taken from the environment.

#include "platform/net/CurlClient.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavimo::net {

inline char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR, when set, replace the system's CA store (curl's
// built-in locations otherwise win over them).
void applyCaEnvironment(void* curl);

// Hands the pieces to curl one after the other; files are opened when their turn comes and
// their size is taken when the reader is made (a file that changes meanwhile fails the read).
class BodyReader {
public:
    explicit BodyReader(std::vector<BodyPiece> pieces);
    ~BodyReader();
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    std::int64_t size() const { return m_size; }
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

    // curl's read and seek callbacks (userdata: the reader).
    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* user);
    static int seek(void* user, std::int64_t offset, int origin);

private:
    std::size_t fill(char* buffer, std::size_t room);
    void rewind();

    std::vector<BodyPiece> m_pieces;
    std::vector<std::int64_t> m_sizes;
    std::int64_t m_size = 0;
    std::size_t m_piece = 0;
    std::int64_t m_offset = 0;   // within the current piece
    std::FILE* m_file = nullptr;
    std::string m_error;
};

} // namespace tavimo::net

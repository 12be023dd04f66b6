/*
 * Writes bytes through a buffered stdio stream into a new file, and deletes that file unless
 * close() succeeds. A sink that is destroyed without closing, or whose close fails, therefore
 * leaves no partial file.
 */
#include "output/FileSink.h"

#include "output/OutputLog.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace tavimo {

FileSink::FileSink(std::string path) : m_path(std::move(path))
{
    // "w" creates or empties the file; the "e" flag (glibc) opens it close-on-exec.
    m_file = std::fopen(m_path.c_str(), "wbe");
    if (!m_file)
        throw std::runtime_error("cannot create " + m_path + ": " + std::strerror(errno));
    std::setvbuf(m_file, nullptr, _IOFBF, 256 * 1024);
}

FileSink::~FileSink()
{
    // close() clears m_file before it can fail, so only a sink that was never closed reaches this
    // unlink.
    if (m_file) {
        std::fclose(m_file);
        ::unlink(m_path.c_str());
        qCDebug(lcOutput) << "removed the unfinished document" << m_path.c_str();
    }
}

void FileSink::put(std::string_view bytes)
{
    if (!m_file)
        throw std::runtime_error("document file closed: " + m_path);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        throw std::runtime_error("cannot write " + m_path + ": " + std::strerror(errno));
}

void FileSink::close()
{
    if (!m_file)
        return;
    std::FILE* file = m_file;
    m_file = nullptr;
    // fclose flushes the rest of the buffer; ferror also catches failures from earlier buffered
    // writes.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) {
        const int error = errno;
        ::unlink(m_path.c_str());
        throw std::runtime_error("cannot write " + m_path + ": " + std::strerror(error));
    }
}

} // namespace tavimo

/*
 * Connects libtiff to three kinds of storage through its client-open callbacks: a growable string
 * to write, an open descriptor to write with positioned reads and writes, or a read-only view of
 * the caller's bytes. Each C callback turns libtiff's handle back into the TiffMemoryFile given to
 * TIFFClientOpenExt and forwards to a member. All of them share one position, m_pos, which open
 * resets to 0. libtiff's errors go to noteError, so close and fail can throw with the last
 * message.
 */
#include "output/TiffMemoryFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <tiffio.h>
#include <unistd.h>

namespace tavimo {
namespace {

// The handle libtiff passes to every callback is the this pointer that open gives to
// TIFFClientOpenExt.
TiffMemoryFile* self(thandle_t h) { return static_cast<TiffMemoryFile*>(h); }

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) { return self(h)->readBytes(buf, size); }
tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) { return self(h)->writeBytes(buf, size); }
toff_t seekProc(thandle_t h, toff_t off, int whence) { return self(h)->seekTo(off, whence); }
// Nothing to close: the buffer, the view and the descriptor all outlive the TIFF, and the
// descriptor belongs to the caller.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return self(h)->sizeBytes(); }

// Only the read-only view can be mapped; mapView returns false for a writable file, so 0 goes back
// to libtiff.
int mapProc(thandle_t h, void** base, toff_t* size)
{
    unsigned long long n = 0;
    if (!self(h)->mapView(base, &n))
        return 0;
    *size = n;
    return 1;
}

// Nothing to release, since the mapping is the caller's own bytes.
void unmapProc(thandle_t, void*, toff_t) {}

std::string format(const char* fmt, va_list ap)
{
    // Longer messages are cut to 511 characters; vsnprintf always ends the text with a terminator.
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

// The message is recorded on the object passed as user data, and the handler returns 1 to report
// it as handled.
int errorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    static_cast<TiffMemoryFile*>(user)->noteError(module, format(fmt, ap).c_str());
    return 1;
}

int warningHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;   // warnings stay quiet
}

} // namespace

TiffMemoryFile::TiffMemoryFile() : m_writable(true) {}

TiffMemoryFile::TiffMemoryFile(std::string_view data) : m_readOnly(data), m_writable(false) {}

TiffMemoryFile::TiffMemoryFile(int fd) : m_fd(fd), m_writable(true) {}

TiffMemoryFile::~TiffMemoryFile()
{
    if (m_tiff)
        TIFFClose(m_tiff);
}

TIFF* TiffMemoryFile::open(const char* mode)
{
    // The handlers are set per TIFF through open options, not process-wide; the options may be
    // freed once the open returns.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, this);
    m_pos = 0;
    m_tiff = TIFFClientOpenExt("memory", mode, this, readProc, writeProc, seekProc, closeProc,
                               sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!m_tiff)
        fail("TIFF: cannot open");
    return m_tiff;
}

void TiffMemoryFile::close()
{
    if (m_tiff) {
        TIFFClose(m_tiff);
        m_tiff = nullptr;
    }
    // m_tiff is cleared before the throw, so the destructor does not close it a second time.
    if (m_hadError)
        fail("TIFF: writing failed");
}

void TiffMemoryFile::fail(const char* what) const
{
    std::string text = what;
    if (!m_lastError.empty())
        text += ": " + m_lastError;
    throw std::runtime_error(text);
}

long long TiffMemoryFile::readBytes(void* buf, long long size)
{
    // pread at m_pos leaves the descriptor's own offset alone; 0 or -1 goes back to libtiff
    // unchanged.
    if (m_fd >= 0) {
        const ssize_t n = size > 0 ? ::pread(m_fd, buf, std::size_t(size), off_t(m_pos)) : 0;
        if (n > 0)
            m_pos += static_cast<unsigned long long>(n);
        return n;
    }
    // A writable file reads back from its own buffer; a read at or past the end returns 0.
    const std::string_view data = m_writable ? std::string_view(m_buffer) : m_readOnly;
    if (size <= 0 || m_pos >= data.size())
        return 0;
    // Copies at most what is left: asking for 100 bytes at position 950 of 1000 gives 50.
    const auto n = std::min<unsigned long long>(static_cast<unsigned long long>(size), data.size() - m_pos);
    std::memcpy(buf, data.data() + m_pos, n);
    m_pos += n;
    return static_cast<long long>(n);
}

long long TiffMemoryFile::writeBytes(const void* buf, long long size)
{
    if (!m_writable || size < 0)
        return -1;
    const auto n = static_cast<unsigned long long>(size);
    if (m_fd >= 0) {
        unsigned long long done = 0;
        const auto* bytes = static_cast<const char*>(buf);
        // pwrite may write fewer bytes than asked, so it repeats until all n are written; a return
        // of 0 or -1 records errno's text and fails the whole write.
        while (done < n) {
            const ssize_t w = ::pwrite(m_fd, bytes + done, std::size_t(n - done), off_t(m_pos + done));
            if (w <= 0) {
                noteError("write", std::strerror(errno));
                return -1;
            }
            done += static_cast<unsigned long long>(w);
        }
        m_pos += n;
        // The highest byte written so far is the file's size, which sizeBytes reports for
        // SEEK_END.
        m_fileSize = std::max(m_fileSize, m_pos);
        return size;
    }
    try {
        // Growing to m_pos + n also covers a seek past the end, because resize fills the gap with
        // zero bytes.
        if (m_pos + n > m_buffer.size())
            m_buffer.resize(m_pos + n);
    } catch (...) {
        // A failed allocation becomes -1 for libtiff rather than an exception passing through C
        // code.
        return -1;
    }
    std::memcpy(m_buffer.data() + m_pos, buf, n);
    m_pos += n;
    return size;
}

unsigned long long TiffMemoryFile::seekTo(unsigned long long offset, int whence)
{
    unsigned long long base = 0;
    if (whence == SEEK_CUR)
        base = m_pos;
    else if (whence == SEEK_END)
        base = sizeBytes();
    // There is no bound check; a later read beyond the end returns 0.
    m_pos = base + offset;   // past the end: a later write fills the gap with zeros
    return m_pos;
}

unsigned long long TiffMemoryFile::sizeBytes() const
{
    if (m_fd >= 0)
        return m_fileSize;
    return m_writable ? m_buffer.size() : m_readOnly.size();
}

bool TiffMemoryFile::mapView(void** base, unsigned long long* size) const
{
    if (m_writable)
        return false;
    // read-only mode: libtiff only reads through the mapping
    *base = const_cast<char*>(m_readOnly.data());
    *size = m_readOnly.size();
    return true;
}

// Only the latest message is kept, but m_hadError stays set, so close throws even when the error
// was reported long before.
void TiffMemoryFile::noteError(const char* module, const char* message)
{
    m_hadError = true;
    m_lastError = module ? std::string(module) + ": " + message : std::string(message);
}

} // namespace tavimo

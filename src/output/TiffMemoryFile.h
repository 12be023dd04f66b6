#pragma once
// A TIFF file for libtiff: written into a growable buffer in memory or into an open file, or read
// from bytes the caller keeps alive. libtiff's messages are kept (the last error) instead of going to stderr.

#include <string>
#include <string_view>

typedef struct tiff TIFF;

namespace tavimo {

class TiffMemoryFile {
public:
    TiffMemoryFile();                               // empty, to write
    explicit TiffMemoryFile(std::string_view data); // to read; data must outlive the file
    // To write into the file open as fd (read and write, empty); the caller closes fd afterwards.
    explicit TiffMemoryFile(int fd);
    ~TiffMemoryFile();
    TiffMemoryFile(const TiffMemoryFile&) = delete;
    TiffMemoryFile& operator=(const TiffMemoryFile&) = delete;

    // Opens with a libtiff mode ("w" or "r"); throws std::runtime_error on failure.
    TIFF* open(const char* mode);
    TIFF* tiff() const { return m_tiff; }
    // Closes the TIFF (writing what libtiff still holds); throws if libtiff reported an error.
    void close();
    // The written bytes (after close).
    std::string take() { return std::move(m_buffer); }
    // The bytes written so far (memory only).
    const std::string& bytes() const { return m_buffer; }

    const std::string& lastError() const { return m_lastError; }
    // Throws std::runtime_error with what plus libtiff's last message.
    [[noreturn]] void fail(const char* what) const;

    // libtiff client procedures (public for the C callbacks only)
    long long readBytes(void* buf, long long size);
    long long writeBytes(const void* buf, long long size);
    unsigned long long seekTo(unsigned long long offset, int whence);
    unsigned long long sizeBytes() const;
    bool mapView(void** base, unsigned long long* size) const;
    void noteError(const char* module, const char* message);

private:
    std::string m_buffer;
    int m_fd = -1;                     // writing into a file when >= 0
    unsigned long long m_fileSize = 0;
    std::string_view m_readOnly;
    bool m_writable;
    unsigned long long m_pos = 0;
    TIFF* m_tiff = nullptr;
    std::string m_lastError;
    bool m_hadError = false;
};

} // namespace tavimo

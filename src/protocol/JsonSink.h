#pragma once
// Output buffer of the JSON writers (internal to the protocol folder).

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tavimo {

// Output goes through a small buffer on the stack that is appended to the string in large
// pieces: the hot loops then store through a raw pointer instead of growing the string a few
// bytes at a time.
class JsonSink {
public:
    static constexpr size_t kSize = 8192;

    explicit JsonSink(std::string& out) : m_out(out) {}

    // Makes room for `n` bytes (n <= kSize) and returns where they go; finish with setCursor().
    char* room(size_t n)
    {
        if (kSize - m_length < n)
            flush();
        return m_buffer + m_length;
    }
    char* limit() { return m_buffer + kSize; }
    void setCursor(char* cursor) { m_length = static_cast<size_t>(cursor - m_buffer); }

    void put(char c)
    {
        if (m_length == kSize)
            flush();
        m_buffer[m_length++] = c;
    }
    void write(std::string_view bytes)
    {
        if (bytes.size() > kSize - m_length) {
            flush();
            if (bytes.size() > kSize / 2) {
                m_out.append(bytes);
                return;
            }
        }
        std::memcpy(m_buffer + m_length, bytes.data(), bytes.size());
        m_length += bytes.size();
    }
    void flush()
    {
        m_out.append(m_buffer, m_length);
        m_length = 0;
    }

private:
    std::string& m_out;
    size_t m_length = 0;
    char m_buffer[kSize];
};

} // namespace tavimo

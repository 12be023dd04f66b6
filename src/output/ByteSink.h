#pragma once
// Where a document's bytes go as they are made: a string in memory or a file. Counts what was
// written, so a writer knows each object's offset.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavimo {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Throws std::runtime_error when the bytes cannot be stored.
    void write(std::string_view bytes)
    {
        put(bytes);
        m_written += bytes.size();
    }
    std::size_t written() const { return m_written; }

protected:
    virtual void put(std::string_view bytes) = 0;

private:
    std::size_t m_written = 0;
};

class StringSink : public ByteSink {
public:
    std::string& text() { return m_text; }

protected:
    void put(std::string_view bytes) override { m_text.append(bytes); }

private:
    std::string m_text;
};

} // namespace tavimo

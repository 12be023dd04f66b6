#pragma once
// A ByteSink writing to a new file (buffered). close() reports a failed write; the destructor
// of a sink not closed removes the file.

#include "output/ByteSink.h"

#include <cstdio>
#include <string>

namespace tavimo {

class FileSink : public ByteSink {
public:
    // Creates (or empties) the file; throws std::runtime_error when it cannot.
    explicit FileSink(std::string path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Writes what is buffered and closes the file; throws std::runtime_error on failure.
    void close();

protected:
    void put(std::string_view bytes) override;

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
};

} // namespace tavimo

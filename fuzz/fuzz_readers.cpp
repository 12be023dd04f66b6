// Feeds arbitrary bytes to the document readers as a download would reach them: the general
// reader finds TIFF by its first bytes and hands anything else to Qt's image readers. Nothing
// may crash; what is read must be pages that can be encoded.
//
// PDF is left out: its pages are rendered by Qt PDF (PDFium), which takes seconds for a mutated
// page of a large size and keeps a few allocations to the end, and which its own project fuzzes.

#include "output/DocumentReader.h"
#include "output/JpegForm.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

using namespace tavimo;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);   // Qt's image format plugins
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.substr(0, 5) == "%PDF-")
        return 0;
    // The download limits, with a smaller page: every instrumented step of a page costs some ten
    // times its usual time here, and a page of tens of megapixels (a BMP four pixels wide and
    // millions of rows high, say) keeps the page store's writer busy past the fuzzer's time-out.
    // The readers and their limit checks run the same way on the smaller budget.
    ReadLimits limits = ReadLimits::download();
    limits.pagePixels = std::uint64_t(1) << 22;
    limits.totalPixels = std::uint64_t(1) << 24;
    try {
        for (const PagePtr& page : readDocument(bytes, DocumentReader::General, limits)) {
            if (!page || page->width() <= 0 || page->height() <= 0)
                std::abort();
            // Small pictures only: a page that decodes is encoded as the push would send it.
            if (qint64(page->width()) * page->height() <= 1 << 20 && pageJpegForm(*page)->empty())
                std::abort();
        }
    } catch (const std::exception&) {
        // Data the readers cannot decode: refused, as it must be.
    }
    return 0;
}

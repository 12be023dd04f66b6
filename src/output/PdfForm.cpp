/*
 * Gives a page's encoded PDF image stream, kept in the page's cache and made on first request:
 * CCITT Group 3 2-D for 1-bit pages, DCT for others.
 */
#include "output/PdfForm.h"

#include "output/CcittFax.h"
#include "output/JpegEncoder.h"

#include <stdexcept>

namespace tavimo {

std::shared_ptr<const std::string> pagePdfForm(const Page& page)
{
    // Lossless pages give nullptr without touching the cache.
    if (page.output().pdf != PdfCompression::Jpeg)
        return nullptr;
    return pagePdfJpegForm(page);
}

std::shared_ptr<const std::string> pagePdfJpegForm(const Page& page)
{
    if (page.kind() == PixelKind::BlackWhite) {
        // 1-bit and other pages use different cache keys; an encoding failure throws out of the
        // lambda.
        return page.cache().get(Page::PdfCcittStream, [&page] {
            const QImage image = page.image();
            if (image.isNull())
                throw std::runtime_error("PDF: empty page");
            return encodeCcittGroup3TwoD(image);
        });
    }
    return page.cache().get(Page::PdfJpegStream, [&page] {
        const QImage image = page.image();
        if (image.isNull())
            throw std::runtime_error("PDF: empty page");
        JpegSettings settings;
        settings.quality = kPdfJpegQuality;
        settings.threeComponents = false;   // grey stays one component in a PDF
        return encodeJpeg(image, settings);
    });
}

} // namespace tavimo

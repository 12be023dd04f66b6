#include "output/Base64.h"
#include "output/JpegForm.h"
#include "output/PagePipeline.h"
#include "output/PdfForm.h"
#include "output/PdfWriter.h"

#include "OutputTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavimo {
namespace {

using test::colourQuadrants;
using test::greyHalves;
using test::monoHalves;

// Prepared pages have every form in their cache, made once, and the documents and texts made
// afterwards use them (nothing more is computed) and are the same as made from scratch.
TEST(PagePipeline, PreparedFormsAreTheOnesLaterUsersGet)
{
    const std::vector<PagePtr> pages{Page::create(colourQuadrants(320, 240), 300, 300),
                                     Page::create(greyHalves(200, 300), 150, 150),
                                     Page::create(monoHalves(203, 100, 0), 200, 200)};
    for (const PagePtr& p : pages)
        PagePipeline::prepare(p);
    // A second thread asks for the same forms meanwhile: it waits for them, it does not make them.
    std::thread asker([&pages] {
        for (const PagePtr& p : pages)
            pageJpegForm(*p);
    });
    asker.join();
    PagePipeline::waitForDone();

    for (const PagePtr& p : pages) {
        EXPECT_TRUE(p->cache().has(Page::JpegForm));
        EXPECT_TRUE(p->cache().has(p->kind() == PixelKind::BlackWhite ? Page::PdfCcittStream : Page::PdfJpegStream));
        EXPECT_FALSE(p->cache().readyThumbnail().isNull());
        EXPECT_EQ(p->cache().computations(), 3);   // JPEG form, PDF form, thumbnail
    }

    // A scan ends by giving its pages Jpeg PDF compression; they share the prepared cache.
    std::vector<PagePtr> scanned;
    for (const PagePtr& p : pages)
        scanned.push_back(p->withOutput({PdfCompression::Jpeg, TiffCompression::Lzw}));
    const std::string pdf = writePdfDocument(scanned);
    const std::vector<std::string> texts = encodePagesBase64(scanned);
    for (const PagePtr& p : pages)
        EXPECT_EQ(p->cache().computations(), 3);

    // The same as pages that were never prepared.
    std::vector<PagePtr> fresh;
    for (const PagePtr& p : scanned)
        fresh.push_back(Page::create(p->image(), p->dpiX(), p->dpiY(), p->output()));
    EXPECT_TRUE(pdf == writePdfDocument(fresh));
    ASSERT_EQ(texts.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(texts[i], base64Lines(encodeJpegForm(fresh[i]->image(), fresh[i]->dpiX(), fresh[i]->dpiY())));
        EXPECT_EQ(*pagePdfForm(*fresh[i]), *pagePdfForm(*scanned[i]));
    }
}

TEST(PagePipeline, TextsKeepTheirPlacesWhenAPageHasNone)
{
    const PagePtr a = Page::create(colourQuadrants(64, 48));
    const PagePtr b = Page::create(greyHalves(64, 48));
    const std::vector<std::string> texts = encodePagesBase64({a, nullptr, b, a});
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], base64Lines(*pageJpegForm(*a)));
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[2], base64Lines(*pageJpegForm(*b)));
    EXPECT_EQ(texts[3], texts[0]);
    EXPECT_TRUE(encodePagesBase64({}).empty());
}

} // namespace
} // namespace tavimo

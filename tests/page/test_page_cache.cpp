/*
 * Checks that Page::Cache runs the function for a key once, however many threads ask for that key
 * at the same time, and hands every asker one shared buffer. It checks that a thrown failure
 * reaches every thread waiting on that key and is not stored, so a later get computes again. It
 * also checks that a page's thumbnail is made once, fits the kThumbnailSize box, and is shared
 * with a copy that has other output settings.
 */
#include "page/Page.h"
#include "page/PageStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavimo {
namespace {

// Many threads ask for the same form at once: it is made once and all get the same bytes.
TEST(PageCache, ConcurrentAskersOfOneFormShareOneComputation)
{
    Page::Cache cache;
    std::atomic<int> made{0};
    // The threads spin on go so that their gets overlap and wait on a computation still running,
    // rather than reading an entry that is already finished.
    std::atomic<bool> go{false};
    std::vector<Page::Cache::Bytes> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            results[t] = cache.get(1, [&made] {
                ++made;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));   // long enough to overlap
                return std::string("form");
            });
        });
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(made, 1);
    for (const auto& r : results)
        EXPECT_EQ(r.get(), results[0].get());
    EXPECT_EQ(*results[0], "form");
    EXPECT_TRUE(cache.has(1));
    EXPECT_FALSE(cache.has(2));
}

TEST(PageCache, AFailureReachesEveryWaiterAndIsNotKept)
{
    Page::Cache cache;
    std::atomic<int> failures{0};
    std::atomic<bool> started{false};
    std::thread first([&] {
        try {
            cache.get(1, [&started]() -> std::string {
                started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                throw std::runtime_error("encoder failed");
            });
        } catch (const std::runtime_error&) {
            ++failures;
        }
    });
    // This waits until the first computation is inside its 50 ms sleep, so the get below joins it
    // instead of starting its own; if its own lambda ran, it would return normally and failures
    // would be 1.
    while (!started)
        std::this_thread::yield();
    try {
        cache.get(1, [] { return std::string("never made: the first asker is making it"); });
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "encoder failed");
        ++failures;
    }
    first.join();
    EXPECT_EQ(failures, 2);
    // The failure is not cached: the next get below runs its own function.
    EXPECT_FALSE(cache.has(1));
    EXPECT_EQ(*cache.get(1, [] { return std::string("second try"); }), "second try");
}

TEST(PageCache, ThumbnailIsMadeOnceAndFitsTheBox)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path());
    QImage image(2480, 3508, QImage::Format_RGB888);
    image.fill(Qt::red);
    const PagePtr page = Page::create(store, image);
    // readyThumbnail only reads what is there, so before any thumbnail() call it is null.
    EXPECT_TRUE(page->cache().readyThumbnail().isNull());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&page] { page->thumbnail(); });
    for (auto& t : threads)
        t.join();
    const QImage thumb = page->cache().readyThumbnail();
    EXPECT_EQ(page->cache().computations(), 1);
    EXPECT_EQ(thumb.height(), kThumbnailSize);
    // The page is taller than it is wide, so the height is the limit and the width scales by
    // 2480/3508, rounded down by integer division.
    EXPECT_EQ(thumb.width(), 2480 * kThumbnailSize / 3508);
    EXPECT_EQ(thumb.pixel(10, 10), qRgb(255, 0, 0));
    // A page with other output settings shares the thumbnail.
    EXPECT_EQ(page->withOutput({PdfCompression::Jpeg, TiffCompression::Lzw})->thumbnail(), thumb);
    // The count is still 1: the page from withOutput used the same cache instead of scaling again.
    EXPECT_EQ(page->cache().computations(), 1);
}

} // namespace
} // namespace tavimo

// The page hand-off between the scanner worker and the service, on a real socket pair and a real
// sealed memory file: what the worker writes is read back as the same page, and a page that is
// cut short or described wrongly is dropped whole, never returned half-filled.

#include "platform/scanner/WorkerProtocol.h"
#include "platform/scanner/WorkerRing.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

using namespace tavimo;
using namespace tavimo::worker;

namespace {

constexpr int kSlots = 3;
constexpr std::size_t kSlotBytes = 1000;

// A colour page of 3840 bytes (rows of 93 bytes padded to 96): four bands of at most 1000.
QImage testPage()
{
    QImage image(31, 40, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 8, y * 6, (x ^ y) & 0xff));
    return image;
}

struct Pair {
    int service = -1;
    int worker = -1;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            service = fds[0];
            worker = fds[1];
        }
    }
    ~Pair()
    {
        ::close(service);
        if (worker >= 0)
            ::close(worker);
    }
};

// The ring as both sides have it: the service's, and the worker's made from it as the worker
// makes it from the descriptor that crossed the socket.
struct Rings {
    std::unique_ptr<BandRing> service = BandRing::create(kSlots, kSlotBytes);
    std::unique_ptr<BandRing> worker;
    Rings()
    {
        Pair pair;
        if (!service || !writeMessageWithFd(pair.service, Kind::Ring, pack(qint32(kSlots), quint64(kSlotBytes)),
                                            service->fd()))
            return;
        Header header;
        QByteArray payload;
        int fd = -1;
        if (readMessageWithFd(pair.worker, header, payload, fd) && Kind(header.kind) == Kind::Ring)
            worker = BandRing::attach(fd, kSlots, kSlotBytes);
    }
};

// The free slots as the worker's outbox keeps them: taken before a band is filled, back when
// the service says so.
class FreeSlots {
public:
    FreeSlots()
    {
        for (int slot = 0; slot < kSlots; ++slot)
            m_free.push_back(slot);
    }
    int take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_free.empty(); });
        const int slot = m_free.front();
        m_free.pop_front();
        return slot;
    }
    void give(int slot)
    {
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(slot);
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_free;
};

// A page written by the worker's side on a thread of its own, read back here, every slot given
// back as the service does.
QImage handOver(const QImage& page, std::vector<int>& givenBack)
{
    Rings rings;
    Pair pair;
    if (!rings.worker)
        return {};
    FreeSlots freeSlots;
    bool written = false;
    std::thread worker([&] {
        written = writePage(pair.worker, *rings.worker, page, 300, 200, [&freeSlots] { return freeSlots.take(); });
    });
    Header header;
    QByteArray payload;
    QImage read;
    if (readMessage(pair.service, header, payload, nullptr) && Kind(header.kind) == Kind::Page) {
        int dpiX = 0, dpiY = 0;
        read = readPage(pair.service, *rings.service, payload, dpiX, dpiY, nullptr, [&](int slot) {
            givenBack.push_back(slot);
            freeSlots.give(slot);
            return true;
        });
        if (dpiX != 300 || dpiY != 200)
            read = {};
    }
    worker.join();
    return written ? read : QImage();
}

QImage readBack(int fd, const BandRing& ring)
{
    Header header;
    QByteArray payload;
    if (!readMessage(fd, header, payload, nullptr) || Kind(header.kind) != Kind::Page)
        return {};
    int dpiX = 0, dpiY = 0;
    QImage image = readPage(fd, ring, payload, dpiX, dpiY, nullptr, [](int) { return true; });
    if (!image.isNull() && (dpiX != 300 || dpiY != 200))
        return {};
    return image;
}

// More bands than slots: the fourth band waits for the first slot to come back.
TEST(PageHandOff, RowsCrossBandByBandAndEverySlotComesBack)
{
    const QImage page = testPage();
    std::vector<int> givenBack;
    const QImage read = handOver(page, givenBack);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.format(), page.format());
    EXPECT_TRUE(read == page);
    EXPECT_EQ(givenBack, (std::vector<int>{0, 1, 2, 0}));
}

TEST(PageHandOff, MonochromePageKeepsItsColourTable)
{
    QImage page(70, 90, QImage::Format_Mono);
    page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    page.fill(0);
    for (int i = 0; i < 70; ++i)
        page.setPixel(i, i, 1);
    std::vector<int> givenBack;
    const QImage read = handOver(page, givenBack);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.colorTable(), page.colorTable());
    EXPECT_TRUE(read == page);
    EXPECT_EQ(givenBack.size(), 2u);
}

// What a worker leaves on the socket after a good page header for a page of 2400 bytes (three
// bands): the whole page, or one that is cut short or described wrongly. Every broken sequence
// but the first two would complete the page if the band it gets wrong were taken as it is.
struct BandSequence {
    const char* name;
    std::vector<std::array<quint64, 3>> bands;   // slot, offset, length; then the worker's end closes
    bool whole = false;                          // the page arrives, pixel for pixel
    bool strayMessage = false;                   // another message among the bands
};

void PrintTo(const BandSequence& c, std::ostream* os) { *os << c.name; }

class BandSequences : public ::testing::TestWithParam<BandSequence> {};

TEST_P(BandSequences, OnlyAWholePageArrives)
{
    const BandSequence c = GetParam();
    Rings rings;
    ASSERT_TRUE(rings.worker);
    Pair pair;
    QImage page(20, 40, QImage::Format_RGB888);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            page.setPixel(x, y, qRgb(x * 12, y * 6, (x * y) & 0xff));
    ASSERT_EQ(page.sizeInBytes(), 2400);
    ASSERT_TRUE(writeMessage(pair.worker, Kind::Page, pageHeader(page, 300, 200)));
    for (std::size_t i = 0; i < c.bands.size(); ++i) {
        const auto [slot, offset, length] = c.bands[i];
        if (slot < quint64(kSlots) && length <= kSlotBytes && offset + length <= quint64(page.sizeInBytes()))
            std::memcpy(rings.worker->writableSlot(int(slot)), page.constBits() + offset, length);
        // Another kind of message that reads like the last band, in front of it.
        if (c.strayMessage && i + 1 == c.bands.size()) {
            ASSERT_TRUE(writeMessage(pair.worker, Kind::Reply, pack(qint32(slot), offset, length)));
        }
        ASSERT_TRUE(writeMessage(pair.worker, Kind::Band, pack(qint32(slot), offset, length)));
    }
    ::close(pair.worker);
    pair.worker = -1;
    const QImage read = readBack(pair.service, *rings.service);
    if (c.whole)
        EXPECT_TRUE(read == page);
    else
        EXPECT_TRUE(read.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    , BandSequences,
    ::testing::Values(
        BandSequence{"Whole", {{0, 0, 1000}, {1, 1000, 1000}, {2, 2000, 400}}, true},
        BandSequence{"EndsBeforeTheFirstBand", {}},
        BandSequence{"EndsAfterTwoOfThreeBands", {{0, 0, 1000}, {1, 1000, 1000}}},
        BandSequence{"BandOutOfOrder", {{0, 0, 1000}, {2, 2000, 400}, {1, 1000, 1000}}},
        BandSequence{"SlotOutsideTheRing", {{0, 0, 1000}, {3, 1000, 1000}, {2, 2000, 400}}},
        BandSequence{"BandLargerThanASlot", {{0, 0, 2000}, {2, 2000, 400}}},
        BandSequence{"BandPastThePageEnd", {{0, 0, 1000}, {1, 1000, 1000}, {2, 2000, 1000}}},
        BandSequence{"EmptyBand", {{0, 0, 1000}, {1, 1000, 0}, {1, 1000, 1000}, {2, 2000, 400}}},
        BandSequence{"OtherMessageMidPage", {{0, 0, 1000}, {1, 1000, 1000}, {2, 2000, 400}}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The service's ring cannot be grown or shrunk under it, and the worker takes only a ring of the
// size it was told.
TEST(PageHandOff, TheRingIsSealedAndCheckedOnBothSides)
{
    auto ring = BandRing::create(kSlots, kSlotBytes);
    ASSERT_TRUE(ring);
    EXPECT_NE(ftruncate(ring->fd(), 10), 0);
    EXPECT_NE(ftruncate(ring->fd(), off_t(kSlots * kSlotBytes * 2)), 0);
    EXPECT_FALSE(BandRing::attach(dup(ring->fd()), kSlots, kSlotBytes * 2));
    EXPECT_FALSE(BandRing::attach(dup(ring->fd()), kSlots + 1, kSlotBytes));
    EXPECT_TRUE(BandRing::attach(dup(ring->fd()), kSlots, kSlotBytes));
    // An unsealed memory file of the right size is refused too: its owner could still shrink it.
    const int plain = memfd_create("plain", MFD_CLOEXEC);
    ASSERT_GE(plain, 0);
    ASSERT_EQ(ftruncate(plain, off_t(kSlots * kSlotBytes)), 0);
    EXPECT_FALSE(BandRing::attach(plain, kSlots, kSlotBytes));
}

} // namespace

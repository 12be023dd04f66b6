/*
 * Creates and maps the shared page memory. create makes a memfd of slotCount × slotBytes, fixes
 * its size, seals it against shrinking, growing and new seals, then maps it read-only. attach maps
 * a received descriptor writable only after checking that it has exactly that size and carries
 * those seals. Both hand the descriptor and the mapping to a BandRing, whose destructor unmaps and
 * closes them.
 */
#include "platform/scanner/WorkerRing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimo::worker {

namespace {

constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// Maps the whole memory file; on failure the descriptor is closed and null returned.
uchar* mapOrClose(int fd, std::size_t total, int protection)
{
    void* data = mmap(nullptr, total, protection, MAP_SHARED, fd, 0);
    if (data != MAP_FAILED)
        return static_cast<uchar*>(data);
    ::close(fd);
    return nullptr;
}

} // namespace

BandRing::BandRing(int fd, uchar* data, int slotCount, std::size_t slotBytes, bool writable)
    : m_fd(fd), m_data(data), m_slots(slotCount), m_slotBytes(slotBytes), m_writable(writable)
{
}

BandRing::~BandRing()
{
    // Unmaps the same length that create or attach mapped, slot count times slot bytes.
    munmap(m_data, std::size_t(m_slots) * m_slotBytes);
    ::close(m_fd);
}

std::unique_ptr<BandRing> BandRing::create(int slotCount, std::size_t slotBytes)
{
    if (slotCount <= 0 || slotBytes == 0)
        return nullptr;
    const std::size_t total = std::size_t(slotCount) * slotBytes;
    const int fd = memfd_create("tavimo-pages", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    // The size is set before sealing, because once F_SEAL_GROW is on ftruncate can no longer
    // enlarge the file.
    if (ftruncate(fd, off_t(total)) != 0 || fcntl(fd, F_ADD_SEALS, kSizeSeals) != 0) {
        ::close(fd);
        return nullptr;
    }
    uchar* data = mapOrClose(fd, total, PROT_READ);
    if (!data)
        return nullptr;
    return std::unique_ptr<BandRing>(new BandRing(fd, data, slotCount, slotBytes, false));
}

std::unique_ptr<BandRing> BandRing::attach(int fd, int slotCount, std::size_t slotBytes)
{
    struct stat st {};
    const std::size_t total = std::size_t(slotCount) * slotBytes;
    // On any mismatch the descriptor is closed here, since attach takes it over even when it
    // fails.
    if (fd < 0 || slotCount <= 0 || slotBytes == 0 || fstat(fd, &st) != 0 || std::size_t(st.st_size) != total
        || (fcntl(fd, F_GET_SEALS) & kSizeSeals) != kSizeSeals) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    uchar* data = mapOrClose(fd, total, PROT_READ | PROT_WRITE);
    if (!data)
        return nullptr;
    return std::unique_ptr<BandRing>(new BandRing(fd, data, slotCount, slotBytes, true));
}

} // namespace tavimo::worker

#pragma once
// The shared memory through which the scanner worker hands page rows to the service: a few
// equal slots in one memory file (memfd). The service makes it for each worker it starts, seals
// its size (a worker that shrank it would make the service's reads fault) and passes it to the
// worker once over their socket; the worker maps it writable, the service read-only. A page
// crosses as bands: the worker fills a free slot and names it on the socket ("band ready"), the
// service copies the band into the page and gives the slot back ("band taken").
//
// Not thread-safe by itself: each side's slot bookkeeping is done by its users.

#include <QtGlobal>

#include <cstddef>
#include <memory>

namespace tavimo::worker {

class BandRing {
public:
    // The service's side: a new sealed memory file of slotCount × slotBytes, mapped read-only.
    // Null when the system refuses.
    static std::unique_ptr<BandRing> create(int slotCount, std::size_t slotBytes);
    // The worker's side: maps fd (taken over: closed with the ring) writable, when it is a
    // sealed memory file of exactly slotCount × slotBytes. Null otherwise.
    static std::unique_ptr<BandRing> attach(int fd, int slotCount, std::size_t slotBytes);
    ~BandRing();
    BandRing(const BandRing&) = delete;
    BandRing& operator=(const BandRing&) = delete;

    int fd() const { return m_fd; }
    int slotCount() const { return m_slots; }
    std::size_t slotBytes() const { return m_slotBytes; }
    const uchar* slot(int index) const { return m_data + std::size_t(index) * m_slotBytes; }
    uchar* writableSlot(int index) { return m_writable ? m_data + std::size_t(index) * m_slotBytes : nullptr; }

private:
    BandRing(int fd, uchar* data, int slotCount, std::size_t slotBytes, bool writable);

    int m_fd;
    uchar* m_data;
    int m_slots;
    std::size_t m_slotBytes;
    bool m_writable;
};

} // namespace tavimo::worker

#include "platform/scanner/ScannerWorker.h"

#include "platform/scanner/SaneBackend.h"
#include "platform/scanner/WorkerProtocol.h"

#include <QImage>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/prctl.h>
#include <unistd.h>

namespace tavimo {

namespace {

using namespace worker;

struct Request {
    Kind kind = Kind::Close;
    QByteArray payload;
    bool end = false;          // the service closed its end
};

class RequestQueue {
public:
    void push(Request r)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(r));
        }
        m_wake.notify_one();
    }
    Request pop()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_requests.empty(); });
        Request r = std::move(m_requests.front());
        m_requests.pop_front();
        return r;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
};

// Everything the worker sends, in order, written by a thread of its own: the device reads the
// next page while the one before crosses the socket. At most two pages wait.
class Outbox {
public:
    Outbox(int fd, BandRing& ring) : m_fd(fd), m_ring(ring), m_thread([this] { run(); })
    {
        for (int slot = 0; slot < ring.slotCount(); ++slot)
            m_freeSlots.push_back(slot);
    }
    ~Outbox()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // False once a write failed (the service is gone).
    bool message(Kind kind, QByteArray payload = {}) { return push({kind, std::move(payload), {}, 0, 0}); }
    bool page(QImage image, int dpiX, int dpiY) { return push({Kind::Page, {}, std::move(image), dpiX, dpiY}); }

    // The service copied the band out of slot: it may be filled again.
    void bandTaken(int slot)
    {
        {
            std::lock_guard lock(m_mutex);
            const bool onLoan = slot >= 0 && slot < m_ring.slotCount()
                                && std::find(m_freeSlots.begin(), m_freeSlots.end(), slot) == m_freeSlots.end();
            if (!onLoan)
                return;   // a confused service; ignored
            m_freeSlots.push_back(slot);
        }
        m_space.notify_all();
    }

    // The service is gone: nothing more is sent, and a page waiting for a slot gives up.
    void fail()
    {
        {
            std::lock_guard lock(m_mutex);
            m_failed = true;
        }
        m_space.notify_all();
    }

private:
    struct Item {
        Kind kind;
        QByteArray payload;
        QImage image;
        int dpiX;
        int dpiY;
    };

    bool push(Item item)
    {
        std::unique_lock lock(m_mutex);
        const bool isPage = item.kind == Kind::Page;
        m_space.wait(lock, [&] { return m_failed || !isPage || m_pages < 2; });
        if (m_failed)
            return false;
        m_pages += isPage ? 1 : 0;
        m_items.push_back(std::move(item));
        m_wake.notify_all();
        return true;
    }

    void run()
    {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
                if (m_items.empty())
                    return;
                item = std::move(m_items.front());
                m_items.pop_front();
            }
            const bool ok = item.kind == Kind::Page
                                ? writePage(m_fd, m_ring, item.image, item.dpiX, item.dpiY, [this] { return takeSlot(); })
                                : writeMessage(m_fd, item.kind, item.payload);
            {
                std::lock_guard lock(m_mutex);
                m_pages -= item.kind == Kind::Page ? 1 : 0;
                m_failed = m_failed || !ok;
            }
            m_space.notify_all();
        }
    }

    // A free slot of the ring, waiting for the service to give one back; -1 when it is gone.
    int takeSlot()
    {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [this] { return m_failed || !m_freeSlots.empty(); });
        if (m_failed)
            return -1;
        const int slot = m_freeSlots.front();
        m_freeSlots.pop_front();
        return slot;
    }

    int m_fd;
    BandRing& m_ring;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_space;
    std::deque<Item> m_items;
    std::deque<int> m_freeSlots;
    int m_pages = 0;
    bool m_failed = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// Streams one batch: every page as it is read, then how the batch ended.
bool runBatch(Outbox& out, SaneBackend& backend)
{
    backend.beginBatch();
    for (;;) {
        ReadResult r = backend.readNext();
        if (r.status != ReadStatus::Page)
            return out.message(Kind::BatchEnd, pack(qint32(r.status), r.detail, qint32(r.fault)));
        if (!out.page(std::move(r.image), r.dpiX, r.dpiY))
            return false;
    }
}

bool answer(Outbox& out, SaneBackend& backend, const Request& request)
{
    QDataStream in(request.payload);
    switch (request.kind) {
    case Kind::Devices: {
        const QStringList names = backend.devices();
        return out.message(Kind::Reply, pack(names, backend.deviceIds()));
    }
    case Kind::Rescan:
        backend.forgetDevices();
        return out.message(Kind::Reply);
    case Kind::Open: {
        qint32 index = -1;
        in >> index;
        return out.message(Kind::Reply, pack(backend.open(index)));
    }
    case Kind::Close:
        backend.close();
        return out.message(Kind::Reply);
    case Kind::Supported: return out.message(Kind::Reply, pack(backend.supported()));
    case Kind::Current: return out.message(Kind::Reply, pack(backend.current()));
    case Kind::Apply: {
        ScanParameters p;
        in >> p;
        return out.message(Kind::Reply, pack(backend.apply(p)));
    }
    case Kind::Options: {
        const std::vector<DeviceOption> options = backend.options();
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << qint32(options.size());
        for (const DeviceOption& o : options)
            stream << o;
        return out.message(Kind::Reply, bytes);
    }
    case Kind::SetOption: {
        QString name;
        QVariant value;
        in >> name >> value;
        return out.message(Kind::Reply, pack(backend.setOption(name, value)));
    }
    case Kind::BeginBatch: return runBatch(out, backend);
    case Kind::EndBatch:
        backend.endBatch();
        return out.message(Kind::Reply);
    default:
        // Not a request we know: answer nothing so the service's wait ends with its bound.
        return true;
    }
}

} // namespace

int runScannerWorker(int fd)
{
    // Ends with the service, whatever way the service ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 1;
    signal(SIGPIPE, SIG_IGN);

    // The service's first message hands over the shared memory the pages travel through.
    std::unique_ptr<BandRing> ring;
    {
        Header header;
        QByteArray payload;
        int ringFd = -1;
        qint32 slotCount = 0;
        quint64 slotBytes = 0;
        if (!readMessageWithFd(fd, header, payload, ringFd) || Kind(header.kind) != Kind::Ring
            || !unpack(payload, slotCount, slotBytes) || slotCount <= 0 || slotCount > 64 || slotBytes == 0
            || slotBytes > quint64(kMaxPageBytes)) {
            if (ringFd >= 0)
                ::close(ringFd);
            return 1;
        }
        ring = BandRing::attach(ringFd, slotCount, size_t(slotBytes));
        if (!ring)
            return 1;
    }

    SaneBackend backend;
    // Every message to the service goes through it, progress reports included, so none interleave.
    Outbox out(fd, *ring);
    backend.setProgressCallback([&out](int percent) { out.message(Kind::Progress, pack(qint32(percent))); });
    RequestQueue queue;
    // The reader: cancels go to the device at once (the main thread may be inside sane_read).
    // Slots given back go to the outbox at once too (it may be waiting for one mid-page).
    std::thread reader([fd, &backend, &queue, &out] {
        for (;;) {
            Header header;
            QByteArray payload;
            if (!readMessage(fd, header, payload, nullptr)) {
                out.fail();
                queue.push({Kind::Close, {}, true});
                return;
            }
            if (Kind(header.kind) == Kind::Cancel) {
                backend.cancel();
            } else if (Kind(header.kind) == Kind::BandTaken) {
                qint32 slot = -1;
                unpack(payload, slot);
                out.bandTaken(slot);
            } else {
                queue.push({Kind(header.kind), std::move(payload), false});
            }
        }
    });
    reader.detach();

    for (;;) {
        const Request request = queue.pop();
        if (request.end || !answer(out, backend, request))
            break;
    }
    backend.close();
    // The reader may still wait on the socket; nothing here needs destructors.
    _exit(0);
}

} // namespace tavimo

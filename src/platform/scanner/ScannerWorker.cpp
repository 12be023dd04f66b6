#include "platform/scanner/ScannerWorker.h"

#include "platform/scanner/SaneBackend.h"
#include "platform/scanner/WorkerProtocol.h"

#include <condition_variable>
#include <csignal>
#include <deque>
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

// Streams one batch: every page as it is read, then how the batch ended.
bool runBatch(int fd, SaneBackend& backend)
{
    backend.beginBatch();
    for (;;) {
        ReadResult r = backend.readNext();
        if (r.status != ReadStatus::Page)
            return writeMessage(fd, Kind::BatchEnd, pack(qint32(r.status), r.detail));
        if (!writePage(fd, r.image, r.dpiX, r.dpiY))
            return false;
    }
}

bool answer(int fd, SaneBackend& backend, const Request& request)
{
    QDataStream in(request.payload);
    switch (request.kind) {
    case Kind::Devices: {
        const QStringList names = backend.devices();
        return writeMessage(fd, Kind::Reply, pack(names, backend.deviceIds()));
    }
    case Kind::Rescan:
        backend.forgetDevices();
        return writeMessage(fd, Kind::Reply);
    case Kind::Open: {
        qint32 index = -1;
        in >> index;
        return writeMessage(fd, Kind::Reply, pack(backend.open(index)));
    }
    case Kind::Close:
        backend.close();
        return writeMessage(fd, Kind::Reply);
    case Kind::Supported: return writeMessage(fd, Kind::Reply, pack(backend.supported()));
    case Kind::Current: return writeMessage(fd, Kind::Reply, pack(backend.current()));
    case Kind::Apply: {
        ScanParameters p;
        in >> p;
        return writeMessage(fd, Kind::Reply, pack(backend.apply(p)));
    }
    case Kind::Options: {
        const std::vector<DeviceOption> options = backend.options();
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << qint32(options.size());
        for (const DeviceOption& o : options)
            out << o;
        return writeMessage(fd, Kind::Reply, bytes);
    }
    case Kind::SetOption: {
        QString name;
        QVariant value;
        in >> name >> value;
        return writeMessage(fd, Kind::Reply, pack(backend.setOption(name, value)));
    }
    case Kind::BeginBatch: return runBatch(fd, backend);
    case Kind::EndBatch:
        backend.endBatch();
        return writeMessage(fd, Kind::Reply);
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

    SaneBackend backend;
    backend.setProgressCallback([fd](int percent) { writeMessage(fd, Kind::Progress, pack(qint32(percent))); });
    RequestQueue queue;
    // The reader: cancels go to the device at once (the main thread may be inside sane_read).
    std::thread reader([fd, &backend, &queue] {
        for (;;) {
            Header header;
            QByteArray payload;
            if (!readMessage(fd, header, payload, nullptr)) {
                queue.push({Kind::Close, {}, true});
                return;
            }
            if (Kind(header.kind) == Kind::Cancel)
                backend.cancel();
            else
                queue.push({Kind(header.kind), std::move(payload), false});
        }
    });
    reader.detach();

    for (;;) {
        const Request request = queue.pop();
        if (request.end || !answer(fd, backend, request))
            break;
    }
    backend.close();
    // The reader may still wait on the socket; nothing here needs destructors.
    _exit(0);
}

} // namespace tavimo

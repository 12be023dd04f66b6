#include "platform/scanner/WorkerBackend.h"

#include "platform/scanner/ScanLog.h"
#include "platform/scanner/ScannerWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavimo {

using namespace worker;

namespace {

// The worker's end of the socket, as the worker sees it.
constexpr int kWorkerFd = 3;
// How often a wait looks at the clock.
constexpr int kPollSliceMs = 100;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int environmentMs(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

WorkerBackend::WorkerBackend(QString program, WorkerLimits limits)
    : m_program(program.isEmpty() ? defaultProgram() : std::move(program)), m_limits(limits)
{
}

QString WorkerBackend::defaultProgram()
{
    const QString named = qEnvironmentVariable("TAVIMO_SCANNER_WORKER");
    if (!named.isEmpty())
        return named;
    // Beside the running program (the build tree), else in the library-executables folder of
    // the prefix it was installed under (<prefix>/bin/tavimo → <prefix>/libexec/tavimo/).
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty()) {
        const QDir folder = QFileInfo(self).dir();
        for (const QString& candidate : {folder.filePath(QStringLiteral("tavimo-scanner-worker")),
                                         folder.filePath(QStringLiteral("../libexec/tavimo/tavimo-scanner-worker"))})
            if (QFileInfo(candidate).isExecutable())
                return QDir::cleanPath(candidate);
    }
    return QStringLiteral(TAVIMO_WORKER_INSTALLED);
}

WorkerBackend::~WorkerBackend()
{
    if (m_pid.load() < 0)
        return;
    // Closing our end asks the worker to close the device and end; one that does not within
    // the cancel bound is killed.
    {
        std::lock_guard lock(m_writeMutex);
        ::close(m_fd);
        m_fd = -1;
    }
    const pid_t pid = m_pid.exchange(-1);
    const qint64 deadline = nowMs() + m_limits.cancelMs;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (nowMs() > deadline) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        usleep(10000);
    }
}

WorkerLimits WorkerBackend::limitsFromEnvironment()
{
    WorkerLimits limits;
    limits.stallMs = environmentMs("TAVIMO_DRIVER_STALL_MS", limits.stallMs);
    limits.cancelMs = environmentMs("TAVIMO_DRIVER_CANCEL_MS", limits.cancelMs);
    return limits;
}

QString WorkerBackend::workerLostDetail() { return QStringLiteral("the scanner driver stopped; it was restarted"); }

// ---- the process ---------------------------------------------------------------------------

bool WorkerBackend::start()
{
    // Each worker gets a ring of its own: one that died mid-band takes its half-written slots along.
    auto ring = BandRing::create(kRingSlots, kBandBytes);
    if (!ring) {
        qCWarning(lcScan) << "no shared memory for the scanner worker:" << strerror(errno);
        return false;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    // Pages are megabytes: large buffers mean fewer turns of both processes per page (the
    // system caps them at its own maximum).
    const int buffer = 4 << 20;
    for (int fd : fds) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto the fixed number clears close-on-exec there (also when it is the same number).
    posix_spawn_file_actions_adddup2(&actions, fds[1], kWorkerFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const QByteArray program = m_program.toLocal8Bit();
    const QByteArray fdText = QByteArray::number(kWorkerFd);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(kScannerWorkerArgument),
                    const_cast<char*>(fdText.constData()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (error != 0) {
        qCWarning(lcScan) << "the scanner worker did not start:" << strerror(error);
        ::close(fds[0]);
        return false;
    }
    {
        std::lock_guard lock(m_writeMutex);
        m_fd = fds[0];
    }
    m_pid = pid;
    m_deviceOpenInWorker = false;
    m_ring = std::move(ring);
    bool handedOver = false;
    {
        std::lock_guard lock(m_writeMutex);
        handedOver = writeMessageWithFd(m_fd, Kind::Ring, pack(qint32(m_ring->slotCount()), quint64(m_ring->slotBytes())),
                                        m_ring->fd());
    }
    if (!handedOver) {
        loseWorker("did not take its shared memory");
        return false;
    }
    qCDebug(lcScan) << "scanner worker started, pid" << pid;
    return true;
}

void WorkerBackend::loseWorker(const char* why)
{
    const pid_t pid = m_pid.exchange(-1);
    if (pid < 0)
        return;
    qCWarning(lcScan) << "the scanner worker" << pid << why << "- killed, the next call starts another";
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    {
        std::lock_guard lock(m_writeMutex);
        ::close(m_fd);
        m_fd = -1;
    }
    m_ring.reset();
    m_deviceOpenInWorker = false;
    m_inBatch = false;
    m_batchEnded = true;
    ++m_lost;
}

// A new worker gets the device that was open in the one before.
bool WorkerBackend::ensureRunning()
{
    // A worker that ended while idle cost nothing yet: replace it before asking it anything.
    if (const pid_t pid = m_pid.load(); pid >= 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
        qCWarning(lcScan) << "the scanner worker" << pid << "ended while idle; starting another";
        m_pid = -1;
        {
            std::lock_guard lock(m_writeMutex);
            ::close(m_fd);
            m_fd = -1;
        }
        m_ring.reset();
        m_deviceOpenInWorker = false;
        ++m_lost;
    }
    if (m_pid.load() < 0 && !start())
        return false;
    if (m_openIndex >= 0 && !m_deviceOpenInWorker) {
        const auto reply = call(Kind::Open, pack(qint32(m_openIndex)));
        bool opened = false;
        if (reply)
            unpack(*reply, opened);
        m_deviceOpenInWorker = opened;
        if (!opened)
            m_openIndex = -1;
        else
            restoreOptions();
    }
    return m_pid.load() >= 0;
}

QString WorkerBackend::openDeviceKey() const
{
    if (m_openIndex < 0)
        return {};
    return m_openIndex < m_ids.size() ? m_ids[m_openIndex] : m_names.value(m_openIndex);
}

// The device was opened again in a new worker: it has its driver's defaults, not what the person
// chose in its dialog. Those go back first, in the order they were set; the scan's own
// parameters are applied after them, as they were on the worker before.
void WorkerBackend::restoreOptions()
{
    const auto it = m_setOptions.find(openDeviceKey());
    if (it == m_setOptions.end())
        return;
    for (const auto& [name, value] : it->second) {
        if (!call(Kind::SetOption, pack(name, value)))
            return;   // this worker is lost too; the next call starts over
    }
}

bool WorkerBackend::send(Kind kind, const QByteArray& payload)
{
    std::lock_guard lock(m_writeMutex);
    return m_fd >= 0 && writeMessage(m_fd, kind, payload);
}

// Waits for data within the bounds; false (and the worker is killed by the caller) past them.
bool WorkerBackend::waitReadable(int fd)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, kPollSliceMs);
        if (n > 0) {
            m_lastActivity = Clock::now();
            return true;
        }
        if (n < 0 && errno != EINTR)
            return false;
        const qint64 cancelAt = m_cancelAt.load();
        if (m_inBatch && cancelAt != 0 && nowMs() - cancelAt > m_limits.cancelMs) {
            qCWarning(lcScan) << "the scanner driver did not honour a cancel within" << m_limits.cancelMs << "ms";
            return false;
        }
        if (Clock::now() - m_lastActivity > std::chrono::milliseconds(m_limits.stallMs)) {
            qCWarning(lcScan) << "the scanner driver made no progress for" << m_limits.stallMs << "ms";
            return false;
        }
    }
}

WaitReadable WorkerBackend::waiter()
{
    return [this](int fd) { return waitReadable(fd); };
}

std::optional<QByteArray> WorkerBackend::call(Kind kind, const QByteArray& payload)
{
    if (m_pid.load() < 0)
        return std::nullopt;
    m_lastActivity = Clock::now();
    if (!send(kind, payload)) {
        loseWorker("is gone");
        return std::nullopt;
    }
    Header header;
    QByteArray reply;
    for (;;) {
        if (!readMessage(m_fd, header, reply, waiter())) {
            loseWorker("did not answer");
            return std::nullopt;
        }
        if (Kind(header.kind) == Kind::Reply)
            return reply;
        // A progress report left over from a batch; nothing else may come between.
        if (Kind(header.kind) != Kind::Progress) {
            loseWorker("answered out of turn");
            return std::nullopt;
        }
    }
}

// ---- devices and options -----------------------------------------------------------------

QStringList WorkerBackend::devices()
{
    if (m_listed)
        return m_names;
    if (!ensureRunning())
        return m_names;
    const auto reply = call(Kind::Devices);
    if (!reply)
        return m_names;
    QStringList names, ids;
    unpack(*reply, names, ids);
    // The worker follows the open device into the new list; so does this side.
    if (m_openIndex >= 0 && m_openIndex < m_ids.size()) {
        const int moved = ids.indexOf(m_ids[m_openIndex]);
        m_openIndex = moved;
        if (moved < 0)
            m_deviceOpenInWorker = false;
    }
    m_names = names;
    m_ids = ids;
    m_listed = true;
    return m_names;
}

QStringList WorkerBackend::deviceIds()
{
    devices();
    return m_ids;
}

void WorkerBackend::forgetDevices()
{
    m_listed = false;
    if (m_pid.load() >= 0)
        call(Kind::Rescan);
}

bool WorkerBackend::open(int index)
{
    m_openIndex = -1;
    if (!ensureRunning())
        return false;
    devices();
    const auto reply = call(Kind::Open, pack(qint32(index)));
    bool opened = false;
    if (reply)
        unpack(*reply, opened);
    m_deviceOpenInWorker = opened;
    m_openIndex = opened ? index : -1;
    // Opened afresh, the device starts from its driver's defaults, as the worker has it now.
    if (opened)
        m_setOptions.erase(openDeviceKey());
    return opened;
}

void WorkerBackend::close()
{
    m_openIndex = -1;
    if (m_pid.load() >= 0 && m_deviceOpenInWorker)
        call(Kind::Close);
    m_deviceOpenInWorker = false;
}

std::optional<QByteArray> WorkerBackend::callDevice(Kind kind, const QByteArray& payload)
{
    // A worker that died while idle may be found out only by the call that reaches it (its death
    // not yet seen when the call was sent): that call is made once more on its replacement, which
    // gets the open device back — else a scan's parameters would be lost with the old worker.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_openIndex < 0 || !ensureRunning() || !m_deviceOpenInWorker)
            return std::nullopt;
        const int lostBefore = m_lost.load();
        if (auto reply = call(kind, payload))
            return reply;
        if (m_lost.load() == lostBefore)
            return std::nullopt;
    }
    return std::nullopt;
}

DeviceCapabilities WorkerBackend::capabilities(Kind kind, const QByteArray& payload)
{
    DeviceCapabilities caps;
    if (const auto reply = callDevice(kind, payload))
        unpack(*reply, caps);
    return caps;
}

DeviceCapabilities WorkerBackend::supported() { return capabilities(Kind::Supported); }
DeviceCapabilities WorkerBackend::apply(const ScanParameters& p) { return capabilities(Kind::Apply, pack(p)); }
DeviceCapabilities WorkerBackend::current() { return capabilities(Kind::Current); }

std::vector<DeviceOption> WorkerBackend::options()
{
    std::vector<DeviceOption> options;
    const auto reply = callDevice(Kind::Options);
    if (!reply)
        return options;
    QDataStream in(*reply);
    qint32 count = 0;
    in >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        DeviceOption o;
        in >> o;
        options.push_back(std::move(o));
    }
    return options;
}

bool WorkerBackend::setOption(const QString& name, const QVariant& value)
{
    bool accepted = false;
    if (const auto reply = callDevice(Kind::SetOption, pack(name, value)))
        unpack(*reply, accepted);
    if (accepted) {
        // Kept on this side, so that a worker that replaces this one gets it back. A later value
        // of the same option replaces the earlier one and moves to the end: the order they were
        // set in is the order they go back in (one option may change what another accepts).
        auto& set = m_setOptions[openDeviceKey()];
        std::erase_if(set, [&name](const auto& entry) { return entry.first == name; });
        set.emplace_back(name, value);
    }
    return accepted;
}

// ---- pages ---------------------------------------------------------------------------------

void WorkerBackend::beginBatch()
{
    m_cancelAt = 0;
    m_inBatch = false;
    m_batchEnded = true;
    m_batchFailure.clear();
    if (m_openIndex < 0 || !ensureRunning() || !m_deviceOpenInWorker)
        return;
    if (!send(Kind::BeginBatch)) {
        loseWorker("is gone");
        return;
    }
    m_inBatch = true;
    m_batchEnded = false;
}

ReadResult WorkerBackend::readNext()
{
    if (!m_inBatch)
        return m_lost.load() > 0 ? ReadResult::failed(workerLostDetail(), DeviceFault::WorkerRestarted)
                                 : ReadResult::failed(QStringLiteral("no device open"));
    if (m_batchEnded)
        return ReadResult::end();
    m_lastActivity = Clock::now();
    for (;;) {
        Header header;
        QByteArray payload;
        if (!readMessage(m_fd, header, payload, waiter()))
            break;
        switch (Kind(header.kind)) {
        case Kind::Progress: {
            qint32 percent = 0;
            unpack(payload, percent);
            reportProgress(percent);
            continue;
        }
        case Kind::Page: {
            int dpiX = 0, dpiY = 0;
            QImage image = readPage(m_fd, *m_ring, payload, dpiX, dpiY, waiter(),
                                    [this](int slot) { return send(Kind::BandTaken, pack(qint32(slot))); });
            if (image.isNull())
                break;
            return ReadResult::page(std::move(image), dpiX, dpiY);
        }
        case Kind::BatchEnd: {
            qint32 status = 0, fault = 0;
            QString detail;
            unpack(payload, status, detail, fault);
            m_batchEnded = true;
            ReadResult end;
            switch (ReadStatus(status)) {
            case ReadStatus::End: end = ReadResult::end(); break;
            case ReadStatus::Cancelled: end = ReadResult::cancelled(detail); break;
            default: end = ReadResult::failed(detail); break;
            }
            end.fault = DeviceFault(std::clamp(fault, 0, int(DeviceFault::Other)));
            return end;
        }
        default: break;
        }
        break;
    }
    loseWorker(m_cancelAt.load() ? "did not honour a cancel" : "stopped delivering the batch");
    return ReadResult::failed(workerLostDetail(), DeviceFault::WorkerRestarted);
}

void WorkerBackend::endBatch()
{
    if (!m_inBatch)
        return;
    if (!m_batchEnded) {
        // Left before its end (a cancel, a page the caller refused): stop the device and let
        // the worker finish streaming what it had read.
        cancel();
        for (;;) {
            const ReadResult r = readNext();
            if (r.status == ReadStatus::Page)
                continue;
            if (r.status == ReadStatus::Failed && r.detail == workerLostDetail())
                m_batchFailure = r.detail;
            break;
        }
    }
    m_inBatch = false;
    if (m_pid.load() >= 0)
        call(Kind::EndBatch);
    m_cancelAt = 0;
}

void WorkerBackend::cancel()
{
    qint64 none = 0;
    m_cancelAt.compare_exchange_strong(none, nowMs());
    send(Kind::Cancel);
}

} // namespace tavimo

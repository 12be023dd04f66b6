#pragma once
// SANE, reached through a worker process of our own (ScannerWorker.h) so that a driver that
// hangs or crashes costs one scan, never the service.
//
// The worker is started on the first call that needs it and kept. Every call waits for its
// answer with a bound: no progress for WorkerLimits::stallMs (during a batch: no page data and no
// progress report), or a cancel not honoured within Limits::cancelMs, and the worker is killed.
// A worker that ends on its own is found the same way. The call under way then fails (a batch
// ends Failed with workerLostDetail()), and the next call starts a new worker and opens the
// device that was open again, so the next command works.
//
// Options set through setOption (the device's own dialog) are kept here per device and set again,
// in the order they were set, on the device a replacement worker opens, before anything else
// reaches it. Opening a device afresh forgets them, as the device itself does.
//
// Pages arrive as raw rows copied from the worker's shared memory straight into the page's bitmap. Called as ScannerBackend says:
// everything on the device worker thread, cancel() from any thread.

#include "platform/scanner/ScannerBackend.h"
#include "platform/scanner/WorkerProtocol.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tavimo {

// How long the service waits for its worker before it kills it.
struct WorkerLimits {
    int stallMs = 60000;      // a lamp warming up or a slow network scanner stays well below
    int cancelMs = 5000;
};

class WorkerBackend : public ScannerBackend {
public:
    // program: the executable started with `--scanner-worker <fd>` (defaultProgram() when empty).
    explicit WorkerBackend(QString program = {}, WorkerLimits limits = {});
    // TAVIMO_SCANNER_WORKER when set; else tavimo-scanner-worker beside the running program, or
    // in <prefix>/libexec/tavimo/ of the prefix the program runs from; else the configured one.
    static QString defaultProgram();
    ~WorkerBackend() override;

    // The limits a service uses: the defaults, or TAVIMO_DRIVER_STALL_MS and
    // TAVIMO_DRIVER_CANCEL_MS when set (the whole-program tests shorten them).
    static WorkerLimits limitsFromEnvironment();
    // The detail of a batch that ended because the worker was killed or died.
    static QString workerLostDetail();

    QStringList devices() override;
    QStringList deviceIds() override;
    void forgetDevices() override;
    bool open(int index) override;
    void close() override;
    int openIndex() const override { return m_openIndex; }

    DeviceCapabilities supported() override;
    DeviceCapabilities apply(const ScanParameters& parameters) override;
    DeviceCapabilities current() override;

    std::vector<DeviceOption> options() override;
    bool setOption(const QString& name, const QVariant& value) override;
    DialogMode dialogMode() override { return DialogMode::Options; }

    void beginBatch() override;
    ReadResult readNext() override;
    void endBatch() override;
    QString batchFailure() const override { return m_batchFailure; }
    void cancel() override;

    // The worker's process id (-1 when none runs) and how many workers were lost so far.
    pid_t workerPid() const { return m_pid.load(); }
    int workersLost() const { return m_lost.load(); }

private:
    using Clock = std::chrono::steady_clock;

    bool ensureRunning();
    bool start();
    void loseWorker(const char* why);
    std::optional<QByteArray> call(worker::Kind kind, const QByteArray& payload = {});
    bool send(worker::Kind kind, const QByteArray& payload = {});
    bool waitReadable(int fd);
    worker::WaitReadable waiter();
    // A call to the open device, made once more on a replacement when the worker was found dead.
    std::optional<QByteArray> callDevice(worker::Kind kind, const QByteArray& payload = {});
    DeviceCapabilities capabilities(worker::Kind kind, const QByteArray& payload = {});
    QString openDeviceKey() const;
    void restoreOptions();

    QString m_program;
    WorkerLimits m_limits;

    // Writes come from the device worker (requests) and from any thread (cancel).
    std::mutex m_writeMutex;
    int m_fd = -1;                       // changed under m_writeMutex
    std::atomic<pid_t> m_pid{-1};
    std::atomic<int> m_lost{0};
    bool m_deviceOpenInWorker = false;
    std::unique_ptr<worker::BandRing> m_ring;   // the running worker's; gone with it

    QStringList m_names;
    QStringList m_ids;
    bool m_listed = false;
    int m_openIndex = -1;
    // Options set through setOption (the device's own dialog), per device id, in the order set.
    std::map<QString, std::vector<std::pair<QString, QVariant>>> m_setOptions;

    bool m_inBatch = false;
    bool m_batchEnded = false;
    QString m_batchFailure;
    Clock::time_point m_lastActivity;
    std::atomic<qint64> m_cancelAt{0};   // steady-clock milliseconds of the first cancel, 0: none
};

} // namespace tavimo

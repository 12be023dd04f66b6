#pragma once
// The state behind Acquisition, shared by its files (Acquisition.cpp: the forms that do not
// wait and the batch; tests/support/AcquisitionWaiting.cpp: the waiting forms, for tests and benchmarks only).

#include "platform/scanner/Acquisition.h"
#include "platform/scanner/DeviceWorker.h"

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace tavimo {

struct Acquisition::Impl {
    struct Delivery {
        quint64 sequence = 0;
        PagePtr page;
    };

    std::unique_ptr<ScannerBackend> backend;
    std::unique_ptr<DeviceWorker> worker;
    ApplicationIdentity identity;
    OptionsDialog optionsDialog;
    ScanParameters parameters;
    QStringList names;
    QStringList keys;                    // ScannerBackend::stableKeys of names
    bool namesKnown = false;
    int selected = -1;
    DeviceCapabilities supported;
    bool busy = false;
    std::atomic<bool> cancelRequested{false};

    // Page hand-off during acquire(): the worker appends, the GUI thread takes from the front.
    std::mutex mutex;
    std::condition_variable space;
    std::deque<Delivery> pending;
    bool dropping = false;               // onPage failed: later pages are thrown away
    quint64 nextSequence = 0;
    quint64 expectedSequence = 0;
    // GUI thread only.
    bool delivering = false;
    bool batchDone = false;
    bool batchRunning = false;           // between startBatch and finishBatch
    int delivered = 0;
    std::function<void(PagePtr)> onPage;
    DoneHandler onDone;
    std::shared_ptr<ReadResult> last;
    std::exception_ptr pageError;
    // Delivers one page per turn of the event loop. A timer, not posted calls: posted calls run
    // ahead of timers and input, so a fast device would keep the window from repainting for a
    // whole batch.
    QTimer deliveryTimer;
};

// Marks the acquisition busy for the life of the scope.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_busy;
};

} // namespace tavimo

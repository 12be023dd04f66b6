/*
 * Runs scanner work on a DeviceWorker thread while the GUI thread keeps the state. Each operation
 * sets busy, posts a job that talks to the ScannerBackend, and posts the result back with a queued
 * invokeMethod that clears busy and calls the caller's callback; while busy, listSources answers
 * from its cache and probeSource and startAcquire refuse. An acquisition prepares the device, runs
 * the optional device dialog, then starts a batch whose worker loop puts pages into a bounded
 * queue guarded by a mutex and a condition variable. deliverPages hands them to onPage one per
 * event-loop turn, and finishBatch reports once the worker has stopped and the queue is empty.
 * cancel wakes a blocked worker and tells the backend.
 */
#include "platform/scanner/Acquisition.h"

#include "platform/scanner/AcquisitionImpl.h"
#include "platform/scanner/ScanLog.h"
#include "platform/scanner/ScannerBackend.h"
#include "platform/scanner/VirtualScanner.h"
#include "platform/scanner/WorkerBackend.h"

#include <optional>
#include <utility>

namespace tavimo {

namespace {

// Pages read but not yet handed to onPage; the worker waits when this many are queued.
constexpr size_t kMaxPendingPages = 4;

} // namespace

Acquisition::Acquisition(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    // A single-shot timer with interval 0: each start() schedules one deliverPages on a later
    // event-loop turn, and starting it again before it fires still gives one call.
    d->deliveryTimer.setSingleShot(true);
    d->deliveryTimer.setInterval(0);
    connect(&d->deliveryTimer, &QTimer::timeout, this, [this] { deliverPages(); });
}

std::unique_ptr<Acquisition> Acquisition::create(QObject* parent)
{
    std::unique_ptr<ScannerBackend> backend;
    // Any non-empty TAVIMO_VIRTUAL_SCANNER selects the virtual scanner; otherwise the worker
    // backend is used with limits read from the environment.
    if (!qEnvironmentVariableIsEmpty("TAVIMO_VIRTUAL_SCANNER"))
        backend = std::make_unique<VirtualScanner>(VirtualScanner::profileFromEnvironment());
    else
        backend = std::make_unique<WorkerBackend>(QString(), WorkerBackend::limitsFromEnvironment());
    return create(std::move(backend), parent);
}

std::unique_ptr<Acquisition> Acquisition::create(std::unique_ptr<ScannerBackend> backend, QObject* parent)
{
    std::unique_ptr<Acquisition> acquisition(new Acquisition(parent));
    Acquisition* self = acquisition.get();
    // The callback may run on the worker thread; the queued invocation emits progress on the
    // acquisition's own thread.
    backend->setProgressCallback([self](int percent) {
        QMetaObject::invokeMethod(self, [self, percent] { emit self->progress(percent); }, Qt::QueuedConnection);
    });
    acquisition->d->backend = std::move(backend);
    // Created last; an Acquisition without a worker has nothing to shut down, which the destructor
    // checks first.
    acquisition->d->worker = std::make_unique<DeviceWorker>();
    return acquisition;
}

Acquisition::~Acquisition()
{
    if (!d->worker)
        return;
    // Cancelling first stops a batch blocked in enqueuePage or readNext, so the close job posted
    // behind it can run.
    cancel();
    ScannerBackend* backend = d->backend.get();
    d->worker->post([backend] { backend->close(); });
    d->worker->stop();            // the device is closed on the worker, then the thread ends
}

void Acquisition::setIdentity(const ApplicationIdentity& identity)
{
    // Each field keeps at most its first 32 characters: a 40-character product name keeps 32.
    auto cut = [](const QString& s) { return s.left(32); };
    d->identity = {cut(identity.version), cut(identity.manufacturer), cut(identity.productFamily),
                   cut(identity.productName)};
}

const ApplicationIdentity& Acquisition::identity() const { return d->identity; }
void Acquisition::resetParameters() { d->parameters = ScanParameters{}; }
const ScanParameters& Acquisition::parameters() const { return d->parameters; }
int Acquisition::selectedSource() const { return d->selected; }
DeviceCapabilities Acquisition::supported() const { return d->supported; }
bool Acquisition::isBusy() const { return d->busy; }

void Acquisition::listSources(std::function<void(const QStringList& names)> done, bool again)
{
    // The cached list is returned unless again is set; while busy, the current list, possibly
    // still empty, is returned at once instead of queuing a second listing.
    if ((d->namesKnown && !again) || d->busy) {
        done(d->names);
        return;
    }
    d->busy = true;
    ScannerBackend* backend = d->backend.get();
    struct Listing {
        QStringList names;
        QStringList keys;
        int open = -1;
    };
    d->worker->post([this, backend, again, done = std::move(done)]() mutable {
        // Shared so it outlives this job in the GUI-thread call; after an exception it keeps
        // whatever was read before the throw, and open stays -1.
        auto listing = std::make_shared<Listing>();
        try {
            if (again)
                backend->forgetDevices();
            listing->names = backend->devices();
            listing->keys = ScannerBackend::stableKeys(listing->names, backend->deviceIds());
            listing->open = backend->openIndex();
        } catch (const std::exception& e) {
            qCWarning(lcScan) << "listing the devices failed:" << e.what();
        }
        // namesKnown is set even after a failure, so a failed listing is cached as an empty or
        // partial list until a call with again.
        QMetaObject::invokeMethod(this, [this, listing, again, done = std::move(done)] {
            d->busy = false;
            d->names = listing->names;
            d->keys = listing->keys;
            d->namesKnown = true;
            // The open device keeps its place in the new list (or is gone from it).
            if (again)
                d->selected = listing->open;
            done(d->names);
        }, Qt::QueuedConnection);
    });
}

QStringList Acquisition::sourceKeys() const { return d->keys; }

void Acquisition::probeSource(int index, const ScanParameters& parameters,
                              std::function<void(const DeviceCapabilities& accepted)> done)
{
    // Probing needs a listing first; otherwise, or while busy, empty capabilities are answered at
    // once.
    if (d->busy || !d->namesKnown) {
        done({});
        return;
    }
    d->busy = true;
    d->parameters = parameters;
    ScannerBackend* backend = d->backend.get();
    struct Probed {
        bool opened = false;
        DeviceCapabilities supported;
        DeviceCapabilities accepted;
    };
    auto probed = std::make_shared<Probed>();
    d->worker->post([this, backend, index, parameters, probed, done = std::move(done)]() mutable {
        try {
            // A negative index closes the device; opened stays false, so selected becomes -1.
            if (index < 0) {
                backend->close();
            } else if (backend->open(index)) {
                probed->opened = true;
                probed->supported = backend->supported();
                // For file transfer the device's current settings are reported without applying
                // anything; otherwise apply() returns what the device accepted.
                probed->accepted = parameters.transfer == TransferMode::File ? backend->current()
                                                                             : backend->apply(parameters);
            }
        } catch (const std::exception& e) {
            qCWarning(lcScan) << "probing device" << index << "failed:" << e.what();
            // accepted is cleared, but if the device had opened, selected and supported are still
            // updated on the GUI thread.
            probed->accepted = {};
        }
        QMetaObject::invokeMethod(this, [this, index, probed, done = std::move(done)] {
            d->busy = false;
            d->selected = probed->opened ? index : -1;
            d->supported = probed->supported;
            done(probed->accepted);
        }, Qt::QueuedConnection);
    });
}

void Acquisition::cancel()
{
    // The empty lock between setting the flag and notifying means a worker that tested the wait
    // predicate before the flag was set is already waiting, so the notify cannot be missed.
    d->cancelRequested = true;
    {
        std::lock_guard lock(d->mutex);
    }
    d->space.notify_all();
    // Called directly rather than posted: a posted job would wait behind the batch job that runs
    // the read loop.
    if (d->backend)
        d->backend->cancel();
}

void Acquisition::startAcquire(const ScanParameters& parameters, std::function<void(PagePtr)> onPage,
                               DoneHandler onDone)
{
    // Reported before startAcquire returns; the new handlers are not kept, so the running
    // operation's callbacks stay in place.
    if (d->busy) {
        AcquireResult result;
        result.outcome = AcquireOutcome::Failed;
        result.detail = QStringLiteral("the device is busy");
        onDone(result, nullptr);
        return;
    }
    d->busy = true;
    d->cancelRequested = false;
    d->batchRunning = false;
    d->batchDone = false;
    d->parameters = parameters;
    d->onPage = std::move(onPage);
    d->onDone = std::move(onDone);

    // On the worker: open the device if another one is selected, apply the parameters (file
    // transfer negotiates nothing) and find out how the device's own dialog is to be handled.
    struct Prepared {
        bool opened = false;
        DeviceCapabilities caps;
        DialogMode mode = DialogMode::Confirm;
        std::vector<DeviceOption> options;
        QStringList names;
        QStringList keys;
        QString failure;
    };
    auto prepared = std::make_shared<Prepared>();
    ScannerBackend* backend = d->backend.get();
    // A reopen happens only when the requested index differs from the selected one: selected 1 and
    // sourceIndex 1 keeps the open device; selected 0 and sourceIndex -1 closes it.
    const bool reopen = parameters.sourceIndex != d->selected;
    const bool namesKnown = d->namesKnown;
    d->worker->post([this, backend, parameters, reopen, namesKnown, prepared] {
        try {
            // Reads the device list when it was never listed, so the index refers to a known list.
            if (!namesKnown) {
                prepared->names = backend->devices();
                prepared->keys = ScannerBackend::stableKeys(prepared->names, backend->deviceIds());
            }
            if (reopen) {
                if (parameters.sourceIndex >= 0 && backend->open(parameters.sourceIndex))
                    prepared->caps = backend->supported();
                else
                    backend->close();
            }
            // True only when a device is open at the requested index, whether it was opened just
            // now or kept from before.
            prepared->opened = backend->openIndex() >= 0 && backend->openIndex() == parameters.sourceIndex;
            if (prepared->opened) {
                if (parameters.transfer != TransferMode::File)
                    backend->apply(parameters);
                if (parameters.showDialog) {
                    prepared->mode = backend->dialogMode();
                    if (prepared->mode == DialogMode::Options)
                        prepared->options = backend->options();
                }
            }
        } catch (const std::exception& e) {
            // The GUI-thread call still stores the names and selection before reporting this
            // failure.
            prepared->failure = QString::fromLocal8Bit(e.what());
        } catch (...) {
            prepared->failure = QStringLiteral("unexpected error");
        }
        QMetaObject::invokeMethod(this, [this, parameters, reopen, namesKnown, prepared] {
            if (!namesKnown) {
                d->names = prepared->names;
                d->keys = prepared->keys;
                d->namesKnown = true;
            }
            if (reopen) {
                d->selected = prepared->opened ? parameters.sourceIndex : -1;
                d->supported = prepared->caps;
            }
            // Checked in order: worker failure, no open device, dialog cancelled, then cancel()
            // called during preparation or the dialog.
            if (!prepared->failure.isEmpty())
                return finishEarly(AcquireOutcome::Failed, prepared->failure);
            if (d->selected < 0)
                return finishEarly(AcquireOutcome::Failed, QStringLiteral("no device selected"));
            // Runs on the GUI thread and may block in the dialog's own modal loop.
            if (parameters.showDialog && !runDeviceDialog(prepared->mode, prepared->options))
                return finishEarly(AcquireOutcome::Cancelled, QStringLiteral("the device dialog was cancelled"));
            if (d->cancelRequested)
                return finishEarly(AcquireOutcome::Cancelled, {});
            startBatch();
        }, Qt::QueuedConnection);
    });
}

void Acquisition::finishEarly(AcquireOutcome outcome, const QString& detail)
{
    AcquireResult result;
    result.outcome = outcome;
    result.detail = detail;
    // Handlers are cleared and busy reset before done runs, so a done handler can start a new
    // acquisition at once.
    d->onPage = nullptr;
    d->busy = false;
    if (DoneHandler done = std::exchange(d->onDone, nullptr))
        done(result, nullptr);
}

void Acquisition::setOptionsDialog(OptionsDialog dialog) { d->optionsDialog = std::move(dialog); }

// The device's own dialog keeps its own modal loop; what the person changed goes to the device
// ahead of the batch (the worker runs its jobs in order).
bool Acquisition::runDeviceDialog(DialogMode mode, const std::vector<DeviceOption>& options)
{
    // Only Options asks the options dialog; Confirm proceeds and any other mode counts as
    // cancelled.
    if (mode != DialogMode::Options)
        return mode == DialogMode::Confirm;
    // Without an options dialog the device's current options are used.
    if (!d->optionsDialog)
        return true;
    // value() gives an empty name if the selected index is outside the list.
    const std::optional<OptionChanges> answer = d->optionsDialog(d->names.value(d->selected), options);
    // No answer means cancelled; an empty change set proceeds without posting a job.
    if (!answer)
        return false;
    if (!answer->empty()) {
        ScannerBackend* backend = d->backend.get();
        // Posted before startBatch posts its job, so the options are set before beginBatch.
        d->worker->post([backend, changes = *answer] {
            for (const auto& [name, value] : changes)
                backend->setOption(name, value);
        });
    }
    return true;
}

void Acquisition::startBatch()
{
    {
        // The worker reads these under the same mutex; the sequence numbers restart at 0 for each
        // batch.
        std::lock_guard lock(d->mutex);
        d->pending.clear();
        d->dropping = false;
        d->nextSequence = d->expectedSequence = 0;
    }
    d->batchDone = false;
    d->batchRunning = true;
    d->delivered = 0;
    d->pageError = nullptr;
    // A fresh result shared with the worker, written there once the loop ends and read by
    // finishBatch only after batchDone.
    d->last = std::make_shared<ReadResult>();

    auto last = d->last;
    ScannerBackend* backend = d->backend.get();
    d->worker->post([this, backend, last] {
        ReadResult end;
        try {
            backend->beginBatch();
            for (;;) {
                // Checked between pages only; a readNext already in progress is interrupted only
                // through backend->cancel().
                if (d->cancelRequested) {
                    end = ReadResult::cancelled();
                    break;
                }
                ReadResult r = backend->readNext();
                // Any status other than Page ends the loop and becomes the batch result.
                if (r.status != ReadStatus::Page) {
                    end = std::move(r);
                    break;
                }
                enqueuePage(Page::create(std::move(r.image), r.dpiX, r.dpiY));
            }
        } catch (const std::exception& e) {
            end = ReadResult::failed(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            end = ReadResult::failed(QStringLiteral("unexpected error"));
        }
        // Runs after a normal end, a cancel and an exception alike.
        backend->endBatch();
        // A failure recorded by the backend replaces any other outcome, even a completed or
        // cancelled one.
        if (const QString failure = backend->batchFailure(); !failure.isEmpty())
            end = ReadResult::failed(failure, DeviceFault::WorkerRestarted);
        if (end.status == ReadStatus::Failed)
            qCWarning(lcScan) << "the batch failed:" << end.detail;
        *last = std::move(end);
        // If pages are still queued, deliverPages does not finish the batch here; the last
        // delivery does.
        QMetaObject::invokeMethod(this, [this] {
            d->batchDone = true;
            deliverPages();
        }, Qt::QueuedConnection);
    });
}

// GUI thread: the worker has stopped and every queued page was delivered.
void Acquisition::finishBatch()
{
    AcquireResult result;
    result.pages = d->delivered;
    result.detail = d->last->detail;
    result.fault = d->last->fault;
    switch (d->last->status) {
    // Page is counted as completed, like End.
    case ReadStatus::Page:
    case ReadStatus::End: result.outcome = AcquireOutcome::Completed; break;
    case ReadStatus::Cancelled: result.outcome = AcquireOutcome::Cancelled; break;
    case ReadStatus::Failed: result.outcome = AcquireOutcome::Failed; break;
    }
    d->onPage = nullptr;
    d->batchRunning = false;
    d->busy = false;
    DoneHandler done = std::exchange(d->onDone, nullptr);
    // An exception thrown by onPage is handed to done together with the outcome.
    std::exception_ptr error = std::exchange(d->pageError, nullptr);
    if (done)
        done(result, error);
}

// Worker thread: hands a page to the GUI thread, waiting while too many are queued.
void Acquisition::enqueuePage(PagePtr page)
{
    {
        std::unique_lock lock(d->mutex);
        // Blocks while four pages are pending, until deliverPages takes one, delivery starts
        // dropping, or cancel() is called.
        d->space.wait(lock, [this] {
            return d->pending.size() < kMaxPendingPages || d->dropping || d->cancelRequested;
        });
        // After onPage has thrown, further pages are thrown away instead of queued.
        if (d->dropping)
            return;
        d->pending.push_back({d->nextSequence++, std::move(page)});
    }
    // The timer belongs to the GUI thread, so it is started there through a queued call.
    QMetaObject::invokeMethod(this, [this] { d->deliveryTimer.start(); }, Qt::QueuedConnection);
}

// GUI thread: runs onPage for the next queued page, in order, then gives the event loop a turn
// before the page after it. Not re-entered: a page that arrives while onPage runs (and lets events run)
// is delivered by the call posted below.
void Acquisition::deliverPages()
{
    // delivering stops re-entry while onPage lets events run; without a running batch a late timer
    // does nothing.
    if (d->delivering || !d->batchRunning)
        return;
    d->delivering = true;
    bool more = false;
    // Delivers at most one page per call; the loop repeats only past dropped entries.
    for (;;) {
        Impl::Delivery next;
        bool drop = false;
        {
            std::lock_guard lock(d->mutex);
            if (d->pending.empty())
                break;
            next = std::move(d->pending.front());
            d->pending.pop_front();
            drop = d->dropping;
        }
        // Wakes a worker waiting in enqueuePage for space.
        d->space.notify_all();
        if (drop)
            continue;
        // Pages are delivered in the order the worker read them.
        Q_ASSERT(next.sequence == d->expectedSequence);
        d->expectedSequence = next.sequence + 1;
        try {
            d->onPage(std::move(next.page));
            ++d->delivered;
        } catch (...) {
            // Handed to the caller with the result; the device is cancelled.
            d->pageError = std::current_exception();
            {
                std::lock_guard lock(d->mutex);
                // dropping makes enqueuePage discard the pages still read before the worker sees
                // the cancel.
                d->dropping = true;
                d->pending.clear();
            }
            cancel();
        }
        std::lock_guard lock(d->mutex);
        more = !d->pending.empty();
        break;
    }
    d->delivering = false;
    // Another page is waiting: the timer gives the event loop a turn before it is delivered.
    if (more) {
        d->deliveryTimer.start();
        return;
    }
    bool drained = false;
    {
        std::lock_guard lock(d->mutex);
        drained = d->pending.empty();
    }
    // Finishes only when the worker has ended and nothing is queued; otherwise a later delivery or
    // the worker's batchDone call finishes.
    if (d->batchRunning && d->batchDone && drained)
        finishBatch();
}

} // namespace tavimo

// Acquisition: the waiting forms, for the device tests and the benchmarks. Each hands its job
// to the worker and waits for it in a local event loop.
#include "platform/scanner/AcquisitionImpl.h"
#include "platform/scanner/ScannerBackend.h"

#include <QEventLoop>

#include <optional>
#include <type_traits>

namespace tavimo {

namespace {


// Runs job on the worker and waits for it in a local event loop, so the GUI thread keeps
// handling events meanwhile. An exception from the job is rethrown here.
template <class F>
std::invoke_result_t<F&> runOnWorker(QObject* context, DeviceWorker& worker, F job)
{
    using R = std::invoke_result_t<F&>;
    struct State {
        std::optional<R> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    QEventLoop loop;
    auto state = std::make_shared<State>();
    state->loop = &loop;
    worker.post([state, context, job]() mutable {
        try {
            state->value.emplace(job());
        } catch (...) {
            state->error = std::current_exception();
        }
        QMetaObject::invokeMethod(context, [state] {
            state->done = true;
            state->loop->quit();
        }, Qt::QueuedConnection);
    });
    while (!state->done)
        loop.exec();
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->value);
}

} // namespace

int Acquisition::sourceCount() { return int(sourceNames().size()); }

QStringList Acquisition::sourceNames()
{
    if (d->namesKnown || d->busy)
        return d->names;
    BusyScope scope(d->busy);
    ScannerBackend* backend = d->backend.get();
    const auto [names, keys] = runOnWorker(this, *d->worker, [backend] {
        QStringList listed = backend->devices();
        return std::pair(listed, ScannerBackend::stableKeys(listed, backend->deviceIds()));
    });
    d->names = names;
    d->keys = keys;
    d->namesKnown = true;
    return d->names;
}

bool Acquisition::selectSource(int index)
{
    if (d->busy)
        return false;
    if (!d->namesKnown)
        sourceNames();
    BusyScope scope(d->busy);
    ScannerBackend* backend = d->backend.get();
    struct Opened {
        bool ok = false;
        DeviceCapabilities caps;
    };
    const Opened opened = runOnWorker(this, *d->worker, [backend, index] {
        Opened r;
        if (index < 0) {
            backend->close();
            return r;
        }
        r.ok = backend->open(index);
        if (r.ok)
            r.caps = backend->supported();
        return r;
    });
    d->selected = opened.ok ? index : -1;
    d->supported = opened.caps;
    return opened.ok;
}

DeviceCapabilities Acquisition::applyParameters(const ScanParameters& parameters)
{
    if (d->busy)
        return {};
    d->parameters = parameters;
    if (parameters.sourceIndex != d->selected)
        selectSource(parameters.sourceIndex);
    if (d->selected < 0)
        return {};
    BusyScope scope(d->busy);
    ScannerBackend* backend = d->backend.get();
    // File transfer negotiates nothing: the device keeps what it has; we only read it back.
    return runOnWorker(this, *d->worker, [backend, parameters] {
        return parameters.transfer == TransferMode::File ? backend->current() : backend->apply(parameters);
    });
}

AcquireResult Acquisition::acquire(const ScanParameters& parameters, const std::function<void(PagePtr)>& onPage)
{
    struct Outcome {
        bool done = false;
        AcquireResult result;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    startAcquire(parameters, onPage,
                 [outcome, &loop](const AcquireResult& result, std::exception_ptr error) {
                     outcome->result = result;
                     outcome->error = error;
                     outcome->done = true;
                     loop.quit();
                 });
    while (!outcome->done)
        loop.exec();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return outcome->result;
}

} // namespace tavimo

#pragma once
// The scanner side of the image facility, as the scanning session sees it.
//
// Lives on the GUI thread. Behind it one device worker thread owns the backend (SANE or the
// virtual scanner) and makes every call into it. listSources, probeSource and startAcquire
// return at once and answer on the GUI thread later; during a batch pages come back whole, in
// scan order, one per turn of the event loop.

#include "page/Page.h"
#include "platform/scanner/ScanTypes.h"

#include "platform/scanner/ScannerBackend.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavimo {



class Acquisition : public QObject {
    Q_OBJECT
public:
    // Chooses the backend: the virtual scanner when TAVIMO_VIRTUAL_SCANNER names a profile
    // file, SANE in a worker process otherwise (see ScannerWorker.h).
    static std::unique_ptr<Acquisition> create(QObject* parent = nullptr);
    // The same with a backend of the caller's choosing (tests, benchmarks); takes ownership.
    static std::unique_ptr<Acquisition> create(std::unique_ptr<ScannerBackend> backend,
                                               QObject* parent = nullptr);
    ~Acquisition() override;

    // The device's own dialog, shown by the window layer: asked with the device's name and
    // options, it answers the options the person changed, or nothing when they cancelled.
    using OptionChanges = std::vector<std::pair<QString, QVariant>>;
    using OptionsDialog =
        std::function<std::optional<OptionChanges>(const QString& deviceName, const std::vector<DeviceOption>& options)>;
    // Without one, a device that wants its dialog scans as if it had been confirmed unchanged.
    void setOptionsDialog(OptionsDialog dialog);

    void setIdentity(const ApplicationIdentity& identity);
    const ApplicationIdentity& identity() const;
    void resetParameters();                       // back to ScanParameters{}

    // Waiting forms: each waits for the worker in a local event loop. The service uses only the
    // forms that do not wait (listSources, probeSource, startAcquire); these are defined in the
    // test support library (tests/support, target tavimo_acquisition_waiting), so a call from the
    // service does not link.
    int sourceCount();
    QStringList sourceNames();                    // readable and unique
    bool selectSource(int index);                 // reads the source's capabilities
    int selectedSource() const;                   // -1 when none
    // What the selected source supports, as selectSource read it (all off when none).
    DeviceCapabilities supported() const;
    // The parameters last given to applyParameters or acquire.
    const ScanParameters& parameters() const;
    // Applies the parameters to the selected device and reads back what it accepted.
    DeviceCapabilities applyParameters(const ScanParameters& parameters);

    // Lists the devices without waiting; done runs on the GUI thread with the names. The list is
    // taken once and kept, unless again asks to enumerate anew (a device switched on later
    // appears; the selected device keeps its selection wherever it moved). A listing waits for
    // the drivers: a network backend may take its discovery time (sane-airscan about 1-3 s, a
    // `net` host down up to its connect timeout); a driver that takes longer than the worker's
    // bound (WorkerBackend) is killed and the list comes back as it was.
    void listSources(std::function<void(const QStringList& names)> done, bool again = false);
    // Keys of the listed devices that find the same device after a restart (see
    // ScannerBackend::stableKeys); parallel to the names.
    QStringList sourceKeys() const;
    // Selects the source at index (none when negative), applies the parameters to it and reads
    // back what it accepted; done runs on the GUI thread. While another call is under way the
    // device is not reached and done gets nothing accepted.
    void probeSource(int index, const ScanParameters& parameters,
                     std::function<void(const DeviceCapabilities& accepted)> done);
    // Scans with the parameters (waiting form). For every page, in scan order, onPage runs on the GUI thread
    // (after the device dialog, if any, was confirmed). An exception thrown by onPage ends the
    // run: the device is cancelled and the exception is rethrown after the worker has stopped.
    AcquireResult acquire(const ScanParameters& parameters, const std::function<void(PagePtr)>& onPage);
    // The same without waiting: returns at once. The device is prepared on the worker, its own
    // dialog (if asked for) keeps its own modal loop, and onDone runs on the GUI thread once every
    // page was handed to onPage, with the error onPage threw, if any; also when the batch never
    // started (busy, no device, dialog cancelled): the result says why.
    using DoneHandler = std::function<void(const AcquireResult& result, std::exception_ptr pageError)>;
    void startAcquire(const ScanParameters& parameters, std::function<void(PagePtr)> onPage, DoneHandler onDone);
    // Asks a running acquisition to stop (safe from any thread).
    void cancel();

    // While one call waits for the device, calls made from the events it lets run (other than
    // cancel) do not reach the device: they answer "nothing" (false, empty, a Failed result).
    bool isBusy() const;

signals:
    void progress(int percent);

protected:
    explicit Acquisition(QObject* parent);
    struct Impl;
    std::unique_ptr<Impl> d;

private:
    bool runDeviceDialog(DialogMode mode, const std::vector<DeviceOption>& options);
    void finishEarly(AcquireOutcome outcome, const QString& detail);
    void startBatch();
    void finishBatch();
    void enqueuePage(PagePtr page);       // worker thread
    void deliverPages();                  // GUI thread
};

} // namespace tavimo

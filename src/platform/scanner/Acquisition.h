#pragma once
// The scanner side of the image facility, as the scanning frame sees it.
//
// Lives on the GUI thread. Behind it one device worker thread owns the backend (SANE or the
// virtual scanner) and makes every call into it; each method here hands the job to the worker
// and waits in a local event loop, so the window stays live and queued events run meanwhile.
// Pages come back to the GUI thread whole, in scan order.

#include "page/Page.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace tavimo {

class ScannerBackend;

enum class TransferMode { Buffered, File, Native };

// The identity the program gives the acquisition (kept, not used by SANE).
struct ApplicationIdentity {
    QString version;
    QString manufacturer;
    QString productFamily;
    QString productName;
};

struct ScanParameters {
    int sourceIndex = -1;
    bool showDialog = false;
    bool autoFeed = false;
    bool duplex = false;
    bool feederEnabled = false;
    bool autoBorderDetection = false;
    bool autoDeskew = false;
    int pixelType = 2;              // 0 black-and-white, 1 grey, 2 colour
    double xResolution = 100;
    double yResolution = 100;
    TransferMode transfer = TransferMode::Buffered;
};

// What the device accepted of the five options (read back after applying).
struct DeviceCapabilities {
    bool autoFeed = false;
    bool duplex = false;
    bool feederEnabled = false;
    bool autoBorderDetection = false;
    bool autoDeskew = false;
};

enum class AcquireOutcome {
    Completed,      // the device delivered what it had (a feeder running out of paper included)
    Cancelled,      // the user cancelled (device dialog, or a cancel during the run)
    Failed          // jam, cover open, I/O error, no device selected ...
};

struct AcquireResult {
    AcquireOutcome outcome = AcquireOutcome::Completed;
    int pages = 0;
    QString detail;          // the device's status text, for a debug switch; never shown as is
};

class Acquisition : public QObject {
    Q_OBJECT
public:
    // Chooses the backend: the virtual scanner when TAVIMO_VIRTUAL_SCANNER names a profile
    // file, SANE otherwise.
    static std::unique_ptr<Acquisition> create(QObject* parent = nullptr);
    // The same with a backend of the caller's choosing (tests, benchmarks); takes ownership.
    static std::unique_ptr<Acquisition> create(std::unique_ptr<ScannerBackend> backend,
                                               QObject* parent = nullptr);
    ~Acquisition() override;

    void setIdentity(const ApplicationIdentity& identity);
    const ApplicationIdentity& identity() const;
    void resetParameters();                       // back to ScanParameters{}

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
    // Scans with the parameters. For every page, in scan order, onPage runs on the GUI thread
    // (after the device dialog, if any, was confirmed). An exception thrown by onPage ends the
    // run: the device is cancelled and the exception is rethrown after the worker has stopped.
    AcquireResult acquire(const ScanParameters& parameters, QWidget* dialogParent,
                          const std::function<void(PagePtr)>& onPage);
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
    bool runDeviceDialog(QWidget* dialogParent);
    void runBatch(const std::function<void(PagePtr)>& onPage, AcquireResult& result);
    void enqueuePage(PagePtr page);       // worker thread
    void deliverPages();                  // GUI thread
};

} // namespace tavimo

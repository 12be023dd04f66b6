#pragma once
// The scanning session: the scanner access (devices, their options, scan runs) and the settings
// file, with no window of its own. Its scans add pages to the page document it owns (list,
// loading, saving, encoding: PageDocument). The scanning frame is a view of both; the commands
// and the start-up parameters drive them directly.
//
// Lives on the GUI thread and never waits there for the device during a scan: startScan returns
// once the batch is under way, pages arrive one per turn of the event loop (pageArrived, then
// the page enters the list) and scanFinished ends the run. Notices and questions for a person
// are signals; the view shows them. Pages to be straightened, cut to the sheet (where the device
// cannot) or checked for blankness first go through the page pipeline's ordered thread and come
// back in page order; a blank page to be removed is neither announced nor added, and
// scanFinished waits for the last page back.

#include "page/Page.h"
#include "platform/scanner/ScanTypes.h"
#include "platform/scanner/ScannerBackend.h"
#include "processing/PageCleaning.h"
#include "processing/ProcessingSettings.h"
#include "session/ScanOptions.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>
#include <optional>
#include <string>

namespace tavimo {

class Acquisition;
class PageDocument;
class PageList;
class ScanRun;
class ScanSettingsFile;

class ScanSession : public QObject {
    Q_OBJECT
public:
    explicit ScanSession(QObject* parent = nullptr);
    ~ScanSession() override;

    // The pages: the scans add to it.
    PageDocument& document() { return *m_document; }
    const PageDocument& document() const { return *m_document; }
    // The document's page list.
    PageList& pages();
    const PageList& pages() const;

    // The scanner access; created by open unless one was set before.
    Acquisition* acquisition() { return m_acquisition.get(); }
    void setAcquisition(std::unique_ptr<Acquisition> acquisition);
    // The device's own dialog, given to every acquisition the session uses.
    void setOptionsDialog(std::function<std::optional<std::vector<std::pair<QString, QVariant>>>(
                              const QString& deviceName, const std::vector<DeviceOption>& options)> dialog);
    // The settings file; null before open.
    ScanSettingsFile* settingsFile() { return m_settings.get(); }

    // Opens the settings file, gives the devices our identity, lists them and, when there is one,
    // restores the saved settings and probes the saved device. Returns at once; done (and the
    // signal opened) follow with whether a device was found.
    void open(std::function<void(bool found)> done = {});
    const QStringList& deviceNames() const { return m_names; }
    // Enumerates the devices again (off the GUI thread; see Acquisition::listSources for how long
    // that may take), then runs done. The selected device stays selected wherever it moved; when
    // there was none before and devices appeared, the saved choice is taken and probed as at open.
    void refreshDevices(std::function<void()> done);
    QString deviceName() const;   // the selected device's name, or empty text

    // ---- Options ----
    const ScanOptions& options() const { return m_options; }
    // Which of the five switches can be used: those the selected device accepts (as the last
    // probe found), and deskew and border detection, which this program does where the device
    // cannot (once a device has been probed).
    const DeviceCapabilities& switchesEnabled() const { return m_enabled; }
    // Which switches the device itself accepts.
    const DeviceCapabilities& deviceSwitches() const { return m_deviceSwitches; }
    // Selects a position without probing it; one outside the list selects nothing.
    void setDeviceIndex(int index);
    // Selects a position at once, then saves it and probes the device: enables the switches it
    // accepts and sets their checks as the probe left them. done (and deviceProbed) follow.
    void selectDevice(int index, std::function<void()> done = {});
    // These two are saved as soon as they change.
    void setShowDialog(bool on);
    void setColorMode(ColorMode mode);
    // The rest are saved (the resolutions) or not at all when a scan starts.
    void setResolution(int dpiX, int dpiY);
    void setDpiX(int dpi) { setResolution(dpi, m_options.dpiY); }
    void setDpiY(int dpi) { setResolution(m_options.dpiX, dpi); }
    void setFeederEnabled(bool on);
    void setAutoFeed(bool on);
    void setDuplex(bool on);
    void setAutoDeskew(bool on);
    void setAutoBorderDetection(bool on);
    void setInsertMode(bool on);
    void setTransfer(TransferMode mode);

    // ---- Scan ----
    // Starts a scan with the current options (after a probe under way). False when it could not
    // start: no device listed (noDevice was emitted) or a scan runs already. Otherwise
    // scanFinished follows, always.
    bool startScan();
    // The same after taking every option of the value.
    bool startScan(const ScanOptions& options);
    // Asks the running scan to stop; the pages delivered so far stay.
    void cancelScan();
    bool isScanning() const { return m_run != nullptr || m_scanQueued; }

    // What is done to pages beyond scanning them; read from the settings file by open, saved by
    // setProcessing (which emits processingChanged when anything changed). They set the options
    // of every PDF document the program writes, and with ocr every page in the list is
    // recognised on the pipeline's workers.
    const ProcessingSettings& processing() const { return m_processing; }
    void setProcessing(const ProcessingSettings& settings);

signals:
    void opened(bool found);
    void processingChanged();
    void deviceProbed();
    void optionsChanged();
    void devicesChanged();
    // A notice for the person while something takes time; timed: it closes itself after a while.
    void busy(const QString& text, bool timed);
    void idle();
    // startScan found no device to scan with.
    void noDevice();
    void scanStarted();
    void progress(int percent);
    // A page of the running scan, before it enters the list (which holds countBefore pages).
    void pageArrived(const PagePtr& page, int countBefore);
    // The scan has ended; the new pages are in the list. message: what happened, in words.
    void scanFinished(AcquireOutcome outcome, const QString& message);
    // A scan ended with a device problem (jam, cover open, no paper …): the text for the window,
    // in the window's language. Comes after scanFinished.
    void deviceProblem(const QString& text);
    // Pages could not be written to the page folder (the disk is full, say): the scan stopped and
    // the pages so far stay in memory. text is for the person.
    void storageFailed(const QString& text);

private:
    void readSavedSettings();
    void applyProcessing(const ProcessingSettings& before);
    void recognizeLater(const PagePtr& page);
    void markOriented(const PagePtr& page);
    bool isOriented(const Page& page) const;
    // The device is reached one step at a time (listing, a probe, a scan): a step waits for the
    // one before it to end.
    void whenDeviceFree(std::function<void()> step);
    void nextDeviceStep();
    void deviceStepDone();
    void probe(int index, std::function<void()> then);
    void beginScan();
    void onScanDone(const AcquireResult& result, std::exception_ptr pageError);
    void endScan();
    // A page of the running scan, cleaned or not, goes to the pushes and the list (or is dropped).
    void acceptPage(PagePtr page);
    void takeCleaned(PagePtr page, bool blank);

    PageDocument* m_document;
    std::unique_ptr<Acquisition> m_acquisition;
    std::function<std::optional<std::vector<std::pair<QString, QVariant>>>(const QString&,
                                                                           const std::vector<DeviceOption>&)>
        m_optionsDialog;
    std::unique_ptr<ScanSettingsFile> m_settings;
    QStringList m_names;
    QStringList m_keys;                   // stable keys of m_names
    ScanOptions m_options;
    ProcessingSettings m_processing;
    std::map<const void*, std::weak_ptr<const Page>> m_textQueued;   // by bitmap: queued for recognition
    // By bitmap: pages whose orientation is decided already (turned upright before they entered
    // the list, or made upright by a turn): recognised without asking the detection again.
    std::map<const void*, std::weak_ptr<const StoredBitmap>> m_oriented;
    DeviceCapabilities m_enabled;
    DeviceCapabilities m_deviceSwitches;
    // What the running scan's pages go through on the pipeline before they are pushed and added;
    // pages still there, and the scan's end while they are.
    CleaningSteps m_cleaning;
    bool m_turnUpright = false;   // text recognition with upright pages: turned before they are pushed
    BlankPages m_blankPages = BlankPages::Keep;
    int m_cleaningPending = 0;
    std::function<void()> m_afterCleaning;
    ScanParameters m_parameters;   // what the acquisition was last given
    std::unique_ptr<ScanRun> m_run;
    bool m_storageFailed = false;   // the running scan was stopped because the page store failed
    bool m_scanQueued = false;
    std::deque<std::function<void()>> m_deviceSteps;
    bool m_deviceBusy = false;
};

// The words for how a scan ended, for the log (the person is not shown them).
QString scanOutcomeMessage(AcquireOutcome outcome, const QString& detail);
// The window's text for a device problem; empty for none.
QString deviceFaultText(DeviceFault fault);

} // namespace tavimo

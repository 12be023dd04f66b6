#pragma once
// The scanning session: the page list, the scanner access, the settings file and the scan
// options, with no window of its own. The scanning frame is a view of it; the commands and the
// start-up parameters drive it directly.
//
// Lives on the GUI thread and never waits there for the device during a scan: startScan returns
// once the batch is under way, pages arrive one per turn of the event loop (pageArrived, then
// the page enters the list) and scanFinished ends the run. Notices and questions for a person
// are signals; the view shows them.

#include "output/DocumentReader.h"
#include "page/Page.h"
#include "platform/scanner/ScanTypes.h"
#include "platform/scanner/ScannerBackend.h"
#include "session/ScanOptions.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <optional>
#include <string>

namespace tavimo {

class Acquisition;
class PageList;
class ScanRun;
class ScanSettingsFile;

class ScanSession : public QObject {
    Q_OBJECT
public:
    explicit ScanSession(QObject* parent = nullptr);
    ~ScanSession() override;

    PageList& pages() { return *m_pages; }
    const PageList& pages() const { return *m_pages; }
    // Set by a scan and by loads, cleared by clearAll; pages encode to empty text while false.
    bool hasResults() const { return m_hasResults; }
    void setHasResults(bool value) { m_hasResults = value; }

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
    QString deviceName() const;   // the selected device's name, or empty text

    // ---- Options ----
    const ScanOptions& options() const { return m_options; }
    // Which of the five device switches the selected device accepts (as the last probe found).
    const DeviceCapabilities& switchesEnabled() const { return m_enabled; }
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

    // ---- Pages ----
    // Base64 text of the JPEG form of page number (1-based); empty text on any failure.
    std::string encodePageBase64(int pageNumber);
    // The same for every page in order (forms made during the scan are reused; the missing ones
    // are made on worker threads). All texts are empty before a scan or load gave results.
    std::vector<std::string> encodeAllPagesBase64();
    // Empties the list; hasResults becomes false.
    void clearAll();
    // Deletes the page at index (nothing outside the list); the count changes.
    void removePage(int index);
    // PDF JPEG and TIFF LZW on every page.
    void applyPageOutputSettings();

    // ---- Loading and saving (ScanSessionFiles.cpp) ----
    // Downloads and file work run on the session's own threads; the results enter the list on
    // this thread, and done follows then (never before the call has returned).
    //
    // Fetches an http or https URL: returns false for any other scheme, an error status, a
    // redirect, a failed connection, more than the size cap, or cancellation (progress gives
    // false). The body goes into the file at path.
    using Downloader = std::function<bool(const std::string& url, const std::string& path,
                                          const std::function<bool(qint64 done, qint64 total)>& progress)>;
    void setDownloader(Downloader downloader);
    // The download client of the run (cookies kept across its downloads); https certificates of
    // the hosts ("host:port") unverifiedHosts names at each download are not verified.
    static Downloader downloaderWith(std::function<std::vector<std::string>()> unverifiedHosts);
    // Empties the list, downloads the URL and reads it with the reader its text names; the first
    // page is then selected and shown. done: whether the download and the reading succeeded.
    void loadPagesFromUrl(const QString& url, std::function<void(bool ok)> done = {});
    // One local file: a PDF or TIFF document's pages go, in order, before the selected page (at
    // the end without one); any other file is one image that goes before the selected page in
    // insert mode (else at the end) and is selected and shown. Every page then gets the output
    // settings. done: whether the file could be read (loadFailed tells the view when not).
    void loadPagesFromFiles(const QString& path, std::function<void(bool ok)> done = {});
    // The multi-page file load: the reader by the extension alone; PDF and TIFF pages in file
    // order at the selected position (the end without one); the frames of other images each at
    // that position; an extension of no known format loads nothing (and succeeds).
    void loadFileIntoList(const QString& path, std::function<void(bool ok)> done);
    // Writes every page into one file (format by extension, see DocumentSave.h).
    void saveAllToFile(const QString& path, std::function<void(bool ok)> done = {});
    // Stops downloads under way and waits for the file work (whose results are then dropped).
    // For the owner's destructor, before what the downloader uses goes.
    void finishFileWork();
    // The format of the last PDF or TIFF document read into the list (None before any).
    DocumentFormat lastDocumentRead() const { return m_lastDocumentRead; }

signals:
    void opened(bool found);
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
    // Pages could not be written to the page folder (the disk is full, say): the scan stopped and
    // the pages so far stay in memory. text is for the person.
    void storageFailed(const QString& text);
    // The viewer should show the page at index (negative: nothing).
    void showPage(int index);
    void countChanged(int count);
    void aboutToClear();
    // A download's progress: begin with the expected size (0 when unknown), then the bytes so
    // far, then end.
    void downloadBegin(qint64 total);
    void downloadProgress(qint64 done);
    void downloadEnd();
    // loadPagesFromUrl left pages in the list and shows the first: the viewer fits it and zooms.
    void pagesLoadedFromUrl();
    // loadPagesFromFiles could not read the file.
    void loadFailed(const QString& path);

private:
    void readSavedSettings();
    // The device is reached one step at a time (listing, a probe, a scan): a step waits for the
    // one before it to end.
    void whenDeviceFree(std::function<void()> step);
    void nextDeviceStep();
    void deviceStepDone();
    void probe(int index, std::function<void()> then);
    void beginScan();
    void onScanDone(const AcquireResult& result, std::exception_ptr pageError);
    void endScan();
    // Runs work on the session's threads and then on this thread, unless the session is gone.
    template <class Result>
    void inBackground(std::function<Result()> work, std::function<void(Result)> then);
    int insertPosition() const;
    void insertPages(int at, std::vector<PagePtr> pages);

    PageList* m_pages;
    bool m_hasResults = false;
    std::unique_ptr<Acquisition> m_acquisition;
    std::function<std::optional<std::vector<std::pair<QString, QVariant>>>(const QString&,
                                                                           const std::vector<DeviceOption>&)>
        m_optionsDialog;
    std::unique_ptr<ScanSettingsFile> m_settings;
    QStringList m_names;
    ScanOptions m_options;
    DeviceCapabilities m_enabled;
    ScanParameters m_parameters;   // what the acquisition was last given
    std::unique_ptr<ScanRun> m_run;
    bool m_storageFailed = false;   // the running scan was stopped because the page store failed
    bool m_scanQueued = false;
    std::deque<std::function<void()>> m_deviceSteps;
    bool m_deviceBusy = false;
    Downloader m_downloader;
    DocumentFormat m_lastDocumentRead = DocumentFormat::None;
    // Set when the session goes: a download under way stops.
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_fileWork;   // last member: waited for before the others go
};

// The words for how a scan ended, for the log (the person is not shown them).
QString scanOutcomeMessage(AcquireOutcome outcome, const QString& detail);

} // namespace tavimo

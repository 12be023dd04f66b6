#pragma once
// The page document: the page list with its edits, loading pages from a URL or a file, saving
// them into one file and encoding them for the wire. No widgets; the scanning session adds the
// pages of its scans, the commands and the frame read and change it.
//
// Lives on the GUI thread. Downloads, file reads and writes and encodes of many pages run on
// the document's own threads; their results enter the list on the GUI thread. Notices for a
// person are signals; the view shows them.

#include "output/DocumentReader.h"
#include "page/Page.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavimo {

class PageEditor;
class PageList;

class PageDocument : public QObject {
    Q_OBJECT
public:
    explicit PageDocument(QObject* parent = nullptr);
    ~PageDocument() override;   // waits for the file work (see finishFileWork)

    PageList& pages() { return *m_pages; }
    const PageList& pages() const { return *m_pages; }
    // The edits of the pages and their undo histories.
    PageEditor& editor() { return *m_editor; }
    // Set by a scan and by loads, cleared by clearAll; pages encode to empty text while false.
    bool hasResults() const { return m_hasResults; }
    void setHasResults(bool value) { m_hasResults = value; }
    // Insert mode (a scan option): a single loaded image goes before the selected page.
    void setInsertMode(bool on) { m_insertMode = on; }

    // Selects the page at index and has the view show it (negative: nothing).
    void selectPage(int index);
    // Tells the views the count (countChanged).
    void announceCount();

    // ---- Encoding ----
    // Base64 text of the JPEG form of page number (1-based); empty text on any failure.
    std::string encodePageBase64(int pageNumber);
    // The same for every page in order (forms made during the scan are reused; the missing ones
    // are made on worker threads). All texts are empty before a scan or load gave results.
    std::vector<std::string> encodeAllPagesBase64();

    // ---- The list ----
    // Empties the list; hasResults becomes false.
    void clearAll();
    // Deletes the page at index (nothing outside the list); the count changes.
    void removePage(int index);
    // PDF JPEG and TIFF LZW on every page.
    void applyPageOutputSettings();

    // ---- Loading and saving (PageDocumentFiles.cpp) ----
    // Downloads and file work run on the document's own threads; the results enter the list on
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
    // A notice for the person while something takes time; timed: it closes itself after a while.
    void busy(const QString& text, bool timed);
    void idle();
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
    // Runs work on the document's threads and then on this thread, unless the document is gone.
    template <class Result>
    void inBackground(std::function<Result()> work, std::function<void(Result)> then);
    int insertPosition() const;
    void insertPages(int at, std::vector<PagePtr> pages);

    PageList* m_pages;
    PageEditor* m_editor;
    bool m_hasResults = false;
    bool m_insertMode = false;
    Downloader m_downloader;
    DocumentFormat m_lastDocumentRead = DocumentFormat::None;
    // Set when the document goes: a download under way stops.
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_fileWork;   // last member: waited for before the others go
};

} // namespace tavimo

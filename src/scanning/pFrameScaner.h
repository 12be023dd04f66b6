#pragma once
// The scanning frame: the page list with its thumbnail strip and viewer, the editing column,
// the scanner choice with the scan options, and the scan run. The main window places it as its
// central widget; the protocol commands drive its controls and call its operations.
//
// The frame itself stays thin: page-list rules live in PageList, the scan-run rules in ScanRun,
// the settings file in ScanSettingsFile, the encoders in output/. Its handlers carry the
// designer names (btnScanClick, cbb1Change, ImageEnMView1KeyUp ...) so a behaviour can be traced
// to its handler.

#include "platform/scanner/Acquisition.h"
#include "scanning/FrameScanerUi.h"
#include "scanning/PageList.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace tavimo {

class ScanSettingsFile;
class TFrmControlHint;
class TFrmHint;

class TFrameScaner : public QWidget, public FrameScanerUi {
    Q_OBJECT
public:
    explicit TFrameScaner(QWidget* parent = nullptr);
    ~TFrameScaner() override;

    // ---- State shared with the main window and the commands ----
    PageList& pages() { return *m_pages; }
    // Set by a scan and by loads, cleared by clearAllImages; pages encode to empty text while false.
    bool hasResults = false;
    // Hooks bound by the main window; fired only when set.
    std::function<void(QObject* sender, PagePtr image)> onPageScanned;              // before insertion
    std::function<void(QObject* sender, int index, PagePtr image)> onPageEdited;
    std::function<void(QObject* sender)> onUploadClicked;

    // The scanner access; created by initScanFrame unless one was set before.
    Acquisition* acquisition() { return m_acquisition.get(); }
    void setAcquisition(std::unique_ptr<Acquisition> acquisition);
    // The settings file; null before initScanFrame.
    ScanSettingsFile* settingsFile() { return m_settings.get(); }

    // ---- Scanner selection and settings ----
    void initScanFrame();
    void cbb1Change();
    int colorModeIndex() const;   // 0 rb1, 1 rb2, else 2
    void chkShowDialogClick();
    void rb1Click();
    void rb2Click();
    void rb3Click();

    // ---- Scan run ----
    void btnScanClick();
    // Page-acquired event: fires onPageScanned; the page is inserted unless handled is set.
    void ImageEnMView1AcquireBitmap(const PagePtr& image, bool& handled);
    void applyPageOutputSettings();   // PDF JPEG, TIFF LZW on every page
    void ImageEnMView1Progress(int percent);
    void ImageEnView1Progress(int percent);

    // ---- Page list ----
    static constexpr int kDeleteKey = Qt::Key_Delete;
    void ImageEnMView1ImageSelect(int index);   // shows the page at index (negative: nothing)
    // Deletes the selected page after confirmation when key is Delete; key becomes 0 then.
    void ImageEnMView1KeyUp(QObject* sender, int& key, Qt::KeyboardModifiers shift);
    void btn10Click();
    void N1Click();
    void btn11Click();
    void clearAllImages();
    void btn13Click();
    void ImageEnMView1MouseMove(Qt::MouseButtons buttons);
    // Accepts drags from the strip itself, and draws the insertion line over the cell.
    bool ImageEnMView1DragOver(QObject* source, const QPoint& viewportPos);
    void ImageEnMView1DragDrop(QObject* source, const QPoint& viewportPos);
    void ImageEnMView1EndDrag();
    void updateCountLabel();   // "数量:" + count

    // ---- Encoding ----
    // Base64 text of the JPEG form of page number (1-based); empty text on any failure.
    std::string encodePageBase64(int pageNumber);
    // Base64 text of the JPEG form of an image; failures reach the caller.
    static std::string encodeImageBase64(const QImage& image);

    // ---- Upload button ----
    void btnUploadClick();

    // ---- Hints and busy notice ----
    void showBusyNotice(const QString& text);
    void showTimedBusyNotice(const QString& text);
    void hideBusyNotice();
    void createControlHint();
    void showControlHint(QWidget* control);
    void hideControlHint();
    void btn1MouseEnter(QObject* sender);
    void btn1MouseLeave(QObject* sender);
    // The two popups (created by initScanFrame, or on first use).
    TFrmHint* FrmHint();
    TFrmControlHint* FrmControlHint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectHandlers();
    void readSavedSettings();

    PageList* m_pages;
    std::unique_ptr<Acquisition> m_acquisition;
    ScanParameters m_parameters;   // what the acquisition was last given
    std::unique_ptr<ScanSettingsFile> m_settings;
    std::unique_ptr<TFrmHint> m_busyNotice;
    std::unique_ptr<TFrmControlHint> m_controlHint;
};

} // namespace tavimo

#pragma once
// The scanning frame: a view of the scanning session. It shows the page list with its thumbnail
// strip and viewer, the editing column and the scan options, and writes the person's changes back
// to the session; the session runs the scans, keeps the settings file and owns the pages. The
// main window places it as its central widget.
//
// Its handlers carry the designer names (btnScanClick, cbb1Change, ImageEnMView1KeyUp ...) so a
// behaviour can be traced to its handler; each hands the work to the session.

#include "scanning/FrameScanerUi.h"
#include "scanning/UndoHistory.h"
#include "session/PageList.h"
#include "session/ScanSession.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavimo {

class TFrmControlHint;
class TFrmHint;

class TFrameScaner : public QWidget, public FrameScanerUi {
    Q_OBJECT
public:
    // Shows session (which must outlive the frame); without one the frame makes its own.
    explicit TFrameScaner(QWidget* parent = nullptr, ScanSession* session = nullptr);
    ~TFrameScaner() override;

    ScanSession& session() { return *m_session; }
    PageList& pages() { return m_session->pages(); }
    // Hooks bound by the main window; fired only when set.
    std::function<void(QObject* sender, int index, PagePtr image)> onPageEdited;
    std::function<void(QObject* sender)> onUploadClicked;

    // ---- Scanner selection and settings ----
    // Opens the session (lists the devices, restores the saved settings, probes the device);
    // ready runs once that has finished.
    void initScanFrame(std::function<void()> ready = {});
    void cbb1Change();
    int colorModeIndex() const;   // 0 rb1, 1 rb2, else 2
    void chkShowDialogClick();
    void rb1Click();
    void rb2Click();
    void rb3Click();

    // ---- Scan run ----
    void btnScanClick();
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

    // ---- Opening, saving and printing (pFrameScanerFiles.cpp) ----
    // The open-image dialog (every format the frame reads); empty text when cancelled.
    QString OpenImageEnDialog1();
    // The multi-select open dialog "打开多幅本地图像"; an empty list when cancelled.
    QStringList opnmgndlg_multi();
    // The save dialog for all pages; a name without extension gets ".tiff". Empty when cancelled.
    QString SaveAllImageDialog();
    void btn12Click();             // open one file
    void btn15Click();             // open several files, each loaded in turn
    void btn14Click();             // save all pages
    void btnPrintAllImageClick();  // print every page, one per sheet
    void btnprintOnePageClick();   // print the viewer's image
    // The progress bar follows a download.
    void IdHTTP1WorkBegin(qint64 total);
    void IdHTTP1Work(qint64 done);
    void IdHTTP1WorkEnd();

    // ---- Encoding ----
    // Base64 text of the JPEG form of an image; failures reach the caller.
    static std::string encodeImageBase64(const QImage& image);

    // ---- Upload button ----
    void btnUploadClick();

    // ---- Editing column ----
    // Each works on the viewer's copy of the selected page, then writes a new page value over
    // it and fires onPageEdited. With pages but none selected they do nothing.
    void btn1Click();            // a quarter turn clockwise
    void btn2Click();            // a quarter turn counter-clockwise
    void btn19Click();           // any angle, chosen in TFrmCustomRotate
    void btn3Click();            // polygon selection
    void btn4Click();            // rectangle selection
    void btn20Click();           // white inside the selection
    void btnfillwhiteClick();    // white outside the selection, which stays
    void btnmskClick();          // mosaic inside the selection
    void btn5Click();            // crop to the selection
    void btn8Click();            // red ink on white
    void btn9Click();            // green ink on white
    void btn16Click();           // black ink on white, the whole page
    void btn17Click();           // whiten the border band
    void btn_deselect_clearClick();   // white outside the selection, then no selection
    void btn6Click();            // undo
    void btn18Click();           // zoom mode
    void btn7Click();            // save the viewer's image to a file
    // Turns the selected page by angle degrees (counter-clockwise when positive) and stores it;
    // saves an undo step, checks nothing and notifies nobody. For the "rotateImage" command.
    void rotateSelectedImage(int angle);
    void convertToTwoTone(uchar red, uchar green, uchar blue);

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
    void connectSession();
    void connectFileHandlers();
    void loadFilesInTurn(QStringList names, PagePtr anchor);
    void printWithPreview(int count, std::function<QImage(int)> image);
    void showOptions();          // the session's options into the widgets
    void showDevices();
    void scanStarted();
    void scanFinished();

    // Editing steps (pFrameScanerEditing.cpp).
    void connectEditing();
    void editMessage(const QString& text);
    bool viewerEmpty();          // message when the viewer holds nothing worth editing
    bool noPages();              // message when the list is empty
    bool selectionTooSmall();    // message unless the selection is at least 10 x 10
    // The viewer shows the selected page (shows it again if something else is shown); false
    // when no page is selected.
    bool editTarget();
    void saveUndoStep();
    void storeBack();
    void notifyEdited();
    // Puts the viewer's history aside for the page it showed and takes out the one of page.
    void switchHistory(const PagePtr& page);

    ScanSession* m_session;
    PageList* m_pages;
    std::unique_ptr<TFrmHint> m_busyNotice;
    std::unique_ptr<TFrmControlHint> m_controlHint;
    // The page value the viewer shows (what an edit replaces); the histories of the other pages,
    // each under the page value it belongs to.
    PagePtr m_shownPage;
    struct ParkedHistory {
        PagePtr page;   // the page value it was put aside with; matched by its bitmap
        UndoHistory history;
    };
    std::vector<ParkedHistory> m_parkedHistories;
};

} // namespace tavimo

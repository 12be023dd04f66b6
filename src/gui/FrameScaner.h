#pragma once
// The scanning frame: a view of the scanning session. It shows the page list with its thumbnail
// strip and viewer, the editing column and the scan options, and writes the person's changes back
// to the session; the session runs the scans, keeps the settings file and owns the pages. The
// main window places it as its central widget.
//
// The widgets keep their designer names (btn1, cbb1, ImageEnView1 ...); the handlers are named
// for what they do, and kToolActions below maps every toolbar button to its handler. Each
// handler hands the work to the session (edits to its PageEditor).

#include "gui/FrameScanerUi.h"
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

class TFrameScaner : public QWidget {
    Q_OBJECT
public:
    // A toolbar button and the handler its click runs.
    struct ToolAction {
        QToolButton* FrameScanerUi::*button;
        void (TFrameScaner::*handler)();
    };

    // Shows session (which must outlive the frame); without one the frame makes its own.
    explicit TFrameScaner(QWidget* parent = nullptr, ScanSession* session = nullptr);
    ~TFrameScaner() override;

    // The components (btn1, cbb1, ImageEnView1 ...), for the window that places the frame and
    // for tests; the frame's own behaviour stays in its handlers.
    FrameScanerUi& ui() { return m_ui; }
    const FrameScanerUi& ui() const { return m_ui; }

    ScanSession& session() { return *m_session; }
    PageList& pages() { return m_session->pages(); }
    // Bound by the main window: the upload button was pressed. Fired only when set.
    std::function<void(QObject* sender)> onUploadClicked;

    // ---- Scanner selection and settings ----
    // Opens the session (lists the devices, restores the saved settings, probes the device);
    // ready runs once that has finished.
    void initScanFrame(std::function<void()> ready = {});
    void chooseDevice();
    int colorModeIndex() const;   // 0 rb1, 1 rb2, else 2
    void toggleShowDialog();
    void chooseBlackWhite();
    void chooseGray();
    void chooseColour();

    // ---- Scan run ----
    void startScan();
    void applyPageOutputSettings();   // PDF JPEG, TIFF LZW on every page
    void showScanProgress(int percent);
    void showViewerProgress(int percent);

    // ---- Page list ----
    static constexpr int kDeleteKey = Qt::Key_Delete;
    void showPage(int index);   // shows the page at index (negative: nothing)
    // When set, a page is drawn in the viewer and the strip once the gate lets it (the page
    // list's journal holds it): the window shows no page that a kill could still lose.
    using ShowGate = std::function<void(QObject* context, std::function<void()> show)>;
    void setShowGate(ShowGate gate);
    // Deletes the selected page after confirmation when key is Delete; key becomes 0 then.
    void stripKeyReleased(QObject* sender, int& key, Qt::KeyboardModifiers shift);
    void deleteSelectedPage();
    void deleteFromMenu();
    void clearPages();
    void clearAllImages();
    void movePage();
    void stripMouseMove(Qt::MouseButtons buttons);
    // Accepts drags from the strip itself, and draws the insertion line over the cell.
    bool stripDragOver(QObject* source, const QPoint& viewportPos);
    void stripDrop(QObject* source, const QPoint& viewportPos);
    void stripDragEnded();
    void updateCountLabel();   // "数量:" + count

    // ---- Opening, saving and printing (FrameScanerFiles.cpp) ----
    // The open-image dialog (every format the frame reads); empty text when cancelled.
    QString askFileToOpen();
    // The multi-select open dialog "打开多幅本地图像"; an empty list when cancelled.
    QStringList askFilesToOpen();
    // The save dialog for all pages; a name without extension gets ".tiff". Empty when cancelled.
    QString askSaveAllFile();
    void openFile();             // open one file
    void openFiles();             // open several files, each loaded in turn
    void saveAllPages();             // save all pages
    void printAllPages();  // print every page, one per sheet
    void printShownPage();   // print the viewer's image
    // The progress bar follows a download.
    void downloadBegan(qint64 total);
    void downloadProgressed(qint64 done);
    void downloadEnded();

    // ---- Encoding ----
    // Base64 text of the JPEG form of an image; failures reach the caller.
    static std::string encodeImageBase64(const QImage& image);

    // ---- Upload button ----
    void announceUpload();

    // ---- Editing column (the operations and their undo live in the session's PageEditor) ----
    // Each tells the person what is missing (no page, no selection), then edits the selected
    // page through the editor; with pages but none selected they do nothing.
    void rotateClockwise();           // a quarter turn clockwise
    void rotateCounterClockwise();    // a quarter turn counter-clockwise
    void rotateByAngle();             // any angle, chosen in TFrmCustomRotate
    void selectPolygon();             // polygon selection
    void selectRectangle();           // rectangle selection
    void fillInsideSelection();       // white inside the selection
    void fillOutsideSelection();      // white outside the selection, which stays
    void mosaicSelection();           // mosaic inside the selection
    void cropToSelection();           // crop to the selection
    void redInkOnWhite();             // red ink on white
    void greenInkOnWhite();           // green ink on white
    void blackInkOnWhite();           // black ink on white, the whole page
    void whitenBorders();             // whiten the border band
    void autoDeskew();                // straighten the selected page by its lines
    void autoCrop();                  // cut the selected page to its sheet of paper
    void clearOutsideAndDeselect();   // white outside the selection, then no selection
    void undoEdit();                  // undo the shown page's last edit
    void zoomMode();                  // zoom mode
    void saveShownImage();            // save the viewer's image to a file
    void convertToTwoTone(uchar red, uchar green, uchar blue);

    // ---- Hints and busy notice ----
    void showBusyNotice(const QString& text);
    void showTimedBusyNotice(const QString& text);
    void hideBusyNotice();
    void createControlHint();
    void showControlHint(QWidget* control);
    void hideControlHint();
    void toolHoverEntered(QObject* sender);
    void toolHoverLeft(QObject* sender);
    // Shows the hint of the thumbnail under viewportPos in the strip, if it has one.
    void showStripHint(const QPoint& viewportPos);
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
    void showProcessing();   // the page processing group from the session's settings

    // Editing steps (FrameScanerEditing.cpp).
    void connectEditing();
    void editMessage(const QString& text);
    bool viewerEmpty();          // message when the viewer holds nothing worth editing
    bool noPages();              // message when the list is empty
    bool selectionTooSmall();    // message unless the selection is at least 10 x 10
    // The viewer shows the selected page (shows it again if something else is shown); false
    // when no page is selected.
    bool editTarget();
    // Hands operation on the selected page to the session's page editor.
    bool editSelected(const std::function<QImage(const QImage&)>& operation);
    // Presses the mode tool of the viewer's current mouse mode (and only that one).
    void showMouseMode();

    FrameScanerUi m_ui;
    ScanSession* m_session;
    PageList* m_pages;
    std::unique_ptr<TFrmHint> m_busyNotice;
    std::unique_ptr<TFrmControlHint> m_controlHint;
    // The page value the viewer shows (what an edit replaces).
    PagePtr m_shownPage;
    int m_stripHintRow = -1;   // the thumbnail whose hint is shown
    ShowGate m_showGate;
};

// The toolbar: each button of the editing column and of the page strip, and its action.
inline const TFrameScaner::ToolAction kToolActions[] = {
    // editing column
    {&FrameScanerUi::btn1, &TFrameScaner::rotateClockwise},
    {&FrameScanerUi::btn2, &TFrameScaner::rotateCounterClockwise},
    {&FrameScanerUi::btn19, &TFrameScaner::rotateByAngle},
    {&FrameScanerUi::btn3, &TFrameScaner::selectPolygon},
    {&FrameScanerUi::btn4, &TFrameScaner::selectRectangle},
    {&FrameScanerUi::btn20, &TFrameScaner::fillInsideSelection},
    {&FrameScanerUi::btnfillwhite, &TFrameScaner::fillOutsideSelection},
    {&FrameScanerUi::btnmsk, &TFrameScaner::mosaicSelection},
    {&FrameScanerUi::btn5, &TFrameScaner::cropToSelection},
    {&FrameScanerUi::btn8, &TFrameScaner::redInkOnWhite},
    {&FrameScanerUi::btn9, &TFrameScaner::greenInkOnWhite},
    {&FrameScanerUi::btn16, &TFrameScaner::blackInkOnWhite},
    {&FrameScanerUi::btn17, &TFrameScaner::whitenBorders},
    {&FrameScanerUi::btn_deselect_clear, &TFrameScaner::clearOutsideAndDeselect},
    {&FrameScanerUi::btnAutoDeskew, &TFrameScaner::autoDeskew},
    {&FrameScanerUi::btnAutoCrop, &TFrameScaner::autoCrop},
    {&FrameScanerUi::btn6, &TFrameScaner::undoEdit},
    {&FrameScanerUi::btn18, &TFrameScaner::zoomMode},
    {&FrameScanerUi::btn7, &TFrameScaner::saveShownImage},
    {&FrameScanerUi::btnprintOnePage, &TFrameScaner::printShownPage},
    {&FrameScanerUi::btn12, &TFrameScaner::openFile},
    {&FrameScanerUi::btn15, &TFrameScaner::openFiles},
    // page strip
    {&FrameScanerUi::btn10, &TFrameScaner::deleteSelectedPage},
    {&FrameScanerUi::btn11, &TFrameScaner::clearPages},
    {&FrameScanerUi::btn13, &TFrameScaner::movePage},
    {&FrameScanerUi::btn14, &TFrameScaner::saveAllPages},
    {&FrameScanerUi::btnPrintAllImage, &TFrameScaner::printAllPages},
};

} // namespace tavimo

// TFrameScaner: the editing tools that open a window of their own: custom rotation and saving
// the viewer's image to a file.
#include "scanning/pFrameScaner.h"

#include "editing/ImageOperations.h"
#include "editing/pFrmCustomRotate.h"
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"
#include "platform/prompts/Prompts.h"
#include "scanning/ImageViewer.h"
#include "session/ScanSettingsFile.h"

#include <QFileInfo>
#include <QSpinBox>

#include <exception>
#include <stdexcept>

namespace tavimo {

// Rotates the selected page by an angle chosen in TFrmCustomRotate. The dialog starts at the angle
// remembered in the settings file, or at 0 when there is no file or reading it throws. The dialog
// lives in its own block so that it is gone before the page is stored back. storeBack and
// notifyEdited run whether or not the dialog was accepted.
void TFrameScaner::btn19Click()
{
    if (noPages() || !editTarget())
        return;
    saveUndoStep();
    {
        TFrmCustomRotate dialog(this);
        dialog.setSourceImage(ImageEnView1->image());
        int remembered = 0;
        try {
            if (ScanSettingsFile* settings = m_session->settingsFile())
                remembered = settings->readInt(ScanSettingsFile::kCustomRotate, 0).value;
        } catch (const std::exception&) {
            remembered = 0;
        }
        dialog.SpinEdit1->setValue(remembered);
        if (Prompts::current().runDialog(dialog)) {
            // The zoom read before the rotation is put back after the rotated image, whose size
            // may differ, replaces the old one.
            const double zoom = ImageEnView1->zoom();
            saveUndoStep();
            ImageEnView1->replaceImage(
                imageops::rotate(ImageEnView1->image(), dialog.angle(), ImageEnView1->backgroundColor()));
            ImageEnView1->setZoom(zoom);
            try {
                if (ScanSettingsFile* settings = m_session->settingsFile())
                    settings->writeInt(ScanSettingsFile::kCustomRotate, dialog.SpinEdit1->value());
            } catch (const std::exception&) {
                // The angle is only remembered for convenience.
            }
        }
    }
    storeBack();
    notifyEdited();
}

// Saves only the viewer's current image, not the page list. The trimmed name from the file dialog
// picks the format by its extension.
void TFrameScaner::btn7Click()
{
    if (!ImageEnView1->hasImage()) {
        editMessage(tr("当前没有图像信息！"));
        return;
    }
    const QString name = Prompts::current()
                             .saveFile(this, tr("保存当前图像"),
                                       tr("PNG 图像 (*.png);;JPEG 图像 (*.jpg *.jpeg);;BMP 图像 (*.bmp);;"
                                          "TIFF 图像 (*.tif *.tiff);;PDF 文档 (*.pdf)"))
                             .trimmed();
    if (name.isEmpty())
        return;
    // Without an extension the file is a PNG.
    const QString path = QFileInfo(name).suffix().isEmpty() ? name + QStringLiteral(".png") : name;
    const QString suffix = QFileInfo(path).suffix().toLower();
    const PagePtr shown = m_pages->at(m_pages->selected());
    // When the list yields no page, the image is written at 100 dpi.
    const int dpiX = shown ? shown->dpiX() : 100;
    const int dpiY = shown ? shown->dpiY() : 100;
    // Documents: colour and grey pages as JPEG in a PDF, LZW in a TIFF.
    const OutputSettings output{PdfCompression::Jpeg, TiffCompression::Lzw};
    try {
        if (suffix == QLatin1String("pdf")) {
            writePdfDocumentFile({Page::create(ImageEnView1->image(), dpiX, dpiY, output)}, path.toStdString());
        } else if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff")) {
            writeTiffDocumentFile({Page::create(ImageEnView1->image(), dpiX, dpiY, output)}, path.toStdString());
        } else if (!ImageEnView1->image().save(path)) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
    } catch (const std::exception& e) {
        // A failed write is reported, never silently lost.
        Prompts::inform(this, tr("错误"), QString::fromUtf8(e.what()), PromptIcon::Error);
    }
}

} // namespace tavimo

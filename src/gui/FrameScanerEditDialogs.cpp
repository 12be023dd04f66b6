// TFrameScaner: the editing tools that open a window of their own: custom rotation and saving
// the viewer's image to a file.
#include "gui/FrameScaner.h"

#include "gui/FrmCustomRotate.h"
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"
#include "platform/prompts/Prompts.h"
#include "gui/ImageViewer.h"
#include "session/PageDocument.h"
#include "session/PageEditor.h"
#include "session/ScanSettingsFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSpinBox>
#include <QThreadPool>

#include <exception>
#include <stdexcept>

namespace tavimo {

void TFrameScaner::rotateByAngle()
{
    if (noPages() || !editTarget())
        return;
    const int index = m_pages->selected();
    PageEditor& editor = m_session->document().editor();
    TFrmCustomRotate dialog(this);
    dialog.setSourceImage(m_ui.ImageEnView1->image());
    int remembered = 0;
    try {
        if (ScanSettingsFile* settings = m_session->settingsFile())
            remembered = settings->readInt(ScanSettingsFile::kCustomRotate, 0).value;
    } catch (const std::exception&) {
        remembered = 0;
    }
    dialog.SpinEdit1->setValue(remembered);
    if (!Prompts::current().runDialog(dialog)) {
        // Cancelled: the page is still stored again (one undo step, one notice), as it was.
        editor.apply(index, [](const QImage& image) { return image; });
        return;
    }
    // The tool keeps a step of its own before the turn's.
    editor.saveUndoStep(index);
    const double zoom = m_ui.ImageEnView1->zoom();
    editor.rotate(index, dialog.angle());
    // The zoom stays while the turned page fits the viewer; the viewer has no scroll bars, so a
    // page that no longer fits is fitted again rather than shown cut off.
    ImageViewer* viewer = m_ui.ImageEnView1;
    const QSizeF turned = QSizeF(viewer->image().size()) * zoom;
    if (turned.width() <= viewer->width() + 0.5 && turned.height() <= viewer->height() + 0.5)
        viewer->setZoom(zoom);
    else
        viewer->setAutoFit(true);
    try {
        if (ScanSettingsFile* settings = m_session->settingsFile())
            settings->writeInt(ScanSettingsFile::kCustomRotate, dialog.SpinEdit1->value());
    } catch (const std::exception&) {
        // The angle is only remembered for convenience.
    }
}

void TFrameScaner::saveShownImage()
{
    if (!m_ui.ImageEnView1->hasImage()) {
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
    const int dpiX = shown ? shown->dpiX() : 100;
    const int dpiY = shown ? shown->dpiY() : 100;
    // Documents: colour and grey pages as JPEG in a PDF, LZW in a TIFF. A document is written on
    // a worker thread (with text recognition on, a PDF waits for the page's text: seconds), so
    // the window keeps answering; a picture is written at once.
    const OutputSettings output{PdfCompression::Jpeg, TiffCompression::Lzw};
    const QImage image = m_ui.ImageEnView1->image();
    const bool pdf = suffix == QLatin1String("pdf");
    const bool tiff = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
    auto write = [image, path, pdf, tiff, dpiX, dpiY, output]() -> QString {
        try {
            if (pdf)
                writePdfDocumentFile({Page::create(image, dpiX, dpiY, output)}, path.toStdString());
            else if (tiff)
                writeTiffDocumentFile({Page::create(image, dpiX, dpiY, output)}, path.toStdString());
            else if (!image.save(path))
                throw std::runtime_error("cannot write " + path.toStdString());
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    };
    // A failed write is reported, never silently lost.
    auto report = [this](const QString& error) {
        if (!error.isEmpty())
            Prompts::inform(this, tr("错误"), error, PromptIcon::Error);
    };
    if (!pdf && !tiff) {
        report(write());
        return;
    }
    QThreadPool::globalInstance()->start([self = QPointer<TFrameScaner>(this), write, report] {
        const QString error = write();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, error, report] {
                if (self)
                    report(error);
            },
            Qt::QueuedConnection);
    });
}

} // namespace tavimo

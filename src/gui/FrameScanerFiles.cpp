// TFrameScaner: opening local files, saving all pages, printing, and the progress bar of a
// download. The reading, writing and downloading run in the session, off the GUI thread.
#include "gui/FrameScaner.h"
#include "session/PageDocument.h"

#include "platform/prompts/Prompts.h"
#include "gui/ImageViewer.h"
#include "gui/PagePrinter.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace tavimo {

namespace {

QString caption() { return TFrameScaner::tr("提示"); }

// Every image format the frame reads, PDF and TIFF documents first.
QString openFilter()
{
    QStringList patterns{QStringLiteral("*.pdf"), QStringLiteral("*.tif"), QStringLiteral("*.tiff")};
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const QString pattern = QStringLiteral("*.") + QString::fromLatin1(format);
        if (!patterns.contains(pattern))
            patterns << pattern;
    }
    return TFrameScaner::tr("图像文件") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace

void TFrameScaner::connectFileHandlers()
{

    PageDocument* d = &m_session->document();
    connect(d, &PageDocument::downloadBegin, this, &TFrameScaner::downloadBegan);
    connect(d, &PageDocument::downloadProgress, this, &TFrameScaner::downloadProgressed);
    connect(d, &PageDocument::downloadEnd, this, &TFrameScaner::downloadEnded);
    connect(d, &PageDocument::pagesLoadedFromUrl, this, [this] {
        m_ui.ImageEnView1->fit();
        m_ui.ImageEnView1->setMouseMode(ImageViewer::MouseMode::Zoom);
    });
    connect(d, &PageDocument::loadFailed, this, [this](const QString& path) {
        Prompts::inform(this, caption(), tr("无法打开文件: %1").arg(path));
    });
}

// ---- Opening ----

QString TFrameScaner::askFileToOpen() { return Prompts::current().openFile(this, tr("打开"), openFilter()); }

QStringList TFrameScaner::askFilesToOpen()
{
    QStringList names = Prompts::current().openFiles(this, tr("打开多幅本地图像"), openFilter());
    // The dialog lets only existing files through.
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return !QFileInfo(n).isFile(); }),
                names.end());
    return names;
}

void TFrameScaner::openFile()
{
    const QString name = askFileToOpen();
    if (!name.isEmpty())
        m_session->document().loadPagesFromFiles(name);
}

void TFrameScaner::openFiles() { loadFilesInTurn(askFilesToOpen(), m_pages->at(m_pages->selected())); }

// One file after the other, in the order chosen, each placed as btn12 places it relative to the
// page that was selected when the files were chosen (so several images in insert mode keep
// their order before it). A file that cannot be read is reported and the others still load.
// anchor: that page (held, so its bitmap stays the one to look for), or none.
void TFrameScaner::loadFilesInTurn(QStringList names, PagePtr anchor)
{
    if (names.isEmpty())
        return;
    // Output settings given by a load replace the page value, not its bitmap.
    const std::vector<PagePtr> pages = m_pages->snapshot();
    const auto it = anchor ? std::find_if(pages.begin(), pages.end(),
                                          [&](const PagePtr& p) { return p->bitmapId() == anchor->bitmapId(); })
                           : pages.end();
    m_pages->setSelected(it == pages.end() ? -1 : int(it - pages.begin()));
    const QString name = names.takeFirst();
    m_session->document().loadPagesFromFiles(name, [this, names, anchor](bool) { loadFilesInTurn(names, anchor); });
}

// ---- Saving ----

QString TFrameScaner::askSaveAllFile()
{
    QString name = Prompts::current().saveFile(this, tr("保存所有图像"),
                                              tr("TIFF 文件 (*.tiff *.tif);;PDF 文件 (*.pdf)"));
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".tiff");
    return name;
}

void TFrameScaner::saveAllPages()
{
    if (m_pages->count() == 0) {
        Prompts::inform(this, caption(), tr("当前没有扫描结果!"));
        return;
    }
    const QString name = askSaveAllFile();
    if (name.isEmpty())
        return;
    m_session->document().saveAllToFile(name, [this, name](bool ok) {
        if (!ok)
            Prompts::inform(this, caption(), tr("无法保存文件: %1").arg(name), PromptIcon::Warning);
    });
}

// ---- Printing ----

void TFrameScaner::printWithPreview(int count, std::function<QImage(int)> image)
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(tr("打印预览"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [count, image](QPrinter* target) { printImages(*target, count, image); });
    Prompts::current().runDialog(preview);
}

void TFrameScaner::printAllPages()
{
    const std::vector<PagePtr> pages = m_pages->snapshot();
    if (pages.empty()) {
        Prompts::inform(this, caption(), tr("当前没有扫描结果!"));
        return;
    }
    printWithPreview(int(pages.size()), [pages](int i) { return pages[std::size_t(i)]->image(); });
}

void TFrameScaner::printShownPage()
{
    // What the viewer shows, edits not yet stored included.
    if (!m_ui.ImageEnView1->hasImage()) {
        Prompts::inform(this, caption(), tr("当前没有扫描结果!"));
        return;
    }
    const QImage image = m_ui.ImageEnView1->image();
    printWithPreview(1, [image](int) { return image; });
}

// ---- Download progress ----

void TFrameScaner::downloadBegan(qint64 total)
{
    // An unknown size (0) shows the bar as busy.
    m_ui.pb1->setMaximum(int(std::clamp<qint64>(total, 0, std::numeric_limits<int>::max())));
    m_ui.pb1->setMinimum(0);
    m_ui.pb1->setValue(0);
}

void TFrameScaner::downloadProgressed(qint64 done)
{
    if (m_ui.pb1->maximum() > 0)
        m_ui.pb1->setValue(int(std::clamp<qint64>(done, 0, m_ui.pb1->maximum())));
}

void TFrameScaner::downloadEnded()
{
    m_ui.pb1->setValue(0);
    m_ui.pb1->setMaximum(100);
    m_ui.pb1->setMinimum(0);
}

} // namespace tavimo

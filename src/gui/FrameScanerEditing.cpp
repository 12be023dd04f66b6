// TFrameScaner: the editing column. Each tool checks what the person has to be told (no page,
// no selection), then hands one operation on the selected page to the session's page editor,
// which keeps the page's undo history, replaces the page and notifies; the viewer follows the
// editor's pageEdited.
#include "gui/FrameScaner.h"

#include "platform/prompts/Prompts.h"
#include "gui/ImageViewer.h"
#include "processing/BorderCrop.h"
#include "processing/Deskew.h"
#include "session/ImageOperations.h"
#include "session/PageDocument.h"
#include "session/PageEditor.h"

#include <QToolButton>

namespace tavimo {

namespace {
using Mode = ImageViewer::MouseMode;
}

void TFrameScaner::connectEditing()
{
    for (const ToolAction& action : kToolActions)
        connect(m_ui.*action.button, &QToolButton::clicked, this, action.handler);
    // A click toggles its mode tool before the handler runs; the handler may refuse (no image),
    // so the pressed tool is set from the viewer's mode afterwards, and whenever the mode changes.
    connect(m_ui.modeGroup, &QButtonGroup::buttonClicked, this, &TFrameScaner::showMouseMode);
    connect(m_ui.ImageEnView1, &ImageViewer::mouseModeChanged, this, &TFrameScaner::showMouseMode);
    showMouseMode();
    PageEditor& editor = m_session->document().editor();
    // Turns uncover the viewer's background colour, whoever asks for them.
    editor.setBackground(m_ui.ImageEnView1->backgroundColor());
    connect(&editor, &PageEditor::pageEdited, this, [this](int index, const PagePtr& page, EditOrigin) {
        if (index != m_pages->selected())
            return;
        // Zoom and selection stay as they were.
        m_ui.ImageEnView1->replaceImage(page->image());
        m_shownPage = page;
    });
}

// ---- Common steps ----

void TFrameScaner::editMessage(const QString& text) { Prompts::inform(this, tr("提示"), text); }

bool TFrameScaner::viewerEmpty()
{
    if (m_ui.ImageEnView1->hasImage())
        return false;
    editMessage(tr("当前没有可编辑的图像信息！"));
    return true;
}

bool TFrameScaner::noPages()
{
    if (m_pages->count() > 0)
        return false;
    editMessage(tr("当前没有图像数据!"));
    return true;
}

bool TFrameScaner::selectionTooSmall()
{
    const QRect box = m_ui.ImageEnView1->selection().box;
    if (m_ui.ImageEnView1->hasSelection() && box.width() >= 10 && box.height() >= 10)
        return false;
    editMessage(tr("请先选中待裁剪区域!"));
    return true;
}

bool TFrameScaner::editTarget()
{
    const int index = m_pages->selected();
    const PagePtr page = m_pages->at(index);
    if (!page)
        return false;
    // Something changed the selection behind the viewer's back: edit what is selected.
    if (!m_shownPage || m_shownPage->bitmapId() != page->bitmapId())
        showPage(index);
    return m_ui.ImageEnView1->hasImage();
}

bool TFrameScaner::editSelected(const std::function<QImage(const QImage&)>& operation)
{
    return m_session->document().editor().apply(m_pages->selected(), operation);
}

// ---- Rotation ----

void TFrameScaner::rotateClockwise()
{
    if (!noPages() && editTarget())
        m_session->document().editor().rotate(m_pages->selected(), 270);
}

void TFrameScaner::rotateCounterClockwise()
{
    if (!noPages() && editTarget())
        m_session->document().editor().rotate(m_pages->selected(), 90);
}

// ---- Selection tools and zoom ----

void TFrameScaner::selectPolygon()
{
    m_ui.ImageEnView1->clearSelection();
    if (!viewerEmpty())
        m_ui.ImageEnView1->setMouseMode(Mode::PolygonSelection);
}

void TFrameScaner::selectRectangle()
{
    m_ui.ImageEnView1->clearSelection();
    if (!viewerEmpty())
        m_ui.ImageEnView1->setMouseMode(Mode::RectangleSelection);
}

void TFrameScaner::zoomMode()
{
    m_ui.ImageEnView1->setMouseMode(Mode::Zoom);
    m_ui.ImageEnView1->setAutoFit(false);
}

void TFrameScaner::showMouseMode()
{
    QToolButton* pressed = m_ui.btn18;
    switch (m_ui.ImageEnView1->mouseMode()) {
    case Mode::Zoom: pressed = m_ui.btn18; break;
    case Mode::RectangleSelection: pressed = m_ui.btn4; break;
    case Mode::PolygonSelection: pressed = m_ui.btn3; break;
    }
    pressed->setChecked(true);   // the exclusive group releases the others
}

// ---- Fills, mosaic, crop ----

void TFrameScaner::fillInsideSelection()
{
    if (noPages())
        return;
    if (!m_ui.ImageEnView1->hasSelection()) {
        editMessage(tr("请选择待填充区域!"));
        return;
    }
    if (editTarget())
        editSelected([s = m_ui.ImageEnView1->selection()](const QImage& image) { return imageops::fillInside(image, s); });
}

void TFrameScaner::fillOutsideSelection()
{
    if (viewerEmpty() || noPages() || selectionTooSmall() || !editTarget())
        return;
    m_ui.ImageEnView1->setMouseMode(Mode::RectangleSelection);
    editSelected([s = m_ui.ImageEnView1->selection()](const QImage& image) { return imageops::fillOutside(image, s); });
}

void TFrameScaner::clearOutsideAndDeselect()
{
    if (viewerEmpty() || noPages())
        return;
    if (!m_ui.ImageEnView1->hasSelection()) {
        editMessage(tr("当前图像数据没有选中区域!"));
        return;
    }
    if (!editTarget())
        return;
    const Selection selection = m_ui.ImageEnView1->selection();
    m_ui.ImageEnView1->clearSelection();
    editSelected([selection](const QImage& image) { return imageops::fillOutside(image, selection); });
    m_ui.ImageEnView1->setMouseMode(Mode::Zoom);
}

void TFrameScaner::mosaicSelection()
{
    if (viewerEmpty() || noPages() || selectionTooSmall() || !editTarget())
        return;
    m_ui.ImageEnView1->setMouseMode(Mode::RectangleSelection);
    editSelected([s = m_ui.ImageEnView1->selection()](const QImage& image) { return imageops::mosaic(image, s); });
}

void TFrameScaner::cropToSelection()
{
    if (viewerEmpty() || noPages() || selectionTooSmall() || !editTarget())
        return;
    const Selection selection = m_ui.ImageEnView1->selection();
    m_ui.ImageEnView1->clearSelection();
    editSelected([selection, background = m_ui.ImageEnView1->backgroundColor()](const QImage& image) {
        return imageops::crop(image, selection, background);
    });
    m_ui.ImageEnView1->setMouseMode(Mode::Zoom);
}

// ---- Two-tone and borders ----

void TFrameScaner::convertToTwoTone(uchar red, uchar green, uchar blue)
{
    editSelected([s = m_ui.ImageEnView1->selection(), ink = QColor(red, green, blue)](const QImage& image) {
        return imageops::twoTone(image, s, ink);
    });
}

void TFrameScaner::redInkOnWhite()
{
    if (!noPages() && editTarget())
        convertToTwoTone(255, 0, 0);
}

void TFrameScaner::greenInkOnWhite()
{
    if (!noPages() && editTarget())
        convertToTwoTone(0, 255, 0);
}

void TFrameScaner::blackInkOnWhite()
{
    if (noPages() || !editTarget())
        return;
    m_ui.ImageEnView1->setMouseMode(Mode::RectangleSelection);
    m_ui.ImageEnView1->clearSelection();
    convertToTwoTone(0, 0, 0);
}

void TFrameScaner::whitenBorders()
{
    if (noPages() || !editTarget())
        return;
    m_ui.ImageEnView1->setMouseMode(Mode::RectangleSelection);
    m_ui.ImageEnView1->clearSelection();
    editSelected([](const QImage& image) { return imageops::removeBorders(image); });
}

// ---- Page cleaning ----
// A page with nothing to straighten or cut stays as it is: no undo step, no push.

void TFrameScaner::autoDeskew()
{
    if (noPages() || !editTarget())
        return;
    const PagePtr page = m_pages->at(m_pages->selected());
    const int dpi = page ? page->dpiY() : 0;
    editSelected([dpi](const QImage& image) {
        const QImage straight = deskewImage(image, dpi);
        return straight.constBits() == image.constBits() ? QImage() : straight;
    });
}

void TFrameScaner::autoCrop()
{
    if (noPages() || !editTarget())
        return;
    const PagePtr page = m_pages->at(m_pages->selected());
    const int dpi = page ? page->dpiY() : 0;
    editSelected([dpi](const QImage& image) {
        const QImage cut = cropBorderImage(image, dpi);
        return cut.constBits() == image.constBits() ? QImage() : cut;
    });
}

// ---- Undo ----

void TFrameScaner::undoEdit()
{
    const int index = m_pages->selected();
    const PagePtr current = m_pages->at(index);
    // The history belongs to the page shown; with none selected (or another page selected than
    // shown) nothing is restored.
    if (!current || !m_shownPage || current->bitmapId() != m_shownPage->bitmapId())
        return;
    m_session->document().editor().undo(index);
}

} // namespace tavimo

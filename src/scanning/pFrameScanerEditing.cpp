// TFrameScaner: the editing column. Every tool changes the viewer's copy of the selected page,
// then writes a new page value over the selected page (store-back) and fires onPageEdited.
//
// Each page keeps its own undo history: when the viewer shows another page, the history goes
// aside with the page it belongs to and comes back when that page is shown again, so an undo
// always restores the page it was saved from.
#include "scanning/pFrameScaner.h"

#include "editing/ImageOperations.h"
#include "platform/prompts/Prompts.h"
#include "scanning/ImageViewer.h"

#include <QToolButton>

#include <algorithm>

namespace tavimo {

namespace {
using Mode = ImageViewer::MouseMode;
}

// Binds each editing button's clicked signal to its handler through one table, so a new tool needs
// one more row; it also empties the parked undo histories whenever the page list is cleared.
void TFrameScaner::connectEditing()
{
    const std::pair<QToolButton*, void (TFrameScaner::*)()> handlers[] = {
        {btn1, &TFrameScaner::btn1Click},
        {btn2, &TFrameScaner::btn2Click},
        {btn19, &TFrameScaner::btn19Click},
        {btn3, &TFrameScaner::btn3Click},
        {btn4, &TFrameScaner::btn4Click},
        {btn20, &TFrameScaner::btn20Click},
        {btnfillwhite, &TFrameScaner::btnfillwhiteClick},
        {btnmsk, &TFrameScaner::btnmskClick},
        {btn5, &TFrameScaner::btn5Click},
        {btn8, &TFrameScaner::btn8Click},
        {btn9, &TFrameScaner::btn9Click},
        {btn16, &TFrameScaner::btn16Click},
        {btn17, &TFrameScaner::btn17Click},
        {btn_deselect_clear, &TFrameScaner::btn_deselect_clearClick},
        {btn6, &TFrameScaner::btn6Click},
        {btn18, &TFrameScaner::btn18Click},
        {btn7, &TFrameScaner::btn7Click},
    };
    for (const auto& [button, handler] : handlers)
        connect(button, &QToolButton::clicked, this, handler);
    // The histories put aside belong to pages that are gone.
    connect(m_pages, &PageList::cleared, this, [this] { m_parkedHistories.clear(); });
}

// ---- Common steps ----

void TFrameScaner::editMessage(const QString& text) { Prompts::inform(this, tr("提示"), text); }

// Returns true, after telling the person, when the viewer holds no image; callers use it as a
// guard and stop the tool on true.
bool TFrameScaner::viewerEmpty()
{
    if (ImageEnView1->hasImage())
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

// Both the selection and a bounding box of at least 10 by 10 pixels are needed: a 9-pixel-wide box
// is refused, and the crop prompt is shown even for the fill-white and mosaic tools.
bool TFrameScaner::selectionTooSmall()
{
    const QRect box = ImageEnView1->selection().box;
    if (ImageEnView1->hasSelection() && box.width() >= 10 && box.height() >= 10)
        return false;
    editMessage(tr("请先选中待裁剪区域!"));
    return true;
}

// Makes sure the tool works on the page selected in the list: when no page is shown, or the shown
// page's bitmap differs from the selected one's, it calls the list's select handler for that index
// first. Returns false when the list gives no page for the selected index, otherwise whether the
// viewer now holds an image.
bool TFrameScaner::editTarget()
{
    const int index = m_pages->selected();
    const PagePtr page = m_pages->at(index);
    if (!page)
        return false;
    // Something changed the selection behind the viewer's back: edit what is selected.
    if (!m_shownPage || m_shownPage->bitmapId() != page->bitmapId())
        ImageEnMView1ImageSelect(index);
    return ImageEnView1->hasImage();
}

// Must run before replaceImage so the step holds the state from before the edit. When the viewer
// shows the selected page unchanged, the stored page object itself becomes the step, which
// btn6Click later puts back into the list; otherwise only the viewer's image is pushed.
void TFrameScaner::saveUndoStep()
{
    // The viewer shows the selected page as it is stored: its value is the saved image.
    const PagePtr page = m_pages->at(m_pages->selected());
    if (page && m_shownPage && page->bitmapId() == m_shownPage->bitmapId())
        ImageEnView1->undoHistory().push(page);
    else
        ImageEnView1->undoHistory().push(ImageEnView1->image());
}

// Builds a new page from the viewer's image with the old page's dpi and output settings and puts
// it in the selected slot. m_shownPage follows it, so the next editTarget and saveUndoStep still
// see the viewer showing the selected page; with no selected page nothing changes.
void TFrameScaner::storeBack()
{
    const int index = m_pages->selected();
    const PagePtr old = m_pages->at(index);
    if (!old)
        return;
    const PagePtr page = Page::create(ImageEnView1->image(), old->dpiX(), old->dpiY(), old->output());
    m_pages->replace(index, page);
    m_shownPage = page;
}

// Fires only when a handler is set and a page is shown; rotateSelectedImage never calls it.
void TFrameScaner::notifyEdited()
{
    if (onPageEdited && m_shownPage)
        onPageEdited(this, m_pages->selected(), m_shownPage);
}

// Called with the page about to be shown, or null. A non-empty viewer history is parked under the
// shown page's bitmap, creating an entry if needed; the viewer history is then emptied, entries
// whose bitmap is no longer in the list are dropped, and the new page's parked history, if any,
// moves back into the viewer and leaves the park.
void TFrameScaner::switchHistory(const PagePtr& page)
{
    UndoHistory& viewer = ImageEnView1->undoHistory();
    const auto sameBitmap = [](const void* id) {
        return [id](const ParkedHistory& p) { return p.page->bitmapId() == id; };
    };
    if (m_shownPage && !viewer.isEmpty()) {
        auto it = std::find_if(m_parkedHistories.begin(), m_parkedHistories.end(), sameBitmap(m_shownPage->bitmapId()));
        if (it == m_parkedHistories.end())
            it = m_parkedHistories.insert(m_parkedHistories.end(), ParkedHistory{m_shownPage, {}});
        // The limits are made equal before the swap, so the parked history and the viewer share
        // the same limit whatever swap does with it.
        it->history.setLimit(viewer.limit());
        it->history.swap(viewer);
    }
    // This also throws away whatever the swap handed back, so the viewer starts empty unless the
    // new page has a parked history.
    viewer.clear();
    // Histories of pages no longer in the list go.
    const std::vector<PagePtr> pages = m_pages->snapshot();
    // An entry survives only if some page in the current snapshot has the same bitmap id.
    std::erase_if(m_parkedHistories, [&](const ParkedHistory& p) {
        return std::none_of(pages.begin(), pages.end(),
                            [&](const PagePtr& q) { return q->bitmapId() == p.page->bitmapId(); });
    });
    if (page) {
        auto it = std::find_if(m_parkedHistories.begin(), m_parkedHistories.end(), sameBitmap(page->bitmapId()));
        if (it != m_parkedHistories.end()) {
            viewer.swap(it->history);
            m_parkedHistories.erase(it);
        }
    }
    // Set last, so the next call parks the viewer's history under this page.
    m_shownPage = page;
}

// ---- Rotation ----

void TFrameScaner::btn1Click()
{
    // Every tool keeps the same order: guards, saveUndoStep, replace the viewer image, storeBack,
    // notifyEdited. Pushing the step after the replacement would save the edited image, and undo
    // would bring nothing back.
    if (noPages() || !editTarget())
        return;
    saveUndoStep();
    // 270 here and 90 in btn2Click turn the image opposite ways; uncovered areas take the viewer's
    // background colour.
    ImageEnView1->replaceImage(imageops::rotate(ImageEnView1->image(), 270, ImageEnView1->backgroundColor()));
    storeBack();
    notifyEdited();
}

void TFrameScaner::btn2Click()
{
    if (noPages() || !editTarget())
        return;
    saveUndoStep();
    ImageEnView1->replaceImage(imageops::rotate(ImageEnView1->image(), 90, ImageEnView1->backgroundColor()));
    storeBack();
    notifyEdited();
}

// Like the rotate buttons but for any angle, without the no-pages prompt and without firing
// onPageEdited.
void TFrameScaner::rotateSelectedImage(int angle)
{
    if (!editTarget())
        return;
    saveUndoStep();
    ImageEnView1->replaceImage(imageops::rotate(ImageEnView1->image(), angle, ImageEnView1->backgroundColor()));
    storeBack();
}

// ---- Selection tools and zoom ----

void TFrameScaner::btn3Click()
{
    // The selection is cleared before the empty check, so it goes even when the tool is refused.
    ImageEnView1->clearSelection();
    if (viewerEmpty())
        return;
    ImageEnView1->setMouseMode(Mode::PolygonSelection);
}

void TFrameScaner::btn4Click()
{
    ImageEnView1->clearSelection();
    if (viewerEmpty())
        return;
    ImageEnView1->setMouseMode(Mode::RectangleSelection);
}

void TFrameScaner::btn18Click()
{
    ImageEnView1->setMouseMode(Mode::Zoom);
    ImageEnView1->setAutoFit(false);
}

// ---- Fills, mosaic, crop ----

void TFrameScaner::btn20Click()
{
    // Any selection is accepted here; unlike fill-white, mosaic and crop, there is no 10-pixel
    // minimum.
    if (noPages())
        return;
    if (!ImageEnView1->hasSelection()) {
        editMessage(tr("请选择待填充区域!"));
        return;
    }
    if (!editTarget())
        return;
    saveUndoStep();
    ImageEnView1->replaceImage(imageops::fillInside(ImageEnView1->image(), ImageEnView1->selection()));
    storeBack();
    notifyEdited();
}

void TFrameScaner::btnfillwhiteClick()
{
    // The guards run left to right and stop at the first failure, so at most one prompt is shown.
    if (viewerEmpty() || noPages() || selectionTooSmall() || !editTarget())
        return;
    saveUndoStep();
    ImageEnView1->setMouseMode(Mode::RectangleSelection);
    // The replacement runs between lockUpdate and unlockUpdate; the two calls have to stay paired.
    ImageEnView1->lockUpdate();
    ImageEnView1->replaceImage(imageops::fillOutside(ImageEnView1->image(), ImageEnView1->selection()));
    ImageEnView1->unlockUpdate();
    storeBack();
    notifyEdited();
}

void TFrameScaner::btn_deselect_clearClick()
{
    if (viewerEmpty() || noPages())
        return;
    if (!ImageEnView1->hasSelection()) {
        editMessage(tr("当前图像数据没有选中区域!"));
        return;
    }
    if (!editTarget())
        return;
    saveUndoStep();
    ImageEnView1->replaceImage(imageops::fillOutside(ImageEnView1->image(), ImageEnView1->selection()));
    // Clearing the selection after the fill means the zoom mode set below starts with nothing
    // selected.
    ImageEnView1->clearSelection();
    storeBack();
    ImageEnView1->setMouseMode(Mode::Zoom);
    notifyEdited();
}

void TFrameScaner::btnmskClick()
{
    if (viewerEmpty() || noPages() || selectionTooSmall() || !editTarget())
        return;
    saveUndoStep();
    ImageEnView1->setMouseMode(Mode::RectangleSelection);
    ImageEnView1->lockUpdate();
    ImageEnView1->replaceImage(imageops::mosaic(ImageEnView1->image(), ImageEnView1->selection()));
    ImageEnView1->unlockUpdate();
    storeBack();
    notifyEdited();
}

void TFrameScaner::btn5Click()
{
    if (viewerEmpty() || noPages() || selectionTooSmall() || !editTarget())
        return;
    saveUndoStep();
    // The crop is taken before clearSelection because it reads the selection.
    const QImage cropped =
        imageops::crop(ImageEnView1->image(), ImageEnView1->selection(), ImageEnView1->backgroundColor());
    ImageEnView1->clearSelection();
    ImageEnView1->replaceImage(cropped);
    storeBack();
    ImageEnView1->setMouseMode(Mode::Zoom);
    notifyEdited();
}

// ---- Two-tone and borders ----

void TFrameScaner::convertToTwoTone(uchar red, uchar green, uchar blue)
{
    // Reads the selection at call time, so in btn16Click, which clears it first, twoTone gets an
    // empty selection.
    ImageEnView1->replaceImage(
        imageops::twoTone(ImageEnView1->image(), ImageEnView1->selection(), QColor(red, green, blue)));
}

void TFrameScaner::btn8Click()
{
    if (noPages() || !editTarget())
        return;
    saveUndoStep();
    convertToTwoTone(255, 0, 0);
    storeBack();
    notifyEdited();
}

void TFrameScaner::btn9Click()
{
    if (noPages() || !editTarget())
        return;
    saveUndoStep();
    convertToTwoTone(0, 255, 0);
    storeBack();
    notifyEdited();
}

void TFrameScaner::btn16Click()
{
    if (noPages() || !editTarget())
        return;
    saveUndoStep();
    ImageEnView1->setMouseMode(Mode::RectangleSelection);
    ImageEnView1->clearSelection();
    convertToTwoTone(0, 0, 0);
    storeBack();
    notifyEdited();
}

void TFrameScaner::btn17Click()
{
    if (noPages() || !editTarget())
        return;
    saveUndoStep();
    ImageEnView1->setMouseMode(Mode::RectangleSelection);
    ImageEnView1->clearSelection();
    ImageEnView1->replaceImage(imageops::removeBorders(ImageEnView1->image()));
    storeBack();
    notifyEdited();
}

// ---- Undo ----

void TFrameScaner::btn6Click()
{
    UndoHistory& history = ImageEnView1->undoHistory();
    // An empty history ends undo silently.
    if (history.isEmpty())
        return;
    const int index = m_pages->selected();
    const PagePtr current = m_pages->at(index);
    // The history belongs to the page shown; with none selected (or another page selected than
    // shown) nothing is restored.
    if (!current || !m_shownPage || current->bitmapId() != m_shownPage->bitmapId())
        return;
    // Pops the page value saved by saveUndoStep, or one built from an image pushed there, and
    // shows its image.
    const PagePtr step = history.popPage();
    ImageEnView1->replaceImage(step->image());
    // The saved page value is the restored image: it goes back as it is, with today's output.
    const PagePtr page = step->withOutput(current->output());
    // The restored page value goes into the list as it is instead of being rebuilt from the
    // viewer, and m_shownPage follows it, so the next undo still finds the shown page selected.
    m_pages->replace(index, page);
    m_shownPage = page;
    notifyEdited();
}

} // namespace tavimo

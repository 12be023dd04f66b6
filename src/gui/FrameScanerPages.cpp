// TFrameScaner: deleting, clearing and reordering the pages of the page list.
#include "gui/FrameScaner.h"
#include "session/PageDocument.h"

#include "platform/prompts/Prompts.h"
#include "gui/ImageViewer.h"
#include "gui/FrmChangePictureIndex.h"
#include "gui/PageStripView.h"

#include <QLabel>

namespace tavimo {

void TFrameScaner::stripKeyReleased(QObject*, int& key, Qt::KeyboardModifiers)
{
    if (key != kDeleteKey || m_pages->selected() < 0)
        return;
    if (Prompts::confirm(this, tr("提示"), tr("真的删除这幅扫描结果吗？"))) {
        // The list selects the page now at that position, else the new last page, else none.
        m_pages->remove(m_pages->selected());
        showPage(m_pages->selected());
        updateCountLabel();
    }
    key = 0;
}

void TFrameScaner::deleteSelectedPage()
{
    if (m_pages->selected() < 0) {
        Prompts::inform(this, tr("提示"), tr("请先选择要删除的图像!"));
        return;
    }
    // As if Delete had been released in the page list.
    int key = kDeleteKey;
    stripKeyReleased(m_ui.ImageEnMView1, key, Qt::NoModifier);
}

void TFrameScaner::deleteFromMenu()
{
    int key = kDeleteKey;
    stripKeyReleased(m_ui.ImageEnMView1, key, Qt::NoModifier);
}

void TFrameScaner::clearPages()
{
    if (!Prompts::confirm(this, tr("提示"), tr("真的清除全部扫描结果吗?")))
        return;
    // The undo history and hasResults stay as they are.
    m_pages->clear();
    m_ui.ImageEnView1->blank();
    updateCountLabel();
}

void TFrameScaner::clearAllImages() { m_session->document().clearAll(); }

void TFrameScaner::movePage()
{
    if (m_pages->count() == 0) {
        Prompts::inform(this, tr("提示"), tr("当前没有扫描结果!"));
        return;
    }
    const int count = m_pages->count();
    const int selected = m_pages->selected();
    TFrmChangePictureIndex dialog(this);
    dialog.lblImageCount->setText(tr("%1 张").arg(count));
    dialog.lblCurrentImageIndex->setText(tr("第 %1 张").arg(selected + 1));
    // Maximum first, then the value (kept within 0 … count), then the minimum: with no page
    // selected the field shows 0.
    dialog.SpinEdit1->setMaximum(count);
    dialog.SpinEdit1->setValue(selected + 1);
    dialog.SpinEdit1->setMinimum(1);

    if (!Prompts::current().runDialog(dialog))
        return;
    const int value = dialog.SpinEdit1->value();
    if (value == selected + 1 || value < 1)
        return;
    // A target at or past the end puts the page last; the selection follows it.
    m_pages->move(selected, value - 1);
    showPage(m_pages->selected());
}

// ---- Drag and drop ----

void TFrameScaner::stripMouseMove(Qt::MouseButtons buttons)
{
    if (!(buttons & Qt::LeftButton) || m_ui.ImageEnMView1->mouseMode() == PageStripView::MouseMode::None)
        return;
    if (m_pages->selected() < 0)
        return;
    m_ui.ImageEnMView1->setMouseMode(PageStripView::MouseMode::None);
    m_ui.ImageEnMView1->startPageDrag();   // returns when the drag has ended
}

bool TFrameScaner::stripDragOver(QObject* source, const QPoint& viewportPos)
{
    if (source != m_ui.ImageEnMView1)
        return false;
    m_ui.ImageEnMView1->showInsertionLine(m_ui.ImageEnMView1->cellAt(viewportPos));
    return true;
}

void TFrameScaner::stripDrop(QObject* source, const QPoint& viewportPos)
{
    if (source != m_ui.ImageEnMView1)
        return;
    // Dragged forward it lands after the page under the pointer, backward before it; past the
    // last thumbnail it goes last. The viewer still shows the moved page.
    m_pages->move(m_pages->selected(), m_ui.ImageEnMView1->cellAt(viewportPos));
    m_ui.ImageEnMView1->hideInsertionLine();
}

void TFrameScaner::stripDragEnded()
{
    m_ui.ImageEnMView1->hideInsertionLine();
    m_ui.ImageEnMView1->setMouseMode(PageStripView::MouseMode::Select);
}

} // namespace tavimo

/*
 * Swallows every ToolTip event in the application through one event filter owned by the
 * application object.
 */
#include "gui/ToolTipBlocker.h"

#include <QCoreApplication>
#include <QEvent>

namespace tavimo {

void ToolTipBlocker::installOnApplication()
{
    QCoreApplication* app = QCoreApplication::instance();
    // The blocker is created as a direct child of the application, so finding one there means it
    // is already installed.
    if (!app || app->findChild<ToolTipBlocker*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new ToolTipBlocker(app));
}

bool ToolTipBlocker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
        return true;
    return QObject::eventFilter(watched, event);
}

} // namespace tavimo

#include "protocol/PushQueue.h"

#include "page/ThreadName.h"
#include "protocol/JsonWriter.h"
#include "protocol/ProtocolLog.h"
#include "protocol/PushMessages.h"

#include <QMetaObject>

#include <exception>
#include <utility>

namespace tavimo {

PushQueue::PushQueue(Broadcast broadcast, QObject* parent) : QObject(parent), m_broadcast(std::move(broadcast))
{
    m_pool.setMaxThreadCount(2);
}

PushQueue::~PushQueue()
{
    m_pool.waitForDone();
}

void PushQueue::push(PagePtr page, int countBefore)
{
    build([page = std::move(page), countBefore] { return pageScannedMessage(*page, countBefore); });
}

void PushQueue::pushEdited(PagePtr page, int index)
{
    build([page = std::move(page), index] { return pageEditedMessage(*page, index); });
}

void PushQueue::build(std::function<Reply()> make)
{
    auto slot = std::make_shared<Slot>();
    m_slots.push_back(slot);
    m_pool.start([this, slot, make = std::move(make)] {
        nameThisThread("tavimo-push");
        try {
            slot->text = toCompact(make());
        } catch (const std::exception& e) {
            qCWarning(lcProtocol) << "a push message could not be built:" << e.what();
        } catch (...) {
            qCWarning(lcProtocol) << "a push message could not be built";
        }
        // Queued to the GUI thread; the destructor waits for this task before the object goes.
        QMetaObject::invokeMethod(this, [this, slot] {
            slot->built = true;
            sendReady();
        }, Qt::QueuedConnection);
    });
}

void PushQueue::sendReady()
{
    while (!m_slots.empty() && m_slots.front()->built) {
        std::shared_ptr<Slot> slot = std::move(m_slots.front());
        m_slots.pop_front();
        if (slot->text && m_broadcast)
            m_broadcast(std::move(*slot->text));
    }
    if (!m_slots.empty())
        return;
    auto callbacks = std::exchange(m_idleCallbacks, {});
    for (auto& callback : callbacks)
        callback();
}

void PushQueue::whenIdle(std::function<void()> callback)
{
    if (m_slots.empty()) {
        callback();
        return;
    }
    m_idleCallbacks.push_back(std::move(callback));
}

} // namespace tavimo

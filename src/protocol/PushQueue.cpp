/*
 * Keeps push messages in order. Each push appends a Slot to m_slots on the GUI thread, and a pool
 * worker fills in its text. A queued call back then marks the slot built and runs sendReady, which
 * sends from the front. Idle callbacks run once the deque empties.
 */
#include "protocol/PushQueue.h"

#include "page/ThreadName.h"
#include "protocol/JsonWriter.h"
#include "protocol/ProtocolLog.h"
#include "protocol/PushMessages.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <utility>

namespace tavimo {

PushQueue::PushQueue(Broadcast broadcast, QObject* parent) : QObject(parent), m_broadcast(std::move(broadcast))
{
    // At most two builds run at once; the send order comes from m_slots, not from which build
    // finishes first.
    m_pool.setMaxThreadCount(2);
}

PushQueue::~PushQueue()
{
    // Worker tasks capture this, so they must end before the object does.
    m_pool.waitForDone();
}

void PushQueue::push(PagePtr page, int countBefore, Hold hold)
{
    build([page = std::move(page), countBefore] { return pageScannedMessage(*page, countBefore); }, std::move(hold));
}

void PushQueue::pushEdited(PagePtr page, int index, Hold hold)
{
    build([page = std::move(page), index] { return pageEditedMessage(*page, index); }, std::move(hold));
}

void PushQueue::build(std::function<Reply()> make, Hold hold)
{
    auto slot = std::make_shared<Slot>();
    m_slots.push_back(slot);
    if (hold) {
        slot->held = true;
        // The release may come after the queue is gone; QPointer then skips sendReady.
        hold([self = QPointer<PushQueue>(this), slot] {
            slot->held = false;
            if (self)
                self->sendReady();
        });
    }
    m_pool.start([this, slot, make = std::move(make)] {
        nameThisThread("tavimo-push");
        try {
            // On failure the text stays empty, yet the slot is still marked built, so it is
            // skipped rather than blocking the rest.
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
    // Stops at the first slot not yet built or still held. With A built, B building and C built,
    // only A goes now, and C waits for B.
    while (!m_slots.empty() && m_slots.front()->built && !m_slots.front()->held) {
        std::shared_ptr<Slot> slot = std::move(m_slots.front());
        m_slots.pop_front();
        if (slot->text && m_broadcast)
            m_broadcast(std::move(*slot->text));
    }
    if (!m_slots.empty())
        return;
    // Taken out first, so a callback that calls whenIdle or pushes again does not touch the list
    // being run.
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

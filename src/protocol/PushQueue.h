#pragma once
// The messages pushed to every connection as pages are scanned or edited, built off the GUI
// thread and sent in the order they were pushed.
//
// push() notes the page and its position at once and builds the message (JPEG form, base64,
// compact JSON) on a worker; the built messages go out on the GUI thread strictly in push order.
// A message whose build failed is left out (nothing is sent for it) and does not hold back the
// ones after it. whenIdle() runs its callback once every message pushed so far has gone out.
//
// GUI thread API.

#include "page/Page.h"
#include "protocol/Dispatcher.h"

#include <QObject>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavimo {

class PushQueue : public QObject {
    Q_OBJECT
public:
    // Sends one built message (compact JSON text) to every connection.
    using Broadcast = std::function<void(std::string text)>;

    // A message pushed with a hold waits, after its build, until the hold's release has run (on
    // the GUI thread); the messages after it wait with it.
    using Hold = std::function<void(std::function<void()> release)>;

    explicit PushQueue(Broadcast broadcast, QObject* parent = nullptr);
    ~PushQueue() override;   // waits for the builds under way; what was not sent is dropped

    // "getImageById" for a scanned page while countBefore pages are in the list.
    void push(PagePtr page, int countBefore, Hold hold = {});
    // "imageEdited" for the page now at index.
    void pushEdited(PagePtr page, int index, Hold hold = {});
    // Runs callback once everything pushed so far has gone out (at once when nothing waits).
    void whenIdle(std::function<void()> callback);
    bool isIdle() const { return m_slots.empty(); }

private:
    struct Slot {
        bool built = false;                 // set on the GUI thread once the build has ended
        bool held = false;                  // GUI thread: waiting for its hold's release
        std::optional<std::string> text;    // written by the worker before it reports back
    };

    void build(std::function<Reply()> make, Hold hold);
    void sendReady();

    Broadcast m_broadcast;
    std::deque<std::shared_ptr<Slot>> m_slots;
    std::vector<std::function<void()>> m_idleCallbacks;
    QThreadPool m_pool;
};

} // namespace tavimo

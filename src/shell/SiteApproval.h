#pragma once
// The desktop's side of site approval: decides on a page's origin from the trust store, and
// asks the user, once per origin, when the site is unknown. Handshakes of the same origin that
// arrive while the question is open wait for the same answer; a question nobody answers within
// the time limit counts as a refusal for this run, and so does the default answer given when no
// person sees the question (headless).
//
// admit() is called on the network thread and never touches a QObject there: a known origin is
// decided at once, an unknown one goes to the GUI thread by a queued call.

#include "platform/net/Admission.h"
#include "trust/TrustStore.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

class QTimer;

namespace tavimo {

class SiteApproval : public QObject {
    Q_OBJECT
public:
    // Questions open at once; an unknown site beyond them is refused without a question.
    static constexpr std::size_t kMaxOpenQuestions = 3;

    // Whether a person is there to ask: without one (a service with no window) an unknown site
    // is refused for the run, and nothing is written to the trust file.
    enum class Questions { Ask, None };

    explicit SiteApproval(TrustStore& store, Questions questions = Questions::Ask,
                          std::chrono::milliseconds questionLimit = std::chrono::seconds(60));
    ~SiteApproval() override;

    // The policy for both listeners: the Host rule and this object's decision on origins. The
    // object must outlive the listeners' network thread.
    net::AdmissionPolicy policy();

    // Thread-safe; `done` may run on any thread.
    void admit(const std::string& origin, std::function<void(bool)> done);

    // The question's text for an origin (shown in a message box, or on stderr headless).
    static QString questionText(const QString& origin);

    // True while at least one question waits for the user (GUI thread).
    bool questionWaiting() const { return !m_open.empty(); }

signals:
    // The first question opened (true) or the last one answered, expired or dismissed (false).
    void waitingChanged(bool waiting);

private:
    struct Question {
        std::vector<std::function<void(bool)>> waiting;
        std::function<void()> dismiss;
        QTimer* timer = nullptr;
    };

    void ask(const QString& origin, std::function<void(bool)> done);
    void answered(const QString& origin, bool allowed);
    void expired(const QString& origin);
    void finish(const QString& origin, bool allowed);

    TrustStore& m_store;
    const Questions m_questions;
    const std::chrono::milliseconds m_questionLimit;
    std::map<QString, Question> m_open; // GUI thread only
};

} // namespace tavimo

#include "shell/SiteApproval.h"

#include "platform/prompts/Prompts.h"

#include <QTimer>

namespace tavimo {

namespace {
// An origin is short; anything else is cut so the question stays readable.
QString shown(const QString& origin)
{
    QString text = origin;
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text.size() > 200 ? text.left(200) + QStringLiteral("…") : text;
}
} // namespace

SiteApproval::SiteApproval(TrustStore& store, Questions questions, std::chrono::milliseconds questionLimit)
    : m_store(store), m_questions(questions), m_questionLimit(questionLimit)
{
}

SiteApproval::~SiteApproval()
{
    for (auto& [origin, question] : m_open) {
        if (question.dismiss)
            question.dismiss();
    }
}

net::AdmissionPolicy SiteApproval::policy()
{
    net::AdmissionPolicy policy;
    policy.loopbackHostOnly = true;
    policy.admitOrigin = [this](std::string origin, std::function<void(bool)> done) { admit(origin, std::move(done)); };
    // Longer than the question's own limit: the answer or its expiry always comes first.
    policy.decisionLimit = m_questionLimit + std::chrono::seconds(15);
    return policy;
}

QString SiteApproval::questionText(const QString& origin)
{
    return tr("网站 %1 想要使用扫描仪（读取、扫描和删除页面，在这台电脑上保存文件，把页面发送到服务器）。是否允许？")
        .arg(shown(origin));
}

void SiteApproval::admit(const std::string& origin, std::function<void(bool)> done)
{
    const QString key = TrustStore::normaliseOrigin(QString::fromUtf8(origin.data(), qsizetype(origin.size())));
    if (key.isEmpty()) {
        done(false); // an Origin header without a site: no browser sends it, nothing to ask about
        return;
    }
    switch (m_store.decide(key)) {
    case SiteDecision::Approved:
        done(true);
        return;
    case SiteDecision::Blocked:
        done(false);
        return;
    case SiteDecision::Unknown:
        break;
    }
    if (m_questions == Questions::None) {
        done(false);
        return;
    }
    QMetaObject::invokeMethod(this, [this, key, done = std::move(done)]() mutable { ask(key, std::move(done)); },
                              Qt::QueuedConnection);
}

void SiteApproval::ask(const QString& origin, std::function<void(bool)> done)
{
    // Decided while this call was on its way?
    switch (m_store.decide(origin)) {
    case SiteDecision::Approved: done(true); return;
    case SiteDecision::Blocked: done(false); return;
    case SiteDecision::Unknown: break;
    }
    if (m_open.size() >= kMaxOpenQuestions && m_open.find(origin) == m_open.end()) {
        // A page that makes up many origins (sub-domains, sandboxed frames) must not bury the
        // desktop in questions: beyond a few open ones, refused without asking or remembering.
        done(false);
        return;
    }
    const bool firstQuestion = m_open.empty();
    Question& question = m_open[origin];
    question.waiting.push_back(std::move(done));
    if (question.waiting.size() > 1)
        return; // the question is open already

    question.timer = new QTimer(this);
    question.timer->setSingleShot(true);
    connect(question.timer, &QTimer::timeout, this, [this, origin] { expired(origin); });
    question.timer->start(m_questionLimit);

    PromptRequest request;
    request.caption = tr("提示");
    request.text = questionText(origin);
    request.icon = PromptIcon::Question;
    request.buttons = {PromptButton::Yes, PromptButton::No};
    request.defaultButton = PromptButton::No;
    request.buttonTexts = {{PromptButton::Yes, tr("允许")}, {PromptButton::No, tr("拒绝")}};
    question.dismiss = Prompts::current().askLater(nullptr, request, [this, origin](PromptButton answer) {
        answered(origin, answer == PromptButton::Yes);
    });
    // askLater never answers before it returns, so the question is still open here.
    if (firstQuestion)
        emit waitingChanged(true);
}

void SiteApproval::answered(const QString& origin, bool allowed)
{
    if (m_open.find(origin) == m_open.end())
        return; // too late: the question had expired
    if (allowed)
        m_store.approve(origin);
    else if (Prompts::current().defaultAnswersOnly())
        m_store.blockForRun(origin); // nobody saw the question: not the user's answer
    else
        m_store.block(origin);
    finish(origin, allowed);
}

void SiteApproval::expired(const QString& origin)
{
    auto it = m_open.find(origin);
    if (it == m_open.end())
        return;
    if (it->second.dismiss)
        it->second.dismiss();
    m_store.blockForRun(origin);
    finish(origin, false);
}

void SiteApproval::finish(const QString& origin, bool allowed)
{
    auto it = m_open.find(origin);
    if (it == m_open.end())
        return;
    Question question = std::move(it->second);
    m_open.erase(it);
    if (question.timer) {
        question.timer->stop();
        question.timer->deleteLater();
    }
    if (m_open.empty())
        emit waitingChanged(false);
    for (auto& done : question.waiting)
        done(allowed);
}

} // namespace tavimo

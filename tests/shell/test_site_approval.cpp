// The desktop's side of site approval, with the question answered (or left open) by the test:
// one question per origin however many handshakes wait for it, the answer remembered, no
// answer a refusal for this run, and the network thread's calls never touching the GUI objects.
#include "platform/prompts/Prompts.h"
#include "shell/SiteApproval.h"
#include "shell/TrustedSitesDialog.h"
#include "trust/TrustStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace tavimo {
namespace {

// Holds every question open until the test answers it.
class HeldPrompts : public Prompts {
public:
    // Installs this object for its lifetime, so every question raised while it lives comes here.
    // The destructor installs nullptr again, so a later test never reaches a destroyed handler.
    HeldPrompts() { Prompts::install(this); }
    ~HeldPrompts() override { Prompts::install(nullptr); }

    // One question as it was asked: the request, the callback that delivers the answer, and
    // whether the asker withdrew it through the returned dismiss function.
    struct Open {
        PromptRequest request;
        std::function<void(PromptButton)> answer;
        bool dismissed = false;
    };
    // Held by shared_ptr, so the dismiss lambda handed back to the asker keeps its own entry
    // alive. Its entry stays reachable even after the vector grows or the test drops it.
    std::vector<std::shared_ptr<Open>> asked;

    // A blocking question gets its default button at once, as if nobody were there to answer.
    PromptButton ask(QWidget*, const PromptRequest& r) override { return r.defaultButton; }
    PromptDismiss askLater(QWidget*, const PromptRequest& r, std::function<void(PromptButton)> answered) override
    {
        auto open = std::make_shared<Open>(Open{r, std::move(answered)});
        asked.push_back(open);
        // Dismissing only records the fact. The stored answer callback stays callable, which lets
        // a test click after expiry and check that nothing changes.
        return [open] { open->dismissed = true; };
    }
    // File pickers and dialogs come back empty or false, as if cancelled.
    QString openFile(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&) override { return {}; }
    bool runDialog(QDialog&) override { return false; }
};

// Runs the event loop in 10 ms slices until done holds or ms pass. Queued calls to the GUI thread
// only run inside processEvents. done is checked once more at the end, so a condition met in the
// last slice still counts.
bool spinUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

struct Fixture {
    QTemporaryDir dir;
    // dir is declared first, so it exists when its path is used here. No system files are given,
    // so each test starts with nothing approved or blocked.
    TrustStore store{TrustStore::Paths{dir.path() + QStringLiteral("/trust.json"), {}}};
    // Installed before any SiteApproval a test builds, so that object's questions are held.
    HeldPrompts prompts;
};

// Asks from a thread of its own, as the network thread does.
std::shared_ptr<std::atomic<int>> admitFromThread(SiteApproval& approval, const char* origin)
{
    // -1 means no answer yet, 1 allowed, 0 refused. It is shared and atomic because the callback
    // may run later, on whichever thread answers.
    auto result = std::make_shared<std::atomic<int>>(-1);
    std::thread([&approval, origin, result] {
        approval.admit(origin, [result](bool allowed) { *result = allowed ? 1 : 0; });
    }).join();
    return result;
}

TEST(SiteApproval, HandshakesOfOneOriginShareOneQuestionAndItsAnswerIsWritten)
{
    // The button the test clicks, the value the callback must then give, and what a fresh store
    // must read back from the file.
    struct Case {
        PromptButton answer;
        int expected;
        SiteDecision remembered;
    };
    for (const Case& c : {Case{PromptButton::Yes, 1, SiteDecision::Approved}, Case{PromptButton::No, 0, SiteDecision::Blocked}}) {
        // A fresh fixture per case, so the No case does not see the Yes case's written answer.
        Fixture f;
        SiteApproval approval(f.store);
        // These two differ only in host case and a trailing slash: one origin, so they must share
        // one question, while the third origin gets its own.
        auto first = admitFromThread(approval, "https://App.example.com");
        auto second = admitFromThread(approval, "https://app.example.com/");
        auto other = admitFromThread(approval, "https://other.example");
        ASSERT_TRUE(spinUntil([&] { return f.prompts.asked.size() == 2; }));
        // One more pass of events after two questions appear, so a stray third question for the
        // duplicate would show up in the next check.
        QCoreApplication::processEvents();
        ASSERT_EQ(f.prompts.asked.size(), 2u);
        // The first question belongs to the first origin admitted, written in its normalised form.
        const PromptRequest& q = f.prompts.asked[0]->request;
        EXPECT_EQ(q.caption, QStringLiteral("提示"));
        EXPECT_TRUE(q.text.contains(QStringLiteral("https://app.example.com")));
        // No is the default, so a question answered by its default refuses.
        EXPECT_EQ(q.defaultButton, PromptButton::No);
        // it says what an approved site can do beyond the scanner
        EXPECT_TRUE(q.text.contains(QStringLiteral("在这台电脑上保存文件")));
        EXPECT_TRUE(q.text.contains(QStringLiteral("把页面发送到服务器")));
        EXPECT_EQ(*first, -1); // waiting for the user
        EXPECT_EQ(*second, -1);

        // Answering runs the callbacks straight away: both handshakes waiting on this origin are
        // resolved before the next line, and the other origin is untouched.
        f.prompts.asked[0]->answer(c.answer);
        EXPECT_EQ(*first, c.expected);
        EXPECT_EQ(*second, c.expected);
        EXPECT_EQ(*other, -1);
        // A second TrustStore reads the same file, which shows the answer was written to disk and
        // not only kept in memory.
        EXPECT_EQ(TrustStore(f.store.paths()).decide(QStringLiteral("https://app.example.com")), c.remembered);

        // decided from now on without asking, on the calling thread
        auto later = std::make_shared<std::atomic<int>>(-1);
        // Called on the test thread with the host in capitals: the remembered answer comes back
        // before admit returns, with no new question.
        approval.admit("https://APP.example.com", [later](bool allowed) { *later = allowed ? 1 : 0; });
        EXPECT_EQ(*later, c.expected);
        // Lets any queued question arrive; the count must stay at two.
        QCoreApplication::processEvents();
        EXPECT_EQ(f.prompts.asked.size(), 2u);
    }
}

TEST(SiteApproval, AQuestionNobodyAnswersRefusesForThisRunOnly)
{
    Fixture f;
    // Questions expire 200 ms after being asked, well inside spinUntil's default 5 s.
    SiteApproval approval(f.store, SiteApproval::Questions::Ask, std::chrono::milliseconds(200));
    auto result = admitFromThread(approval, "http://slow.example");
    ASSERT_TRUE(spinUntil([&] { return *result != -1; }));
    EXPECT_EQ(*result, 0);
    ASSERT_EQ(f.prompts.asked.size(), 1u);
    EXPECT_TRUE(f.prompts.asked[0]->dismissed);
    // The refusal holds in this store for the run, but no user file is created.
    EXPECT_EQ(f.store.decide(QStringLiteral("http://slow.example")), SiteDecision::Blocked);
    EXPECT_FALSE(QFile::exists(f.store.paths().userFile));
    // a late click changes nothing
    f.prompts.asked[0]->answer(PromptButton::Yes);
    EXPECT_EQ(f.store.decide(QStringLiteral("http://slow.example")), SiteDecision::Blocked);
}

// The tray icon is marked from this signal: on with the first open question, off only when
// the last one is gone, whether answered or expired.
TEST(SiteApproval, TellsWhileAQuestionWaits)
{
    Fixture f;
    // 300 ms expiry, so the second question below expires during the spin.
    SiteApproval approval(f.store, SiteApproval::Questions::Ask, std::chrono::milliseconds(300));
    std::vector<bool> told;
    // Records each transition of the waiting state, in order.
    QObject::connect(&approval, &SiteApproval::waitingChanged, [&](bool waiting) { told.push_back(waiting); });

    admitFromThread(approval, "https://one.example");
    admitFromThread(approval, "https://two.example");
    ASSERT_TRUE(spinUntil([&] { return f.prompts.asked.size() == 2; }));
    // Two questions open, one signal: it fires on a change of state, not once per question.
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_TRUE(approval.questionWaiting());

    f.prompts.asked[0]->answer(PromptButton::Yes);
    // One answered, one still open: no false yet.
    EXPECT_EQ(told, std::vector<bool>{true}); // the other one still waits
    EXPECT_TRUE(approval.questionWaiting());

    // The second expires unanswered: the mark goes too.
    ASSERT_TRUE(spinUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(approval.questionWaiting());
    EXPECT_TRUE(f.prompts.asked[1]->dismissed);

    // A question asked again after that marks it again.
    admitFromThread(approval, "https://three.example");
    ASSERT_TRUE(spinUntil([&] { return f.prompts.asked.size() == 3; }));
    f.prompts.asked[2]->answer(PromptButton::No);
    // Asking again gives true, and the answer gives false at once, with no events processed after
    // the click.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

TEST(SiteApproval, OnlyAFewQuestionsAreOpenAtOnce)
{
    Fixture f;
    // Default arguments here: no expiry is passed.
    SiteApproval approval(f.store);
    const char* origins[] = {"https://a.evil.example", "https://b.evil.example", "https://c.evil.example",
                             "https://d.evil.example", "https://e.evil.example"};
    std::vector<std::shared_ptr<std::atomic<int>>> results;
    // Five origins admitted in turn. After the first is answered below, one more question appears
    // and the count reaches four, so the limit is three: a, b and c are asked, d and e refused at
    // once.
    for (const char* origin : origins)
        results.push_back(admitFromThread(approval, origin));
    // e is refused without waiting for anybody.
    ASSERT_TRUE(spinUntil([&] { return *results[4] != -1; }));
    EXPECT_EQ(f.prompts.asked.size(), SiteApproval::kMaxOpenQuestions);
    EXPECT_EQ(*results[0], -1);
    EXPECT_EQ(*results[3], 0); // refused without a question, and not remembered
    // A refusal for lack of room is not even held for the run: the store still says Unknown.
    EXPECT_EQ(f.store.decide(QString::fromUtf8(origins[3])), SiteDecision::Unknown);
    // once a question is answered, the next site is asked again
    f.prompts.asked[0]->answer(PromptButton::No);
    auto again = admitFromThread(approval, origins[3]);
    ASSERT_TRUE(spinUntil([&] { return f.prompts.asked.size() == 4; }));
    EXPECT_EQ(*again, -1);
}

TEST(SiteApproval, TheNullOriginIsApprovedForTheRunOnly)
{
    Fixture f;
    SiteApproval approval(f.store);
    auto result = admitFromThread(approval, "null");
    ASSERT_TRUE(spinUntil([&] { return f.prompts.asked.size() == 1; }));
    f.prompts.asked[0]->answer(PromptButton::Yes);
    EXPECT_EQ(*result, 1);
    EXPECT_EQ(f.store.decide(QStringLiteral("null")), SiteDecision::Approved);
    // A fresh store from the same file does not know it: "null" is approved in memory only.
    EXPECT_EQ(TrustStore(f.store.paths()).decide(QStringLiteral("null")), SiteDecision::Unknown);
}

TEST(SiteApproval, HeadlessTheQuestionTakesItsDefaultDenyForThisRunOnly)
{
    // No Fixture and no HeldPrompts here. The question does not go to a held handler, and the test
    // expects its default refusal, kept for this run only.
    QTemporaryDir dir;
    TrustStore store(TrustStore::Paths{dir.path() + QStringLiteral("/trust.json"), {}});
    SiteApproval approval(store);
    auto result = admitFromThread(approval, "http://evil.example");
    ASSERT_TRUE(spinUntil([&] { return *result != -1; }));
    EXPECT_EQ(*result, 0);
    EXPECT_EQ(store.decide(QStringLiteral("http://evil.example")), SiteDecision::Blocked);
    // nobody answered: nothing is written, the next run asks again
    EXPECT_FALSE(QFile::exists(store.paths().userFile));
    EXPECT_EQ(TrustStore(store.paths()).decide(QStringLiteral("http://evil.example")), SiteDecision::Unknown);
}

// Returns the first visible message box among the top-level windows. The box is made with a null
// parent, so it is top-level.
QMessageBox* openBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

TEST(DesktopPrompts, TheQuestionIsAWindowThatDoesNotBlockAndAnswersLater)
{
    DesktopPrompts desktop;
    // Caption, text, icon, buttons, default button, and the label shown on each button.
    PromptRequest request{QStringLiteral("提示"), SiteApproval::questionText(QStringLiteral("https://app.example.com")),
                          PromptIcon::Question, {PromptButton::Yes, PromptButton::No}, PromptButton::No,
                          {{PromptButton::Yes, QStringLiteral("允许")}, {PromptButton::No, QStringLiteral("拒绝")}}};
    struct Case {
        const char* click; // a button's text, or nullptr: dismissed before anybody answers
        std::optional<PromptButton> expected;
    };
    // Click each labelled button, or withdraw the question before any click. Withdrawing must give
    // no answer at all.
    for (const Case& c : {Case{"允许", PromptButton::Yes}, Case{"拒绝", PromptButton::No}, Case{nullptr, std::nullopt}}) {
        std::optional<PromptButton> answer;
        int calls = 0;
        // A fresh answer and call count per case, captured by reference; the box is gone before
        // they leave scope.
        PromptDismiss dismiss = desktop.askLater(nullptr, request, [&](PromptButton b) { answer = b; ++calls; });
        // askLater has returned with the box open: no nested loop ran
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(calls, 0);
        // Non-modal, so the rest of the application keeps working while the question is open.
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(box->text(), request.text);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        // QPointer becomes null when the box is deleted, which is how the spin below tells it is
        // gone.
        QPointer<QMessageBox> guard(box);
        if (c.click) {
            // Buttons are found by their custom labels, since those replace the standard texts.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QString::fromUtf8(c.click))
                    b->click();
        } else {
            dismiss();
        }
        // Spins because closing and deleting the box may happen only once events run.
        ASSERT_TRUE(spinUntil([&] { return guard.isNull(); })); // closed and deleted
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(calls, c.expected ? 1 : 0);
        // A second dismiss after the box is gone leaves the call count unchanged.
        dismiss(); // harmless once answered
        EXPECT_EQ(calls, c.expected ? 1 : 0);
    }
}

TEST(TrustedSitesDialog, ListsEverySiteAndRemovesTheUsersOnly)
{
    QTemporaryDir dir;
    const QString user = dir.path() + QStringLiteral("/user/trust.json");
    const QString system = dir.path() + QStringLiteral("/etc/trust.json");
    QDir().mkpath(dir.path() + QStringLiteral("/user"));
    QDir().mkpath(dir.path() + QStringLiteral("/etc"));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The user file carries a tls section as well, so the removal below can be checked to keep it.
    write(user, R"({"sites": {"approved": ["https://a.example"], "blocked": ["https://b.example"]}, "tls": {"unverifiedHosts": ["h"]}})");
    write(system, R"({"sites": {"approved": ["https://admin.example"]}})");
    TrustStore store(TrustStore::Paths{user, {system}});
    // Approved for the run only, since "null" is never written, yet it is still listed.
    store.approve(QStringLiteral("null"));

    TrustedSitesDialog dialog(store);
    QTreeWidget* list = dialog.list();
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0) + QLatin1Char(' ') + list->topLevelItem(i)->text(1);
    // Each row is the origin, then its state. The administrator's site and the run-only approval
    // carry their own marks, and the blocked site comes last.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("https://a.example 已允许"), QStringLiteral("https://admin.example 已允许（管理员设置）"),
                                 QStringLiteral("null 已允许（仅本次运行）"), QStringLiteral("https://b.example 已拒绝")}));

    // an administrator's site cannot be removed here
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_FALSE(dialog.removeButton()->isEnabled());
    // the user's can: the file forgets it, the rest of the file stays
    list->setCurrentItem(list->topLevelItem(3));
    ASSERT_TRUE(dialog.removeButton()->isEnabled());
    dialog.removeButton()->click();
    // The row disappears from the list at once.
    EXPECT_EQ(list->topLevelItemCount(), 3);
    // A new store re-reads both files, so it sees only what was written.
    TrustStore nextRun(TrustStore::Paths{user, {system}});
    EXPECT_EQ(nextRun.decide(QStringLiteral("https://b.example")), SiteDecision::Unknown);
    EXPECT_EQ(nextRun.decide(QStringLiteral("https://a.example")), SiteDecision::Approved);
    // The tls key written by hand survives the rewrite.
    EXPECT_EQ(nextRun.unverifiedHosts(), QStringList{QStringLiteral("h")});
}

} // namespace
} // namespace tavimo

int main(int argc, char** argv)
{
    // Set before QApplication is built, which is when Qt picks its platform, so widgets work
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

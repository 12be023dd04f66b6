// The desktop side of the shell: the autostart switch of the tray menu, the command line and
// the choice of the window's language.
#include "shell/Autostart.h"
#include "shell/CommandLine.h"
#include "shell/TrayMenu.h"
#include "shell/UiLanguage.h"
#include "shell/TrustedSitesDialog.h"
#include "service/Service.h"
#include "shell/MainWindow.h"
#include "shell/SiteApproval.h"

#include "page/PageJournal.h"
#include "page/PageStore.h"
#include "platform/prompts/Prompts.h"
#include "session/PageList.h"
#include "session/PageRecovery.h"
#include "session/ScanSession.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include <sys/time.h>

namespace tavimo {
namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Records what the user was told instead of showing it.
class RecordedPrompts : public Prompts {
public:
    // The constructor installs this object and the destructor hands nullptr to Prompts::install.
    // Questions are recorded only while the object is in scope.
    RecordedPrompts() { Prompts::install(this); }
    ~RecordedPrompts() override { Prompts::install(nullptr); }
    // Each question is answered at once with its default button, so nothing blocks. The text is
    // recorded first and onAsk runs before the answer is returned. That lets a test read the
    // window's state while the question still counts as open.
    PromptButton ask(QWidget*, const PromptRequest& request) override
    {
        told << request.text;
        if (onAsk)
            onAsk();
        return request.defaultButton;
    }
    // File pickers give empty names and dialogs report not accepted, so no test here can depend on
    // a user choosing a file.
    QString openFile(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&) override { return {}; }
    bool runDialog(QDialog&) override { return false; }
    QStringList told;
    std::function<void()> onAsk; // runs while the question is open
};

// Each instance owns a fresh temporary directory, holding one user config home and one system
// config folder below it.
struct Folders {
    QTemporaryDir dir;
    QString home() const { return dir.path() + QStringLiteral("/home"); }
    QString system() const { return dir.path() + QStringLiteral("/xdg"); }
    Autostart autostart(const QString& exe = QStringLiteral("/usr/bin/tavimo")) const
    {
        // The first system folder in the list is never created by any test, so every system entry
        // a test writes lies in the second one. The program path defaults to /usr/bin/tavimo,
        // which is what the Exec checks below expect.
        return Autostart(home(), {dir.path() + QStringLiteral("/none"), system()}, exe);
    }
};

// In an empty home the switch starts unchecked and each trigger flips it. On writes a user entry;
// off removes the file, because no system entry exists that would need overriding. Neither step
// tells the user anything.
TEST(Autostart, TheTraySwitchWritesAndRemovesTheUsersEntry)
{
    Folders f;
    QMenu menu;
    RecordedPrompts prompts;
    TrayMenu tray(&menu, f.autostart(), nullptr);
    const QString entry = f.autostart().userEntryPath();
    // The user entry lies in the autostart folder under home() and is named after the program.
    ASSERT_EQ(entry, f.home() + QStringLiteral("/autostart/tavimo.desktop"));
    EXPECT_FALSE(tray.startWithDesktop->isChecked());

    tray.startWithDesktop->trigger(); // on
    EXPECT_TRUE(tray.startWithDesktop->isChecked());
    const QByteArray text = readAll(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=/usr/bin/tavimo\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_FALSE(text.contains("Hidden"));

    tray.startWithDesktop->trigger(); // off
    EXPECT_FALSE(tray.startWithDesktop->isChecked());
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_TRUE(prompts.told.isEmpty());
}

// With only a system entry present, switching off cannot simply delete a file. A user entry with
// Hidden=true is expected instead, and switching on rewrites that same user entry without any
// Hidden key.
TEST(Autostart, OffOverridesTheSystemEntryAndOnTakesItsPlace)
{
    Folders f;
    writeFile(f.system() + QStringLiteral("/autostart/tavimo.desktop"),
              "[Desktop Entry]\nType=Application\nName=tavimo\nExec=tavimo\n");
    Autostart a = f.autostart();
    EXPECT_TRUE(a.isEnabled());

    ASSERT_TRUE(a.setEnabled(false));
    EXPECT_FALSE(a.isEnabled());
    EXPECT_TRUE(readAll(a.userEntryPath()).contains("\nHidden=true\n"));

    ASSERT_TRUE(a.setEnabled(true));
    EXPECT_TRUE(a.isEnabled());
    EXPECT_FALSE(readAll(a.userEntryPath()).contains("Hidden"));
}

TEST(Autostart, EntriesSwitchedOffByOtherToolsCountAsOff)
{
    Folders f;
    Autostart a = f.autostart();
    // The Hidden key and the GNOME enabled key are both accepted as meaning off, one entry written
    // per loop pass.
    for (const QByteArray& off : {QByteArray("Hidden=true\n"), QByteArray("X-GNOME-Autostart-enabled=false\n")}) {
        writeFile(a.userEntryPath(), "[Desktop Entry]\nType=Application\nExec=tavimo\n" + off);
        EXPECT_FALSE(a.isEnabled()) << off.constData();
    }
    // The same key in another group is not the entry's.
    writeFile(a.userEntryPath(), "[Desktop Entry]\nExec=tavimo\n[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(a.isEnabled());
}

// Paths without spaces or special characters are written bare. Others are wrapped in double
// quotes, the shell characters are backslash-escaped and percent signs are doubled. Every
// backslash is then doubled again as the entry's string escaping. Example: /tmp/back\slash becomes
// Exec="/tmp/back\\\\slash" in the file.
TEST(Autostart, ProgramPathsAreQuotedForTheExecKey)
{
    struct Case { const char* path; const char* exec; };
    const Case cases[] = {
        {"/opt/tavimo/bin/tavimo", "Exec=/opt/tavimo/bin/tavimo\n"},
        {"/home/a b/tavimo", "Exec=\"/home/a b/tavimo\"\n"},
        {"/tmp/$x\"q`/100%/t", "Exec=\"/tmp/\\\\$x\\\\\"q\\\\`/100%%/t\"\n"},
        {"/tmp/back\\slash", "Exec=\"/tmp/back\\\\\\\\slash\"\n"},
    };
    Folders f;
    for (const Case& c : cases)
        EXPECT_TRUE(f.autostart(QString::fromUtf8(c.path)).entryText(false).contains(c.exec)) << c.path;
}

// The autostart path is a regular file here, so the write must fail.
TEST(Autostart, AFailedWriteIsToldAndLeavesTheItemUnchecked)
{
    Folders f;
    // A file where the autostart folder should be: nothing can be written below it.
    writeFile(f.home() + QStringLiteral("/autostart"), "not a folder");
    QMenu menu;
    RecordedPrompts prompts;
    TrayMenu tray(&menu, f.autostart(), nullptr);
    // After the failed trigger the item goes back to unchecked, and exactly one message is shown.
    // That message names the entry file, so the user can see what could not be written.
    tray.startWithDesktop->trigger();
    EXPECT_FALSE(tray.startWithDesktop->isChecked());
    ASSERT_EQ(prompts.told.size(), 1);
    EXPECT_TRUE(prompts.told.front().contains(QStringLiteral("tavimo.desktop")));
}

// Separators are listed as "-" so the expected list also pins where the separator sits.
TEST(TrayMenu, ItemsInOrder)
{
    Folders f;
    QMenu menu;
    TrayMenu tray(&menu, f.autostart(), nullptr);
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("扫描窗口"), QStringLiteral("恢复上次的页面…"), QStringLiteral("已批准的网站…"),
                                  QStringLiteral("随桌面启动"), QStringLiteral("关于…"), QStringLiteral("-"),
                                  QStringLiteral("退出")}));
}

TEST(TrayMenu, AboutNamesVersionAndPorts)
{
    // The first list of ports is joined with ", ". An empty second list shows as 无 in the HTTP
    // line, and the log path closes the text.
    const QString text = aboutText(QStringLiteral("0.1"), {2001, 3001}, {}, QStringLiteral("/s/tavimo.log"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("tavimo 0.1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("2001, 3001")));
    EXPECT_TRUE(text.contains(QStringLiteral("HTTP 端口（127.0.0.1）：无")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n日志文件：/s/tavimo.log")));
    // An empty log path leaves the log line out entirely.
    EXPECT_FALSE(aboutText(QStringLiteral("0.1"), {}, {}, QString()).contains(QStringLiteral("日志")));
}

TEST(TrayMenu, TheMainWindowsMenuOpensAboutAndSitesAndSwitchesAutostart)
{
    QTemporaryDir dir;
    // Config, system config and cache are pointed into the temporary directory before the Service
    // and window exist. The autostart entry therefore lands under dir/config/autostart.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", dir.filePath(QStringLiteral("xdg")).toUtf8());
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
    RecordedPrompts prompts;
    Service service;
    Tfrmmain window(service, {});
    TrayMenu* tray = window.trayMenu();
    ASSERT_NE(tray, nullptr);
    // The window's named actions must be the very objects the tray menu built, and the tray icon
    // must use the window's popup menu as its context menu.
    EXPECT_EQ(window.N1, tray->scanWindow);
    EXPECT_EQ(window.NSites, tray->sites);
    EXPECT_EQ(window.N3, tray->quit);
    EXPECT_EQ(window.TrayIcon1->contextMenu(), window.PopupMenu1);

    // About is answered through the event loop, not inside trigger(). Events are processed for up
    // to five seconds until the recorded prompt holds a text. The version 9.8 comes from main's
    // setApplicationVersion.
    tray->about->trigger();
    QElapsedTimer waited;
    waited.start();
    while (prompts.told.isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(prompts.told.size(), 1);
    EXPECT_TRUE(prompts.told.front().startsWith(QStringLiteral("tavimo 9.8\n")));

    tray->sites->trigger();
    // The sites item must open exactly one TrustedSitesDialog as a child of the window.
    EXPECT_EQ(window.findChildren<TrustedSitesDialog*>().size(), 1);

    tray->startWithDesktop->trigger();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("config/autostart/tavimo.desktop"))));
    tray->startWithDesktop->trigger();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("config/autostart/tavimo.desktop"))));
}

// The tray's quit (and a termination signal, which calls the same) ends the main loop with the
// window shown, also while a modal dialog runs its own loop: the dialog is cancelled, and a
// dialog opened while the program ends does not hold it either.
TEST(Quit, EndsTheProgramWithTheWindowShownAndDialogsOpen)
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
    RecordedPrompts prompts;
    Service service;
    Tfrmmain window(service, {});

    // Four cases: quitting with nothing open, with an unanswered non-blocking site question, from
    // inside a modal dialog, and with a second dialog opened after the first was cancelled.
    enum class Open { Nothing, SiteQuestion, ModalDialog, DialogAfterDialog };
    for (Open open : {Open::Nothing, Open::SiteQuestion, Open::ModalDialog, Open::DialogAfterDialog}) {
        // The case's number labels every failure message of its pass.
        const int which = int(open);
        // The window is shown again on every pass, so each quit happens with it visible.
        window.show();
        std::vector<int> results; // what each dialog's exec() returned
        // A site's question (a real box that does not block) is left unanswered by quitting:
        // closing it would count as the user's refusal.
        DesktopPrompts desktop;
        bool questionAnswered = false;
        PromptDismiss dismissQuestion;
        // A zero-delay timer makes the case run only once QCoreApplication::exec below has started
        // the main loop.
        QTimer::singleShot(0, &window, [&] {
            if (open == Open::Nothing || open == Open::SiteQuestion) {
                if (open == Open::SiteQuestion) {
                    PromptRequest question{QStringLiteral("提示"), QStringLiteral("?"), PromptIcon::Question,
                                           {PromptButton::Yes, PromptButton::No}, PromptButton::No, {}};
                    // The returned dismisser is kept so the box can be closed after the loop has
                    // ended.
                    dismissQuestion = desktop.askLater(nullptr, question, [&](PromptButton) { questionAnswered = true; });
                }
                window.N3->trigger();
                return;
            }
            // The quit fires 50 ms later, from inside the dialog's own nested loop. It must make
            // this exec() return Rejected.
            QDialog dialog(&window);
            QTimer::singleShot(50, &window, [&] { window.N3->trigger(); });
            results.push_back(dialog.exec());
            if (open == Open::DialogAfterDialog) {
                // Code that asks again after its dialog was cancelled.
                QDialog second(&window);
                // This second dialog opens after quitting has begun. It must return Rejected at
                // once instead of keeping the program alive.
                results.push_back(second.exec());
            }
        });
        // Without a working quit the loop would run on: this ends it with another code.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(5000);
        // Code 0 means the tray's quit, not the watchdog, ended the loop.
        EXPECT_EQ(QCoreApplication::exec(), 0) << which;
        const std::vector<int> expected = open == Open::ModalDialog         ? std::vector<int>{QDialog::Rejected}
                                          : open == Open::DialogAfterDialog ? std::vector<int>{QDialog::Rejected, QDialog::Rejected}
                                                                            : std::vector<int>{};
        EXPECT_EQ(results, expected) << which;
        EXPECT_FALSE(questionAnswered) << which;
        // The question is closed only after questionAnswered was checked, so closing it cannot
        // affect the check.
        if (dismissQuestion)
            dismissQuestion();
    }
}

// Wired as the program does: the tray's tooltip says a site waits while its question is open,
// and goes back once it is answered.
TEST(TrayMenu, TheIconIsMarkedWhileASiteQuestionWaits)
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
    RecordedPrompts prompts;
    Service service;
    Tfrmmain window(service, {});
    SiteApproval approval(service.trust());
    // The approval's waiting signal drives the window's tooltip and icon, wired the way the
    // program wires them.
    QObject::connect(&approval, &SiteApproval::waitingChanged, &window, &Tfrmmain::setQuestionWaiting);
    const QString normal = window.TrayIcon1->toolTip();
    QString whileAsked;
    QImage iconWhileAsked;
    // RecordedPrompts runs this inside ask(), while the question is open, so it captures the
    // marked tooltip and icon.
    prompts.onAsk = [&] {
        whileAsked = window.TrayIcon1->toolTip();
        iconWhileAsked = window.TrayIcon1->icon().pixmap(32, 32).toImage();
    };
    int result = -1;
    // result starts at -1, so the loop below waits until the callback stores 1 for allowed or 0
    // for refused.
    approval.admit("https://new.example", [&](bool allowed) { result = allowed ? 1 : 0; });
    QElapsedTimer waited;
    waited.start();
    while (result < 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(result, 0); // the recorded prompt takes the default answer
    EXPECT_EQ(whileAsked, QStringLiteral("有网站等待批准"));
    // The icon while asking must differ from the icon after the answer, and the tooltip must be
    // back to its normal text.
    EXPECT_NE(iconWhileAsked, window.TrayIcon1->icon().pixmap(32, 32).toImage());
    EXPECT_EQ(window.TrayIcon1->toolTip(), normal);
}

// Answers questions from a script, in order, and keeps what was asked.
class ScriptedPrompts : public Prompts {
public:
    ScriptedPrompts() { Prompts::install(this); }
    ~ScriptedPrompts() override { Prompts::install(nullptr); }
    // Scripted answers are taken front first. Once the script is empty, every further question
    // gets its default button.
    PromptButton ask(QWidget*, const PromptRequest& request) override
    {
        // The whole request is kept so tests can check the buttons, button texts and default
        // button as well as the text.
        asked.push_back(request);
        if (answers.empty())
            return request.defaultButton;
        const PromptButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString openFile(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&) override { return {}; }
    bool runDialog(QDialog&) override { return false; }
    std::deque<PromptButton> answers;
    std::vector<PromptRequest> asked;
};

// Each n gives its own width, 300 + n, and its own fill colour, so images for different numbers
// never compare equal. For n = 2 the image is 302×200 filled with RGB(20, 235, 14).
QImage numbered(int n)
{
    QImage image(300 + n, 200, QImage::Format_RGB888);
    image.fill(QColor(10 * n, 255 - 10 * n, 7 * n));
    return image;
}

// A run that ended with these pages in its journal, as a killed program leaves it: journalled by
// a store of its own, copied under a dead run's name (nobody holds its lock), its journal dated.
QString endedRun(const QString& base, const QString& name, const std::vector<QImage>& images, qint64 secondsAgo)
{
    // The store opened at base journals the pages in its own run folder. Its files are then copied
    // to a folder named by the caller.
    auto store = PageStore::open(base);
    const QString folder = base + QLatin1Char('/') + name;
    {
        PageJournal journal(store);
        std::vector<PagePtr> pages;
        for (const QImage& image : images) {
            pages.push_back(Page::create(store, image, 300, 300));
            // The pages are recorded as inserted at indexes 0, 1, 2… in the order of images.
            journal.inserted(int(pages.size()) - 1, pages.back());
        }
        // The journal must sync before its files are copied, so the copies hold every insertion.
        EXPECT_TRUE(journal.sync());
        EXPECT_TRUE(QDir().mkdir(folder));
        for (const QString& file : QDir(store->runFolder()).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(store->runFolder() + QLatin1Char('/') + file, folder + QLatin1Char('/') + file));
    }
    store->close();
    // Both the access and modification times of the copied journal are set secondsAgo in the past.
    // In the test below, the older run is 60 seconds old and the newer one 10.
    const time_t when = time(nullptr) - secondsAgo;
    const timeval times[2] = {{when, 0}, {when, 0}};
    EXPECT_EQ(::utimes(QFile::encodeName(folder + QStringLiteral("/journal")).constData(), times), 0);
    return folder;
}

// Pages are read from a snapshot of the session's list, keeping list order, so comparisons also
// check the order.
std::vector<QImage> listImages(ScanSession& session)
{
    std::vector<QImage> images;
    for (const PagePtr& page : session.pages().snapshot())
        images.push_back(page->image());
    return images;
}

// Waits up to five seconds, processing events, and fails nothing itself. Each caller asserts on
// the outcome afterwards.
void waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// At start the window asks once about every run that ended with unsaved pages (their pages
// counted together): 恢复 appends them, oldest run first, 丢弃 removes them, 以后再说 keeps them
// for later. Later, the tray's item asks about each run in turn, newest first.
TEST(UnsavedPages, TheWindowAsksOnceAndTheTrayAsksPerRun)
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
    // The ended runs lie beside the process's store: in this home when the test runs alone (as
    // ctest runs it), else where an earlier test of the process opened it (put back when that
    // test's home has gone).
    const QString run = PageStore::shared()->runFolder();
    ASSERT_FALSE(run.isEmpty());
    ASSERT_TRUE(QDir().mkpath(run));
    const QString base = QFileInfo(run).path();
    // Three older and two newer pages make the combined question count 5.
    const std::vector<QImage> older{numbered(1), numbered(2), numbered(3)}, newer{numbered(4), numbered(5)};
    std::vector<QImage> both = older;
    both.insert(both.end(), newer.begin(), newer.end());

    struct Case {
        PromptButton answer;
        std::vector<QImage> pages;
        bool kept;
    };
    // Yes appends all five pages, older first, and removes both folders. No removes both folders
    // and adds nothing. Cancel adds nothing and keeps both folders for the tray.
    const Case cases[] = {{PromptButton::Yes, both, false}, {PromptButton::No, {}, false}, {PromptButton::Cancel, {}, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // n gives every case's folders their own names, so a case never meets another case's
        // leftovers.
        const QString first = endedRun(base, QStringLiteral("run-99%1-older").arg(n), older, 60);
        const QString second = endedRun(base, QStringLiteral("run-99%1-newer").arg(n++), newer, 10);
        ScriptedPrompts prompts;
        prompts.answers = {c.answer};
        Service service;
        Tfrmmain window(service, {});
        window.askAboutUnsavedPages();
        // Waits until the question was asked and its scripted answer taken. The extra
        // processEvents then lets the work that follows the answer finish.
        waitUntil([&] { return !prompts.asked.empty() && prompts.answers.empty(); });
        QCoreApplication::processEvents();
        ASSERT_EQ(prompts.asked.size(), 1u);
        const PromptRequest& question = prompts.asked.front();
        EXPECT_EQ(question.text, QStringLiteral("上次扫描的 5 页未保存（程序异常退出）。恢复这些页面吗？"));
        EXPECT_EQ(question.buttons, (QList<PromptButton>{PromptButton::Yes, PromptButton::No, PromptButton::Cancel}));
        EXPECT_EQ(question.buttonTexts.value(PromptButton::Yes), QStringLiteral("恢复"));
        EXPECT_EQ(question.buttonTexts.value(PromptButton::No), QStringLiteral("丢弃"));
        EXPECT_EQ(question.buttonTexts.value(PromptButton::Cancel), QStringLiteral("以后再说"));
        // Nobody there: the pages wait.
        EXPECT_EQ(question.defaultButton, PromptButton::Cancel);
        EXPECT_EQ(listImages(service.session()), c.pages);
        EXPECT_EQ(QFileInfo::exists(first), c.kept);
        EXPECT_EQ(QFileInfo::exists(second), c.kept);

        // Only the Cancel case goes on to the tray.
        if (!c.kept)
            continue;
        // Kept: the tray asks about the newer run (recovered), then the older (discarded).
        prompts.asked.clear();
        // The tray asks newest first: Yes recovers the newer run's 2 pages, then No discards the
        // older run's 3.
        prompts.answers = {PromptButton::Yes, PromptButton::No};
        window.trayMenu()->recoverPages->trigger();
        waitUntil([&] { return prompts.answers.empty(); });
        QCoreApplication::processEvents();
        ASSERT_EQ(prompts.asked.size(), 2u);
        EXPECT_EQ(prompts.asked[0].text, QStringLiteral("上次扫描的 2 页未保存（程序异常退出）。恢复这些页面吗？"));
        EXPECT_EQ(prompts.asked[1].text, QStringLiteral("上次扫描的 3 页未保存（程序异常退出）。恢复这些页面吗？"));
        EXPECT_EQ(listImages(service.session()), newer);
        EXPECT_FALSE(QFileInfo::exists(first));
        EXPECT_FALSE(QFileInfo::exists(second));
        // Nothing left: the tray says so and changes nothing.
        prompts.asked.clear();
        // With no runs left, one message is shown and the session keeps its 2 pages.
        window.trayMenu()->recoverPages->trigger();
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].text, QStringLiteral("没有未保存的页面可以恢复。"));
        EXPECT_EQ(service.session().pages().count(), 2);
    }
}

TEST(CommandLine, HelpAndVersionAnswerEverythingElseIsLeftAsGiven)
{
    struct Case { QStringList args; bool exits; const char* output; };
    const Case cases[] = {
        {{"--version"}, true, "tavimo 9.8\n"},
        {{"-v"}, true, "tavimo 9.8\n"},
        {{"--help"}, true, "[key=value&key=value]"},
        {{"-h"}, true, "--version"},
        {{"devname=Flatbed&color=gray"}, false, ""},
        {{"-color=gray&dpix=300"}, false, ""},     // a parameter text may begin with "-"
        {{"--help", "color=gray"}, false, ""},     // not ours: two arguments, applied as none
        {{"color=gray", "--version"}, false, ""},
        {{"--nosuch"}, false, ""},
        {{}, false, ""},
        {{"--recover"}, false, ""},
    };
    for (const Case& c : cases) {
        // The program name is prepended as argv[0] would be, so only the arguments following it
        // are parsed.
        const CommandLine got = parseCommandLine(QStringList{QStringLiteral("tavimo")} + c.args);
        EXPECT_EQ(got.exitNow, c.exits) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(got.output.contains(QString::fromUtf8(c.output))) << got.output.toStdString();
        if (!c.exits) {
            // When not exiting, the arguments come back unchanged except that a leading --recover
            // is removed.
            EXPECT_EQ(got.arguments, c.args.mid(c.args.value(0) == QLatin1String("--recover") ? 1 : 0));
        }
    }
    // --recover first, or right after --headless; the start-up parameters stay as given.
    struct Recover { QStringList args; bool headless; bool recover; QStringList left; };
    // --recover counts only as the first argument or right after --headless. --headless counts
    // only first, so after --recover it stays among the arguments.
    const Recover recovers[] = {
        {{"--recover"}, false, true, {}},
        {{"--headless", "--recover", "color=gray"}, true, true, {"color=gray"}},
        {{"--recover", "--headless"}, false, true, {"--headless"}},
        {{"color=gray", "--recover"}, false, false, {"color=gray", "--recover"}},
        {{"--headless"}, true, false, {}},
    };
    for (const Recover& c : recovers) {
        const CommandLine got = parseCommandLine(QStringList{QStringLiteral("tavimo")} + c.args);
        EXPECT_EQ(got.headless, c.headless) << c.args.join(u' ').toStdString();
        EXPECT_EQ(got.recover, c.recover) << c.args.join(u' ').toStdString();
        EXPECT_EQ(got.arguments, c.left) << c.args.join(u' ').toStdString();
    }
}

// Every device problem the window tells has its own text, in Chinese as written and in English
// from the built-in translation.
TEST(UiLanguage, EveryDeviceProblemIsToldInChineseAndInEnglish)
{
    // Every fault except None, which must give an empty text.
    const DeviceFault faults[] = {DeviceFault::Jammed, DeviceFault::CoverOpen, DeviceFault::NoPaper,
                                  DeviceFault::Busy,   DeviceFault::Locked,    DeviceFault::IoError,
                                  DeviceFault::WorkerRestarted, DeviceFault::Other};
    // Counts a text as Chinese if any character lies in the CJK Unified Ideographs block, U+4E00
    // to U+9FFF.
    const auto chinese = [](const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
    };
    QStringList written;
    for (DeviceFault fault : faults)
        written << deviceFaultText(fault);
    EXPECT_TRUE(deviceFaultText(DeviceFault::None).isEmpty());

    QTranslator english;
    // The English translation is loaded from the program's resources.
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/tavimo_en.qm")));
    QCoreApplication::installTranslator(&english);
    QStringList translated;
    for (DeviceFault fault : faults)
        translated << deviceFaultText(fault);
    // The translator is removed again so the tests after this one see the texts as written.
    QCoreApplication::removeTranslator(&english);

    for (int i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(chinese(written[i])) << written[i].toStdString();
        EXPECT_FALSE(translated[i].isEmpty());
        EXPECT_FALSE(chinese(translated[i])) << translated[i].toStdString();
        // Each text appears once in its own list, so no two faults share a message in either
        // language.
        EXPECT_EQ(written.count(written[i]), 1);
        EXPECT_EQ(translated.count(translated[i]), 1);
    }
}

TEST(UiLanguage, EnglishUnlessTheDesktopIsChineseOrUnset)
{
    struct Case { const char* locale; const char* language; };
    const Case cases[] = {
        {"en_US", "en"}, {"en_GB", "en"}, {"de_DE", "en"}, {"fr_FR", "en"},
        {"zh_CN", ""}, {"zh_TW", ""}, {"C", ""},
    };
    // Non-Chinese locales give "en". Chinese locales and the C locale give an empty language,
    // meaning the texts stay as written.
    for (const Case& c : cases)
        EXPECT_EQ(uiLanguageFor(QLocale(QString::fromUtf8(c.locale))).toStdString(), std::string(c.language))
            << c.locale;
}

} // namespace
} // namespace tavimo

int main(int argc, char** argv)
{
    // The offscreen platform is chosen before QApplication exists, so windows, menus and the tray
    // work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The name and version set here are what the texts "tavimo 9.8" checked above come from.
    QApplication::setApplicationName(QStringLiteral("tavimo"));
    QApplication::setApplicationVersion(QStringLiteral("9.8"));
    return RUN_ALL_TESTS();
}

// The dispatcher: table lookup with ASCII folding, silence on failure, and one message at a
// time in arrival order even when a handler sits in a modal dialog's loop or completes later.

#include "platform/prompts/Prompts.h"
#include "protocol/Dispatcher.h"
#include "protocol/WindowCommands.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tavimo;

namespace {

struct Sent {
    ConnectionId to;
    std::string text;
};

// Each test builds its own fixture, so nothing carries over between cases. The dispatcher's send
// function appends to sent. sent is declared before dispatcher, so it is constructed first and
// destroyed after it.
struct Fixture {
    std::vector<Sent> sent;
    Dispatcher dispatcher{[this](ConnectionId to, std::string text) { sent.push_back({to, std::move(text)}); }};
    std::vector<std::string> log;
    int focusCount = 0;
    int hideCount = 0;
    std::vector<bool> uploadVisible;

    Fixture()
    {
        // These window commands drive the counters: focus reports success, hidden counts a hide,
        // and setUploadButtonVisible records the flag it was given.
        addWindowCommands(dispatcher, WindowControl{[this] { ++focusCount; return true; }, [this] { ++hideCount; },
                                                    [this](bool v) { uploadVisible.push_back(v); }});
    }
};

// Answers every question after letting the event loop run for a while, as a person would.
class SlowPrompts : public Prompts {
public:
    // Spins a nested event loop for 100 ms before answering, so messages posted by a handler
    // waiting in a question get a chance to be delivered; the dispatcher must still hold them.
    PromptButton ask(QWidget*, const PromptRequest& request) override
    {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        return request.defaultButton;
    }
    // No file or dialog is ever shown: paths come back empty and dialogs count as accepted.
    QString openFile(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&) override { return {}; }
    bool runDialog(QDialog&) override { return true; }
};

// Runs queued events and timers for ms milliseconds; posted messages are only handled inside such
// a loop.
void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(Dispatcher, FoldsAsciiLettersOnly)
{
    // Only A to Z are lowered; non-ASCII bytes pass through unchanged, so only the final Z becomes
    // z.
    EXPECT_EQ(Dispatcher::foldAscii("GetImageCOUNT"), "getimagecount");
    EXPECT_EQ(Dispatcher::foldAscii("ÄÖ\xc3\x84Z"), "ÄÖ\xc3\x84z");
}

TEST(Dispatcher, RepliesUnderTheTableNameWhateverTheCase)
{
    Fixture f;
    // The name is matched case-insensitively, but the reply carries the table's own name, focus.
    // Unknown fields such as extra are ignored, and the reply goes back to connection 7.
    EXPECT_TRUE(f.dispatcher.handle(7, R"({"cmd_type":"FOCUS","extra":[1,2]})"));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].to, 7u);
    EXPECT_EQ(f.sent[0].text, R"({"cmd_type":"focus","success":true})");
    EXPECT_EQ(f.focusCount, 1);
}

TEST(Dispatcher, BadMessagesSendNothing)
{
    // Blank text, a non-object top level, a missing or non-string cmd_type, a name with a trailing
    // space, an unclosed object, an unknown name and a bad visible value are all dropped with no
    // reply.
    const char* cases[] = {
        "", " \t\r\n", "{}", R"([{"cmd_type":"focus"}])", " [1]", "focus", R"({"cmd_type":"focus "})",
        R"({"cmd_type":null})", R"({"cmd_type":[]})", R"({"cmd_type":"hidden")", "\"hidden\"", "1",
        R"({"cmd_type":1})", R"({"cmd_type":"nosuch"})", R"({"cmd_type":"setUploadButtonVisible","visible":{}})",
    };
    for (const char* text : cases) {
        Fixture f;
        f.dispatcher.handle(1, text);
        EXPECT_TRUE(f.sent.empty()) << text;
        EXPECT_EQ(f.focusCount + f.hideCount, 0) << text;
        EXPECT_TRUE(f.uploadVisible.empty()) << text;
    }
}

std::string nested(int depth, const std::string& inner = "1")
{
    // Wraps inner in depth brackets on each side, e.g. nested(2) gives [[1]].
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

TEST(Dispatcher, ControlBytesNulAndNestingDepth)
{
    const std::string focus = R"({"cmd_type":"focus")";
    const struct {
        std::string text;
        bool answered;
    } cases[] = {
        {"\x01\x1f\x00" + focus + "}", true},            // any byte below 33 before the object
        {focus + "} \r\n", true},                         // trailing blanks
        {focus + "}" + std::string(1, '\0'), false},       // a NUL after the object
        {focus + "}" + std::string(1, '\0') + "junk", false},
        {focus + ",\"x\":\"a" + std::string(1, '\0') + "\"}", false},
        {focus + "}\x01", false},
        {focus + ",\"x\":" + nested(63) + "}", true},      // 64 levels with the object
        {focus + ",\"x\":" + nested(64) + "}", false},
        {focus + ",\"x\":\"" + std::string(100, '[') + "\\\"[\"}", true}, // brackets in text
        {nested(100000, "{}"), false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.dispatcher.handle(1, c.text);
        EXPECT_EQ(f.sent.size(), c.answered ? 1u : 0u) << c.text.substr(0, 80);
        EXPECT_EQ(f.focusCount, c.answered ? 1 : 0) << c.text.substr(0, 80);
    }
}

// Every message of the FIFO is reported done once, after its handler has returned, failing
// and unknown ones included; one handled inside a nested loop is reported when it ran.
TEST(Dispatcher, ReportsEachMessageDoneAfterItsHandler)
{
    SlowPrompts prompts;
    Prompts::install(&prompts);
    // The prompts are installed first, so Prompts::confirm in the handler goes through the slow
    // nested loop.
    Fixture f;
    std::vector<std::pair<ConnectionId, std::size_t>> done;
    f.dispatcher.setMessageDone([&](ConnectionId from, std::size_t bytes) {
        done.emplace_back(from, bytes);
        f.log.push_back("done " + std::to_string(from));
    });
    const std::string ask = R"({"cmd_type":"ask"})";
    const std::string focus = R"({"cmd_type":"focus"})";
    f.dispatcher.addCommand("ask", [&](const nlohmann::json&, Reply&, ConnectionId) {
        f.log.push_back("ask begins");
        // Posted while message 1 is still being handled, so it arrives after message 3, which was
        // posted before the loop ran.
        f.dispatcher.post(2, focus);
        Prompts::confirm(nullptr, "提示", "?");
        f.log.push_back("ask ends");
        throw std::runtime_error("fails after the question");
    });
    f.dispatcher.post(1, ask);
    f.dispatcher.post(3, "not json");
    runEventsFor(400);
    Prompts::install(nullptr);

    EXPECT_EQ(f.log, (std::vector<std::string>{"ask begins", "ask ends", "done 1", "done 3", "done 2"}));
    // Byte counts are the message lengths: not json is 8 bytes, and it is reported even though it
    // could not be parsed.
    EXPECT_EQ(done, (std::vector<std::pair<ConnectionId, std::size_t>>{{1, ask.size()}, {3, 8}, {2, focus.size()}}));
}

TEST(Dispatcher, UploadButtonVisibilityReadsTheTruthRule)
{
    Fixture f;
    for (const char* text : {R"({"cmd_type":"setUploadButtonVisible","visible":true})",
                             R"({"cmd_type":"setUploadButtonVisible","visible":"true"})",
                             R"({"cmd_type":"setUploadButtonVisible","visible":"True"})",
                             R"({"cmd_type":"setUploadButtonVisible","visible":2})",
                             R"({"cmd_type":"setUploadButtonVisible"})"})
        f.dispatcher.handle(1, text);
    // true, "true" and 2 read as true; "True" (case differs) and a missing field read as false.
    // The command sends no reply.
    EXPECT_EQ(f.uploadVisible, (std::vector<bool>{true, true, false, true, false}));
    EXPECT_TRUE(f.sent.empty());
}

TEST(Dispatcher, AFailingCommandKeepsWhatItDidAndLaterMessagesRun)
{
    Fixture f;
    f.dispatcher.addCommand("half", [&](const nlohmann::json&, Reply& reply, ConnectionId) {
        f.log.push_back("half started");
        reply["cmd_type"] = "half";
        throw std::runtime_error("conversion error");
    });
    // With the dispatcher idle, enqueue handles the message at once, so the log is checked without
    // running the event loop.
    f.dispatcher.enqueue(1, R"({"cmd_type":"half"})");
    f.dispatcher.enqueue(1, R"({"cmd_type":"hidden"})");
    EXPECT_EQ(f.log, std::vector<std::string>{"half started"});
    // The half-filled reply of the throwing handler is never sent; only hidden's reply goes out.
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].text, R"({"cmd_type":"hidden","success":true})");
}

// A message that arrives while a handler waits in a modal question runs after it returns.
TEST(Dispatcher, MessagesArrivingDuringAModalQuestionWaitTheirTurn)
{
    SlowPrompts prompts;
    Prompts::install(&prompts);
    Fixture f;
    f.dispatcher.addCommand("ask", [&](const nlohmann::json&, Reply& reply, ConnectionId from) {
        f.log.push_back("ask begins");
        // two more messages arrive from other connections while the question is open
        f.dispatcher.post(2, R"({"cmd_type":"focus"})");
        f.dispatcher.post(3, R"({"cmd_type":"hidden"})");
        Prompts::confirm(nullptr, "提示", "?");
        f.log.push_back("ask ends");
        reply["cmd_type"] = "ask";
        // sendReply sends the reply as built, with no success field added.
        f.dispatcher.sendReply(from, reply);
    });
    f.dispatcher.post(1, R"({"cmd_type":"ask"})");
    runEventsFor(400);
    Prompts::install(nullptr);

    EXPECT_EQ(f.log, (std::vector<std::string>{"ask begins", "ask ends"}));
    // Replies to 2 and 3 come only after ask has replied, in the order they were posted.
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.sent[0].to, 1u);
    EXPECT_EQ(f.sent[0].text, R"({"cmd_type":"ask"})");
    EXPECT_EQ(f.sent[1].to, 2u);
    EXPECT_EQ(f.sent[2].to, 3u);
    EXPECT_EQ(f.sent[2].text, R"({"cmd_type":"hidden","success":true})");
}

// An asynchronous command holds the FIFO until it calls its completion: messages from any
// connection that arrive meanwhile run afterwards, in arrival order; an extra completion call
// does nothing, and an async command that throws before completing does not block the FIFO.
TEST(Dispatcher, AsynchronousCommandHoldsLaterMessagesUntilItCompletes)
{
    Fixture f;
    Dispatcher::Completion pending;
    f.dispatcher.addAsyncCommand("later", [&](const nlohmann::json&, Reply, ConnectionId from, Dispatcher::Completion done) {
        f.log.push_back("later begins");
        // The handler returns without completing; the FIFO stays held until this stored completion
        // runs from the timer 100 ms later. Its second done() call must have no effect.
        pending = [&f, from, done] {
            f.log.push_back("later ends");
            Reply reply = Reply::object();
            reply["cmd_type"] = "later";
            f.dispatcher.sendReply(from, reply);
            done();
            done();
        };
        QTimer::singleShot(100, [&pending] { pending(); });
    });
    // Throws without ever calling its completion; the FIFO still moves on to message 4.
    f.dispatcher.addAsyncCommand("broken", [&](const nlohmann::json&, Reply, ConnectionId, Dispatcher::Completion) {
        f.log.push_back("broken");
        throw std::runtime_error("bad config");
    });
    f.dispatcher.post(1, R"({"cmd_type":"later"})");
    f.dispatcher.post(2, R"({"cmd_type":"focus"})");
    f.dispatcher.post(3, R"({"cmd_type":"broken"})");
    f.dispatcher.post(4, R"({"cmd_type":"hidden"})");
    runEventsFor(30);
    // At 30 ms the 100 ms timer has not fired, so later still holds focus, broken and hidden back.
    EXPECT_TRUE(f.dispatcher.isBusy());
    EXPECT_TRUE(f.sent.empty());
    EXPECT_EQ(f.focusCount, 0);
    runEventsFor(300);

    EXPECT_FALSE(f.dispatcher.isBusy());
    EXPECT_EQ(f.log, (std::vector<std::string>{"later begins", "later ends", "broken"}));
    // The replies are later's, then focus to 2 and hidden to 4; broken sends nothing.
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.sent[0].to, 1u);
    EXPECT_EQ(f.sent[0].text, R"({"cmd_type":"later"})");
    EXPECT_EQ(f.sent[1].to, 2u);
    EXPECT_EQ(f.sent[2].to, 4u);
    EXPECT_EQ(f.focusCount, 1);
    EXPECT_EQ(f.hideCount, 1);
}

TEST(Broadcast, SameTextToEveryConnectionOnce)
{
    std::vector<Sent> sent;
    Reply message = Reply::object();
    message["cmd_type"] = "upload";
    message["imageCount"] = 5;
    message["imageIndex"] = 4;
    // Each connection gets one copy, in the order listed (3, 1, 9), with the keys serialized as
    // inserted.
    broadcastTo({3, 1, 9}, message, [&](ConnectionId to, std::string text) { sent.push_back({to, std::move(text)}); });
    ASSERT_EQ(sent.size(), 3u);
    for (const Sent& s : sent)
        EXPECT_EQ(s.text, R"({"cmd_type":"upload","imageCount":5,"imageIndex":4})");
    EXPECT_EQ(sent[0].to, 3u);
    EXPECT_EQ(sent[2].to, 9u);
}

int main(int argc, char** argv)
{
    // The offscreen platform lets QApplication start without a display; an application object must
    // exist before any event loop or timer runs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

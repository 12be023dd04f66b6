#pragma once
// Runs the commands that arrive as WebSocket text messages.
//
// Messages from every connection go through one FIFO and run on the GUI thread one at a time,
// in arrival order. A command either ends when its handler returns, or (an asynchronous command,
// e.g. a scan) when it calls the completion it was given, from a later turn of the event loop.
// Until then the FIFO stays blocked: a message that arrives meanwhile waits and runs after the
// running one has finished. A handler may also sit in a modal dialog's own loop; the FIFO waits
// for it just the same.

#include "platform/net/ConnectionId.h"

#include <nlohmann/json.hpp>

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tavimo {

using net::ConnectionId;
using Reply = nlohmann::ordered_json;

class Dispatcher : public QObject {
    Q_OBJECT
public:
    // The command sees the parsed request, its reply object and the connection it came from. The
    // reply starts with "cmd_type": the command's name as it was added (the wire form of every
    // reply that names its command); the command adds the rest and sends it.
    using Handler = std::function<void(const nlohmann::json& request, Reply& reply, ConnectionId from)>;
    using Sender = std::function<void(ConnectionId to, std::string text)>;
    // Ends the message's handling; calls after the first do nothing.
    using Completion = std::function<void()>;
    // An asynchronous command: it sends what it has to and calls done when it has finished.
    // An exception thrown before it calls done ends the message there, with nothing sent. Its
    // reply starts as a synchronous command's does.
    using AsyncHandler = std::function<void(const nlohmann::json& request, Reply reply, ConnectionId from, Completion done)>;
    using MessageDone = std::function<void(ConnectionId from, std::size_t bytes)>;

    explicit Dispatcher(Sender sender, QObject* parent = nullptr);

    // Adds a command to the end of the table; names are matched with ASCII letters folded.
    void addCommand(std::string name, Handler handler);
    void addAsyncCommand(std::string name, AsyncHandler handler);

    // Safe to call from any thread: hands the message to the GUI thread's FIFO.
    void post(ConnectionId from, std::string text);
    // GUI thread: queues the message and, unless a handler is running, runs the FIFO dry.
    void enqueue(ConnectionId from, std::string text);

    // Called on the GUI thread once the handling of a message from the FIFO has ended, with the
    // message's size: the connection may then send more.
    void setMessageDone(MessageDone done);

    // Writes the reply in the compact form and sends it to that connection alone.
    void sendReply(ConnectionId to, const Reply& reply) const;
    const Sender& sender() const { return m_sender; }

    // Handles one message at once (no FIFO). Returns false when the message ended with an error
    // or named no command; nothing is sent then. An asynchronous command is started only.
    bool handle(ConnectionId from, const std::string& text);

    // True while a message is being handled (an asynchronous one included).
    bool isBusy() const { return m_busy; }

    static std::string foldAscii(std::string text);

private:
    struct Command {
        std::string name;
        std::string folded;
        Handler handler;
        AsyncHandler asyncHandler;
    };
    struct Pending {
        ConnectionId from;
        std::string text;
    };

    // The one place where a message's handling counts as ended.
    void finished(ConnectionId from, std::size_t bytes);

    Sender m_sender;
    MessageDone m_messageDone;
    std::vector<Command> m_commands;
    std::deque<Pending> m_fifo;
    void runFifo();
    bool dispatch(ConnectionId from, const std::string& text, const Completion& done);
    // The one place where a message's handling ends, whichever way it ended.
    void finishMessage(ConnectionId from, std::size_t bytes);

    bool m_busy = false;       // a message is being handled
    bool m_draining = false;   // runFifo is on the stack
};

} // namespace tavimo

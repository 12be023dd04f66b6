#include "protocol/Dispatcher.h"

#include "protocol/JsonWriter.h"
#include "protocol/ProtocolLog.h"
#include "protocol/ValueReader.h"

#include <QMetaObject>

#include <memory>
#include <string_view>
#include <utility>

namespace tavimo {

namespace {

// Requests nest a few levels; anything deeper is refused before the parser builds it.
constexpr int kMaxDepth = 64;

// One pass over the text after its leading blanks: false when arrays and objects nest deeper
// than kMaxDepth or a NUL byte appears (never valid inside JSON text; the parser would take it
// for the end of the input and ignore what follows).
bool acceptableShape(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (c == '\0')
            return false;
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Empty, blank (every byte below 33) or an array gives no request object. Bytes below 33
// before the first other one are skipped, whatever they are.
bool parseRequest(const std::string& text, nlohmann::json& out)
{
    size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) < 33)
        ++first;
    if (first == text.size())
        return false;
    const std::string_view rest(text.data() + first, text.size() - first);
    if (!acceptableShape(rest))
        return false;
    try {
        out = nlohmann::json::parse(rest.begin(), rest.end());
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return out.is_object();
}

} // namespace

Dispatcher::Dispatcher(Sender sender, QObject* parent) : QObject(parent), m_sender(std::move(sender)) {}

void Dispatcher::addCommand(std::string name, Handler handler)
{
    std::string folded = foldAscii(name);
    m_commands.push_back(Command{std::move(name), std::move(folded), std::move(handler), nullptr});
}

std::string Dispatcher::foldAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

void Dispatcher::post(ConnectionId from, std::string text)
{
    QMetaObject::invokeMethod(
        this, [this, from, text = std::move(text)]() mutable { enqueue(from, std::move(text)); },
        Qt::QueuedConnection);
}

void Dispatcher::addAsyncCommand(std::string name, AsyncHandler handler)
{
    std::string folded = foldAscii(name);
    m_commands.push_back(Command{std::move(name), std::move(folded), nullptr, std::move(handler)});
}

void Dispatcher::enqueue(ConnectionId from, std::string text)
{
    m_fifo.push_back(Pending{from, std::move(text)});
    runFifo();
}

void Dispatcher::runFifo()
{
    // A message finished from inside this loop (every synchronous one) lets the loop go on; one
    // finished later (an asynchronous one) comes back here to start the next.
    if (m_draining)
        return;
    m_draining = true;
    while (!m_busy && !m_fifo.empty()) {
        Pending next = std::move(m_fifo.front());
        m_fifo.pop_front();
        m_busy = true;
        const ConnectionId from = next.from;
        const std::size_t bytes = next.text.size();
        auto finished = std::make_shared<bool>(false);
        Completion done = [this, finished, from, bytes] {
            if (std::exchange(*finished, true))
                return;
            finishMessage(from, bytes);
        };
        dispatch(from, next.text, done);
    }
    m_draining = false;
}

void Dispatcher::finishMessage(ConnectionId from, std::size_t bytes)
{
    m_busy = false;
    finished(from, bytes);
    runFifo();
}

void Dispatcher::setMessageDone(MessageDone done)
{
    m_messageDone = std::move(done);
}

void Dispatcher::finished(ConnectionId from, std::size_t bytes)
{
    if (m_messageDone)
        m_messageDone(from, bytes);
}

void Dispatcher::sendReply(ConnectionId to, const Reply& reply) const
{
    if (m_sender)
        m_sender(to, toCompact(reply));
}

bool Dispatcher::handle(ConnectionId from, const std::string& text)
{
    return dispatch(from, text, [] {});
}

// Runs the message's command; calls done when a synchronous command returned or the message
// ended early (no command, an error), and leaves it to an asynchronous command otherwise.
bool Dispatcher::dispatch(ConnectionId from, const std::string& text, const Completion& done)
{
    bool ok = false;
    std::string name;
    try {
        nlohmann::json request;
        if (parseRequest(text, request)) {
            name = foldAscii(readText(request, "cmd_type"));
            for (const Command& command : m_commands) {
                if (command.folded != name)
                    continue;
                Reply reply = Reply::object();
                reply["cmd_type"] = command.name;
                if (command.asyncHandler) {
                    command.asyncHandler(request, std::move(reply), from, done);
                    return true;
                }
                command.handler(request, reply, from);
                ok = true;
                break;
            }
        }
    } catch (const std::exception& e) {
        // A failing command sends nothing; the service keeps serving.
        qCWarning(lcProtocol) << "command" << QString::fromStdString(name).left(64) << "from connection" << from
                                        << "failed:" << e.what();
        ok = false;
    } catch (...) {
        qCWarning(lcProtocol) << "command" << QString::fromStdString(name).left(64) << "from connection" << from
                                        << "failed";
        ok = false;
    }
    done();
    return ok;
}

} // namespace tavimo

#include "protocol/Dispatcher.h"

#include "protocol/JsonWriter.h"
#include "protocol/ProtocolLog.h"
#include "protocol/ValueReader.h"

#include <QMetaObject>

#include <memory>
#include <utility>

namespace tavimo {

namespace {

// Empty, blank (every byte below 33) or an array gives no request object.
bool parseRequest(const std::string& text, nlohmann::json& out)
{
    size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) < 33)
        ++first;
    if (first == text.size())
        return false;
    try {
        out = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return out.is_object();
}

} // namespace

Dispatcher::Dispatcher(Sender sender, QObject* parent) : QObject(parent), m_sender(std::move(sender)) {}

void Dispatcher::addCommand(std::string name, Handler handler)
{
    m_commands.push_back(Command{foldAscii(std::move(name)), std::move(handler), nullptr});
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
    m_commands.push_back(Command{foldAscii(std::move(name)), nullptr, std::move(handler)});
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

void Dispatcher::finishMessage(ConnectionId, std::size_t)
{
    m_busy = false;
    runFifo();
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
    try {
        nlohmann::json request;
        if (parseRequest(text, request)) {
            const std::string name = foldAscii(readText(request, "cmd_type"));
            for (const Command& command : m_commands) {
                if (command.folded != name)
                    continue;
                if (command.asyncHandler) {
                    command.asyncHandler(request, from, done);
                    return true;
                }
                Reply reply = Reply::object();
                command.handler(request, reply, from);
                ok = true;
                break;
            }
        }
    } catch (const std::exception& e) {
        // A failing command sends nothing; the service keeps serving.
        qCDebug(lcProtocol) << "message from connection" << from << "failed:" << e.what();
        ok = false;
    } catch (...) {
        qCDebug(lcProtocol) << "message from connection" << from << "failed";
        ok = false;
    }
    done();
    return ok;
}

} // namespace tavimo

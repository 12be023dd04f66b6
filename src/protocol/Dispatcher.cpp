#include "protocol/Dispatcher.h"

#include "protocol/JsonWriter.h"
#include "protocol/ValueReader.h"

#include <QMetaObject>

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
    m_commands.push_back(Command{foldAscii(std::move(name)), std::move(handler)});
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

void Dispatcher::enqueue(ConnectionId from, std::string text)
{
    m_fifo.push_back(Pending{from, std::move(text)});
    if (m_running)
        return;
    m_running = true;
    while (!m_fifo.empty()) {
        Pending next = std::move(m_fifo.front());
        m_fifo.pop_front();
        handle(next.from, next.text);
    }
    m_running = false;
}

void Dispatcher::sendReply(ConnectionId to, const Reply& reply) const
{
    if (m_sender)
        m_sender(to, toCompact(reply));
}

bool Dispatcher::handle(ConnectionId from, const std::string& text)
{
    try {
        nlohmann::json request;
        if (!parseRequest(text, request))
            return false;
        const std::string name = foldAscii(readText(request, "cmd_type"));
        for (const Command& command : m_commands) {
            if (command.folded != name)
                continue;
            Reply reply = Reply::object();
            command.handler(request, reply, from);
            return true;
        }
        return false;
    } catch (...) {
        // A failing command sends nothing; the service keeps serving.
        return false;
    }
}

} // namespace tavimo

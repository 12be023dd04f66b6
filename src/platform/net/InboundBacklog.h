#pragma once
// The messages of one WebSocket connection handed to the receiver and not yet reported consumed,
// and the pause they cause: the connection is not read while too many of them (by count or by
// bytes) wait. Both session kinds (RFC 6455 and Hixie-76) use it on their strand only.
//
// While paused no read is pending, so nothing else keeps the session alive: the backlog holds
// it until reading resumes or the connection ends (release()).

#include <algorithm>
#include <cstddef>
#include <memory>

namespace tavimo::net {

class InboundBacklog {
public:
    InboundBacklog(std::size_t maxMessages, std::size_t maxBytes) : m_maxMessages(maxMessages), m_maxBytes(maxBytes) {}

    void delivered(std::size_t bytes)
    {
        ++m_messages;
        m_bytes += bytes;
    }
    void consumed(std::size_t bytes)
    {
        m_messages -= std::min<std::size_t>(m_messages, 1);
        m_bytes -= std::min(m_bytes, bytes);
    }
    bool full() const
    {
        return (m_maxMessages > 0 && m_messages >= m_maxMessages) || (m_maxBytes > 0 && m_bytes >= m_maxBytes);
    }

    bool paused() const { return m_paused; }
    // Stops reading; `session` is held until resume() or release().
    void pause(std::shared_ptr<void> session)
    {
        m_paused = true;
        m_hold = std::move(session);
    }
    // True when reading was paused and there is room again: the caller reads on (its read
    // handler holds the session from then on).
    bool resume()
    {
        if (!m_paused || full())
            return false;
        m_paused = false;
        m_hold.reset();
        return true;
    }
    // The connection ends: lets go of the session.
    void release() { m_hold.reset(); }

private:
    const std::size_t m_maxMessages;
    const std::size_t m_maxBytes;
    std::size_t m_messages = 0;
    std::size_t m_bytes = 0;
    bool m_paused = false;
    std::shared_ptr<void> m_hold;
};

} // namespace tavimo::net

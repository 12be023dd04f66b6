#pragma once
// The pace a download must keep: at least minBytesPerSecond on average over every stretch of
// window, else it is given up. A server that trickles a byte now and then would otherwise hold
// the command (and every message after it) for minutes. Each stretch starts when the previous
// one has brought its share, so a line that is slow for a moment but then catches up is not cut.
//
// Fed from the download's progress calls (libcurl makes one at least every second, also while
// nothing arrives); pure, so tests give it the times.

#include <cstdint>

namespace tavimo {

class DownloadPace {
public:
    static constexpr std::int64_t kMinBytesPerSecond = 4 * 1024;
    static constexpr std::int64_t kWindowMs = 15000;

    explicit DownloadPace(std::int64_t minBytesPerSecond = kMinBytesPerSecond, std::int64_t windowMs = kWindowMs)
        : m_minBytesPerSecond(minBytesPerSecond), m_windowMs(windowMs)
    {
    }

    // The bytes received so far at a moment (milliseconds of any steady clock). False once a
    // stretch of window has gone by with less than its share.
    bool keepsPace(std::int64_t nowMs, std::int64_t bytes)
    {
        if (!m_started) {
            m_started = true;
            m_windowStartMs = nowMs;
            m_windowStartBytes = bytes;
            return true;
        }
        const std::int64_t share = m_minBytesPerSecond * m_windowMs / 1000;
        if (bytes - m_windowStartBytes >= share) {
            m_windowStartMs = nowMs;
            m_windowStartBytes = bytes;
            return true;
        }
        return nowMs - m_windowStartMs < m_windowMs;
    }

private:
    std::int64_t m_minBytesPerSecond;
    std::int64_t m_windowMs;
    bool m_started = false;
    std::int64_t m_windowStartMs = 0;
    std::int64_t m_windowStartBytes = 0;
};

} // namespace tavimo

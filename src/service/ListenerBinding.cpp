/*
 * Turns a port's decimal text into a number, accepting only the whole text with a value from 1 to
 * 65535 and throwing otherwise.
 */
#include "service/ListenerBinding.h"

#include <charconv>
#include <stdexcept>

namespace tavimo {

uint16_t parsePort(const std::string& text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        throw std::invalid_argument("not a port: " + text);
    return uint16_t(value);
}

} // namespace tavimo

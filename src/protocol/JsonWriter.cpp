/*
 * Writes nlohmann values in the compact or indented form, for both the plain and the ordered JSON
 * types. writeDocument first reserves the string using a size estimate. It then walks the value
 * with an explicit stack, sending bytes through a JsonSink, and hands every quoted text to
 * JsonText. It flushes the sink at the end, and if anything throws it truncates the output back to
 * its old length.
 */
#include "protocol/JsonWriter.h"

#include "protocol/JsonSink.h"
#include "protocol/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavimo {

namespace {

// The form is picked at compile time, so the text loops carry no run-time branch on it.
template <bool Indented>
void appendText(JsonSink& sink, std::string_view text)
{
    if constexpr (Indented)
        appendIndentedText(sink, text);
    else
        appendCompactText(sink, text);
}

template <typename Json>
void writeNumber(JsonSink& sink, const Json& value)
{
    // 32 bytes hold the longest int64 (20 characters) and the longest shortest-form double (24
    // characters).
    char* d = sink.room(32);
    std::to_chars_result result{d, std::errc()};
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        result = std::to_chars(d, d + 32, value.template get<std::int64_t>());
        break;
    case nlohmann::json::value_t::number_unsigned:
        result = std::to_chars(d, d + 32, value.template get<std::uint64_t>());
        break;
    // Only number_float reaches this branch, because writeValue calls writeNumber for the three
    // number types only.
    default: {
        const double real = value.template get<double>();
        // JSON has no form for NaN or infinity, so these become null.
        if (!std::isfinite(real)) {
            sink.write("null");
            return;
        }
        // to_chars with no format or precision gives the shortest text that reads back to the same
        // double.
        result = std::to_chars(d, d + 32, real);
    }
    }
    // The bytes become part of the output only when the cursor is moved past them.
    sink.setCursor(result.ptr);
}

void newLine(JsonSink& sink, size_t level)
{
    // room() accepts at most kSize bytes, so a very deep indent goes through put(), which flushes
    // whenever the buffer is full.
    if (level > 1024) { // absurd depth: write the indent piecewise
        sink.write("\r\n");
        for (size_t i = 0; i < level; ++i)
            sink.put(' ');
        return;
    }
    // Level 3 writes the five bytes "\r\n" followed by three spaces.
    char* d = sink.room(2 + level);
    d[0] = '\r';
    d[1] = '\n';
    std::memset(d + 2, ' ', level);
    sink.setCursor(d + 2 + level);
}

// Writes the whole value without recursion, so no nesting depth can exhaust the stack.
template <bool Indented, typename Json>
void writeValue(JsonSink& sink, const Json& root)
{
    // Each frame holds a container being written, the iterator to its next child, and whether a
    // comma is still owed before that child.
    struct Frame {
        const Json* node;
        typename Json::const_iterator next;
        bool first;
    };
    std::vector<Frame> stack;

    // Writes a scalar or an empty container, or opens a container and pushes it.
    auto begin = [&](const Json& value) {
        switch (value.type()) {
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            // An empty container is written whole and never pushed, so it gets no line break.
            if (value.empty()) {
                sink.write(value.is_object() ? "{}" : "[]");
            } else {
                sink.put(value.is_object() ? '{' : '[');
                stack.push_back(Frame{&value, value.cbegin(), true});
            }
            break;
        case nlohmann::json::value_t::string:
            appendText<Indented>(sink, value.template get_ref<const typename Json::string_t&>());
            break;
        case nlohmann::json::value_t::boolean:
            sink.write(value.template get<bool>() ? "true" : "false");
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            writeNumber(sink, value);
            break;
        case nlohmann::json::value_t::binary: {
            const auto& bytes = value.get_binary();
            if (bytes.empty()) {
                sink.write("[]");
                break;
            }
            sink.put('[');
            // Binary data is written as an array of decimal bytes; each byte has at most 3 digits,
            // so room(4) is enough.
            if (Indented)
                newLine(sink, stack.size() + 1);
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (i)
                    sink.put(',');
                char* d = sink.room(4);
                sink.setCursor(std::to_chars(d, d + 4, unsigned(bytes[i])).ptr);
            }
            sink.put(']');
            break;
        }
        default: // null, discarded
            sink.write("null");
        }
    };

    begin(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // Members sit one level deeper than their container, and the stack size is that depth.
        const size_t level = stack.size(); // level of this container's members
        const bool isObject = frame.node->is_object();
        if (frame.next == frame.node->cend()) {
            if (isObject) {
                // Only objects close on a line of their own; arrays close with "]" right after
                // their last element.
                if (Indented)
                    newLine(sink, level - 1);
                sink.put('}');
            } else {
                sink.put(']');
            }
            stack.pop_back();
            continue;
        }
        if (!frame.first)
            sink.put(',');
        if (isObject) {
            if (Indented)
                newLine(sink, level);
            appendText<Indented>(sink, frame.next.key());
            sink.write(Indented ? ": " : ":");
        } else if (Indented && frame.first) {
            newLine(sink, level);
        }
        frame.first = false;
        const Json& child = *frame.next;
        // The iterator is advanced before begin(), because a push may reallocate the stack and
        // leave `frame` dangling.
        ++frame.next;
        begin(child); // may push, which invalidates `frame`
    }
}

// A guess at the written size, so that the string is allocated once in the common case.
template <bool Indented, typename Json>
size_t estimateSize(const Json& root)
{
    size_t total = 0;
    // The estimate walks the value with its own stack, so deep nesting cannot exhaust the call
    // stack here either.
    std::vector<std::pair<const Json*, size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, level] = pending.back();
        pending.pop_back();
        switch (value->type()) {
        case nlohmann::json::value_t::object:
            total += 2 + (Indented ? 2 + level : 0);
            for (auto it = value->cbegin(); it != value->cend(); ++it) {
                // The 4 bytes cover the key's two quotes, the colon and a comma; the indented form
                // adds the line break, the indent and ": ".
                total += it.key().size() + 4 + (Indented ? 4 + level : 0);
                pending.emplace_back(&*it, level + 1);
            }
            break;
        case nlohmann::json::value_t::array:
            total += 2 + (Indented ? 3 + level : 0);
            for (const Json& element : *value) {
                total += 1;
                pending.emplace_back(&element, level + 1);
            }
            break;
        case nlohmann::json::value_t::string: {
            const size_t size = value->template get_ref<const typename Json::string_t&>().size();
            // Room for about one two-byte escape every 32 bytes (base64 lines have one in 39).
            total += size + size / 16 + 2;
            break;
        }
        case nlohmann::json::value_t::binary:
            total += 2 + 4 * value->get_binary().size();
            break;
        default:
            // Numbers, booleans and null are each counted as 24 bytes.
            total += 24;
        }
    }
    return total;
}

template <bool Indented, typename Json>
void writeDocument(const Json& value, std::string& out)
{
    const size_t before = out.size();
    try {
        // The reserve sits inside the try, so a failed allocation there also leaves `out`
        // untouched.
        out.reserve(before + estimateSize<Indented>(value));
        JsonSink sink(out);
        writeValue<Indented>(sink, value);
        // Without this flush, up to kSize bytes would stay in the sink's buffer and never reach
        // `out`.
        sink.flush();
    } catch (...) {
        // Any exception cuts `out` back to its length on entry before it is rethrown, so nothing
        // partial remains.
        out.resize(before);
        throw;
    }
}

template <bool Indented>
void writeQuoted(std::string_view text, std::string& out)
{
    const size_t before = out.size();
    try {
        // The same allowance as for texts in estimateSize: one sixteenth extra for escapes, plus
        // the two quotes.
        out.reserve(before + text.size() + text.size() / 16 + 2);
        JsonSink sink(out);
        appendText<Indented>(sink, text);
        sink.flush();
    } catch (...) {
        out.resize(before);
        throw;
    }
}

} // namespace

void writeCompact(const nlohmann::ordered_json& value, std::string& out)
{
    writeDocument<false>(value, out);
}

void writeCompact(const nlohmann::json& value, std::string& out)
{
    writeDocument<false>(value, out);
}

// The to* overloads build a fresh string through the matching write* overload.
std::string toCompact(const nlohmann::ordered_json& value)
{
    std::string out;
    writeCompact(value, out);
    return out;
}

std::string toCompact(const nlohmann::json& value)
{
    std::string out;
    writeCompact(value, out);
    return out;
}

void writeIndented(const nlohmann::ordered_json& value, std::string& out)
{
    writeDocument<true>(value, out);
}

void writeIndented(const nlohmann::json& value, std::string& out)
{
    writeDocument<true>(value, out);
}

std::string toIndented(const nlohmann::ordered_json& value)
{
    std::string out;
    writeIndented(value, out);
    return out;
}

std::string toIndented(const nlohmann::json& value)
{
    std::string out;
    writeIndented(value, out);
    return out;
}

void writeCompactText(std::string_view text, std::string& out)
{
    writeQuoted<false>(text, out);
}

void writeIndentedText(std::string_view text, std::string& out)
{
    writeQuoted<true>(text, out);
}

} // namespace tavimo

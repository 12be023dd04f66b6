/*
 * Reads a JSON device profile into a Profile and answers SANE option calls from it as a driver
 * would. Profile::load parses the file with small helpers that map status, frame-kind, type and
 * unit names onto SANE constants, throwing on any unknown name. ProfileOptions puts a count option
 * at index 0 and then one descriptor per spec at index i + 1, with current values in m_words
 * (numbers and booleans) or m_texts (strings) at that same index. Descriptor strings and
 * constraint pointers point into the Profile, which m_profile keeps alive, and into m_lists.
 * Setting a string option recomputes every option's capabilities, because activeWhen rules read
 * string values.
 */
#include "Profile.h"

#include <nlohmann/json.hpp>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tvprofile {

namespace {

using nlohmann::json;

// Only the seven listed names are accepted; any other, SANE_STATUS_GOOD included, throws.
SANE_Status statusByName(const std::string& name)
{
    static const std::map<std::string, SANE_Status> statuses = {
        {"SANE_STATUS_NO_DOCS", SANE_STATUS_NO_DOCS},       {"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED},
        {"SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN}, {"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR},
        {"SANE_STATUS_DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY}, {"SANE_STATUS_INVAL", SANE_STATUS_INVAL},
        {"SANE_STATUS_UNSUPPORTED", SANE_STATUS_UNSUPPORTED},
    };
    const auto it = statuses.find(name);
    if (it == statuses.end())
        throw std::runtime_error("unknown status " + name);
    return it->second;
}

// Absent or null gives nullopt, meaning the device never reports that condition. Only "at": "read"
// sets atRead, so {"status": "SANE_STATUS_JAMMED", "at": "read"} gives {SANE_STATUS_JAMMED, true}.
std::optional<Report> report(const json& status, const char* key)
{
    if (!status.contains(key) || status[key].is_null())
        return std::nullopt;
    const json& r = status[key];
    return Report{statusByName(r.at("status").get<std::string>()), r.value("at", "start") == "read"};
}

FrameKind frameByName(const std::string& name)
{
    static const std::map<std::string, FrameKind> kinds = {
        {"bw", FrameKind::BlackWhite}, {"gray", FrameKind::Gray},   {"gray16", FrameKind::Gray16},
        {"color", FrameKind::Color},   {"color16", FrameKind::Color16},
    };
    const auto it = kinds.find(name);
    if (it == kinds.end())
        throw std::runtime_error("unknown frame kind " + name);
    return it->second;
}

// Every numeric value of the option ("words", "range", "default") goes through word. A "fixed"
// option turns 25.4 into SANE_FIX(25.4) = 1664614, and other types read plain ints.
OptionSpec optionFrom(const json& o)
{
    OptionSpec s;
    s.name = o.at("name").get<std::string>();
    const std::string type = o.at("type").get<std::string>();
    const bool fixed = type == "fixed";
    auto word = [fixed](const json& v) { return fixed ? SANE_FIX(v.get<double>()) : SANE_Word(v.get<int>()); };
    if (type == "bool")
        s.type = SANE_TYPE_BOOL;
    else if (type == "int")
        s.type = SANE_TYPE_INT;
    else if (fixed)
        s.type = SANE_TYPE_FIXED;
    else if (type == "string")
        s.type = SANE_TYPE_STRING;
    else
        throw std::runtime_error("unknown option type " + type);
    // A missing unit leaves SANE_UNIT_NONE. An unlisted one makes map::at throw std::out_of_range.
    static const std::map<std::string, SANE_Unit> units = {
        {"dpi", SANE_UNIT_DPI}, {"mm", SANE_UNIT_MM}, {"%", SANE_UNIT_PERCENT}, {"bit", SANE_UNIT_BIT}};
    if (o.contains("unit"))
        s.unit = units.at(o["unit"].get<std::string>());
    if (o.contains("list"))
        s.strings = o["list"].get<std::vector<std::string>>();
    if (o.contains("words")) {
        // SANE word lists start with their length, so [75, 150, 300] is stored as {3, 75, 150,
        // 300}; constrain and the descriptor both rely on this.
        s.words.push_back(SANE_Word(o["words"].size()));
        for (const json& w : o["words"])
            s.words.push_back(word(w));
    }
    if (o.contains("range")) {
        const json& r = o["range"];
        // The array is read as [min, max, quant], and at() throws when it has fewer than three
        // entries.
        s.range = SANE_Range{word(r.at(0)), word(r.at(1)), word(r.at(2))};
    }
    s.readOnly = o.value("readOnly", false);
    s.inactive = o.value("inactive", false);
    s.advanced = o.value("advanced", false);
    if (o.contains("activeWhen")) {
        // Only the first entry of the activeWhen object is read. For example, {"source": ["ADF"]}
        // makes the option active only while "source" holds "ADF".
        const auto& when = o["activeWhen"].items().begin();
        s.activeOption = when.key();
        s.activeValues = when.value().get<std::vector<std::string>>();
    }
    // A default is required for every type, and at() throws without one.
    if (s.type == SANE_TYPE_STRING)
        s.defaultText = o.at("default").get<std::string>();
    else if (s.type == SANE_TYPE_BOOL)
        s.defaultWord = o.at("default").get<bool>() ? SANE_TRUE : SANE_FALSE;
    else
        s.defaultWord = word(o.at("default"));
    return s;
}

} // namespace

// A missing file throws runtime_error, bad JSON throws nlohmann's parse error, and a missing
// backend, vendor, model, type, options or frames throws from at().
Profile Profile::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    const json j = json::parse(in);
    Profile p;
    p.backend = j.at("backend").get<std::string>();
    p.device = j.value("device", p.backend);
    p.vendor = j.at("vendor").get<std::string>();
    p.model = j.at("model").get<std::string>();
    p.type = j.at("type").get<std::string>();
    p.sheetFed = j.value("sheetFed", false);
    for (const json& o : j.at("options"))
        p.options.push_back(optionFrom(o));
    // Each mode value maps to what its pages hold, e.g. {"Color": "color"}.
    for (const auto& [mode, kind] : j.at("frames").items())
        p.frames[mode] = frameByName(kind.get<std::string>());
    if (j.contains("feeder")) {
        const json& f = j["feeder"];
        p.feederSources = f.at("sources").get<std::vector<std::string>>();
        p.duplexSources = f.value("duplexSources", std::vector<std::string>{});
        if (f.contains("duplexOption")) {
            p.duplexOption = f["duplexOption"].at("name").get<std::string>();
            const json& v = f["duplexOption"].at("value");
            // A boolean value sets duplexBool. Any other value must be a string, or get throws.
            if (v.is_boolean())
                p.duplexBool = v.get<bool>();
            else
                p.duplexText = v.get<std::string>();
        }
    }
    p.busyWhileScanning = j.value("busyWhileScanning", false);
    // Without a "status" object, each report below is nullopt.
    const json status = j.value("status", json::object());
    p.emptyFeeder = report(status, "emptyFeeder");
    p.jam = report(status, "jam");
    p.coverOpen = report(status, "coverOpen");
    return p;
}

ProfileOptions::ProfileOptions(std::shared_ptr<const Profile> profile) : m_profile(std::move(profile))
{
    const auto& specs = m_profile->options;
    // All four vectors get their final size before any pointer is taken into m_lists, so the
    // string_list pointers stored below stay valid.
    m_lists.resize(specs.size() + 1);
    m_descriptors.resize(specs.size() + 1);
    m_words.resize(specs.size() + 1);
    m_texts.resize(specs.size() + 1);

    SANE_Option_Descriptor& count = m_descriptors[0];
    count = SANE_Option_Descriptor{};
    count.name = "";
    count.title = SANE_TITLE_NUM_OPTIONS;
    count.desc = SANE_DESC_NUM_OPTIONS;
    count.type = SANE_TYPE_INT;
    count.size = sizeof(SANE_Word);
    count.cap = SANE_CAP_SOFT_DETECT;
    // The count includes option 0 itself, so a profile with three options reports 4.
    m_words[0] = SANE_Word(m_descriptors.size());

    for (size_t i = 0; i < specs.size(); ++i) {
        const OptionSpec& s = specs[i];
        SANE_Option_Descriptor& d = m_descriptors[i + 1];
        d = SANE_Option_Descriptor{};
        d.name = s.name.c_str();
        d.title = s.name.c_str();
        d.desc = s.name.c_str();
        d.type = s.type;
        d.unit = s.unit;
        d.size = sizeof(SANE_Word);
        if (s.type == SANE_TYPE_STRING) {
            size_t longest = s.defaultText.size();
            for (const std::string& v : s.strings) {
                m_lists[i + 1].push_back(v.c_str());
                longest = std::max(longest, v.size());
            }
            m_lists[i + 1].push_back(nullptr);
            // The size fits the longest of the default and the list entries, plus its terminator.
            // For example, {"Flatbed", "ADF"} with default "Flatbed" gives 8.
            d.size = SANE_Int(longest + 1);
            d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
            d.constraint.string_list = m_lists[i + 1].data();
            m_texts[i + 1] = s.defaultText;
        } else {
            m_words[i + 1] = s.defaultWord;
            // A word list wins over a range when a profile gives both. The pointer goes straight
            // into the spec's words, which already begin with their count.
            if (!s.words.empty()) {
                d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
                d.constraint.word_list = s.words.data();
            } else if (s.range) {
                d.constraint_type = SANE_CONSTRAINT_RANGE;
                d.constraint.range = &*s.range;
            }
        }
    }
    // Runs after the loop because activeWhen rules read the string values stored in m_texts.
    refreshCaps();
}

// Rebuilds the cap of every option from its spec flags and the current string values. The
// controlling option's text is read whether or not that option is itself active.
void ProfileOptions::refreshCaps()
{
    const auto& specs = m_profile->options;
    for (size_t i = 0; i < specs.size(); ++i) {
        const OptionSpec& s = specs[i];
        SANE_Int cap = SANE_CAP_SOFT_DETECT;
        if (!s.readOnly)
            cap |= SANE_CAP_SOFT_SELECT;
        if (s.advanced)
            cap |= SANE_CAP_ADVANCED;
        bool inactive = s.inactive;
        if (!s.activeOption.empty()) {
            const int other = find(s.activeOption);
            // A numeric controller has an empty text, and so does a missing one (find gives -1).
            // Either matches only when activeValues contains "".
            const std::string value = other > 0 ? m_texts[size_t(other)] : std::string();
            inactive = inactive
                || std::find(s.activeValues.begin(), s.activeValues.end(), value) == s.activeValues.end();
        }
        if (inactive)
            cap |= SANE_CAP_INACTIVE;
        m_descriptors[i + 1].cap = cap;
    }
}

const SANE_Option_Descriptor* ProfileOptions::descriptor(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    return &m_descriptors[size_t(index)];
}

// The search is linear. Its 1-based result equals the descriptor index, and with duplicate names
// the first one wins.
int ProfileOptions::find(const std::string& name) const
{
    for (size_t i = 0; i < m_profile->options.size(); ++i)
        if (m_profile->options[i].name == name)
            return int(i + 1);
    return -1;
}

bool ProfileOptions::isActive(int index) const
{
    // Option 0 and any out-of-range index, -1 from find included, count as inactive. That is why
    // text and number can pass find's result straight in.
    return index > 0 && index < count() && SANE_OPTION_IS_ACTIVE(m_descriptors[size_t(index)].cap);
}

std::string ProfileOptions::text(const std::string& name) const
{
    const int i = find(name);
    return isActive(i) ? m_texts[size_t(i)] : std::string();
}

std::optional<double> ProfileOptions::number(const std::string& name) const
{
    const int i = find(name);
    if (!isActive(i))
        return std::nullopt;
    const SANE_Word w = m_words[size_t(i)];
    // A fixed value is converted back, so 1664614 gives about 25.4. A string option yields 0.0,
    // since its word slot is never set.
    return m_descriptors[size_t(i)].type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

// As sanei_constrain_value does in the real drivers: a range clamps and rounds to its step, a
// word list takes the nearest entry; both say so with SANE_INFO_INEXACT.
SANE_Status ProfileOptions::constrain(const OptionSpec& spec, SANE_Word& word, SANE_Int* info) const
{
    const SANE_Word asked = word;
    // A boolean must be exactly SANE_TRUE or SANE_FALSE, with nothing rounded.
    if (spec.type == SANE_TYPE_BOOL) {
        if (word != SANE_TRUE && word != SANE_FALSE)
            return SANE_STATUS_INVAL;
        return SANE_STATUS_GOOD;
    }
    if (spec.range) {
        const SANE_Range& r = *spec.range;
        word = std::clamp(word, r.min, r.max);
        if (r.quant > 0)
            word = r.min + SANE_Word(std::llround(double(word - r.min) / r.quant)) * r.quant;
        // Rounding to the step can pass max. With min 0, max 10, quant 4, asking 10 gives
        // llround(2.5) = 3, which is 12, and this line brings it back to 10.
        word = std::min(word, r.max);
    } else if (!spec.words.empty()) {
        // Index 0 is skipped because it holds the count. Distances are taken in 64 bits, and a tie
        // keeps the earlier entry. With {3, 75, 150, 300}, asking 200 gives 150.
        SANE_Word best = spec.words[1];
        for (size_t k = 1; k < spec.words.size(); ++k)
            if (std::llabs(int64_t(spec.words[k]) - word) < std::llabs(int64_t(best) - word))
                best = spec.words[k];
        word = best;
    }
    if (word != asked && info)
        *info |= SANE_INFO_INEXACT;
    return SANE_STATUS_GOOD;
}

SANE_Status ProfileOptions::control(int index, SANE_Action action, void* value, SANE_Int* info)
{
    // info is cleared first so that each call reports only its own flags.
    if (info)
        *info = 0;
    if (index < 0 || index >= count() || !value)
        return SANE_STATUS_INVAL;
    const size_t i = size_t(index);
    if (index == 0) {
        // The count option can only be read.
        if (action != SANE_ACTION_GET_VALUE)
            return SANE_STATUS_INVAL;
        *static_cast<SANE_Word*>(value) = m_words[0];
        return SANE_STATUS_GOOD;
    }
    // An inactive option refuses reads as well as writes, and any action besides get and set is
    // refused.
    if (!isActive(index))
        return SANE_STATUS_INVAL;
    const OptionSpec& spec = m_profile->options[i - 1];
    const SANE_Option_Descriptor& d = m_descriptors[i];
    if (action == SANE_ACTION_GET_VALUE) {
        if (spec.type == SANE_TYPE_STRING) {
            const std::string& t = m_texts[i];
            // At most d.size bytes are copied and the last byte of that span is forced to '\0', so
            // the caller's buffer must hold d.size bytes.
            std::memcpy(value, t.c_str(), std::min<size_t>(t.size() + 1, size_t(d.size)));
            static_cast<char*>(value)[d.size - 1] = '\0';
        } else {
            *static_cast<SANE_Word*>(value) = m_words[i];
        }
        return SANE_STATUS_GOOD;
    }
    if (action != SANE_ACTION_SET_VALUE || !SANE_OPTION_IS_SETTABLE(d.cap))
        return SANE_STATUS_INVAL;
    if (spec.type == SANE_TYPE_STRING) {
        // The string is read up to d.size bytes with no terminator needed, and it must match a
        // list entry exactly.
        const std::string asked(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size_t(d.size)));
        if (std::find(spec.strings.begin(), spec.strings.end(), asked) == spec.strings.end())
            return SANE_STATUS_INVAL;
        m_texts[i] = asked;
        // A new string can switch other options on or off, so capabilities are recomputed and the
        // caller is told to reload options.
        refreshCaps();
        if (info)
            *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    }
    SANE_Word word = *static_cast<SANE_Word*>(value);
    const SANE_Status status = constrain(spec, word, info);
    if (status != SANE_STATUS_GOOD)
        return status;
    m_words[i] = word;
    *static_cast<SANE_Word*>(value) = word;
    if (info)
        *info |= SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

} // namespace tvprofile

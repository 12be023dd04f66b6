#pragma once
// One device profile (a JSON file in tests/platform/scanner/profiles): the options a real SANE
// driver offers, with their constraints and defaults, what each colour mode delivers, which
// sources feed sheets, and the statuses the driver gives for an empty feeder, a jam and an open
// cover. ProfileOptions holds the values of one open device and answers SANE's option calls the
// way a driver does: constraints enforced, read-only and inactive options refused.
//
// Part of the test backend libsane-tvprofile; plain C++ and nlohmann/json, no Qt, no libsane.

#include <sane/sane.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvprofile {

enum class FrameKind { BlackWhite, Gray, Gray16, Color, Color16 };

// Where a driver reports a status: when the scan is started, or at the first read of the page.
struct Report {
    SANE_Status status = SANE_STATUS_GOOD;
    bool atRead = false;
};

struct OptionSpec {
    std::string name;
    SANE_Value_Type type = SANE_TYPE_INT;
    SANE_Unit unit = SANE_UNIT_NONE;
    std::vector<std::string> strings;             // a string-list constraint
    std::vector<SANE_Word> words;                 // a word-list constraint (count first)
    std::optional<SANE_Range> range;
    bool readOnly = false;
    bool inactive = false;
    bool advanced = false;
    std::string activeOption;                     // active only while this option ...
    std::vector<std::string> activeValues;        // ... has one of these values
    SANE_Word defaultWord = 0;
    std::string defaultText;
};

struct Profile {
    std::string backend;
    std::string device;                           // the device's name; the backend's by default
    std::string vendor;
    std::string model;
    std::string type;
    bool sheetFed = false;
    std::vector<OptionSpec> options;
    std::map<std::string, FrameKind> frames;      // mode value -> what a page holds
    std::vector<std::string> feederSources;
    std::vector<std::string> duplexSources;
    std::string duplexOption;                     // an option that turns duplex on ...
    std::string duplexText;                       // ... with this string value
    bool duplexBool = false;                      // ... or being true
    bool busyWhileScanning = false;
    std::optional<Report> emptyFeeder;
    std::optional<Report> jam;
    std::optional<Report> coverOpen;

    // Throws std::exception with a message when the file is missing or malformed.
    static Profile load(const std::string& path);
};

class ProfileOptions {
public:
    explicit ProfileOptions(std::shared_ptr<const Profile> profile);

    int count() const { return int(m_descriptors.size()); }   // option 0 included
    const SANE_Option_Descriptor* descriptor(int index);
    SANE_Status control(int index, SANE_Action action, void* value, SANE_Int* info);

    int find(const std::string& name) const;                 // -1 when missing
    bool isActive(int index) const;
    std::string text(const std::string& name) const;         // empty when missing or inactive
    std::optional<double> number(const std::string& name) const;   // fixed as mm, int as is

private:
    void refreshCaps();
    SANE_Status constrain(const OptionSpec& spec, SANE_Word& word, SANE_Int* info) const;

    std::shared_ptr<const Profile> m_profile;
    std::vector<std::vector<SANE_String_Const>> m_lists;     // null-ended string lists
    std::vector<SANE_Option_Descriptor> m_descriptors;
    std::vector<SANE_Word> m_words;
    std::vector<std::string> m_texts;
};

} // namespace tvprofile

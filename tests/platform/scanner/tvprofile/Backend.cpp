// libsane-tvprofile: a SANE backend for tests that plays real drivers from their profiles, loaded
// by SANE's own `dll` backend (dll.conf names "tvprofile"; LD_LIBRARY_PATH points at this
// library's folder, which dll searches before its own).
//
// TVPROFILE_DIR names a folder of profiles; each *.json in it is one device,
// "tvprofile:<device>" (the backend's name unless the profile names it), with the profile's
// vendor, model and type. Pages are plain generated
// rows, as wide and as long as the scan area at the resolution set.
//
// TVPROFILE_CONTROL names a text file read at every sane_start; when its text changed since the
// last start, the feeder is loaded again from it:
//   sheets N    the feeder holds N sheets (a duplex source gives two pages a sheet); default 3
//   jam K       the page after K pages of this load reports the profile's jam status
//   cover K     the same with the profile's cover-open status
//   hang K      the page after K pages never finishes: its first sane_read blocks for good and
//               sane_cancel does not free it (a wedged driver; only killing the process ends it).
//               Once blocked, it makes the file <TVPROFILE_CONTROL>.hanging, so a test can act
//               on a driver that is wedged for sure.
// Any other line (e.g. "batch 7") only makes the text differ. An empty feeder reports the
// profile's empty-feeder status, where the profile says (sane_start or the first sane_read).

#include "Profile.h"

#include <sane/saneopts.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace tvprofile;

namespace {

struct Device {
    std::string name;
    std::shared_ptr<const Profile> profile;
    SANE_Device sane{};
};

std::vector<std::unique_ptr<Device>> g_devices;
std::vector<const SANE_Device*> g_list;

struct Scanner {
    explicit Scanner(const Device& d) : device(d), options(d.profile) {}
    const Device& device;
    ProfileOptions options;

    std::string control;            // the control text of the last load
    int sheets = 0;
    bool backPending = false;
    int loaded = 0;                 // pages started since the last load
    int jamAt = -1;
    int coverAt = -1;
    int hangAt = -1;

    bool scanning = false;
    SANE_Parameters params{};
    int page = 0;
    size_t position = 0;
    SANE_Status pendingRead = SANE_STATUS_GOOD;
    bool hanging = false;
};

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

void loadDevices()
{
    g_devices.clear();
    const char* dir = std::getenv("TVPROFILE_DIR");
    if (!dir)
        return;
    std::vector<std::string> files;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                files.push_back(name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        try {
            auto device = std::make_unique<Device>();
            device->profile = std::make_shared<const Profile>(Profile::load(std::string(dir) + "/" + file));
            device->name = device->profile->device;   // dll adds "tvprofile:"
            g_devices.push_back(std::move(device));
        } catch (const std::exception&) {
            // A broken profile is no device; the test that reads it will say why.
        }
    }
}

void reloadFeeder(Scanner& s)
{
    std::string text;
    if (const char* path = std::getenv("TVPROFILE_CONTROL")) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    if (text == s.control && !s.control.empty())
        return;
    s.control = text;
    s.sheets = 3;
    s.backPending = false;
    s.loaded = 0;
    s.jamAt = s.coverAt = s.hangAt = -1;
    std::istringstream lines(text);
    std::string word;
    int n = 0;
    while (lines >> word) {
        if (word == "sheets" && lines >> n)
            s.sheets = n;
        else if (word == "jam" && lines >> n)
            s.jamAt = n;
        else if (word == "cover" && lines >> n)
            s.coverAt = n;
        else if (word == "hang" && lines >> n)
            s.hangAt = n;
    }
}

FrameKind frameKind(const Scanner& s)
{
    const Profile& p = *s.device.profile;
    const std::string mode = s.options.text(SANE_NAME_SCAN_MODE);
    const auto it = p.frames.find(mode);
    FrameKind kind = it == p.frames.end() ? FrameKind::Gray : it->second;
    if (const auto depth = s.options.number(SANE_NAME_BIT_DEPTH)) {
        if (*depth == 16 && kind == FrameKind::Gray)
            kind = FrameKind::Gray16;
        else if (*depth == 16 && kind == FrameKind::Color)
            kind = FrameKind::Color16;
        else if (*depth == 1 && kind == FrameKind::Gray)
            kind = FrameKind::BlackWhite;
    }
    return kind;
}

SANE_Parameters parameters(const Scanner& s)
{
    double dpi = s.options.number(SANE_NAME_SCAN_RESOLUTION).value_or(0);
    if (dpi <= 0)
        dpi = s.options.number(SANE_NAME_SCAN_X_RESOLUTION).value_or(100);
    auto length = [&s, dpi](const char* from, const char* to) {
        const double mm = s.options.number(to).value_or(0) - s.options.number(from).value_or(0);
        return std::max(1, int(std::lround(mm / 25.4 * dpi)));
    };
    SANE_Parameters p{};
    p.last_frame = SANE_TRUE;
    p.pixels_per_line = length(SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_BR_X);
    p.lines = length(SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_Y);
    switch (frameKind(s)) {
    case FrameKind::BlackWhite:
        p.format = SANE_FRAME_GRAY, p.depth = 1, p.bytes_per_line = (p.pixels_per_line + 7) / 8;
        break;
    case FrameKind::Gray: p.format = SANE_FRAME_GRAY, p.depth = 8, p.bytes_per_line = p.pixels_per_line; break;
    case FrameKind::Gray16: p.format = SANE_FRAME_GRAY, p.depth = 16, p.bytes_per_line = 2 * p.pixels_per_line; break;
    case FrameKind::Color: p.format = SANE_FRAME_RGB, p.depth = 8, p.bytes_per_line = 3 * p.pixels_per_line; break;
    case FrameKind::Color16: p.format = SANE_FRAME_RGB, p.depth = 16, p.bytes_per_line = 6 * p.pixels_per_line; break;
    }
    return p;
}

// A byte of the page: stripes that move with the page number, so pages differ.
SANE_Byte pageByte(const Scanner& s, size_t at)
{
    const size_t row = at / size_t(s.params.bytes_per_line);
    const size_t column = at % size_t(s.params.bytes_per_line);
    return SANE_Byte((column * 3 + row * 5 + size_t(s.page) * 64) & 0xff);
}

bool isFeeder(const Scanner& s)
{
    const Profile& p = *s.device.profile;
    const int source = s.options.find(SANE_NAME_SCAN_SOURCE);
    if (source < 0)
        return p.sheetFed;
    return contains(p.feederSources, s.options.text(SANE_NAME_SCAN_SOURCE));
}

bool isDuplex(const Scanner& s)
{
    const Profile& p = *s.device.profile;
    if (contains(p.duplexSources, s.options.text(SANE_NAME_SCAN_SOURCE)))
        return true;
    if (p.duplexOption.empty())
        return false;
    const int option = s.options.find(p.duplexOption);
    if (!s.options.isActive(option))
        return false;
    if (!p.duplexText.empty())
        return s.options.text(p.duplexOption) == p.duplexText;
    return s.options.number(p.duplexOption).value_or(0) != 0;
}

// The status of a fault due at this page, reported where the profile says; GOOD otherwise.
SANE_Status fault(Scanner& s, const std::optional<Report>& report, int& at, bool read)
{
    if (!report || at != s.loaded || report->atRead != read)
        return SANE_STATUS_GOOD;
    at = -1;
    return report->status;
}

} // namespace

extern "C" {

SANE_Status sane_tvprofile_init(SANE_Int* version, SANE_Auth_Callback)
{
    if (version)
        *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 1);
    return SANE_STATUS_GOOD;
}

void sane_tvprofile_exit()
{
    g_list.clear();
    g_devices.clear();
}

SANE_Status sane_tvprofile_get_devices(const SANE_Device*** list, SANE_Bool)
{
    // The profiles are read once: an open handle refers to its device, which must outlive a
    // listing made while it is open (the service lists again when a page asks for the devices).
    if (g_devices.empty())
        loadDevices();
    g_list.clear();
    for (const auto& d : g_devices) {
        d->sane.name = d->name.c_str();
        d->sane.vendor = d->profile->vendor.c_str();
        d->sane.model = d->profile->model.c_str();
        d->sane.type = d->profile->type.c_str();
        g_list.push_back(&d->sane);
    }
    g_list.push_back(nullptr);
    *list = g_list.data();
    return SANE_STATUS_GOOD;
}

SANE_Status sane_tvprofile_open(SANE_String_Const name, SANE_Handle* handle)
{
    if (g_devices.empty())
        loadDevices();
    for (const auto& d : g_devices) {
        if (!name || !*name || d->name == name) {
            *handle = new Scanner(*d);
            return SANE_STATUS_GOOD;
        }
    }
    return SANE_STATUS_INVAL;
}

void sane_tvprofile_close(SANE_Handle handle) { delete static_cast<Scanner*>(handle); }

const SANE_Option_Descriptor* sane_tvprofile_get_option_descriptor(SANE_Handle handle, SANE_Int option)
{
    return static_cast<Scanner*>(handle)->options.descriptor(option);
}

SANE_Status sane_tvprofile_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                                          SANE_Int* info)
{
    Scanner& s = *static_cast<Scanner*>(handle);
    if (s.scanning && action == SANE_ACTION_SET_VALUE && s.device.profile->busyWhileScanning)
        return SANE_STATUS_DEVICE_BUSY;
    return s.options.control(option, action, value, info);
}

SANE_Status sane_tvprofile_get_parameters(SANE_Handle handle, SANE_Parameters* p)
{
    Scanner& s = *static_cast<Scanner*>(handle);
    *p = s.scanning ? s.params : parameters(s);
    return SANE_STATUS_GOOD;
}

SANE_Status sane_tvprofile_start(SANE_Handle handle)
{
    Scanner& s = *static_cast<Scanner*>(handle);
    const Profile& p = *s.device.profile;
    s.scanning = false;
    s.pendingRead = SANE_STATUS_GOOD;
    reloadFeeder(s);
    if (isFeeder(s)) {
        if (const SANE_Status st = fault(s, p.coverOpen, s.coverAt, false); st != SANE_STATUS_GOOD)
            return st;
        if (const SANE_Status st = fault(s, p.jam, s.jamAt, false); st != SANE_STATUS_GOOD)
            return st;
        if (s.backPending) {
            s.backPending = false;
        } else if (s.sheets <= 0) {
            const Report empty = p.emptyFeeder.value_or(Report{SANE_STATUS_NO_DOCS, false});
            if (!empty.atRead)
                return empty.status;
            s.pendingRead = empty.status;
        } else {
            --s.sheets;
            s.backPending = isDuplex(s);
        }
        if (s.pendingRead == SANE_STATUS_GOOD) {
            s.pendingRead = fault(s, p.coverOpen, s.coverAt, true);
            if (s.pendingRead == SANE_STATUS_GOOD)
                s.pendingRead = fault(s, p.jam, s.jamAt, true);
        }
    }
    s.params = parameters(s);
    s.hanging = s.hangAt == s.loaded;
    s.page = s.loaded++;
    s.position = 0;
    s.scanning = true;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_tvprofile_read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength, SANE_Int* length)
{
    Scanner& s = *static_cast<Scanner*>(handle);
    *length = 0;
    if (!s.scanning)
        return SANE_STATUS_CANCELLED;
    if (s.pendingRead != SANE_STATUS_GOOD) {
        s.scanning = false;
        return s.pendingRead;
    }
    if (s.hanging) {
        if (const char* path = std::getenv("TVPROFILE_CONTROL"))
            std::ofstream(std::string(path) + ".hanging") << "hanging\n";
        while (s.hanging)
            pause();
    }
    const size_t total = size_t(s.params.bytes_per_line) * size_t(s.params.lines);
    if (s.position >= total) {
        s.scanning = false;
        return SANE_STATUS_EOF;
    }
    const size_t n = std::min(total - s.position, size_t(std::max(0, maxLength)));
    for (size_t k = 0; k < n; ++k)
        data[k] = pageByte(s, s.position + k);
    s.position += n;
    *length = SANE_Int(n);
    return SANE_STATUS_GOOD;
}

void sane_tvprofile_cancel(SANE_Handle handle) { static_cast<Scanner*>(handle)->scanning = false; }

SANE_Status sane_tvprofile_set_io_mode(SANE_Handle, SANE_Bool nonBlocking)
{
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_tvprofile_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }

} // extern "C"

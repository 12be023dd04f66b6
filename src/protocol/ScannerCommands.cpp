#include "protocol/ScannerCommands.h"

#include "protocol/JsonWriter.h"
#include "protocol/PushQueue.h"
#include "protocol/ValueReader.h"
#include "session/PageList.h"
#include "session/ScanSession.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <limits>
#include <memory>
#include <optional>

namespace tavimo {

namespace {

int toInt(int64_t value)
{
    return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Positions outside the list select nothing.
int devicePosition(int64_t index)
{
    return index >= 0 && index <= std::numeric_limits<int>::max() ? int(index) : -1;
}

const char* colorModeName(ColorMode mode)
{
    switch (mode) {
    case ColorMode::BlackWhite: return "BW";
    case ColorMode::Gray: return "GRAY";
    case ColorMode::Color: break;
    }
    return "RGB";
}

void answerSelectScanDevice(Dispatcher& dispatcher, ScanSession& session, Reply reply, ConnectionId from)
{
    const ScanOptions& o = session.options();
    reply["currentIndex"] = o.deviceIndex;
    reply["deviceName"] = session.deviceName().toStdString();
    reply["colorMode"] = colorModeName(o.colorMode);
    reply["showDialog"] = o.showDialog;
    reply["autoFeedEnable"] = o.feederEnabled;
    reply["autoFeed"] = o.autoFeed;
    reply["dupxMode"] = o.duplex;
    reply["autoDeskew"] = o.autoDeskew;
    reply["autoBorderDetection"] = o.autoBorderDetection;
    dispatcher.sendReply(from, reply);
}

void getDevicesList(Dispatcher& dispatcher, ScanSession& session, Reply& reply, ConnectionId from)
{
    Reply devices = Reply::array();
    for (const QString& name : session.deviceNames())
        devices.push_back(name.toStdString());
    reply["devices"] = std::move(devices);
    reply["currentIndex"] = session.options().deviceIndex;
    if (dispatcher.sender())
        dispatcher.sender()(from, toIndented(reply));
}

// Answers once the device has been probed.
void selectScanDevice(Dispatcher& dispatcher, ScanSession& session, const nlohmann::json& request, Reply reply,
                      ConnectionId from, const Dispatcher::Completion& done)
{
    const int position = devicePosition(readInteger(request, "deviceIndex"));
    session.selectDevice(position, [&dispatcher, &session, reply = std::move(reply), from, done] {
        answerSelectScanDevice(dispatcher, session, reply, from);
        done();
    });
}

// One device switch of the config, read before the device is probed: its member is applied
// only when the device accepts the switch, so a value that cannot be read ends the message only
// then.
struct SwitchMember {
    bool value = false;
    bool readable = true;
};

SwitchMember readSwitch(const nlohmann::json& config, const char* key)
{
    try {
        return SwitchMember{readTruth(config, key), true};
    } catch (const ConversionError&) {
        return SwitchMember{false, false};
    }
}

struct SwitchMembers {
    SwitchMember feederEnabled, autoFeed, duplex, autoDeskew, autoBorderDetection;
};

// Applies the switches the device accepts, in the config's order; a disabled one keeps its state
// (its member is not read). False when an accepted member could not be read: the message ends.
bool takeSwitches(ScanSession& session, const SwitchMembers& members)
{
    const DeviceCapabilities& enabled = session.switchesEnabled();
    struct Switch {
        bool enabled;
        const SwitchMember& member;
        void (*apply)(ScanSession&, bool);
    };
    const Switch order[] = {
        {enabled.feederEnabled, members.feederEnabled, [](ScanSession& s, bool on) { s.setFeederEnabled(on); }},
        {enabled.autoFeed, members.autoFeed, [](ScanSession& s, bool on) { s.setAutoFeed(on); }},
        {enabled.duplex, members.duplex, [](ScanSession& s, bool on) { s.setDuplex(on); }},
        {enabled.autoDeskew, members.autoDeskew, [](ScanSession& s, bool on) { s.setAutoDeskew(on); }},
        {enabled.autoBorderDetection, members.autoBorderDetection,
         [](ScanSession& s, bool on) { s.setAutoBorderDetection(on); }},
    };
    for (const Switch& each : order) {
        if (!each.enabled)
            continue;
        if (!each.member.readable)
            return false;
        each.apply(session, each.member.value);
    }
    return true;
}

// Takes the config's options into the session, member by member: a member that cannot be read
// ends the message there, and what was taken before it stays. When the config names another
// device, that device is probed first (as a selection does), so that its own switches decide
// which of the switch members apply; then runs once the switches are taken. A switch member
// that cannot be read ends the message without calling then.
void takeScanConfig(ScanSession& session, const std::function<void()>& bringUp, const nlohmann::json& config,
                    std::function<void()> then, const Dispatcher::Completion& done)
{
    if (readTruth(config, "showUI"))
        bringUp();
    if (readTruth(config, "showDialog")) {
        session.setShowDialog(true);
        bringUp();
    } else {
        session.setShowDialog(false);
    }
    session.setDpiX(toInt(readInteger(config, "dpi_x")));
    session.setDpiY(toInt(readInteger(config, "dpi_y")));
    const std::string colorMode = readText(config, "colorMode");
    session.setColorMode(colorMode == "RGB" ? ColorMode::Color
                         : colorMode == "GRAY" ? ColorMode::Gray
                                               : ColorMode::BlackWhite);
    const int before = session.options().deviceIndex;
    session.setDeviceIndex(devicePosition(readInteger(config, "deviceIndex")));
    const SwitchMembers members{readSwitch(config, "autoFeedEnable"), readSwitch(config, "autoFeed"),
                                readSwitch(config, "dupxMode"), readSwitch(config, "autoDeskew"),
                                readSwitch(config, "autoBorderDetection")};
    auto finish = [&session, members, then = std::move(then), done] {
        if (takeSwitches(session, members))
            then();
        else
            done();   // no reply, as for any member that cannot be read
    };
    const int now = session.options().deviceIndex;
    // The same device (or none): its switches stay enabled as the last probe left them.
    if (now == before || now < 0)
        return finish();
    session.selectDevice(now, std::move(finish));
}

// The config's "blankPages": "keep", "mark" or "remove"; anything else (or none) is no change.
std::optional<BlankPages> readBlankPages(const nlohmann::json& config)
{
    if (!config.is_object())
        return std::nullopt;
    const auto member = config.find("blankPages");
    if (member == config.end() || !member->is_string())
        return std::nullopt;
    return blankPagesFromName(member->get_ref<const std::string&>());
}

// Ends with "scanComplete" once the scan has finished and its pages have all been pushed.
void startScan(Dispatcher& dispatcher, ScanSession& session, PushQueue& pushes,
               const std::function<void()>& bringUp, const nlohmann::json& request, ConnectionId from,
               const Dispatcher::Completion& done)
{
    const nlohmann::json config = readObject(request, "config");
    auto scan = [&dispatcher, &session, &pushes, from, done, blankPages = readBlankPages(config)] {
        // An optional member: what this and later scans do with blank pages (also the window's
        // setting); a page that does not send it leaves the setting as it is.
        if (blankPages) {
            ProcessingSettings processing = session.processing();
            processing.blankPages = *blankPages;
            session.setProcessing(processing);
        }
        auto reply = std::make_shared<Reply>(Reply::object());
        (*reply)["imageBeforeCount"] = session.pages().count();
        auto answer = [&dispatcher, &session, reply, from, done] {
            (*reply)["cmd_type"] = "scanComplete";
            (*reply)["imageAfterCount"] = session.pages().count();
            (*reply)["imageCount"] = session.pages().count();
            dispatcher.sendReply(from, *reply);
            done();
        };
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(&session, &ScanSession::scanFinished, &dispatcher,
                                       [connection, &pushes, answer](AcquireOutcome, const QString&) {
                                           QObject::disconnect(*connection);
                                           pushes.whenIdle(answer);
                                       });
        if (!session.startScan()) {
            // Nothing ran (no device, the person has been told): the counts are equal.
            QObject::disconnect(*connection);
            pushes.whenIdle(answer);
        }
    };
    takeScanConfig(session, bringUp, config, std::move(scan), done);
}

} // namespace

void addScannerCommands(Dispatcher& dispatcher, ScanSession& session, PushQueue& pushes,
                        std::function<void()> bringUp)
{
    // The devices are enumerated again first, so that a scanner switched on later appears.
    dispatcher.addAsyncCommand("getDevicesList", [&dispatcher, &session](const nlohmann::json&, Reply reply,
                                                                         ConnectionId from, Dispatcher::Completion done) {
        session.refreshDevices([&dispatcher, &session, reply = std::move(reply), from, done]() mutable {
            getDevicesList(dispatcher, session, reply, from);
            done();
        });
    });
    dispatcher.addAsyncCommand("selectScanDevice", [&dispatcher, &session](const nlohmann::json& request, Reply reply,
                                                                           ConnectionId from,
                                                                           Dispatcher::Completion done) {
        selectScanDevice(dispatcher, session, request, std::move(reply), from, done);
    });
    // Its reply is "scanComplete", written when the scan has ended.
    dispatcher.addAsyncCommand("startScan", [&dispatcher, &session, &pushes, bringUp](
                                                const nlohmann::json& request, Reply, ConnectionId from,
                                                Dispatcher::Completion done) {
        startScan(dispatcher, session, pushes, bringUp, request, from, done);
    });
}

} // namespace tavimo

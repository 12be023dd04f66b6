#include "protocol/ScannerCommands.h"

#include "protocol/JsonWriter.h"
#include "protocol/ValueReader.h"
#include "scanning/pFrameScaner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <limits>

namespace tavimo {

namespace {

int toInt(int64_t value)
{
    return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Positions outside the list select nothing.
void selectScanner(QComboBox& combo, int64_t index)
{
    combo.setCurrentIndex(index >= 0 && index < combo.count() ? int(index) : -1);
}

void getDevicesList(Dispatcher& dispatcher, TFrameScaner& frame, ConnectionId from)
{
    Reply reply = Reply::object();
    reply["cmd_type"] = "getDevicesList";
    Reply devices = Reply::array();
    for (int i = 0; i < frame.cbb1->count(); ++i)
        devices.push_back(frame.cbb1->itemText(i).toStdString());
    reply["devices"] = std::move(devices);
    reply["currentIndex"] = frame.cbb1->currentIndex();
    if (dispatcher.sender())
        dispatcher.sender()(from, toIndented(reply));
}

void selectScanDevice(Dispatcher& dispatcher, TFrameScaner& frame, const nlohmann::json& request, Reply& reply,
                      ConnectionId from)
{
    reply["cmd_type"] = "selectScanDevice";
    selectScanner(*frame.cbb1, readInteger(request, "deviceIndex"));
    frame.cbb1Change();
    reply["currentIndex"] = frame.cbb1->currentIndex();
    reply["deviceName"] = frame.cbb1->currentIndex() >= 0 ? frame.cbb1->currentText().toStdString() : std::string();
    if (frame.rb3->isChecked())
        reply["colorMode"] = "RGB";
    else if (frame.rb2->isChecked())
        reply["colorMode"] = "GRAY";
    else if (frame.rb1->isChecked())
        reply["colorMode"] = "BW";
    reply["showDialog"] = frame.chkShowDialog->isChecked();
    reply["autoFeedEnable"] = frame.chkFeedEnabled->isChecked();
    reply["autoFeed"] = frame.chkAutoFeed->isChecked();
    reply["dupxMode"] = frame.chkDupx->isChecked();
    reply["autoDeskew"] = frame.chkAutoDeskew->isChecked();
    reply["autoBorderDetection"] = frame.chkBorderDetection->isChecked();
    dispatcher.sendReply(from, reply);
}

void startScan(Dispatcher& dispatcher, TFrameScaner& frame, const std::function<void()>& bringUp,
               const nlohmann::json& request, Reply& reply, ConnectionId from)
{
    const nlohmann::json config = readObject(request, "config");
    if (readTruth(config, "showUI"))
        bringUp();
    if (readTruth(config, "showDialog")) {
        frame.chkShowDialog->setChecked(true);
        bringUp();
    } else {
        frame.chkShowDialog->setChecked(false);
    }
    frame.se1->setValue(toInt(readInteger(config, "dpi_x")));
    frame.se2->setValue(toInt(readInteger(config, "dpi_y")));
    const std::string colorMode = readText(config, "colorMode");
    if (colorMode == "RGB")
        frame.rb3->setChecked(true);
    else if (colorMode == "GRAY")
        frame.rb2->setChecked(true);
    else
        frame.rb1->setChecked(true);
    // The probe is not run again: the enabled states stay as the last probe left them.
    selectScanner(*frame.cbb1, readInteger(config, "deviceIndex"));
    const std::pair<QCheckBox*, const char*> options[] = {
        {frame.chkFeedEnabled, "autoFeedEnable"}, {frame.chkAutoFeed, "autoFeed"}, {frame.chkDupx, "dupxMode"},
        {frame.chkAutoDeskew, "autoDeskew"},       {frame.chkBorderDetection, "autoBorderDetection"},
    };
    for (const auto& [box, key] : options)
        if (box->isEnabled())
            box->setChecked(readTruth(config, key));

    reply["imageBeforeCount"] = frame.pages().count();
    frame.btnScanClick();
    reply["cmd_type"] = "scanComplete";
    reply["imageAfterCount"] = frame.pages().count();
    reply["imageCount"] = frame.pages().count();
    dispatcher.sendReply(from, reply);
}

} // namespace

void addScannerCommands(Dispatcher& dispatcher, TFrameScaner& frame, std::function<void()> bringUp)
{
    dispatcher.addCommand("getDevicesList", [&dispatcher, &frame](const nlohmann::json&, Reply&, ConnectionId from) {
        getDevicesList(dispatcher, frame, from);
    });
    dispatcher.addCommand("selectScanDevice", [&dispatcher, &frame](const nlohmann::json& request, Reply& reply,
                                                                    ConnectionId from) {
        selectScanDevice(dispatcher, frame, request, reply, from);
    });
    dispatcher.addCommand("startScan", [&dispatcher, &frame, bringUp](const nlohmann::json& request, Reply& reply,
                                                                      ConnectionId from) {
        startScan(dispatcher, frame, bringUp, request, reply, from);
    });
}

} // namespace tavimo

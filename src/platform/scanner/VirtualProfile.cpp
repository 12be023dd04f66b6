/*
 * Turns a virtual-scanner profile, a JSON object with a "devices" array, into VirtualDevice
 * records without throwing. Each field is read by a helper that keeps the default when the key is
 * absent or of another type. Numbers are rounded and clamped into a range, and relative image
 * paths are resolved against the profile's folder. load reads the file and hands its bytes to
 * parse, which sets error on a structural problem.
 */
#include "platform/scanner/VirtualProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace tavimo {

namespace {

using nlohmann::json;

// Readers that keep the default when a key is missing or of the wrong type.
void readBool(const json& o, const char* key, bool& out)
{
    auto it = o.find(key);
    if (it != o.end() && it->is_boolean())
        out = it->get<bool>();
}

// Non-integral numbers are rounded, then clamped: 2.6 becomes 3, and a delayMs of 99999 becomes
// 60000. A non-finite value leaves out untouched.
void readInt(const json& o, const char* key, int& out, int low, int high)
{
    auto it = o.find(key);
    if (it != o.end() && it->is_number()) {
        const double v = it->get<double>();
        if (std::isfinite(v))
            out = int(std::clamp<double>(std::round(v), low, high));
    }
}

void readText(const json& o, const char* key, QString& out)
{
    auto it = o.find(key);
    if (it != o.end() && it->is_string())
        out = QString::fromStdString(it->get<std::string>());
}

// The fault is either a case-insensitive string or an object with jamAfter and coverOpen. The
// string "jam" means a jam before the first page (jamAfter 0). Any other string or type changes
// nothing.
void readFault(const json& o, VirtualDevice& d)
{
    auto it = o.find("fault");
    if (it == o.end())
        return;
    if (it->is_string()) {
        const QString f = QString::fromStdString(it->get<std::string>());
        if (f.compare(QLatin1String("coverOpen"), Qt::CaseInsensitive) == 0)
            d.coverOpen = true;
        else if (f.compare(QLatin1String("jam"), Qt::CaseInsensitive) == 0)
            d.jamAfter = 0;
    } else if (it->is_object()) {
        readInt(*it, "jamAfter", d.jamAfter, 0, 1000000);
        readBool(*it, "coverOpen", d.coverOpen);
    }
}

VirtualDevice readDevice(const json& o, const QDir& base)
{
    VirtualDevice d;
    readText(o, "name", d.name);
    readBool(o, "flatbed", d.flatbed);
    readBool(o, "feeder", d.feeder);
    readBool(o, "duplex", d.duplex);
    readBool(o, "deskew", d.deskew);
    readBool(o, "borderDetection", d.borderDetection);
    readInt(o, "feederSheets", d.feederSheets, 0, 10000);
    readInt(o, "delayMs", d.delayMs, 0, 60000);
    int resolution = d.resolution;
    readInt(o, "resolution", resolution, 0, 1200);
    // 0 keeps the resolution the caller asks for; a positive value below 10 is raised to 10, so 5
    // becomes 10.
    d.resolution = resolution > 0 ? std::max(resolution, 10) : 0;
    auto size = o.find("pageSizeMm");
    // Only an array of exactly two finite numbers counts, and each side is clamped to 10–2000 mm.
    if (size != o.end() && size->is_array() && size->size() == 2 && (*size)[0].is_number()
        && (*size)[1].is_number()) {
        const double w = (*size)[0].get<double>();
        const double h = (*size)[1].get<double>();
        if (std::isfinite(w) && std::isfinite(h)) {
            d.widthMm = std::clamp(w, 10.0, 2000.0);
            d.heightMm = std::clamp(h, 10.0, 2000.0);
        }
    }
    // Non-string entries are skipped, and each path is made absolute against base and normalised.
    auto images = o.find("images");
    if (images != o.end() && images->is_array())
        for (const json& path : *images)
            if (path.is_string())
                d.images << QDir::cleanPath(base.absoluteFilePath(QString::fromStdString(path.get<std::string>())));
    readFault(o, d);
    QString dialog;
    readText(o, "dialog", dialog);
    if (dialog.compare(QLatin1String("cancel"), Qt::CaseInsensitive) == 0)
        d.dialog = VirtualDevice::Dialog::Cancel;
    else if (dialog.compare(QLatin1String("ask"), Qt::CaseInsensitive) == 0)
        d.dialog = VirtualDevice::Dialog::Ask;
    // Without a feeder, duplex is dropped and a flatbed is forced, so a device always has a
    // source. With a feeder, flatbed may stay false.
    if (!d.feeder)
        d.duplex = false;
    if (!d.feeder)
        d.flatbed = true;          // a device needs at least one source
    return d;
}

} // namespace

VirtualProfile VirtualProfile::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VirtualProfile profile;
        profile.error = QStringLiteral("cannot read %1").arg(path);
        return profile;
    }
    // At most 1 MiB of the file is read; bytes beyond that are never parsed.
    return parse(file.read(1 << 20), QFileInfo(path).absolutePath());
}

VirtualProfile VirtualProfile::parse(const QByteArray& text, const QString& baseDir)
{
    VirtualProfile profile;
    // This non-throwing overload turns malformed input into a discarded value instead of an
    // exception.
    const json root = json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        profile.error = QStringLiteral("not a JSON object");
        return profile;
    }
    auto devices = root.find("devices");
    if (devices == root.end() || !devices->is_array()) {
        profile.error = QStringLiteral("no \"devices\" array");
        return profile;
    }
    const QDir base(baseDir);
    for (const json& entry : *devices) {
        // Non-object entries set error, but the valid devices are still kept, so error can be set
        // while devices is not empty.
        if (entry.is_object())
            profile.devices.push_back(readDevice(entry, base));
        else
            profile.error = QStringLiteral("a device that is not an object was skipped");
    }
    return profile;
}

} // namespace tavimo

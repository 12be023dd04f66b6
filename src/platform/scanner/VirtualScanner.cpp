/*
 * Implements ScannerBackend over one device of a VirtualProfile, with no hardware behind it. open
 * selects a device and resets source, mode, dpi and the two image corrections; supported, apply,
 * options and setOption read or change these, limited by what the device declares. A batch is
 * beginBatch, which fixes how many pages it holds, then repeated readNext calls. Each call fails,
 * ends, or yields the next page from the profile's image files or from VirtualPageRenderer. cancel
 * may come from another thread and is noticed only between pages and during the per-page delay.
 */
#include "platform/scanner/VirtualScanner.h"

#include "platform/scanner/NetpbmReader.h"
#include "platform/scanner/VirtualPageRenderer.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace tavimo {

const QString VirtualScanner::kFlatbed = QStringLiteral("Flatbed");
const QString VirtualScanner::kFeeder = QStringLiteral("ADF");
const QString VirtualScanner::kDuplex = QStringLiteral("ADF Duplex");
const QString VirtualScanner::kLineart = QStringLiteral("Lineart");
const QString VirtualScanner::kGray = QStringLiteral("Gray");
const QString VirtualScanner::kColor = QStringLiteral("Color");

namespace {
constexpr int kMinDpi = 10;
constexpr int kMaxDpi = 1200;

// A non-finite value gives the minimum; other values are rounded and clamped, so 72.4 gives 72 and
// 5000 gives 1200.
int clampDpi(double dpi)
{
    if (!std::isfinite(dpi))
        return kMinDpi;
    return int(std::clamp<double>(std::round(dpi), kMinDpi, kMaxDpi));
}
} // namespace

VirtualScanner::VirtualScanner(VirtualProfile profile) : m_profile(std::move(profile)) {}

VirtualProfile VirtualScanner::profileFromEnvironment()
{
    const QString path = qEnvironmentVariable("TAVIMO_VIRTUAL_SCANNER");
    // An unset or empty variable gives a default profile with no devices and no error.
    if (path.isEmpty())
        return {};
    return VirtualProfile::load(path);
}

const VirtualDevice* VirtualScanner::device() const
{
    // m_open is either -1 or an index that open checked against the device list.
    return m_open >= 0 ? &m_profile.devices[size_t(m_open)] : nullptr;
}

QStringList VirtualScanner::devices()
{
    QStringList names;
    for (const VirtualDevice& d : m_profile.devices)
        names << d.name;
    return uniqueNames(names);
}

bool VirtualScanner::open(int index)
{
    // Closing first means a rejected index leaves no device open.
    close();
    if (index < 0 || index >= int(m_profile.devices.size()))
        return false;
    m_open = index;
    const VirtualDevice& d = m_profile.devices[size_t(index)];
    m_source = d.flatbed ? kFlatbed : kFeeder;
    m_mode = kColor;
    // A device with a fixed resolution starts at that value; any other device starts at 100 dpi.
    m_dpiX = m_dpiY = d.resolution > 0 ? d.resolution : 100;
    m_deskew = m_border = false;
    return true;
}

void VirtualScanner::close() { m_open = -1; }

QStringList VirtualScanner::sources() const
{
    QStringList list;
    if (const VirtualDevice* d = device()) {
        if (d->flatbed)
            list << kFlatbed;
        if (d->feeder)
            list << kFeeder;
        if (d->feeder && d->duplex)
            list << kDuplex;
    }
    return list;
}

DeviceCapabilities VirtualScanner::supported()
{
    DeviceCapabilities caps;
    if (const VirtualDevice* d = device()) {
        caps.feederEnabled = d->feeder;
        caps.autoFeed = d->feeder;
        caps.duplex = d->feeder && d->duplex;
        caps.autoDeskew = d->deskew;
        caps.autoBorderDetection = d->borderDetection;
    }
    return caps;
}

DeviceCapabilities VirtualScanner::apply(const ScanParameters& p)
{
    const VirtualDevice* d = device();
    if (!d)
        return {};
    // The feeder is used only when it is both requested and present, and duplex needs both as
    // well. Otherwise the flatbed is chosen, or the feeder on a feeder-only device.
    if (p.feederEnabled && d->feeder)
        m_source = p.duplex && d->duplex ? kDuplex : kFeeder;
    else
        m_source = d->flatbed ? kFlatbed : kFeeder;
    // pixelType 0 maps to Lineart, 1 to Gray, and any other value to Color.
    m_mode = p.pixelType == 0 ? kLineart : p.pixelType == 1 ? kGray : kColor;
    if (d->resolution > 0) {
        m_dpiX = m_dpiY = d->resolution;
    } else {
        m_dpiX = clampDpi(p.xResolution);
        m_dpiY = clampDpi(p.yResolution);
    }
    m_deskew = p.autoDeskew && d->deskew;
    m_border = p.autoBorderDetection && d->borderDetection;
    // The returned capabilities reflect what was actually set, not what was requested.
    return current();
}

DeviceCapabilities VirtualScanner::current()
{
    DeviceCapabilities caps;
    if (!device())
        return caps;
    // Any source other than the flatbed counts as the feeder.
    caps.feederEnabled = m_source != kFlatbed;
    caps.autoFeed = caps.feederEnabled;
    caps.duplex = m_source == kDuplex;
    caps.autoDeskew = m_deskew;
    caps.autoBorderDetection = m_border;
    return caps;
}

std::vector<DeviceOption> VirtualScanner::options()
{
    std::vector<DeviceOption> list;
    const VirtualDevice* d = device();
    if (!d)
        return list;
    DeviceOption source;
    source.name = QStringLiteral("source");
    source.title = QStringLiteral("Scan source");
    source.type = DeviceOption::Type::String;
    source.strings = sources();
    source.value = m_source;
    list.push_back(source);

    DeviceOption mode;
    mode.name = QStringLiteral("mode");
    mode.title = QStringLiteral("Scan mode");
    mode.type = DeviceOption::Type::String;
    mode.strings = {kLineart, kGray, kColor};
    mode.value = m_mode;
    list.push_back(mode);

    DeviceOption resolution;
    resolution.name = QStringLiteral("resolution");
    resolution.title = QStringLiteral("Scan resolution");
    resolution.unit = QStringLiteral("dpi");
    resolution.type = DeviceOption::Type::Int;
    resolution.hasRange = true;
    // With a fixed device resolution, the range collapses to that single value and cannot be set.
    resolution.min = d->resolution > 0 ? d->resolution : kMinDpi;
    resolution.max = d->resolution > 0 ? d->resolution : kMaxDpi;
    resolution.step = 1;
    resolution.settable = d->resolution <= 0;
    resolution.value = m_dpiX;
    list.push_back(resolution);

    if (d->deskew) {
        DeviceOption o;
        o.name = QStringLiteral("deskew");
        o.title = QStringLiteral("Deskew");
        o.type = DeviceOption::Type::Bool;
        o.value = m_deskew;
        list.push_back(o);
    }
    if (d->borderDetection) {
        DeviceOption o;
        o.name = QStringLiteral("border-detection");
        o.title = QStringLiteral("Border detection");
        o.type = DeviceOption::Type::Bool;
        o.value = m_border;
        list.push_back(o);
    }
    return list;
}

bool VirtualScanner::setOption(const QString& name, const QVariant& value)
{
    const VirtualDevice* d = device();
    if (!d)
        return false;
    if (name == QLatin1String("source")) {
        if (!sources().contains(value.toString()))
            return false;
        m_source = value.toString();
        return true;
    }
    if (name == QLatin1String("mode")) {
        const QString mode = value.toString();
        if (mode != kLineart && mode != kGray && mode != kColor)
            return false;
        m_mode = mode;
        return true;
    }
    if (name == QLatin1String("resolution") && d->resolution <= 0) {
        bool ok = false;
        const double dpi = value.toDouble(&ok);
        if (!ok)
            return false;
        // One value sets both axes. A value that does not convert to a number is refused; an
        // out-of-range one is clamped.
        m_dpiX = m_dpiY = clampDpi(dpi);
        return true;
    }
    if (name == QLatin1String("deskew") && d->deskew) {
        m_deskew = value.toBool();
        return true;
    }
    if (name == QLatin1String("border-detection") && d->borderDetection) {
        m_border = value.toBool();
        return true;
    }
    // This is reached for unknown names, and for resolution, deskew or border-detection when the
    // device fixes or lacks them.
    return false;
}

DialogMode VirtualScanner::dialogMode()
{
    const VirtualDevice* d = device();
    if (!d)
        return DialogMode::Confirm;
    switch (d->dialog) {
    case VirtualDevice::Dialog::Cancel: return DialogMode::Cancel;
    case VirtualDevice::Dialog::Ask: return DialogMode::Options;
    case VirtualDevice::Dialog::Confirm: break;
    }
    return DialogMode::Confirm;
}

// Resets the batch counters and the cancel flag, then fixes the page count. The flatbed always
// gives 1 page. A device that lists image files gives one page per file, whatever the sides.
// Otherwise the count is feederSheets times the sides, so 10 sheets in duplex give 20 pages.
void VirtualScanner::beginBatch()
{
    m_cancelled = false;
    m_batchDelivered = 0;
    m_batchDone = false;
    const VirtualDevice* d = device();
    if (!d) {
        m_batchTotal = 0;
        return;
    }
    const int sides = m_source == kDuplex ? 2 : 1;
    if (m_source == kFlatbed)
        m_batchTotal = 1;
    else if (!d->images.isEmpty())
        m_batchTotal = int(d->images.size());
    else
        m_batchTotal = d->feederSheets * sides;
}

// Sleeps the device's delayMs in 2 ms steps, polling m_cancelled, so a cancel from another thread
// ends the wait within one step.
bool VirtualScanner::waitDelay()
{
    const VirtualDevice* d = device();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(d ? d->delayMs : 0);
    while (std::chrono::steady_clock::now() < until) {
        if (m_cancelled)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !m_cancelled;
}

// The checks run in a fixed order: a finished batch, then cancel, cover open, jam, and the page
// count. Each terminal result sets m_batchDone, so later calls return end. Example: with jamAfter
// 3, pages 1–3 arrive and the fourth call reports a jam, even if more pages remained.
ReadResult VirtualScanner::readNext()
{
    const VirtualDevice* d = device();
    if (!d)
        return ReadResult::failed(QStringLiteral("no device open"));
    if (m_batchDone)
        return ReadResult::end();
    if (m_cancelled) {
        m_batchDone = true;
        return ReadResult::cancelled(QStringLiteral("Operation was cancelled"));
    }
    if (d->coverOpen) {
        m_batchDone = true;
        return ReadResult::failed(QStringLiteral("Scanner cover is open"), DeviceFault::CoverOpen);
    }
    if (d->jamAfter >= 0 && m_batchDelivered >= d->jamAfter) {
        m_batchDone = true;
        return ReadResult::failed(QStringLiteral("Document feeder jammed"), DeviceFault::Jammed);
    }
    if (m_batchDelivered >= m_batchTotal) {
        m_batchDone = true;
        return ReadResult::end();
    }
    // Reports 0, 50 and 100 percent before the delay, so progress reaches 100 before the page
    // exists.
    for (int step = 0; step <= 100; step += 50)
        reportProgress(step);
    if (!waitDelay()) {
        m_batchDone = true;
        return ReadResult::cancelled(QStringLiteral("Operation was cancelled"));
    }
    QString error;
    QImage image = pageImage(m_batchDelivered, &error);
    if (image.isNull()) {
        m_batchDone = true;
        return ReadResult::failed(error);
    }
    // The page is counted only once its image exists; toMode then converts it to the chosen mode.
    ++m_batchDelivered;
    return ReadResult::page(toMode(image), m_dpiX, m_dpiY);
}

// Needs an open device; readNext checks for one before calling.
QImage VirtualScanner::pageImage(int index, QString* error) const
{
    const VirtualDevice& d = *device();
    if (!d.images.isEmpty()) {
        // The modulo wraps the file list: index 5 with three files reads the third file.
        const QString& path = d.images[index % d.images.size()];
        // Page files are mostly binary PPM/PGM: read straight into the page's rows.
        QImage image = readBinaryNetpbm(path);
        // When the Netpbm reader returns a null image, Qt's image loaders are tried on the same
        // path.
        if (image.isNull())
            image = QImage(path);
        if (image.isNull())
            *error = QStringLiteral("cannot read image %1").arg(QFileInfo(path).fileName());
        return image;
    }
    VirtualPageRenderer::Layout layout;
    layout.number = index + 1;
    const bool duplex = m_source == kDuplex;
    // In duplex, even indices are fronts and odd ones are backs, so index 3 is page 4, the back of
    // sheet 2.
    layout.sheet = duplex ? index / 2 + 1 : index + 1;
    layout.back = duplex && index % 2 == 1;
    // Millimetres become pixels: 210 mm at 100 dpi gives lround(826.8) = 827.
    layout.width = int(std::lround(d.widthMm / 25.4 * m_dpiX));
    layout.height = int(std::lround(d.heightMm / 25.4 * m_dpiY));
    layout.caption = d.name;
    QImage image = VirtualPageRenderer::render(layout);
    if (image.isNull())
        *error = QStringLiteral("page too large");
    return image;
}

QImage VirtualScanner::toMode(const QImage& image) const
{
    if (m_mode == kLineart) {
        // Lineart becomes 1-bit by a plain threshold rather than a dither pattern.
        QImage mono = image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
        return mono;
    }
    if (m_mode == kGray)
        return image.convertToFormat(QImage::Format_Grayscale8);
    // Color, and any other mode, ends as RGB888 whatever format the source image had.
    return image.convertToFormat(QImage::Format_RGB888);
}

} // namespace tavimo

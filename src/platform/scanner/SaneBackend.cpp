/*
 * Drives scanners through libsane. devices lists and caches them, and open and close manage one
 * handle. apply maps ScanParameters onto the driver's source, duplex, mode, resolution, deskew and
 * border options, then reads back what was accepted. A batch runs beginBatch, then readNext until
 * it stops giving pages, then endBatch, reading each page frame by frame. The handle and
 * m_scanning are guarded by m_handleMutex so that cancel can reach sane_cancel from another
 * thread, and m_cancelled is checked around every SANE call.
 */
#include "platform/scanner/SaneBackend.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tavimo {

namespace {

// Each sane_read asks for up to 256 KiB, and a frame of unknown size grows its buffer in these
// steps.
constexpr SANE_Int kReadChunk = 256 * 1024;
// A status of later SANE versions (sane.h keeps it disabled): the mechanism is locked for
// transport. Drivers built against those versions return it.
constexpr int kStatusHardwareLocked = 13;
// A frame is capped at 1 GiB, both by its announced size and while reading one of unknown size.
constexpr qsizetype kMaxFrameBytes = qsizetype(1) << 30;

// The one place where SANE statuses become batch results: an empty feeder ends the batch
// normally, a cancel is a cancel, everything else (jam, cover open, I/O, memory, access) fails.
ReadResult statusResult(SANE_Status status)
{
    const QString text = QString::fromLocal8Bit(sane_strstatus(status));
    // Switches on int so that kStatusHardwareLocked, which sane.h leaves disabled, can be a case
    // label.
    switch (int(status)) {
    case SANE_STATUS_NO_DOCS:
        // NO_DOCS is a normal end; readNext adds NoPaper only when a feeder batch gave no sheet at
        // all.
        return ReadResult::end();
    case SANE_STATUS_CANCELLED:
        return ReadResult::cancelled(text);
    case SANE_STATUS_JAMMED: return ReadResult::failed(text, DeviceFault::Jammed);
    case SANE_STATUS_COVER_OPEN: return ReadResult::failed(text, DeviceFault::CoverOpen);
    case SANE_STATUS_DEVICE_BUSY: return ReadResult::failed(text, DeviceFault::Busy);
    case kStatusHardwareLocked: return ReadResult::failed(text, DeviceFault::Locked);
    case SANE_STATUS_IO_ERROR: return ReadResult::failed(text, DeviceFault::IoError);
    default:
        return ReadResult::failed(text);
    }
}

// sane_init runs once per process, however many backends list devices; the reported version is not
// used.
void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SANE_Int version = 0;
        sane_init(&version, nullptr);
    });
}

// A case-insensitive substring test that is true on the first part found and false for an empty
// list.
bool contains(const QString& text, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (text.contains(QLatin1String(part), Qt::CaseInsensitive))
            return true;
    return false;
}

bool looksLikeDuplex(const QString& source) { return contains(source, {"duplex"}); }
// A card slot (canon_dr, fujitsu "Card Front") pulls its sheet through like the feeder: a device
// without a flatbed keeps its feeder when none is asked for, rather than turning to the slot.
bool looksLikeFeeder(const QString& source)
{
    // For the choices "Flatbed", "ADF Front" and "ADF Duplex" this matches the last two;
    // feederSource prefers the one without duplex.
    return contains(source, {"adf", "feeder", "automatic document", "duplex", "card"});
}

inline SANE_Handle handleOf(void* h) { return static_cast<SANE_Handle>(h); }

} // namespace

SaneBackend::SaneBackend() = default;

SaneBackend::~SaneBackend() { close(); }

// Queries SANE once and then serves the cached names until forgetDevices clears m_listed; open
// lists through here too.
QStringList SaneBackend::devices()
{
    if (m_listed)
        return m_names;
    initOnce();
    // Set before the query, so a failed query is not retried on the next call and the previous
    // names are returned unchanged.
    m_listed = true;
    const SANE_Device** list = nullptr;
    // On failure the ids are emptied, so open refuses every index, and an open device is closed.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) {
        m_deviceIds.clear();
        if (m_openIndex >= 0)
            close();
        return m_names;
    }
    QStringList names;
    // The open device's id is kept before the ids are rebuilt so that it can be found again in the
    // new list.
    const QByteArray openId = m_openIndex >= 0 ? m_openId : QByteArray();
    m_deviceIds.clear();
    for (int i = 0; list[i]; ++i) {
        const SANE_Device* dev = list[i];
        const QString vendor = QString::fromUtf8(dev->vendor ? dev->vendor : "").trimmed();
        const QString model = QString::fromUtf8(dev->model ? dev->model : "").trimmed();
        const QString id = QString::fromUtf8(dev->name ? dev->name : "");
        // Vendor V, model M and id x:y give "V M (x:y)"; with vendor and model both empty the id
        // alone is the name.
        QString name = (vendor + QLatin1Char(' ') + model).trimmed();
        name = name.isEmpty() ? id : name + QStringLiteral(" (") + id + QLatin1Char(')');
        names << name;
        m_deviceIds.push_back(QByteArray(dev->name ? dev->name : ""));
    }
    m_names = uniqueNames(names);
    // A device still listed keeps its handle, with m_openIndex moved to its new position; one that
    // vanished is closed.
    if (m_openIndex >= 0) {
        const auto it = std::find(m_deviceIds.begin(), m_deviceIds.end(), openId);
        if (it == m_deviceIds.end())
            close();
        else
            m_openIndex = int(it - m_deviceIds.begin());
    }
    return m_names;
}

QStringList SaneBackend::deviceIds()
{
    // Fills the cache when needed; the ids follow the same cached listing as the names.
    devices();
    QStringList ids;
    for (const QByteArray& id : m_deviceIds)
        ids << QString::fromUtf8(id);
    return ids;
}

// Only the flag and the names are reset; m_deviceIds and an open handle stay until the next
// devices call rebuilds them.
void SaneBackend::forgetDevices()
{
    m_listed = false;
    m_names.clear();
}

bool SaneBackend::open(int index)
{
    // Closing first means a failed open leaves no device open and m_openIndex at -1.
    close();
    devices();
    if (index < 0 || index >= int(m_deviceIds.size()))
        return false;
    SANE_Handle handle = nullptr;
    if (sane_open(m_deviceIds[size_t(index)].constData(), &handle) != SANE_STATUS_GOOD || !handle)
        return false;
    // The handle is published under the mutex, so a concurrent cancel sees either no handle or a
    // complete one.
    std::lock_guard lock(m_handleMutex);
    m_handle = handle;
    m_options.setHandle(handle);
    m_openIndex = index;
    m_openId = m_deviceIds[size_t(index)];
    return true;
}

void SaneBackend::close()
{
    std::lock_guard lock(m_handleMutex);
    if (!m_handle)
        return;
    // A scan still running is cancelled before its handle is closed.
    if (m_scanning)
        sane_cancel(handleOf(m_handle));
    m_scanning = false;
    sane_close(handleOf(m_handle));
    m_handle = nullptr;
    m_options.setHandle(nullptr);
    m_openIndex = -1;
}

std::vector<DeviceOption> SaneBackend::options() { return m_options.describe(); }

bool SaneBackend::setOption(const QString& name, const QVariant& value) { return m_options.set(name, value); }

// ---- parameters ------------------------------------------------------------------------

QString SaneBackend::duplexSource() const
{
    // Empty when the driver has no source option or no choice containing "duplex".
    for (const QString& s : m_options.choices(m_options.find(SANE_NAME_SCAN_SOURCE)))
        if (looksLikeDuplex(s))
            return s;
    return {};
}

// Prefers a single-sided feeder; a duplex source is taken only when it is the only feeder-like
// choice.
QString SaneBackend::feederSource() const
{
    const QStringList choices = m_options.choices(m_options.find(SANE_NAME_SCAN_SOURCE));
    for (const QString& s : choices)
        if (looksLikeFeeder(s) && !looksLikeDuplex(s))
            return s;
    for (const QString& s : choices)
        if (looksLikeFeeder(s))
            return s;
    return {};
}

// Falls back to the first non-feeder choice, then to the first choice of all, so a feeder-only
// device still gets a source.
QString SaneBackend::flatbedSource() const
{
    const QStringList choices = m_options.choices(m_options.find(SANE_NAME_SCAN_SOURCE));
    for (const QString& s : choices)
        if (contains(s, {"flatbed"}))
            return s;
    for (const QString& s : choices)
        if (!looksLikeFeeder(s))
            return s;
    return choices.value(0);
}

void SaneBackend::applySource(const ScanParameters& p)
{
    const int source = m_options.find(SANE_NAME_SCAN_SOURCE);
    if (!m_options.isUsable(source))
        return;
    QString wanted;
    // Preference: a duplex source when feeder and duplex are both asked for, then any feeder when
    // a feeder is asked for, then the flatbed; a missing choice falls through to the next.
    if (p.feederEnabled && p.duplex)
        wanted = duplexSource();
    if (wanted.isEmpty() && p.feederEnabled)
        wanted = feederSource();
    if (wanted.isEmpty())
        wanted = flatbedSource();
    // Written only on a change, so an unchanged source is never set again.
    if (!wanted.isEmpty() && wanted != m_options.text(source))
        m_options.setText(source, wanted);
}

void SaneBackend::applyMode(int pixelType)
{
    const int mode = m_options.find(SANE_NAME_SCAN_MODE);
    const int depth = m_options.find(SANE_NAME_BIT_DEPTH);
    const QString lineart = m_options.modeChoice(mode, SaneOptions::ModeKind::BlackWhite);
    const QString gray = m_options.modeChoice(mode, SaneOptions::ModeKind::Gray);
    const QString color = m_options.modeChoice(mode, SaneOptions::ModeKind::Color);

    // Both conversion flags are recomputed on every apply, so an old conversion never carries into
    // the next batch.
    m_makeBlackWhite = false;
    m_makeGray = false;
    // pixelType 0 asks for black and white, 1 for grey, and any other value for colour.
    if (pixelType == 0) {
        if (!lineart.isEmpty()) {
            m_options.setText(mode, lineart);
        } else {
            // No line-art mode (the test backend has none): 1-bit grey is black and white.
            if (!gray.isEmpty())
                m_options.setText(mode, gray);
            // When depth 1 cannot be set or reads back otherwise, readPage thresholds the pages to
            // mono instead.
            m_makeBlackWhite = !m_options.setNumber(depth, 1) || m_options.number(depth) != 1;
        }
        return;
    }
    // Grey without a grey mode scans in colour, and readPage turns RGB888 pages into grey.
    m_makeGray = pixelType == 1 && gray.isEmpty();
    // Leave 1-bit depth before switching to colour: colour with depth 1 is not a page format.
    m_options.setNumber(depth, 8);
    const QString target = pixelType == 1 ? gray : color;
    if (!target.isEmpty())
        m_options.setText(mode, target);
    // Set again once the new mode is in place, so that the depth also holds under it.
    m_options.setNumber(depth, 8);
}

void SaneBackend::applyResolution(double x, double y)
{
    const int xo = m_options.find(SANE_NAME_SCAN_X_RESOLUTION);
    const int yo = m_options.find(SANE_NAME_SCAN_Y_RESOLUTION);
    const int r = m_options.find(SANE_NAME_SCAN_RESOLUTION);
    // Separate x and y options win when both are usable; otherwise the single resolution gets x,
    // and a usable y option still gets y.
    if (m_options.isUsable(xo) && m_options.isUsable(yo)) {
        m_options.setNumber(xo, x);
        m_options.setNumber(yo, y);
        return;
    }
    if (m_options.isUsable(r))
        m_options.setNumber(r, x);
    else if (m_options.isUsable(xo))
        m_options.setNumber(xo, x);
    if (m_options.isUsable(yo))
        m_options.setNumber(yo, y);
}

// A value of 0 or less counts as unread. With no x option and a resolution of 300, x and y are
// both 300; with nothing readable, both are 100 dpi.
void SaneBackend::readResolution(int& dpiX, int& dpiY) const
{
    const int xo = m_options.find(SANE_NAME_SCAN_X_RESOLUTION);
    const int yo = m_options.find(SANE_NAME_SCAN_Y_RESOLUTION);
    const int r = m_options.find(SANE_NAME_SCAN_RESOLUTION);
    double x = m_options.number(xo);
    if (x <= 0)
        x = m_options.number(r);
    double y = m_options.number(yo);
    if (y <= 0)
        y = x;
    dpiX = x > 0 ? int(std::lround(x)) : 100;
    dpiY = y > 0 ? int(std::lround(y)) : dpiX;
}

// Reports what could be chosen, not what is set: duplex only together with a feeder, through a
// duplex source or a duplex switch.
DeviceCapabilities SaneBackend::supported()
{
    DeviceCapabilities caps;
    if (!m_handle)
        return caps;
    // A feeder to choose, or a feeder the driver keeps chosen (a sheet-fed device whose source
    // cannot be set).
    const int source = m_options.find(SANE_NAME_SCAN_SOURCE);
    caps.feederEnabled = (m_options.isUsable(source) && !feederSource().isEmpty())
        || looksLikeFeeder(m_options.text(source));
    caps.autoFeed = caps.feederEnabled;
    caps.duplex = caps.feederEnabled && (!duplexSource().isEmpty() || m_options.duplexSwitch().option > 0);
    caps.autoDeskew = m_options.deskewOption() > 0;
    caps.autoBorderDetection = m_options.borderOption() > 0;
    return caps;
}

// Order matters: the source, then the duplex switch the source may activate, then the mode with
// its depth, the resolution, and deskew and border; the answer is read back through current.
DeviceCapabilities SaneBackend::apply(const ScanParameters& p)
{
    if (!m_handle)
        return {};
    applySource(p);
    // A driver without a duplex source turns the feeder's second side on with a switch of its
    // own; set after the source, which may be what makes the switch active.
    const SaneOptions::DuplexSwitch duplex = m_options.duplexSwitch();
    if (duplex.option > 0) {
        const QString source = m_options.text(m_options.find(SANE_NAME_SCAN_SOURCE));
        const bool feeder = looksLikeFeeder(source) || m_options.find(SANE_NAME_SCAN_SOURCE) < 0;
        // On only for a plain feeder source, since a duplex source already scans both sides; with
        // no source option at all, the device counts as a feeder.
        m_options.setDuplexSwitch(duplex, p.duplex && feeder && !looksLikeDuplex(source));
    }
    applyMode(p.pixelType);
    applyResolution(p.xResolution, p.yResolution);
    const int deskew = m_options.deskewOption();
    const int border = m_options.borderOption();
    if (deskew > 0 && deskew == border) {
        // One option does both: on when either is asked for.
        m_options.setBool(deskew, p.autoDeskew || p.autoBorderDetection);
    } else {
        m_options.setBool(deskew, p.autoDeskew);
        m_options.setBool(border, p.autoBorderDetection);
    }
    return current();
}

// Reads the state actually set: duplex asked for on a device whose source stayed on the flatbed
// comes back false.
DeviceCapabilities SaneBackend::current()
{
    DeviceCapabilities caps;
    if (!m_handle)
        return caps;
    const QString source = m_options.text(m_options.find(SANE_NAME_SCAN_SOURCE));
    caps.feederEnabled = looksLikeFeeder(source);
    caps.autoFeed = caps.feederEnabled;
    caps.duplex = looksLikeDuplex(source)
        || (caps.feederEnabled && m_options.duplexSwitchOn(m_options.duplexSwitch()));
    const int deskew = m_options.deskewOption();
    caps.autoDeskew = deskew > 0 && m_options.number(deskew) != 0;
    const int border = m_options.borderOption();
    caps.autoBorderDetection = border > 0 && m_options.number(border) != 0;
    return caps;
}

// ---- pages -----------------------------------------------------------------------------

void SaneBackend::beginBatch()
{
    // Must precede readNext: resets the cancel flag and page count, fixes the feeder mode and
    // reads the resolution stamped on every page.
    m_cancelled = false;
    m_batchDone = !m_handle;
    m_batchPages = 0;
    // Taken from the source now set; a batch that is not from the feeder gives one page.
    m_batchFeeder = looksLikeFeeder(m_options.text(m_options.find(SANE_NAME_SCAN_SOURCE)));
    readResolution(m_dpiX, m_dpiY);
}

ReadResult SaneBackend::readNext()
{
    if (!m_handle)
        return ReadResult::failed(QStringLiteral("no device open"));
    // A non-feeder batch ends after its first page, and any non-page result ends the batch for
    // later calls.
    if (m_batchDone || (!m_batchFeeder && m_batchPages > 0))
        return ReadResult::end();
    // With an empty feeder, sane_start gives NO_DOCS while m_batchPages is 0, so the End carries
    // NoPaper; after three pages, the same status is a plain End.
    ReadResult result = readPage();
    if (result.status == ReadStatus::Page)
        ++m_batchPages;
    else
        m_batchDone = true;
    // An empty feeder ends a batch normally; with no sheet at all the person wants to know why.
    if (result.status == ReadStatus::End && m_batchFeeder && m_batchPages == 0)
        result.fault = DeviceFault::NoPaper;
    return result;
}

// Ends any scan the driver still holds after the last page; m_scanning is cleared under the mutex
// either way.
void SaneBackend::endBatch()
{
    std::lock_guard lock(m_handleMutex);
    if (m_handle && m_scanning)
        sane_cancel(handleOf(m_handle));
    m_scanning = false;
}

// Callable from another thread: the flag stops readPage and readFrame at their next check, and
// sane_cancel under the mutex asks the driver to stop a scan in progress.
void SaneBackend::cancel()
{
    m_cancelled = true;
    std::lock_guard lock(m_handleMutex);
    if (m_handle && m_scanning)
        sane_cancel(handleOf(m_handle));
}

ReadResult SaneBackend::readPage()
{
    std::vector<SaneFrame> frames;
    // One pass per frame: a colour page may arrive as separate red, green and blue frames, each
    // begun with sane_start, until last_frame is set.
    for (;;) {
        if (m_cancelled)
            return ReadResult::cancelled();
        {
            std::lock_guard lock(m_handleMutex);
            // Set before sane_start, so that a cancel arriving during the start already reaches
            // sane_cancel.
            m_scanning = true;
        }
        SANE_Status status = sane_start(handleOf(m_handle));
        // Checked straight after sane_start, because a cancel during it may leave any status.
        if (m_cancelled)
            return ReadResult::cancelled();
        if (status != SANE_STATUS_GOOD)
            return statusResult(status);
        SANE_Parameters p{};
        status = sane_get_parameters(handleOf(m_handle), &p);
        if (status != SANE_STATUS_GOOD)
            return statusResult(status);
        SaneFrame frame;
        switch (p.format) {
        case SANE_FRAME_GRAY: frame.format = SaneFrame::Format::Gray; break;
        case SANE_FRAME_RGB: frame.format = SaneFrame::Format::Rgb; break;
        case SANE_FRAME_RED: frame.format = SaneFrame::Format::Red; break;
        case SANE_FRAME_GREEN: frame.format = SaneFrame::Format::Green; break;
        case SANE_FRAME_BLUE: frame.format = SaneFrame::Format::Blue; break;
        default: return ReadResult::failed(QStringLiteral("unsupported frame format %1").arg(int(p.format)));
        }
        frame.bytesPerLine = p.bytes_per_line;
        frame.pixelsPerLine = p.pixels_per_line;
        frame.lines = p.lines;
        frame.depth = p.depth;
        ReadResult read = readFrame(frame);
        if (read.status != ReadStatus::Page)
            return read;
        frames.push_back(std::move(frame));
        if (p.last_frame)
            break;
        // Three frames without last_frame fail the page, so frames never holds more than three.
        if (frames.size() >= 3)
            return ReadResult::failed(QStringLiteral("more than three frames in a page"));
    }
    QString error;
    // Merges the frames into one image, or returns a null image and fills in the reason.
    QImage image = SaneImage::fromFrames(frames, &error);
    if (image.isNull())
        return ReadResult::failed(error);
    // Converts only when applyMode found no matching device mode and the image is not already in
    // the target format.
    if (m_makeBlackWhite && image.format() != QImage::Format_Mono)
        image = image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
    else if (m_makeGray && image.format() == QImage::Format_RGB888)
        image = image.convertToFormat(QImage::Format_Grayscale8);
    // Every page carries the dpi read at beginBatch.
    return ReadResult::page(std::move(image), m_dpiX, m_dpiY);
}

// Reads one frame to its end. Returns a Page result (without image) when the frame is complete.
ReadResult SaneBackend::readFrame(SaneFrame& frame)
{
    // expected is 0 when the driver gives no line count, which turns off progress and the exact
    // first reservation; 2480 bytes by 3508 lines reserve 8,699,840 bytes up front.
    const qsizetype expected = frame.lines > 0 && frame.bytesPerLine > 0
        ? qsizetype(frame.lines) * frame.bytesPerLine : 0;
    if (expected > kMaxFrameBytes)
        return ReadResult::failed(QStringLiteral("page too large"));
    frame.bytes.reserve(expected > 0 ? expected : kReadChunk);
    qsizetype used = 0;
    int lastPercent = -1;
    for (;;) {
        if (m_cancelled)
            return ReadResult::cancelled();
        // Checked before each read: the buffer must fit a full chunk beyond used without passing
        // the cap.
        if (used + kReadChunk > kMaxFrameBytes)
            return ReadResult::failed(QStringLiteral("page too large"));
        // Capacity at least doubles, so a frame of unknown size is reallocated few times.
        if (frame.bytes.capacity() < used + kReadChunk)
            frame.bytes.reserve(std::max(2 * frame.bytes.capacity(), used + kReadChunk));
        // Exposes room for one chunk; the buffer is cut back to the bytes actually read at EOF or
        // on failure.
        frame.bytes.resize(used + kReadChunk);
        SANE_Int length = 0;
        const SANE_Status status = sane_read(handleOf(m_handle),
                                             reinterpret_cast<SANE_Byte*>(frame.bytes.data() + used),
                                             kReadChunk, &length);
        if (status == SANE_STATUS_EOF) {
            // A cancelled device may end the frame early with EOF.
            if (m_cancelled)
                return ReadResult::cancelled();
            break;
        }
        if (status != SANE_STATUS_GOOD || m_cancelled) {
            frame.bytes.resize(used);
            return m_cancelled ? ReadResult::cancelled() : statusResult(status);
        }
        // The count is clamped to the chunk so that a bad driver length cannot move used past the
        // buffer.
        used += std::clamp<SANE_Int>(length, 0, kReadChunk);
        if (expected > 0) {
            // With 8,000,000 bytes expected and 2,000,000 read, this gives 25; progress is sent
            // only when the whole percent changes.
            const int percent = int(std::min<qsizetype>(100, used * 100 / expected));
            if (percent != lastPercent) {
                lastPercent = percent;
                reportProgress(percent);
            }
        }
    }
    frame.bytes.resize(used);
    // A Page status without an image tells readPage that the frame is complete; the pixels stay in
    // frame.bytes.
    return ReadResult{ReadStatus::Page, {}, 0, 0, {}};
}

} // namespace tavimo

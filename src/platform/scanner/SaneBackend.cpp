#include "platform/scanner/SaneBackend.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavimo {

namespace {

constexpr SANE_Int kReadChunk = 256 * 1024;
constexpr qsizetype kMaxFrameBytes = qsizetype(1) << 30;

// The one place where SANE statuses become batch results: an empty feeder ends the batch
// normally, a cancel is a cancel, everything else (jam, cover open, I/O, memory, access) fails.
ReadResult statusResult(SANE_Status status)
{
    const QString text = QString::fromLocal8Bit(sane_strstatus(status));
    switch (status) {
    case SANE_STATUS_NO_DOCS:
        return ReadResult::end();
    case SANE_STATUS_CANCELLED:
        return ReadResult::cancelled(text);
    default:
        return ReadResult::failed(text);
    }
}

void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SANE_Int version = 0;
        sane_init(&version, nullptr);
    });
}

bool contains(const QString& text, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (text.contains(QLatin1String(part), Qt::CaseInsensitive))
            return true;
    return false;
}

bool looksLikeDuplex(const QString& source) { return contains(source, {"duplex"}); }
bool looksLikeFeeder(const QString& source)
{
    return contains(source, {"adf", "feeder", "automatic document", "duplex"});
}

inline SANE_Handle handleOf(void* h) { return static_cast<SANE_Handle>(h); }

} // namespace

SaneBackend::SaneBackend() = default;

SaneBackend::~SaneBackend() { close(); }

QStringList SaneBackend::devices()
{
    if (m_listed)
        return m_names;
    initOnce();
    m_listed = true;
    const SANE_Device** list = nullptr;
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return m_names;
    QStringList names;
    for (int i = 0; list[i]; ++i) {
        const SANE_Device* dev = list[i];
        const QString vendor = QString::fromUtf8(dev->vendor ? dev->vendor : "").trimmed();
        const QString model = QString::fromUtf8(dev->model ? dev->model : "").trimmed();
        const QString id = QString::fromUtf8(dev->name ? dev->name : "");
        QString name = (vendor + QLatin1Char(' ') + model).trimmed();
        name = name.isEmpty() ? id : name + QStringLiteral(" (") + id + QLatin1Char(')');
        names << name;
        m_deviceIds.push_back(QByteArray(dev->name ? dev->name : ""));
    }
    m_names = uniqueNames(names);
    return m_names;
}

bool SaneBackend::open(int index)
{
    close();
    devices();
    if (index < 0 || index >= int(m_deviceIds.size()))
        return false;
    SANE_Handle handle = nullptr;
    if (sane_open(m_deviceIds[size_t(index)].constData(), &handle) != SANE_STATUS_GOOD || !handle)
        return false;
    std::lock_guard lock(m_handleMutex);
    m_handle = handle;
    m_openIndex = index;
    return true;
}

void SaneBackend::close()
{
    std::lock_guard lock(m_handleMutex);
    if (!m_handle)
        return;
    if (m_scanning)
        sane_cancel(handleOf(m_handle));
    m_scanning = false;
    sane_close(handleOf(m_handle));
    m_handle = nullptr;
    m_openIndex = -1;
}

// ---- options ---------------------------------------------------------------------------

int SaneBackend::optionCount() const
{
    if (!m_handle)
        return 0;
    SANE_Int count = 0;
    if (sane_control_option(handleOf(m_handle), 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return 0;
    return std::max(0, int(count));
}

int SaneBackend::findOption(const char* name) const
{
    const int count = optionCount();
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), i);
        if (d && d->name && std::strcmp(d->name, name) == 0)
            return i;
    }
    return -1;
}

int SaneBackend::findOptionContaining(const QStringList& parts) const
{
    const int count = optionCount();
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), i);
        if (!d || !d->name || d->type != SANE_TYPE_BOOL || !isUsable(i))
            continue;
        const QString name = QString::fromLatin1(d->name);
        for (const QString& part : parts)
            if (name.contains(part, Qt::CaseInsensitive))
                return i;
    }
    return -1;
}

bool SaneBackend::isUsable(int option) const
{
    if (option <= 0 || !m_handle)
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

QStringList SaneBackend::stringChoices(int option) const
{
    QStringList choices;
    if (option <= 0 || !m_handle)
        return choices;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if (d && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s)
            choices << QString::fromUtf8(*s);
    return choices;
}

QString SaneBackend::stringValue(int option) const
{
    if (option <= 0 || !m_handle)
        return {};
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 || !SANE_OPTION_IS_ACTIVE(d->cap))
        return {};
    QByteArray buffer(d->size + 1, '\0');
    if (sane_control_option(handleOf(m_handle), option, SANE_ACTION_GET_VALUE, buffer.data(), nullptr)
        != SANE_STATUS_GOOD)
        return {};
    return QString::fromUtf8(buffer.constData());
}

double SaneBackend::numberValue(int option) const
{
    if (option <= 0 || !m_handle)
        return 0;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if (!d || d->size < int(sizeof(SANE_Word)) || !SANE_OPTION_IS_ACTIVE(d->cap))
        return 0;
    std::vector<SANE_Word> words(size_t(d->size) / sizeof(SANE_Word) + 1);
    if (sane_control_option(handleOf(m_handle), option, SANE_ACTION_GET_VALUE, words.data(), nullptr)
        != SANE_STATUS_GOOD)
        return 0;
    switch (d->type) {
    case SANE_TYPE_FIXED: return SANE_UNFIX(words[0]);
    case SANE_TYPE_INT:
    case SANE_TYPE_BOOL: return words[0];
    default: return 0;
    }
}

bool SaneBackend::setString(int option, const QString& value)
{
    if (!isUsable(option))
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if (d->type != SANE_TYPE_STRING || d->size <= 0)
        return false;
    QByteArray buffer(d->size, '\0');
    const QByteArray utf8 = value.toUtf8();
    std::memcpy(buffer.data(), utf8.constData(), size_t(std::min<qsizetype>(utf8.size(), d->size - 1)));
    SANE_Int info = 0;
    return sane_control_option(handleOf(m_handle), option, SANE_ACTION_SET_VALUE, buffer.data(), &info)
        == SANE_STATUS_GOOD;
}

bool SaneBackend::setNumber(int option, double value)
{
    if (!isUsable(option) || !std::isfinite(value))
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size != int(sizeof(SANE_Word)))
        return false;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    auto toDouble = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : double(w); };
    // Bring the value inside the constraint ourselves: not every backend rounds for us.
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const SANE_Range* r = d->constraint.range;
        value = std::clamp(value, toDouble(r->min), toDouble(r->max));
        const double quant = toDouble(r->quant);
        if (quant > 0)
            value = toDouble(r->min) + std::round((value - toDouble(r->min)) / quant) * quant;
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list
               && d->constraint.word_list[0] > 0) {
        const SANE_Word* list = d->constraint.word_list;
        double best = toDouble(list[1]);
        for (int i = 1; i <= list[0]; ++i)
            if (std::abs(toDouble(list[i]) - value) < std::abs(best - value))
                best = toDouble(list[i]);
        value = best;
    }
    const double limit = fixed ? 32767.0 : double(std::numeric_limits<SANE_Int>::max());
    value = std::clamp(value, -limit, limit);
    SANE_Word word = fixed ? SANE_FIX(value) : SANE_Word(std::llround(value));
    SANE_Int info = 0;
    return sane_control_option(handleOf(m_handle), option, SANE_ACTION_SET_VALUE, &word, &info)
        == SANE_STATUS_GOOD;
}

bool SaneBackend::setBool(int option, bool value)
{
    if (!isUsable(option))
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if (d->type != SANE_TYPE_BOOL)
        return false;
    SANE_Bool word = value ? SANE_TRUE : SANE_FALSE;
    SANE_Int info = 0;
    return sane_control_option(handleOf(m_handle), option, SANE_ACTION_SET_VALUE, &word, &info)
        == SANE_STATUS_GOOD;
}

std::vector<DeviceOption> SaneBackend::options()
{
    std::vector<DeviceOption> result;
    const int count = optionCount();
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), i);
        if (!d)
            continue;
        DeviceOption o;
        o.name = QString::fromLatin1(d->name ? d->name : "");
        o.title = QString::fromUtf8(d->title ? d->title : "");
        o.description = QString::fromUtf8(d->desc ? d->desc : "");
        switch (d->type) {
        case SANE_TYPE_BOOL: o.type = DeviceOption::Type::Bool; break;
        case SANE_TYPE_INT: o.type = DeviceOption::Type::Int; break;
        case SANE_TYPE_FIXED: o.type = DeviceOption::Type::Fixed; break;
        case SANE_TYPE_STRING: o.type = DeviceOption::Type::String; break;
        case SANE_TYPE_BUTTON: o.type = DeviceOption::Type::Button; break;
        case SANE_TYPE_GROUP: o.type = DeviceOption::Type::Group; break;
        }
        switch (d->unit) {
        case SANE_UNIT_PIXEL: o.unit = QStringLiteral("px"); break;
        case SANE_UNIT_BIT: o.unit = QStringLiteral("bit"); break;
        case SANE_UNIT_MM: o.unit = QStringLiteral("mm"); break;
        case SANE_UNIT_DPI: o.unit = QStringLiteral("dpi"); break;
        case SANE_UNIT_PERCENT: o.unit = QStringLiteral("%"); break;
        case SANE_UNIT_MICROSECOND: o.unit = QStringLiteral("us"); break;
        default: break;
        }
        const bool numeric = d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED || d->type == SANE_TYPE_BOOL;
        o.size = numeric ? std::max(1, int(d->size / int(sizeof(SANE_Word)))) : 1;
        o.active = SANE_OPTION_IS_ACTIVE(d->cap);
        o.settable = SANE_OPTION_IS_SETTABLE(d->cap);
        o.advanced = d->cap & SANE_CAP_ADVANCED;
        const bool fixed = d->type == SANE_TYPE_FIXED;
        auto toDouble = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : double(w); };
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            o.hasRange = true;
            o.min = toDouble(d->constraint.range->min);
            o.max = toDouble(d->constraint.range->max);
            o.step = toDouble(d->constraint.range->quant);
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
            for (int k = 1; k <= d->constraint.word_list[0]; ++k)
                o.numbers << toDouble(d->constraint.word_list[k]);
        } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            o.strings = stringChoices(i);
        }
        const bool readable = o.active && (d->cap & SANE_CAP_SOFT_DETECT);
        if (readable && o.size == 1) {
            switch (d->type) {
            case SANE_TYPE_BOOL: o.value = numberValue(i) != 0; break;
            case SANE_TYPE_INT: o.value = int(numberValue(i)); break;
            case SANE_TYPE_FIXED: o.value = numberValue(i); break;
            case SANE_TYPE_STRING: o.value = stringValue(i); break;
            default: break;
            }
        }
        result.push_back(std::move(o));
    }
    return result;
}

bool SaneBackend::setOption(const QString& name, const QVariant& value)
{
    const int option = findOption(name.toLatin1().constData());
    if (!isUsable(option))
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    switch (d->type) {
    case SANE_TYPE_BOOL: return setBool(option, value.toBool());
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        bool ok = false;
        const double number = value.toDouble(&ok);
        return ok && setNumber(option, number);
    }
    case SANE_TYPE_STRING: return setString(option, value.toString());
    case SANE_TYPE_BUTTON: {
        SANE_Int info = 0;
        return sane_control_option(handleOf(m_handle), option, SANE_ACTION_SET_VALUE, nullptr, &info)
            == SANE_STATUS_GOOD;
    }
    default: return false;
    }
}

// ---- parameters ------------------------------------------------------------------------

QString SaneBackend::duplexSource() const
{
    for (const QString& s : stringChoices(findOption(SANE_NAME_SCAN_SOURCE)))
        if (looksLikeDuplex(s))
            return s;
    return {};
}

QString SaneBackend::feederSource() const
{
    const QStringList choices = stringChoices(findOption(SANE_NAME_SCAN_SOURCE));
    for (const QString& s : choices)
        if (looksLikeFeeder(s) && !looksLikeDuplex(s))
            return s;
    for (const QString& s : choices)
        if (looksLikeFeeder(s))
            return s;
    return {};
}

QString SaneBackend::flatbedSource() const
{
    const QStringList choices = stringChoices(findOption(SANE_NAME_SCAN_SOURCE));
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
    const int source = findOption(SANE_NAME_SCAN_SOURCE);
    if (!isUsable(source))
        return;
    QString wanted;
    if (p.feederEnabled && p.duplex)
        wanted = duplexSource();
    if (wanted.isEmpty() && p.feederEnabled)
        wanted = feederSource();
    if (wanted.isEmpty())
        wanted = flatbedSource();
    if (!wanted.isEmpty() && wanted != stringValue(source))
        setString(source, wanted);
}

void SaneBackend::applyMode(int pixelType)
{
    const int mode = findOption(SANE_NAME_SCAN_MODE);
    const int depth = findOption(SANE_NAME_BIT_DEPTH);
    const QStringList modes = stringChoices(mode);
    auto pick = [&modes](std::initializer_list<const char*> parts) {
        for (const QString& m : modes)
            if (contains(m, parts))
                return m;
        return QString();
    };
    const QString lineart = pick({"lineart", "binary", "black"});
    const QString gray = pick({"gray", "grey"});
    const QString color = pick({"color", "colour", "rgb"});

    if (pixelType == 0) {
        if (!lineart.isEmpty()) {
            setString(mode, lineart);
        } else {
            // No line-art mode (the test backend has none): 1-bit grey is black and white.
            if (!gray.isEmpty())
                setString(mode, gray);
            setNumber(depth, 1);
        }
        return;
    }
    // Leave 1-bit depth before switching to colour: colour with depth 1 is not a page format.
    setNumber(depth, 8);
    const QString target = pixelType == 1 ? gray : color;
    if (!target.isEmpty())
        setString(mode, target);
    setNumber(depth, 8);
}

void SaneBackend::applyResolution(double x, double y)
{
    const int xo = findOption(SANE_NAME_SCAN_X_RESOLUTION);
    const int yo = findOption(SANE_NAME_SCAN_Y_RESOLUTION);
    const int r = findOption(SANE_NAME_SCAN_RESOLUTION);
    if (isUsable(xo) && isUsable(yo)) {
        setNumber(xo, x);
        setNumber(yo, y);
        return;
    }
    if (isUsable(r))
        setNumber(r, x);
    else if (isUsable(xo))
        setNumber(xo, x);
    if (isUsable(yo))
        setNumber(yo, y);
}

void SaneBackend::readResolution(int& dpiX, int& dpiY) const
{
    const int xo = findOption(SANE_NAME_SCAN_X_RESOLUTION);
    const int yo = findOption(SANE_NAME_SCAN_Y_RESOLUTION);
    const int r = findOption(SANE_NAME_SCAN_RESOLUTION);
    double x = numberValue(xo);
    if (x <= 0)
        x = numberValue(r);
    double y = numberValue(yo);
    if (y <= 0)
        y = x;
    dpiX = x > 0 ? int(std::lround(x)) : 100;
    dpiY = y > 0 ? int(std::lround(y)) : dpiX;
}

DeviceCapabilities SaneBackend::supported()
{
    DeviceCapabilities caps;
    if (!m_handle)
        return caps;
    caps.feederEnabled = isUsable(findOption(SANE_NAME_SCAN_SOURCE)) && !feederSource().isEmpty();
    caps.autoFeed = caps.feederEnabled;
    caps.duplex = caps.feederEnabled && !duplexSource().isEmpty();
    caps.autoDeskew = findOptionContaining({QStringLiteral("deskew")}) > 0;
    caps.autoBorderDetection = findOptionContaining({QStringLiteral("crop"), QStringLiteral("border")}) > 0;
    return caps;
}

DeviceCapabilities SaneBackend::apply(const ScanParameters& p)
{
    if (!m_handle)
        return {};
    applySource(p);
    applyMode(p.pixelType);
    applyResolution(p.xResolution, p.yResolution);
    setBool(findOptionContaining({QStringLiteral("deskew")}), p.autoDeskew);
    setBool(findOptionContaining({QStringLiteral("crop"), QStringLiteral("border")}), p.autoBorderDetection);
    return current();
}

DeviceCapabilities SaneBackend::current()
{
    DeviceCapabilities caps;
    if (!m_handle)
        return caps;
    const QString source = stringValue(findOption(SANE_NAME_SCAN_SOURCE));
    caps.feederEnabled = looksLikeFeeder(source);
    caps.autoFeed = caps.feederEnabled;
    caps.duplex = looksLikeDuplex(source);
    const int deskew = findOptionContaining({QStringLiteral("deskew")});
    caps.autoDeskew = deskew > 0 && numberValue(deskew) != 0;
    const int border = findOptionContaining({QStringLiteral("crop"), QStringLiteral("border")});
    caps.autoBorderDetection = border > 0 && numberValue(border) != 0;
    return caps;
}

// ---- pages -----------------------------------------------------------------------------

void SaneBackend::beginBatch()
{
    m_cancelled = false;
    m_batchDone = !m_handle;
    m_batchPages = 0;
    m_batchFeeder = looksLikeFeeder(stringValue(findOption(SANE_NAME_SCAN_SOURCE)));
    readResolution(m_dpiX, m_dpiY);
}

ReadResult SaneBackend::readNext()
{
    if (!m_handle)
        return ReadResult::failed(QStringLiteral("no device open"));
    if (m_batchDone || (!m_batchFeeder && m_batchPages > 0))
        return ReadResult::end();
    ReadResult result = readPage();
    if (result.status == ReadStatus::Page)
        ++m_batchPages;
    else
        m_batchDone = true;
    return result;
}

void SaneBackend::endBatch()
{
    std::lock_guard lock(m_handleMutex);
    if (m_handle && m_scanning)
        sane_cancel(handleOf(m_handle));
    m_scanning = false;
}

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
    for (;;) {
        if (m_cancelled)
            return ReadResult::cancelled();
        {
            std::lock_guard lock(m_handleMutex);
            m_scanning = true;
        }
        SANE_Status status = sane_start(handleOf(m_handle));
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
        if (frames.size() >= 3)
            return ReadResult::failed(QStringLiteral("more than three frames in a page"));
    }
    QString error;
    QImage image = SaneImage::fromFrames(frames, &error);
    if (image.isNull())
        return ReadResult::failed(error);
    return ReadResult::page(std::move(image), m_dpiX, m_dpiY);
}

// Reads one frame to its end. Returns a Page result (without image) when the frame is complete.
ReadResult SaneBackend::readFrame(SaneFrame& frame)
{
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
        if (used + kReadChunk > kMaxFrameBytes)
            return ReadResult::failed(QStringLiteral("page too large"));
        if (frame.bytes.capacity() < used + kReadChunk)
            frame.bytes.reserve(std::max(2 * frame.bytes.capacity(), used + kReadChunk));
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
        used += std::clamp<SANE_Int>(length, 0, kReadChunk);
        if (expected > 0) {
            const int percent = int(std::min<qsizetype>(100, used * 100 / expected));
            if (percent != lastPercent) {
                lastPercent = percent;
                reportProgress(percent);
            }
        }
    }
    frame.bytes.resize(used);
    return ReadResult{ReadStatus::Page, {}, 0, 0, {}};
}

} // namespace tavimo

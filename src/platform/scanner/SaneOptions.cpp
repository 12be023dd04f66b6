/*
 * Reads and sets the options of the SANE handle given to setHandle, by index or by name. Index 0
 * holds the number of options, so count reads it there and every search starts at 1. Each lookup
 * fetches the descriptor again rather than keeping it. The setters require isUsable, then check
 * the descriptor's type and size, and setNumber moves the value onto the option's range or word
 * list before converting it to a SANE word. modeChoice, duplexSwitch and the deskew and border
 * lookups map the program's requests onto the option names and values of each driver.
 */
#include "platform/scanner/SaneOptions.h"

#include <sane/sane.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavimo {

namespace {
inline SANE_Handle handleOf(void* h) { return static_cast<SANE_Handle>(h); }
} // namespace

int SaneOptions::count() const
{
    if (!m_handle)
        return 0;
    SANE_Int count = 0;
    if (sane_control_option(handleOf(m_handle), 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return 0;
    // With no handle, a failed read or a negative count, the result is 0, and every loop below
    // then runs no times.
    return std::max(0, int(count));
}

int SaneOptions::find(const char* name) const
{
    const int total = count();
    // Option 0 is the count itself, so the search starts at 1; the first exact match wins.
    for (int i = 1; i < total; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), i);
        if (d && d->name && std::strcmp(d->name, name) == 0)
            return i;
    }
    return -1;
}

int SaneOptions::findBoolContaining(const QStringList& parts) const
{
    const int total = count();
    for (int i = 1; i < total; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), i);
        // Inactive or read-only bools are skipped, so a matching name that cannot be set now is
        // passed over.
        if (!d || !d->name || d->type != SANE_TYPE_BOOL || !isUsable(i))
            continue;
        const QString name = QString::fromLatin1(d->name);
        // Options are tried in index order and, for each, the parts in list order; the first hit
        // returns.
        for (const QString& part : parts)
            if (name.contains(part, Qt::CaseInsensitive))
                return i;
    }
    return -1;
}

bool SaneOptions::isUsable(int option) const
{
    if (option <= 0 || !m_handle)
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

QStringList SaneOptions::choices(int option) const
{
    QStringList choices;
    if (option <= 0 || !m_handle)
        return choices;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    // Only string options constrained to a list give choices, and the list ends at a null entry.
    // Activity is not checked, so an inactive option still lists its values.
    if (d && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s)
            choices << QString::fromUtf8(*s);
    return choices;
}

QString SaneOptions::text(int option) const
{
    if (option <= 0 || !m_handle)
        return {};
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 || !SANE_OPTION_IS_ACTIVE(d->cap))
        return {};
    // One byte more than the option's size, all zero, so the value ends in a zero even when the
    // driver fills every byte.
    QByteArray buffer(d->size + 1, '\0');
    if (sane_control_option(handleOf(m_handle), option, SANE_ACTION_GET_VALUE, buffer.data(), nullptr)
        != SANE_STATUS_GOOD)
        return {};
    return QString::fromUtf8(buffer.constData());
}

double SaneOptions::number(int option) const
{
    if (option <= 0 || !m_handle)
        return 0;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if (!d || d->size < int(sizeof(SANE_Word)) || !SANE_OPTION_IS_ACTIVE(d->cap))
        return 0;
    // Room for every word of an array option plus one; only the first word is returned.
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

bool SaneOptions::setText(int option, const QString& value)
{
    if (!isUsable(option))
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    if (d->type != SANE_TYPE_STRING || d->size <= 0)
        return false;
    // At most size - 1 bytes are copied into the zeroed buffer, so a longer value is cut off and
    // still ends in a zero.
    QByteArray buffer(d->size, '\0');
    const QByteArray utf8 = value.toUtf8();
    std::memcpy(buffer.data(), utf8.constData(), size_t(std::min<qsizetype>(utf8.size(), d->size - 1)));
    SANE_Int info = 0;
    return sane_control_option(handleOf(m_handle), option, SANE_ACTION_SET_VALUE, buffer.data(), &info)
        == SANE_STATUS_GOOD;
}

bool SaneOptions::setNumber(int option, double value)
{
    if (!isUsable(option) || !std::isfinite(value))
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handleOf(m_handle), option);
    // Only single-word int or fixed options are accepted; arrays are refused.
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size != int(sizeof(SANE_Word)))
        return false;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    auto toDouble = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : double(w); };
    // Bring the value inside the constraint ourselves: not every backend rounds for us.
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const SANE_Range* r = d->constraint.range;
        // With min 50, max 600 and quant 25, a request of 310 stays 310 after clamping, (310 - 50)
        // / 25 = 10.4 rounds to 10, and 50 + 10 * 25 = 300 is set.
        value = std::clamp(value, toDouble(r->min), toDouble(r->max));
        const double quant = toDouble(r->quant);
        if (quant > 0)
            value = toDouble(r->min) + std::round((value - toDouble(r->min)) / quant) * quant;
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list
               && d->constraint.word_list[0] > 0) {
        // Element 0 is the number of values that follow. The nearest value wins, and on a tie the
        // earlier one stays: from {3, 100, 200, 300}, a request of 240 becomes 200.
        const SANE_Word* list = d->constraint.word_list;
        double best = toDouble(list[1]);
        for (int i = 1; i <= list[0]; ++i)
            if (std::abs(toDouble(list[i]) - value) < std::abs(best - value))
                best = toDouble(list[i]);
        value = best;
    }
    // Bounds the value so the conversion cannot overflow: a fixed word keeps 16 integer bits,
    // hence ±32767, and an int is rounded within SANE_Int.
    const double limit = fixed ? 32767.0 : double(std::numeric_limits<SANE_Int>::max());
    value = std::clamp(value, -limit, limit);
    SANE_Word word = fixed ? SANE_FIX(value) : SANE_Word(std::llround(value));
    SANE_Int info = 0;
    return sane_control_option(handleOf(m_handle), option, SANE_ACTION_SET_VALUE, &word, &info)
        == SANE_STATUS_GOOD;
}

bool SaneOptions::setBool(int option, bool value)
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

std::vector<DeviceOption> SaneOptions::describe() const
{
    std::vector<DeviceOption> result;
    const int total = count();
    for (int i = 1; i < total; ++i) {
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
        // Numeric options may hold arrays: a 12-byte int option with 4-byte words has size 3.
        // Strings, buttons and groups count as one value.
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
            o.strings = choices(i);
        }
        // A value is read only from an active option that the software can detect, and only when
        // it holds one value; buttons and groups never get one.
        const bool readable = o.active && (d->cap & SANE_CAP_SOFT_DETECT);
        if (readable && o.size == 1) {
            switch (d->type) {
            case SANE_TYPE_BOOL: o.value = number(i) != 0; break;
            case SANE_TYPE_INT: o.value = int(number(i)); break;
            case SANE_TYPE_FIXED: o.value = number(i); break;
            case SANE_TYPE_STRING: o.value = text(i); break;
            default: break;
            }
        }
        result.push_back(std::move(o));
    }
    return result;
}

bool SaneOptions::set(const QString& name, const QVariant& value)
{
    // An unknown name gives -1, which isUsable refuses.
    const int option = find(name.toLatin1().constData());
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
    case SANE_TYPE_STRING: return setText(option, value.toString());
    // A button takes no value; setting it with a null pointer presses it.
    case SANE_TYPE_BUTTON: {
        SANE_Int info = 0;
        return sane_control_option(handleOf(m_handle), option, SANE_ACTION_SET_VALUE, nullptr, &info)
            == SANE_STATUS_GOOD;
    }
    default: return false;
    }
}

QString SaneOptions::modeChoice(int modeOption, ModeKind kind) const
{
    struct Words {
        QStringList plain;      // whole names
        QStringList parts;      // names holding one of these
    };
    // There is one row per ModeKind, in the enum's order, because kind indexes this array.
    static const Words words[] = {
        {{"Lineart", "Line Art", "Binary", "bw", "Black & White", "Black and White", "Monochrome"}, {"lineart", "binary", "black"}},
        {{"Gray", "Grey", "Grayscale", "Greyscale"}, {"gray", "grey"}},
        {{"Color", "Colour", "RGB", "24bit Color"}, {"color", "colour", "rgb"}},
    };
    const Words& w = words[int(kind)];
    // Lower is better: a whole name, a name without digits, any other name holding a part.
    auto score = [&w](const QString& choice) {
        for (const QString& plain : w.plain)
            if (choice.compare(plain, Qt::CaseInsensitive) == 0)
                return 0;
        for (const QString& part : w.parts)
            if (choice.contains(part, Qt::CaseInsensitive)) {
                const bool digits = std::any_of(choice.begin(), choice.end(), [](QChar c) { return c.isDigit(); });
                return digits ? 2 : 1;
            }
        return 3;
    };
    QString best;
    int bestScore = 3;
    // Only a strictly lower score replaces the best, so the first choice with a given score wins
    // and a choice scoring 3 is never taken. Asked for Gray with {"12bit Gray", "Gray"}, "12bit
    // Gray" scores 2 and "Gray" scores 0, so the result is "Gray".
    for (const QString& choice : choices(modeOption)) {
        const int sc = score(choice);
        if (sc < bestScore) {
            best = choice;
            bestScore = sc;
        }
    }
    return best;
}

SaneOptions::DuplexSwitch SaneOptions::duplexSwitch() const
{
    DuplexSwitch s;
    // A "duplex" flag is inactive for good on a model without a second side (kvs1025); "adf-mode"
    // may be inactive only until the feeder is the source (epson2).
    const int flag = find("duplex");
    // The flag counts only when it is usable and a bool; otherwise the search falls back to
    // adf-mode.
    if (isUsable(flag) && sane_get_option_descriptor(handleOf(m_handle), flag)->type == SANE_TYPE_BOOL) {
        s.option = flag;
        return s;
    }
    const int mode = find("adf-mode");
    // choices does not check activity, so an inactive adf-mode is still found; when no value
    // matches Duplex, option stays -1.
    for (const QString& choice : choices(mode))
        if (choice.compare(QLatin1String("Duplex"), Qt::CaseInsensitive) == 0) {
            s.option = mode;
            s.onText = choice;
        }
    return s;
}

bool SaneOptions::setDuplexSwitch(const DuplexSwitch& s, bool on)
{
    if (!isUsable(s.option))
        return false;
    // An empty onText marks the bool form.
    if (s.onText.isEmpty())
        return setBool(s.option, on);
    if (on)
        return setText(s.option, s.onText);
    // Turning a string switch off picks its first value that is not the duplex one; when there is
    // no other value, nothing is set.
    for (const QString& choice : choices(s.option))
        if (choice != s.onText)
            return setText(s.option, choice);
    return false;
}

bool SaneOptions::duplexSwitchOn(const DuplexSwitch& s) const
{
    if (s.option <= 0)
        return false;
    // text returns empty for an inactive option, so an inactive string switch reads as off.
    return s.onText.isEmpty() ? number(s.option) != 0 : text(s.option) == s.onText;
}

int SaneOptions::firstUsableBool(std::initializer_list<const char*> names) const
{
    // Names are tried in the given order; a name that is usable but not a bool is skipped, not
    // returned.
    for (const char* name : names) {
        const int option = find(name);
        if (!isUsable(option))
            continue;
        if (sane_get_option_descriptor(handleOf(m_handle), option)->type == SANE_TYPE_BOOL)
            return option;
    }
    return -1;
}

int SaneOptions::deskewOption() const
{
    const int known = firstUsableBool({"swdeskew", "deskew", "adf-skew", "rollerdeskew"});
    // The known names are tried first. Only when none of them is usable does any settable bool
    // whose name contains deskew count, and -1 remains when neither search finds one.
    return known > 0 ? known : findBoolContaining({QStringLiteral("deskew")});
}

int SaneOptions::borderOption() const
{
    const int known = firstUsableBool({"swcrop", "crop", "autocrop", "auto-crop", "adf-crp"});
    // Same order as deskewOption, with crop or border as the fallback name parts.
    return known > 0 ? known : findBoolContaining({QStringLiteral("crop"), QStringLiteral("border")});
}

} // namespace tavimo

/*
 * Builds a modal dialog from a device's option list and reports back only the options the user
 * changed. The constructor walks the options in order, opens a new group box at each Group entry,
 * makes one widget per shown option with makeField and records it in m_fields, then connects each
 * widget through watch so that a change marks its field as touched. changes() reads each touched
 * widget back with fieldValue and compares the result with the option's original value for its
 * type. runner wraps all of this into the callback Acquisition calls, which gives no changes at
 * all when the dialog is declined.
 */
#include "gui/DeviceOptionsDialog.h"

#include "platform/prompts/Prompts.h"

#include <QPointer>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace tavimo {

namespace {

// Int values are rounded with qRound64 before display, so 2.6 shows as "3"; Fixed values keep
// QString::number's default formatting.
QString numberText(double value, DeviceOption::Type type)
{
    return type == DeviceOption::Type::Int ? QString::number(qRound64(value)) : QString::number(value);
}

} // namespace

bool DeviceOptionsDialog::isShown(const DeviceOption& o)
{
    // A field needs an option that is active, settable, named, single-valued and has a valid
    // current value.
    if (!o.active || !o.settable || o.name.isEmpty() || o.size != 1 || !o.value.isValid())
        return false;
    // Only the four types makeField builds real editors for pass; Group and every other type
    // return false.
    return o.type == DeviceOption::Type::Bool || o.type == DeviceOption::Type::Int
        || o.type == DeviceOption::Type::Fixed || o.type == DeviceOption::Type::String;
}

DeviceOptionsDialog::DeviceOptionsDialog(const QString& deviceName, const std::vector<DeviceOption>& options,
                                         QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(deviceName);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);

    QGroupBox* group = nullptr;
    QFormLayout* form = nullptr;
    // Each call opens a new group box, and its form takes every following row until the next call.
    auto ensureForm = [&](const QString& title) {
        group = new QGroupBox(title, content);
        form = new QFormLayout(group);
        column->addWidget(group);
    };
    for (const DeviceOption& o : options) {
        if (o.type == DeviceOption::Type::Group) {
            // A Group option only starts a new box; the options after it land in that box.
            ensureForm(o.title);
            continue;
        }
        if (!isShown(o))
            continue;
        // Options listed before any Group go into an untitled box.
        if (!form)
            ensureForm(QString());
        QWidget* widget = makeField(o);
        // makeField returns a widget without a parent; it is parented to the current box, and
        // addRow places it in that box's form.
        widget->setParent(group);
        widget->setObjectName(o.name);
        widget->setToolTip(o.description);
        QString label = o.title.isEmpty() ? o.name : o.title;
        if (!o.unit.isEmpty())
            label += QStringLiteral(" (") + o.unit + QLatin1Char(')');
        // A check box already carries its title as its own text, so its row gets no separate
        // label.
        form->addRow(o.type == DeviceOption::Type::Bool ? QString() : label, widget);
        // The option is copied with its original value, which changes() compares against later.
        m_fields.push_back({o, widget, false});
    }
    // Signals are connected only after every widget has its initial value, so setting that value
    // marks no field as touched.
    for (size_t i = 0; i < m_fields.size(); ++i)
        watch(i);
    // Groups left without a field are removed.
    for (QGroupBox* box : content->findChildren<QGroupBox*>())
        if (box->findChildren<QWidget*>().isEmpty())
            delete box;
    // The stretch keeps the groups at the top when they are shorter than the scroll area.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    resize(480, 560);
}

QWidget* DeviceOptionsDialog::makeField(const DeviceOption& o)
{
    switch (o.type) {
    case DeviceOption::Type::Bool: {
        auto* box = new QCheckBox(o.title.isEmpty() ? o.name : o.title);
        box->setChecked(o.value.toBool());
        return box;
    }
    case DeviceOption::Type::String: {
        if (o.strings.isEmpty()) {
            auto* edit = new QLineEdit(o.value.toString());
            return edit;
        }
        auto* combo = new QComboBox;
        combo->addItems(o.strings);
        // A current value missing from the list gives indexOf -1, which max turns into the first
        // entry.
        combo->setCurrentIndex(std::max(0, int(o.strings.indexOf(o.value.toString()))));
        return combo;
    }
    case DeviceOption::Type::Int:
    case DeviceOption::Type::Fixed: {
        // Each item carries its number as data for fieldValue; the item equal to the current value
        // within 1e-9 is selected, otherwise the first. With 75, 150, 300 and value 150, index 1
        // is chosen.
        if (!o.numbers.isEmpty()) {
            auto* combo = new QComboBox;
            int current = 0;
            for (int i = 0; i < o.numbers.size(); ++i) {
                combo->addItem(numberText(o.numbers[i], o.type), o.numbers[i]);
                if (std::abs(o.numbers[i] - o.value.toDouble()) < 1e-9)
                    current = i;
            }
            combo->setCurrentIndex(current);
            return combo;
        }
        // Without a range the spin box allows -1e9 to 1e9.
        const double low = o.hasRange ? o.min : -1e9;
        const double high = o.hasRange ? o.max : 1e9;
        if (o.type == DeviceOption::Type::Int) {
            auto* spin = new QSpinBox;
            // The bounds are clamped to int before the cast, so a maximum of 5e9 becomes INT_MAX
            // instead of overflowing.
            spin->setRange(int(std::max<double>(low, std::numeric_limits<int>::min())),
                           int(std::min<double>(high, std::numeric_limits<int>::max())));
            if (o.step > 1)
                spin->setSingleStep(int(o.step));
            // The range is set before the value, since Qt's default range of 0 to 99 would clamp
            // it.
            spin->setValue(o.value.toInt());
            return spin;
        }
        auto* spin = new QDoubleSpinBox;
        spin->setDecimals(3);
        spin->setRange(low, high);
        if (o.step > 0)
            spin->setSingleStep(o.step);
        spin->setValue(o.value.toDouble());
        return spin;
    }
    default:
        // Other types get an empty placeholder, which watch connects to nothing and fieldValue
        // reads as invalid, so changes() skips it.
        return new QWidget;
    }
}

void DeviceOptionsDialog::watch(size_t index)
{
    QWidget* w = m_fields[index].widget;
    // The lambda captures the index, not a reference into m_fields.
    auto touch = [this, index] { m_fields[index].touched = true; };
    if (auto* box = qobject_cast<QCheckBox*>(w))
        connect(box, &QCheckBox::toggled, this, touch);
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        connect(edit, &QLineEdit::textEdited, this, touch);
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        connect(combo, &QComboBox::currentIndexChanged, this, touch);
    else if (auto* spin = qobject_cast<QSpinBox*>(w))
        connect(spin, &QSpinBox::valueChanged, this, touch);
    else if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
        connect(spin, &QDoubleSpinBox::valueChanged, this, touch);
}

QVariant DeviceOptionsDialog::fieldValue(const Field& f) const
{
    if (auto* box = qobject_cast<QCheckBox*>(f.widget))
        return box->isChecked();
    if (auto* edit = qobject_cast<QLineEdit*>(f.widget))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(f.widget)) {
        // A String list returns the visible text; a number list returns the double stored as item
        // data.
        if (f.option.type == DeviceOption::Type::String)
            return combo->currentText();
        return combo->currentData();
    }
    if (auto* spin = qobject_cast<QSpinBox*>(f.widget))
        return spin->value();
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(f.widget))
        return spin->value();
    return {};
}

std::vector<std::pair<QString, QVariant>> DeviceOptionsDialog::changes() const
{
    std::vector<std::pair<QString, QVariant>> list;
    for (const Field& f : m_fields) {
        const QVariant now = fieldValue(f);
        // An untouched field is skipped even when its widget value differs, so a Fixed value of
        // 1.23456 shown as 1.235 is not sent back.
        if (!f.touched || !now.isValid())
            continue;
        bool same = false;
        switch (f.option.type) {
        case DeviceOption::Type::Bool: same = now.toBool() == f.option.value.toBool(); break;
        case DeviceOption::Type::String: same = now.toString() == f.option.value.toString(); break;
        // Int and Fixed compare as doubles within 1e-6, so moving a spin box away and back to its
        // original value reports nothing.
        default: same = std::abs(now.toDouble() - f.option.value.toDouble()) < 1e-6; break;
        }
        if (!same)
            list.emplace_back(f.option.name, now);
    }
    return list;
}

Acquisition::OptionsDialog DeviceOptionsDialog::runner(QWidget* parent)
{
    // QPointer becomes null if the parent is destroyed before the callback runs; the dialog then
    // opens without a parent.
    QPointer<QWidget> guarded(parent);
    return [guarded](const QString& deviceName,
                     const std::vector<DeviceOption>& options) -> std::optional<Acquisition::OptionChanges> {
        DeviceOptionsDialog dialog(deviceName, options, guarded.data());
        // A declined dialog gives nullopt, unlike an accepted one with nothing changed, which
        // gives an empty list.
        if (!Prompts::current().runDialog(dialog))
            return std::nullopt;
        return dialog.changes();
    };
}

} // namespace tavimo

#pragma once
// The device's own dialog: one field per option the device lets the user set (check box, spin
// box, drop-down list or text), grouped as the device groups them. Each field is named after
// its option (objectName) so tests can find it. Nothing reaches the device until the dialog is
// accepted; then changes() lists the fields the user changed, in option order (a field only
// shown, with a value the widget had to round or clamp, is never sent back).

#include "platform/scanner/Acquisition.h"

#include <QDialog>

#include <utility>
#include <vector>

class QWidget;

namespace tavimo {

class DeviceOptionsDialog : public QDialog {
    Q_OBJECT
public:
    DeviceOptionsDialog(const QString& deviceName, const std::vector<DeviceOption>& options,
                        QWidget* parent = nullptr);

    std::vector<std::pair<QString, QVariant>> changes() const;
    // Whether the option has a field (inactive options, arrays and buttons have none).
    static bool isShown(const DeviceOption& option);

    // Shows the dialog through the prompts seam, for Acquisition::setOptionsDialog.
    static Acquisition::OptionsDialog runner(QWidget* parent);

private:
    struct Field {
        DeviceOption option;
        QWidget* widget = nullptr;
        bool touched = false;         // the user changed the field
    };
    void watch(size_t index);
    QWidget* makeField(const DeviceOption& option);
    QVariant fieldValue(const Field& field) const;

    std::vector<Field> m_fields;
};

} // namespace tavimo

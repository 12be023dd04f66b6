#pragma once
// Switches off the standard tool tips of the whole application: the frame shows its own
// hint popups instead, and the buttons keep their hint texts in the tool tip property.

#include <QObject>

namespace tavimo {

class ToolTipBlocker : public QObject {
    Q_OBJECT
public:
    // Installs one blocker on the application; later calls do nothing.
    static void installOnApplication();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace tavimo

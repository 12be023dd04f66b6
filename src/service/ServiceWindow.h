#pragma once
// What the service asks of a window, when there is one: the commands "focus", "hidden",
// "setUploadButtonVisible" and "openClientLocalfile" and a scan that asks to be shown reach the
// window through this interface. The window implements it; the service holds it without owning
// it, and without one (headless) answers as a service with no window would.
//
// GUI thread only.

#include <QString>

namespace tavimo {

class ServiceWindow {
public:
    virtual ~ServiceWindow() = default;

    // Shows the window maximised and brings it to the front.
    virtual void bringUp() = 0;
    virtual void hideWindow() = 0;
    virtual void setUploadButtonVisible(bool visible) = 0;
    // Shows the window (a plain show) and asks the person for one file to open; empty text when
    // cancelled.
    virtual QString chooseFileToOpen() = 0;
};

} // namespace tavimo

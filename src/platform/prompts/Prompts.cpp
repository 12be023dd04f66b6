/*
 * Implements the prompt seam: current() picks an installed implementation, else a headless or
 * desktop singleton by platform name, and the static convenience forms all go through it. Desktop
 * questions build a QMessageBox from a PromptRequest with shared helpers that map PromptButton to
 * standard buttons and map the box's result back. askLater either defers a blocking ask() to a
 * zero-delay timer or shows a non-modal box whose finished signal reports the answer. In both, a
 * shared live flag lets the returned dismiss function stop the callback. The headless forms print
 * the question and return defaults or empty answers.
 */
#include "platform/prompts/Prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace tavimo {

namespace {
// Set by install(); while null, current() falls back to the built-in singletons. Not owned, so an
// installed object must outlive every call made while it is installed.
Prompts* g_installed = nullptr;

bool isHeadlessPlatform()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// The return after the switch is reached only for a value outside the enum.
QMessageBox::StandardButton toStandard(PromptButton b)
{
    switch (b) {
    case PromptButton::Ok: return QMessageBox::Ok;
    case PromptButton::Yes: return QMessageBox::Yes;
    case PromptButton::No: return QMessageBox::No;
    case PromptButton::Cancel: return QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// The box of ask() and askLater(), not yet shown.
void setUpBox(QMessageBox& box, const PromptRequest& request)
{
    box.setWindowTitle(request.caption);
    box.setText(request.text);
    switch (request.icon) {
    case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
    case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
    case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
    }
    // Buttons are OR'ed into one flag set, so a button listed twice in request.buttons appears
    // once.
    QMessageBox::StandardButtons buttons;
    for (PromptButton b : request.buttons)
        buttons |= toStandard(b);
    box.setStandardButtons(buttons);
    box.setDefaultButton(toStandard(request.defaultButton));
    for (auto it = request.buttonTexts.cbegin(); it != request.buttonTexts.cend(); ++it) {
        // button() returns null for a standard button not set above, so a text for a button that
        // was not asked for is ignored.
        if (QAbstractButton* button = box.button(toStandard(it.key())))
            button->setText(it.value());
    }
}

// A result that matches none of the request's buttons, such as NoButton when the box closed
// without a click, falls back to the default button.
PromptButton fromResult(const PromptRequest& request, int result)
{
    for (PromptButton b : request.buttons)
        if (result == toStandard(b))
            return b;
    return request.defaultButton;
}
} // namespace

PromptDismiss Prompts::askLater(QWidget* parent, const PromptRequest& request,
                                std::function<void(PromptButton)> answered)
{
    // Shared by the queued call and the dismiss function: whichever runs first clears it, so
    // answered runs at most once and never after dismiss.
    auto live = std::make_shared<bool>(true);
    // If parent is destroyed before the timer fires, owner.data() is null and the box is shown
    // without a parent.
    QPointer<QWidget> owner(parent);
    // The zero-delay timer runs from the event loop, so the answer can only come after askLater
    // has returned.
    QTimer::singleShot(0, qApp, [this, live, owner, request, answered = std::move(answered)] {
        if (!*live)
            return;
        *live = false;
        answered(ask(owner.data(), request));
    });
    return [live] { *live = false; };
}

Prompts& Prompts::current()
{
    if (g_installed)
        return *g_installed;
    // Both singletons are built on the first call that reaches them; the platform is checked again
    // on every call.
    static HeadlessPrompts headless;
    static DesktopPrompts desktop;
    if (isHeadlessPlatform())
        return headless;
    return desktop;
}

void Prompts::install(Prompts* prompts) { g_installed = prompts; }

void Prompts::inform(QWidget* parent, const QString& caption, const QString& text, PromptIcon icon)
{
    current().ask(parent, PromptRequest{caption, text, icon, {PromptButton::Ok}, PromptButton::Ok, {}});
}

bool Prompts::confirm(QWidget* parent, const QString& caption, const QString& text)
{
    // No is the default, so the headless form, or a result matching neither button, counts as not
    // confirmed.
    return current().ask(parent, PromptRequest{caption, text, PromptIcon::Question,
                                               {PromptButton::Yes, PromptButton::No}, PromptButton::No, {}})
        == PromptButton::Yes;
}

PromptButton DesktopPrompts::ask(QWidget* parent, const PromptRequest& request)
{
    QMessageBox box(parent);
    setUpBox(box, request);
    return fromResult(request, box.exec());
}

PromptDismiss DesktopPrompts::askLater(QWidget* parent, const PromptRequest& request,
                                       std::function<void(PromptButton)> answered)
{
    // Lives on the heap and is deleted on close through WA_DeleteOnClose, so its lifetime follows
    // the window, not this call.
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // QMessageBox::setWindowModality gives the box its dialog flags anew: the flag comes after it.
    box->setWindowModality(Qt::NonModal);
    // The main window is usually hidden: the question must still be seen.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    setUpBox(*box, request);
    auto live = std::make_shared<bool>(true);
    // The box is the connection's context: the lambda is dropped when the box is destroyed.
    QObject::connect(box, &QMessageBox::finished, box, [box, live, request, answered = std::move(answered)](int) {
        if (!*live)
            return;
        *live = false;
        QAbstractButton* clicked = box->clickedButton();
        // Closing without clicking a button yields NoButton, which fromResult turns into the
        // default button.
        const int result = clicked ? int(box->standardButton(clicked)) : int(QMessageBox::NoButton);
        answered(fromResult(request, result));
    });
    box->show();
    box->raise();
    box->activateWindow();
    // A window manager may map the box after this call, under the window that has the focus
    // (the browser that asked): raise and activate it once more when it is on screen.
    QTimer::singleShot(200, box, [box] {
        box->raise();
        box->activateWindow();
    });
    // Becomes null once WA_DeleteOnClose has deleted the box, so a late dismiss does not touch a
    // freed box.
    QPointer<QMessageBox> guard(box);
    // live is cleared first, so the finished signal emitted by close() does not call answered.
    return [guard, live] {
        *live = false;
        if (guard)
            guard->close();
    };
}

QString DesktopPrompts::openFile(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QStringList Prompts::openFiles(QWidget* parent, const QString& caption, const QString& filter)
{
    // One file at most: an empty text (cancelled) gives an empty list. HeadlessPrompts uses this
    // form, so it always answers with an empty list.
    const QString one = openFile(parent, caption, filter);
    return one.isEmpty() ? QStringList() : QStringList{one};
}

QStringList DesktopPrompts::openFiles(QWidget* parent, const QString& caption, const QString& filter)
{
    // Existing files only; read-only files are listed like the others.
    return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
}

QString DesktopPrompts::saveFile(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

bool DesktopPrompts::runDialog(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

PromptButton HeadlessPrompts::ask(QWidget*, const PromptRequest& request)
{
    // One UTF-8 line of the form "caption: text"; the question is not shown and nothing waits.
    const QByteArray line = (request.caption + QLatin1String(": ") + request.text).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    return request.defaultButton;
}

QString HeadlessPrompts::openFile(QWidget*, const QString&, const QString&) { return {}; }
QString HeadlessPrompts::saveFile(QWidget*, const QString&, const QString&) { return {}; }
// The dialog is never shown but counts as accepted.
bool HeadlessPrompts::runDialog(QDialog&) { return true; }

} // namespace tavimo

#include "platform/prompts/Prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace tavimo {

namespace {
Prompts* g_installed = nullptr;

bool isHeadlessPlatform()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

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
} // namespace

Prompts& Prompts::current()
{
    if (g_installed)
        return *g_installed;
    static HeadlessPrompts headless;
    static DesktopPrompts desktop;
    if (isHeadlessPlatform())
        return headless;
    return desktop;
}

void Prompts::install(Prompts* prompts) { g_installed = prompts; }

void Prompts::inform(QWidget* parent, const QString& caption, const QString& text, PromptIcon icon)
{
    current().ask(parent, PromptRequest{caption, text, icon, {PromptButton::Ok}, PromptButton::Ok});
}

bool Prompts::confirm(QWidget* parent, const QString& caption, const QString& text)
{
    return current().ask(parent, PromptRequest{caption, text, PromptIcon::Question,
                                               {PromptButton::Yes, PromptButton::No}, PromptButton::No})
        == PromptButton::Yes;
}

PromptButton DesktopPrompts::ask(QWidget* parent, const PromptRequest& request)
{
    QMessageBox box(parent);
    box.setWindowTitle(request.caption);
    box.setText(request.text);
    switch (request.icon) {
    case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
    case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
    case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
    }
    QMessageBox::StandardButtons buttons;
    for (PromptButton b : request.buttons)
        buttons |= toStandard(b);
    box.setStandardButtons(buttons);
    box.setDefaultButton(toStandard(request.defaultButton));
    const int r = box.exec();
    for (PromptButton b : request.buttons)
        if (r == toStandard(b))
            return b;
    return request.defaultButton;
}

QString DesktopPrompts::openFile(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString DesktopPrompts::saveFile(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

bool DesktopPrompts::runDialog(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

PromptButton HeadlessPrompts::ask(QWidget*, const PromptRequest& request)
{
    const QByteArray line = (request.caption + QLatin1String(": ") + request.text).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    return request.defaultButton;
}

QString HeadlessPrompts::openFile(QWidget*, const QString&, const QString&) { return {}; }
QString HeadlessPrompts::saveFile(QWidget*, const QString&, const QString&) { return {}; }
bool HeadlessPrompts::runDialog(QDialog&) { return true; }

} // namespace tavimo

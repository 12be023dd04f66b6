#pragma once
// The one seam through which the program asks a person anything: message boxes, questions,
// file dialogs and modal dialogs. The desktop implementation shows real windows; on the
// offscreen/minimal platform every question takes its default answer and writes its caption
// and text as one line to stderr; tests install a scripted implementation.

#include <QString>
#include <QStringList>

#include <QMap>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace tavimo {

enum class PromptIcon { Information, Question, Warning, Error };
enum class PromptButton { Ok, Yes, No, Cancel };

struct PromptRequest {
    QString caption;
    QString text;
    PromptIcon icon = PromptIcon::Information;
    QList<PromptButton> buttons{PromptButton::Ok};
    PromptButton defaultButton = PromptButton::Ok;
    // Own texts for some buttons (e.g. "允许" for Yes); the others keep their standard text.
    QMap<PromptButton, QString> buttonTexts;
};

// Closes a question asked with askLater() before it is answered; `answered` is then never
// called. Harmless once answered.
using PromptDismiss = std::function<void()>;

class Prompts {
public:
    virtual ~Prompts() = default;

    // A message box or question; returns the button chosen.
    virtual PromptButton ask(QWidget* parent, const PromptRequest& request) = 0;
    // The same question without waiting: a window that does not block, whose answer arrives
    // later through `answered` on this thread (never before askLater has returned). Nothing
    // runs a nested event loop. The base form asks with ask() from a queued call.
    virtual PromptDismiss askLater(QWidget* parent, const PromptRequest& request,
                                   std::function<void(PromptButton)> answered);
    // A file-open dialog; an empty text means cancelled.
    virtual QString openFile(QWidget* parent, const QString& caption, const QString& filter) = 0;
    // A file-open dialog choosing several existing files; an empty list means cancelled. The
    // base form asks openFile() for one.
    virtual QStringList openFiles(QWidget* parent, const QString& caption, const QString& filter);
    // A file-save dialog; an empty text means cancelled.
    virtual QString saveFile(QWidget* parent, const QString& caption, const QString& filter) = 0;
    // Runs a modal dialog the program built (move dialog, device options, ...); true when accepted.
    virtual bool runDialog(QDialog& dialog) = 0;
    // True when no person sees the questions and each takes its default answer: an answer
    // then says nothing about what the user wants, so it must not be kept as theirs.
    virtual bool defaultAnswersOnly() const { return false; }

    // The implementation in force. By default: headless on the offscreen/minimal platform,
    // real windows otherwise.
    static Prompts& current();
    // Installs an implementation (tests); nullptr goes back to the default. Not owned.
    static void install(Prompts* prompts);

    // Convenience forms.
    static void inform(QWidget* parent, const QString& caption, const QString& text,
                       PromptIcon icon = PromptIcon::Information);
    static bool confirm(QWidget* parent, const QString& caption, const QString& text); // Yes/No, No default
};

// Real message boxes and dialogs.
class DesktopPrompts : public Prompts {
public:
    PromptButton ask(QWidget* parent, const PromptRequest& request) override;
    PromptDismiss askLater(QWidget* parent, const PromptRequest& request,
                           std::function<void(PromptButton)> answered) override;
    QString openFile(QWidget* parent, const QString& caption, const QString& filter) override;
    QStringList openFiles(QWidget* parent, const QString& caption, const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& caption, const QString& filter) override;
    bool runDialog(QDialog& dialog) override;
};

// Default answers, one line per question on stderr.
class HeadlessPrompts : public Prompts {
public:
    PromptButton ask(QWidget* parent, const PromptRequest& request) override;
    QString openFile(QWidget* parent, const QString& caption, const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& caption, const QString& filter) override;
    bool runDialog(QDialog& dialog) override;
    bool defaultAnswersOnly() const override { return true; }
};

} // namespace tavimo

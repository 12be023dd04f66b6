#pragma once
// Prompts answered by the test: each question is recorded, and answered from a queue of
// buttons (the default button when the queue is empty); dialogs are handed to a callback.

#include "platform/prompts/Prompts.h"

#include <QDialog>

#include <deque>
#include <functional>
#include <vector>

namespace tavimo::test {

class ScriptedPrompts : public Prompts {
public:
    ScriptedPrompts() { Prompts::install(this); }
    ~ScriptedPrompts() override { Prompts::install(nullptr); }

    std::vector<PromptRequest> asked;
    std::deque<PromptButton> answers;
    std::function<bool(QDialog&)> onDialog = [](QDialog&) { return false; };
    int dialogs = 0;

    PromptButton ask(QWidget*, const PromptRequest& request) override
    {
        asked.push_back(request);
        if (answers.empty())
            return request.defaultButton;
        const PromptButton b = answers.front();
        answers.pop_front();
        return b;
    }
    QString openFile(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&) override { return {}; }
    bool runDialog(QDialog& dialog) override
    {
        ++dialogs;
        return onDialog(dialog);
    }

    QStringList texts() const
    {
        QStringList t;
        for (const PromptRequest& r : asked)
            t << r.text;
        return t;
    }
};

} // namespace tavimo::test

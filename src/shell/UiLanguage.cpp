#include "shell/UiLanguage.h"

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>

namespace tavimo {

QString uiLanguageFor(const QLocale& locale)
{
    // "C"/"POSIX" (no language chosen) keeps the texts as written, like a Chinese desktop.
    if (locale.language() == QLocale::C || locale.language() == QLocale::Chinese)
        return {};
    for (const QString& name : locale.uiLanguages()) {
        const QLocale wanted(name);
        if (wanted.language() == QLocale::Chinese)
            return {};
        const QString language = QLocale::languageToCode(wanted.language());
        if (QFile::exists(QStringLiteral(":/i18n/tavimo_%1.qm").arg(language)))
            return language;
    }
    // Any other language: English is more likely read than Chinese.
    return QStringLiteral("en");
}

void installUiTranslation()
{
    const QString language = uiLanguageFor(QLocale::system());
    if (language.isEmpty())
        return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral(":/i18n/tavimo_%1.qm").arg(language)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace tavimo

#include "shell/UiLanguage.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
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

namespace {

void installTranslator(const QString& file)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(file))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

void installUiTranslation()
{
    const QString language = uiLanguageFor(QLocale::system());
    // Qt's own texts (standard buttons, file dialogs, --help) in the window's language too; they
    // come with Debian's qt6-translations-l10n. English needs none.
    const QString qtLanguage = language.isEmpty() ? QStringLiteral("zh_CN") : language;
    if (qtLanguage != QLatin1String("en"))
        installTranslator(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_")
                          + qtLanguage + QStringLiteral(".qm"));
    if (!language.isEmpty())
        installTranslator(QStringLiteral(":/i18n/tavimo_%1.qm").arg(language));
}

} // namespace tavimo

#pragma once
// The window's language. The texts are written in Chinese; on a desktop whose language is not
// Chinese the English translation (built into the program) is used. Texts that travel to web
// pages (replies, pushes, upload results, the settings file) are never translated.

#include <QLocale>
#include <QString>

namespace tavimo {

// The translation for `locale`: "" (the Chinese texts as written) or a language name ("en").
QString uiLanguageFor(const QLocale& locale);

// Installs the translation for the desktop's locale on the running application.
void installUiTranslation();

} // namespace tavimo

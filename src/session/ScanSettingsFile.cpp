/*
 * Each call opens the file with its own QSettings and checks the path through usable() first, so
 * nothing is cached between calls. Reads fall back to the caller's default or to
 * ProcessingSettings' defaults, and each write syncs at once. Integers go through parseInt;
 * readInt alone repairs a bad value by writing the default back.
 */
#include "session/ScanSettingsFile.h"

#include "session/SessionLog.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace tavimo {

namespace {
const QString kSection = QStringLiteral("lastuse");
const QString kProcessingSection = QStringLiteral("processing");

// Parses a stored value the way the settings file holds integers: decimal text, blanks around
// it allowed. Anything else (a list, letters, an empty value) is not an integer.
bool parseInt(const QVariant& stored, int& out)
{
    // QSettings reads comma-separated INI text back as a list, which fails this type check.
    // Accepted text is trimmed and read in base 10: " 42 " gives 42, while "0x10" and "4a" fail.
    if (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QByteArray
        && stored.typeId() != QMetaType::Int && stored.typeId() != QMetaType::LongLong)
        return false;
    bool ok = false;
    const int v = stored.toString().trimmed().toInt(&ok, 10);
    if (ok)
        out = v;
    return ok;
}
} // namespace

QString ScanSettingsFile::defaultPath()
{
    // An unset or empty variable falls back to the home folder. With home /home/u, the path is
    // /home/u/.config/tavimo/bracfg.ini.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tavimo/bracfg.ini");
}

ScanSettingsFile::ScanSettingsFile(QString path) : m_path(std::move(path)) {}

bool ScanSettingsFile::usable() const
{
    const QByteArray path = QFile::encodeName(m_path);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno == ENOENT;   // nothing there yet: written fresh
    if (S_ISREG(info.st_mode) && info.st_size <= kMaxSize)
        return true;
    const QByteArray aside = path + ".bad";
    // On POSIX, rename replaces an existing "<path>.bad", so only the latest set-aside item is
    // kept.
    if (std::rename(path.constData(), aside.constData()) == 0) {
        qCWarning(lcSession) << "the settings path held no settings file; moved aside to" << aside.constData();
        return true;
    }
    qCWarning(lcSession) << "the settings path holds no settings file and cannot be moved aside:"
                       << std::strerror(errno) << "- using the defaults";
    return false;
}

ScanSettingsFile::IntValue ScanSettingsFile::readInt(const QString& key, int defaultValue) const
{
    if (!usable())
        return {defaultValue, false};
    QVariant stored;
    {
        QSettings file(m_path, QSettings::IniFormat);
        file.beginGroup(kSection);
        if (!file.contains(key))
            return {defaultValue, false};
        stored = file.value(key);
    }
    int value = 0;
    // " 7 " gives 7 and writes nothing. "abc" gives the default, writes it over the stored text
    // and reports repaired.
    if (parseInt(stored, value))
        return {value, false};
    writeInt(key, defaultValue);
    return {defaultValue, true};
}

ScanSettingsFile::BoolValue ScanSettingsFile::readBool(const QString& key, bool defaultValue) const
{
    // Any stored nonzero integer reads as true; 2 gives true.
    const IntValue v = readInt(key, defaultValue ? 1 : 0);
    return {v.value != 0, v.repaired};
}

void ScanSettingsFile::writeInt(const QString& key, int value) const
{
    if (!usable())
        return;
    QSettings file(m_path, QSettings::IniFormat);
    file.beginGroup(kSection);
    file.setValue(key, value);
    file.endGroup();
    file.sync();
}

void ScanSettingsFile::writeBool(const QString& key, bool value) const
{
    writeInt(key, value ? 1 : 0);
}

QString ScanSettingsFile::readDeviceKey() const
{
    if (!usable())
        return {};
    QSettings file(m_path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("device"));
    const QVariant stored = file.value(QStringLiteral("stableKey"));
    return stored.typeId() == QMetaType::QString ? stored.toString() : QString();
}

void ScanSettingsFile::writeDeviceKey(const QString& key) const
{
    // An unchanged key is not rewritten. The comparison opens the file once more through
    // readDeviceKey.
    if (!usable() || readDeviceKey() == key)
        return;
    QSettings file(m_path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("device"));
    file.setValue(QStringLiteral("stableKey"), key);
    file.endGroup();
    file.sync();
}

bool ScanSettingsFile::contains(const QString& key) const
{
    if (!usable())
        return false;
    QSettings file(m_path, QSettings::IniFormat);
    file.beginGroup(kSection);
    return file.contains(key);
}

ProcessingSettings ScanSettingsFile::readProcessing() const
{
    ProcessingSettings settings;
    if (!usable())
        return settings;
    QSettings file(m_path, QSettings::IniFormat);
    file.beginGroup(kProcessingSection);
    // A missing key or a non-integer value leaves the flag at its default; any nonzero integer
    // sets it true.
    const auto readFlag = [&file](const QString& key, bool& out) {
        int value = 0;
        if (file.contains(key) && parseInt(file.value(key), value))
            out = value != 0;
    };
    // A name blankPagesFromName does not recognise leaves the default blank-page handling.
    if (const auto blank = blankPagesFromName(file.value(QStringLiteral("blankPages")).toString().trimmed().toStdString()))
        settings.blankPages = *blank;
    readFlag(QStringLiteral("ocr"), settings.ocr);
    const std::string languages = file.value(QStringLiteral("ocrLanguages")).toString().trimmed().toStdString();
    // Languages the check rejects leave the default list in place.
    if (validOcrLanguages(languages))
        settings.ocrLanguages = languages;
    readFlag(QStringLiteral("autoRotate"), settings.autoRotate);
    readFlag(QStringLiteral("pdfA"), settings.pdfA);
    return settings;
}

void ScanSettingsFile::writeProcessing(const ProcessingSettings& settings) const
{
    if (!usable())
        return;
    QSettings file(m_path, QSettings::IniFormat);
    file.beginGroup(kProcessingSection);
    // All five keys are written on every call. blankPages is stored by name, the form
    // blankPagesFromName reads back.
    file.setValue(QStringLiteral("blankPages"), QString::fromLatin1(blankPagesName(settings.blankPages)));
    file.setValue(QStringLiteral("ocr"), settings.ocr ? 1 : 0);
    file.setValue(QStringLiteral("ocrLanguages"), QString::fromStdString(settings.ocrLanguages));
    file.setValue(QStringLiteral("autoRotate"), settings.autoRotate ? 1 : 0);
    file.setValue(QStringLiteral("pdfA"), settings.pdfA ? 1 : 0);
    file.endGroup();
    file.sync();
}

} // namespace tavimo

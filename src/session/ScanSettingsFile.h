#pragma once
// The settings file "bracfg.ini": the last-used scan settings, section "lastuse", and what the
// program does to pages beyond scanning them, section "processing".
//
// Every read and every write goes straight to the file, so another process (or a person
// with an editor) always sees the current state, and nothing is lost if the program dies.
//
// Something at the path that is no settings file (a FIFO, a folder, a device, a file larger than
// kMaxSize) is renamed aside to "<path>.bad" before the file is used; when that fails it is left
// alone and the file acts as an empty one that keeps nothing. Either way the defaults apply.

#include "processing/ProcessingSettings.h"

#include <QString>

namespace tavimo {

class ScanSettingsFile {
public:
    // Keys of the section "lastuse" and their defaults.
    static inline const QString kDeviceIndex = QStringLiteral("deviceIndex");
    static inline const QString kShowDialog = QStringLiteral("showdialog");
    static inline const QString kSelColorType = QStringLiteral("SelColorType");
    static inline const QString kXdpi = QStringLiteral("xdpi");
    static inline const QString kYdpi = QStringLiteral("ydpi");
    static inline const QString kCustomRotate = QStringLiteral("customrotate");

    static constexpr qint64 kMaxSize = 1024 * 1024;

    // ${XDG_CONFIG_HOME:-$HOME/.config}/tavimo/bracfg.ini
    static QString defaultPath();

    explicit ScanSettingsFile(QString path = defaultPath());

    const QString& path() const { return m_path; }

    // The result of reading one key.
    struct IntValue {
        int value = 0;
        bool repaired = false;   // the stored text was not an integer: the default was written back
    };

    // A missing key gives the default and writes nothing. A stored value that is not an
    // integer gives the default, which is then written back over it.
    IntValue readInt(const QString& key, int defaultValue) const;
    // Booleans are stored as integers: 0 is false, anything else true.
    struct BoolValue {
        bool value = false;
        bool repaired = false;
    };
    BoolValue readBool(const QString& key, bool defaultValue) const;

    void writeInt(const QString& key, int value) const;
    void writeBool(const QString& key, bool value) const;   // 1 or 0
    // Beside deviceIndex, in a section of its own ("device", key "stableKey", so "lastuse" holds
    // what it always held): the stable key of the device chosen last (see
    // ScannerBackend::stableKeys), which finds it again when the list's order or a network
    // scanner's session id changed. Empty when missing.
    QString readDeviceKey() const;
    void writeDeviceKey(const QString& key) const;

    // True when the key is present in the section (tests, diagnostics).
    bool contains(const QString& key) const;

    // The section "processing": keys "blankPages" (keep/mark/remove), "ocr" (0/1),
    // "ocrLanguages" (e.g. chi_sim+eng), "autoRotate" (0/1), "pdfA" (0/1). A missing or unusable
    // value gives its default; nothing is written back on reading.
    ProcessingSettings readProcessing() const;
    void writeProcessing(const ProcessingSettings& settings) const;

private:
    // True when the path holds a regular file of a sensible size, or nothing; sets aside what
    // else is there.
    bool usable() const;

    QString m_path;
};

} // namespace tavimo

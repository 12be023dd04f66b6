#pragma once
// The options of one open SANE device, reached by index or by name, with values brought inside
// their constraints before they are set, and the drivers' own words for what the program asks
// (colour modes, a duplex switch, deskew and border detection). Used on the device worker only.

#include "platform/scanner/ScannerBackend.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <vector>

namespace tavimo {

class SaneOptions {
public:
    void setHandle(void* handle) { m_handle = handle; }

    int count() const;
    int find(const char* name) const;                          // exact name; -1 when missing
    int findBoolContaining(const QStringList& parts) const;    // settable bool whose name holds a part
    bool isUsable(int option) const;                           // active and settable
    QStringList choices(int option) const;                     // a string list constraint
    QString text(int option) const;
    double number(int option) const;                           // int, fixed or bool
    bool setText(int option, const QString& value);
    bool setNumber(int option, double value);
    bool setBool(int option, bool value);

    std::vector<DeviceOption> describe() const;
    bool set(const QString& name, const QVariant& value);

    // The driver's value of a string-list mode option for black-and-white, grey or colour:
    // its plain name ("Lineart", "bw", "Gray", "Color") before a variant ("12bit Gray",
    // "Color (48 bits)"); empty when it has none.
    enum class ModeKind { BlackWhite, Gray, Color };
    QString modeChoice(int modeOption, ModeKind kind) const;

    // A duplex switch beside the source option: an active "duplex" flag, or "adf-mode" with a
    // "Duplex" value, found also while inactive (epson2 enables it only once the feeder is chosen).
    struct DuplexSwitch {
        int option = -1;
        QString onText;          // for a string option; a bool option is on when true
    };
    DuplexSwitch duplexSwitch() const;
    bool setDuplexSwitch(const DuplexSwitch& s, bool on);
    bool duplexSwitchOn(const DuplexSwitch& s) const;

    // The settable bool options that deskew and that crop to the page's border; -1 when none.
    // The drivers' software switches come first, then other known names, then any bool whose
    // name says so. Both may be the one option that does both (then it serves either request).
    int deskewOption() const;
    int borderOption() const;

private:
    int firstUsableBool(std::initializer_list<const char*> names) const;

    void* m_handle = nullptr;
};

} // namespace tavimo

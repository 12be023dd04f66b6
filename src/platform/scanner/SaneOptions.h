#pragma once
// The options of one open SANE device, reached by index or by name, with values brought inside
// their constraints before they are set. Used on the device worker only.

#include "platform/scanner/ScannerBackend.h"

#include <QString>
#include <QStringList>
#include <QVariant>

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

private:
    void* m_handle = nullptr;
};

} // namespace tavimo

#pragma once
// The devices of a virtual-scanner profile file (format: VIRTUAL_SCANNER.md beside this file).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace tavimo {

struct VirtualDevice {
    enum class Dialog { Confirm, Cancel, Ask };

    QString name = QStringLiteral("Virtual scanner");
    bool flatbed = true;
    bool feeder = false;
    bool duplex = false;              // only with a feeder
    bool deskew = false;
    bool borderDetection = false;
    int feederSheets = 10;            // sheets in the feeder at the start of every batch
    double widthMm = 210;
    double heightMm = 297;
    int resolution = 0;               // fixed dpi of every page; 0: the resolution asked for
    QStringList images;               // absolute paths; empty: generated pages
    int delayMs = 0;                  // per page
    int jamAfter = -1;                // pages delivered before a jam; -1: never
    bool coverOpen = false;           // every scan fails at the start
    Dialog dialog = Dialog::Confirm;
};

struct VirtualProfile {
    std::vector<VirtualDevice> devices;
    QString error;                    // why the file could not be read (then no devices)

    static VirtualProfile load(const QString& path);
    // Relative image paths are taken from baseDir.
    static VirtualProfile parse(const QByteArray& json, const QString& baseDir);
};

} // namespace tavimo

#pragma once
// What a scan is asked for and what the device answers: parameters, capabilities, outcomes.

#include <QString>

namespace tavimo {

enum class TransferMode { Buffered, File, Native };

// The identity the program gives the acquisition (kept, not used by SANE).
struct ApplicationIdentity {
    QString version;
    QString manufacturer;
    QString productFamily;
    QString productName;
};

struct ScanParameters {
    int sourceIndex = -1;
    bool showDialog = false;
    bool autoFeed = false;
    bool duplex = false;
    bool feederEnabled = false;
    bool autoBorderDetection = false;
    bool autoDeskew = false;
    int pixelType = 2;              // 0 black-and-white, 1 grey, 2 colour
    double xResolution = 100;
    double yResolution = 100;
    TransferMode transfer = TransferMode::Buffered;
};

// What the device accepted of the five options (read back after applying).
struct DeviceCapabilities {
    bool autoFeed = false;
    bool duplex = false;
    bool feederEnabled = false;
    bool autoBorderDetection = false;
    bool autoDeskew = false;
};

enum class AcquireOutcome {
    Completed,      // the device delivered what it had (a feeder running out of paper included)
    Cancelled,      // the user cancelled (device dialog, or a cancel during the run)
    Failed          // jam, cover open, I/O error, no device selected ...
};

// What went wrong at the device, as far as the driver said (for the window's status text; the
// outcome alone decides what the protocol answers).
enum class DeviceFault {
    None,
    Jammed,            // the feeder jammed
    CoverOpen,
    NoPaper,           // a feeder batch found no sheet at all (the outcome stays Completed)
    Busy,              // in use by another program
    Locked,            // the mechanism is locked for transport
    IoError,           // the connection to the device failed
    WorkerRestarted,   // the driver hung or crashed; its process was restarted
    Other
};

struct AcquireResult {
    AcquireOutcome outcome = AcquireOutcome::Completed;
    DeviceFault fault = DeviceFault::None;
    int pages = 0;
    QString detail;          // the device's status text, for a debug switch; never shown as is
};

} // namespace tavimo

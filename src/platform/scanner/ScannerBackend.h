#pragma once
// One kind of scanner (SANE, the virtual scanner) as the device worker drives it.
//
// Every method except cancel() is called from the device worker thread only, one at a time.
// cancel() may come from any thread while a batch runs; it must only ask the device to stop.

#include "platform/scanner/ScanTypes.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace tavimo {

// One option of the device, as its own dialog shows it.
struct DeviceOption {
    enum class Type { Bool, Int, Fixed, String, Button, Group };
    QString name;
    QString title;
    QString description;
    QString unit;                 // "dpi", "mm", "%", ... or empty
    Type type = Type::Int;
    int size = 1;                 // values held (more than one: an array, not shown)
    bool active = true;
    bool settable = true;
    bool advanced = false;
    bool hasRange = false;
    double min = 0;
    double max = 0;
    double step = 0;              // 0: any value
    QList<double> numbers;        // allowed values of a word-list constraint
    QStringList strings;          // allowed values of a string-list constraint
    QVariant value;               // bool, int, double (Fixed) or QString
};

// How the device's own dialog is handled.
enum class DialogMode {
    Options,      // build a dialog from options() and ask the person
    Confirm,      // behave as if the person confirmed, without asking
    Cancel        // behave as if the person cancelled, without asking
};

enum class ReadStatus { Page, End, Cancelled, Failed };

struct ReadResult {
    ReadStatus status = ReadStatus::End;
    QImage image;                 // Format_Mono, Format_Grayscale8 or Format_RGB888
    int dpiX = 0;
    int dpiY = 0;
    QString detail;               // the device's words for a failure or cancel
    DeviceFault fault = DeviceFault::None;

    static ReadResult page(QImage image, int dpiX, int dpiY)
    {
        return {ReadStatus::Page, std::move(image), dpiX, dpiY, {}, DeviceFault::None};
    }
    static ReadResult end() { return {}; }
    static ReadResult cancelled(QString detail = {}) { return {ReadStatus::Cancelled, {}, 0, 0, std::move(detail), DeviceFault::None}; }
    static ReadResult failed(QString detail, DeviceFault fault = DeviceFault::Other)
    {
        return {ReadStatus::Failed, {}, 0, 0, std::move(detail), fault};
    }
};

class ScannerBackend {
public:
    virtual ~ScannerBackend() = default;

    // Readable, unique device names. The list is taken once and kept; open() indexes into it.
    virtual QStringList devices() = 0;
    // The backend's own names of the same devices, in the same order (empty when it has none).
    virtual QStringList deviceIds() { return {}; }
    // The next devices() enumerates again (a device switched on later appears). The open
    // device stays open; openIndex() follows it into the new list.
    virtual void forgetDevices() {}
    // Opens the device at index (closing the one open before). False when it cannot be opened.
    virtual bool open(int index) = 0;
    virtual void close() = 0;
    virtual int openIndex() const = 0;              // -1 when none

    // What the open device can do: feeder, duplex, auto feed, deskew, border detection.
    virtual DeviceCapabilities supported() = 0;
    // Sets the parameters on the open device and reads back what it accepted.
    virtual DeviceCapabilities apply(const ScanParameters& parameters) = 0;
    // The state of the five options as the device has them now.
    virtual DeviceCapabilities current() = 0;

    virtual std::vector<DeviceOption> options() = 0;
    // Sets one option by name; false when the device refused it.
    virtual bool setOption(const QString& name, const QVariant& value) = 0;
    virtual DialogMode dialogMode() = 0;

    // A batch: beginBatch, readNext until it returns something other than Page, endBatch.
    // A feeder source delivers pages until it runs empty (End); any other source one page.
    virtual void beginBatch() = 0;
    virtual ReadResult readNext() = 0;
    virtual void endBatch() = 0;
    // After endBatch: why the batch failed while it was being stopped (the device was lost
    // then), or nothing. Such a batch ends Failed whatever readNext said last.
    virtual QString batchFailure() const { return {}; }
    // From any thread: stop the batch under way (a no-op when none runs).
    virtual void cancel() = 0;

    // Percent of the page being read; called on the worker thread.
    void setProgressCallback(std::function<void(int)> callback) { m_progress = std::move(callback); }

    // Makes names unique by appending " #2", " #3", ... to repeats.
    static QStringList uniqueNames(const QStringList& names);
    // Keys that find the same devices again after a restart: the backend's name and the
    // readable name without the device id, which may change from session to session (a network
    // scanner's "airscan:e3:Name", a USB bus and address). Unique like the names. Without ids
    // the names are the keys.
    static QStringList stableKeys(const QStringList& names, const QStringList& ids);

protected:
    void reportProgress(int percent)
    {
        if (m_progress)
            m_progress(percent);
    }

private:
    std::function<void(int)> m_progress;
};

} // namespace tavimo

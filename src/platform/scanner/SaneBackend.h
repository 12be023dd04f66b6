#pragma once
// Scanners reached through libsane.
//
// Options are found by their well-known names (source, mode, depth, resolution, x-/y-resolution)
// and, for deskew and border detection, loosely by what their names contain. SANE statuses are
// turned into batch results in one place (see statusResult in the source).

#include "platform/scanner/SaneImage.h"
#include "platform/scanner/SaneOptions.h"
#include "platform/scanner/ScannerBackend.h"

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <vector>

namespace tavimo {

class SaneBackend : public ScannerBackend {
public:
    SaneBackend();
    ~SaneBackend() override;

    QStringList devices() override;
    QStringList deviceIds() override;
    void forgetDevices() override;
    bool open(int index) override;
    void close() override;
    int openIndex() const override { return m_openIndex; }

    DeviceCapabilities supported() override;
    DeviceCapabilities apply(const ScanParameters& parameters) override;
    DeviceCapabilities current() override;

    std::vector<DeviceOption> options() override;
    bool setOption(const QString& name, const QVariant& value) override;
    DialogMode dialogMode() override { return DialogMode::Options; }

    void beginBatch() override;
    ReadResult readNext() override;
    void endBatch() override;
    void cancel() override;

private:
    void applySource(const ScanParameters& parameters);
    void applyMode(int pixelType);
    void applyResolution(double x, double y);
    QString duplexSource() const;
    QString feederSource() const;
    QString flatbedSource() const;
    void readResolution(int& dpiX, int& dpiY) const;

    ReadResult readPage();
    ReadResult readFrame(SaneFrame& frame);

    QStringList m_names;
    std::vector<QByteArray> m_deviceIds;
    QByteArray m_openId;
    bool m_listed = false;
    int m_openIndex = -1;

    // The handle is opened and closed under m_handleMutex so that cancel() from another thread
    // never meets a handle being closed.
    mutable std::mutex m_handleMutex;
    void* m_handle = nullptr;
    SaneOptions m_options;
    bool m_scanning = false;
    std::atomic<bool> m_cancelled{false};

    bool m_batchFeeder = false;
    bool m_batchDone = false;
    int m_batchPages = 0;
    int m_dpiX = 0;
    int m_dpiY = 0;
    // The device has no mode for the kind of page asked for (a network scanner with colour and
    // grey only); its pages are made black-and-white or grey here.
    bool m_makeBlackWhite = false;
    bool m_makeGray = false;
};

} // namespace tavimo

#pragma once
// A scanner that exists only in a profile file (TAVIMO_VIRTUAL_SCANNER): for demos, and for the
// cases the SANE test backend cannot show (no feeder, duplex, deskew, a jam after page N, the
// device dialog cancelled, no device at all). See VIRTUAL_SCANNER.md.

#include "platform/scanner/ScannerBackend.h"
#include "platform/scanner/VirtualProfile.h"

#include <atomic>

namespace tavimo {

class VirtualScanner : public ScannerBackend {
public:
    explicit VirtualScanner(VirtualProfile profile);
    // The profile named by TAVIMO_VIRTUAL_SCANNER (no devices when unset or unreadable).
    static VirtualProfile profileFromEnvironment();

    const VirtualProfile& profile() const { return m_profile; }

    QStringList devices() override;
    bool open(int index) override;
    void close() override;
    int openIndex() const override { return m_open; }

    DeviceCapabilities supported() override;
    DeviceCapabilities apply(const ScanParameters& parameters) override;
    DeviceCapabilities current() override;

    std::vector<DeviceOption> options() override;
    bool setOption(const QString& name, const QVariant& value) override;
    DialogMode dialogMode() override;

    void beginBatch() override;
    ReadResult readNext() override;
    void endBatch() override {}
    void cancel() override { m_cancelled = true; }

    static const QString kFlatbed;
    static const QString kFeeder;
    static const QString kDuplex;
    static const QString kLineart;
    static const QString kGray;
    static const QString kColor;

private:
    const VirtualDevice* device() const;
    QStringList sources() const;
    bool waitDelay();                      // false when cancelled meanwhile
    QImage pageImage(int index, QString* error) const;
    QImage toMode(const QImage& image) const;

    VirtualProfile m_profile;
    int m_open = -1;
    QString m_source;
    QString m_mode;
    int m_dpiX = 100;
    int m_dpiY = 100;
    bool m_deskew = false;
    bool m_border = false;

    int m_batchTotal = 0;
    int m_batchDelivered = 0;
    bool m_batchDone = false;
    std::atomic<bool> m_cancelled{false};
};

} // namespace tavimo

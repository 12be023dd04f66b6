// TFrameScaner: preparing the frame, choosing a scanner, the settings file and the scan run.
#include "scanning/pFrameScaner.h"

#include "platform/prompts/Prompts.h"
#include "scanning/ImageViewer.h"
#include "scanning/ScanRun.h"
#include "scanning/ScanSettingsFile.h"
#include "scanning/ToolTipBlocker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>

namespace tavimo {

namespace {

// Each round runs the pending events once, which keeps the frame repainting during long steps;
// other handlers can also run at these points.
void letMessagesRun(int times = 1)
{
    for (int i = 0; i < times; ++i)
        QCoreApplication::processEvents();
}

// The identity texts go to the device cut to 32 characters.
QString identityText(const QString& text) { return text.left(32); }

// Enables or disables an option box; checked empty leaves its check as it is.
void setOptionBox(QCheckBox* box, bool enabled, std::optional<bool> checked)
{
    // An empty checked leaves the current check mark as it is.
    if (checked)
        box->setChecked(*checked);
    box->setEnabled(enabled);
}

} // namespace

// The steps must stay in this order: readSavedSettings checks the stored device index against the
// filled device box, and cbb1Change then applies the device it restored. When no source is found,
// or none of them has a name, only the Scan button is disabled and an error is shown.
void TFrameScaner::initScanFrame()
{
    // 1. The frame shows its own hint popups in place of the standard tool tips.
    ToolTipBlocker::installOnApplication();

    // 2. The popups, the settings file. (The JPEG form needs no encoder object to be kept:
    //    each page keeps its encoded form.)
    FrmHint();
    createControlHint();
    m_settings = std::make_unique<ScanSettingsFile>();

    // 3. The identity given to the devices.
    if (!m_acquisition)
        setAcquisition(Acquisition::create());
    m_acquisition->setIdentity(ApplicationIdentity{
        identityText(QStringLiteral("1.9")),
        identityText(QStringLiteral("tavimo")),
        identityText(QStringLiteral("kelvora")),
        identityText(QStringLiteral("tavimo控件")),
    });

    // 4. Default parameters; an error here changes nothing.
    try {
        // m_parameters is reset only when resetParameters returns normally.
        m_acquisition->resetParameters();
        m_parameters = ScanParameters{};
    } catch (...) {
    }

    // 5. to 8.
    int sources = 0;
    QStringList names;
    try {
        // Names are asked for only when the count is positive; a throw from either call counts as
        // no device.
        sources = m_acquisition->sourceCount();
        if (sources >= 1)
            names = m_acquisition->sourceNames();
    } catch (...) {
        sources = 0;
    }
    if (sources < 1 || names.isEmpty()) {
        btnScan->setEnabled(false);
        Prompts::inform(this, QStringLiteral("错误"),
                        QStringLiteral("没有检测到扫描设备,请检查设备驱动是否安装正确及设备是否已开机!"),
                        PromptIcon::Error);
    } else {
        btnScan->setEnabled(true);
        cbb1->clear();
        cbb1->addItems(names);
        readSavedSettings();
        cbb1Change();
    }

    // 9.
    ImageEnView1->undoHistory().setLimit(7);
    hasResults = false;
    letMessagesRun();
}

void TFrameScaner::readSavedSettings()
{
    const ScanSettingsFile& file = *m_settings;

    const auto device = file.readInt(ScanSettingsFile::kDeviceIndex, 0);
    // A stored index outside 0 to count-1 gives -1, so no device is shown as chosen.
    cbb1->setCurrentIndex(device.value >= 0 && device.value < cbb1->count() ? device.value : -1);

    chkShowDialog->setChecked(file.readBool(ScanSettingsFile::kShowDialog, true).value);

    // A stored value outside 0 … 2 (or one that had to be repaired) leaves the buttons alone.
    const auto color = file.readInt(ScanSettingsFile::kSelColorType, 2);
    if (!color.repaired) {
        switch (color.value) {
        case 0: rb1->setChecked(true); break;
        case 1: rb2->setChecked(true); break;
        case 2: rb3->setChecked(true); break;
        default: break;
        }
    }

    // Both resolutions fall back to 100 when nothing is stored.
    se1->setValue(file.readInt(ScanSettingsFile::kXdpi, 100).value);
    se2->setValue(file.readInt(ScanSettingsFile::kYdpi, 100).value);
    // Owned by the custom rotation; read here only so that a bad value is repaired early.
    file.readInt(ScanSettingsFile::kCustomRotate, 0);
}

// Saves the chosen index, selects that source and asks it for all five options; the capabilities
// it accepts decide the boxes. For example, an accepted duplex leaves its box enabled but
// unchecked, and a refused feeder option disables and unchecks it; if applyParameters throws,
// default-constructed capabilities decide.
void TFrameScaner::cbb1Change()
{
    showBusyNotice(QStringLiteral("读取设备特性,请稍候......"));
    try {
        // With an empty device box nothing is applied, but the busy notice is still hidden below.
        if (cbb1->count() > 0) {
            const int index = cbb1->currentIndex();
            if (m_settings)
                m_settings->writeInt(ScanSettingsFile::kDeviceIndex, index);

            DeviceCapabilities accepted;
            if (m_acquisition) {
                m_acquisition->selectSource(index);
                m_parameters.sourceIndex = index;
                m_parameters.autoFeed = true;
                m_parameters.duplex = true;
                m_parameters.feederEnabled = true;
                m_parameters.autoBorderDetection = true;
                m_parameters.autoDeskew = true;
                try {
                    accepted = m_acquisition->applyParameters(m_parameters);
                } catch (...) {
                    accepted = DeviceCapabilities{};
                }
            }
            letMessagesRun(4);

            // An accepted auto feed keeps the person's check; a refused one is unchecked.
            setOptionBox(chkAutoFeed, accepted.autoFeed, accepted.autoFeed ? std::nullopt : std::optional(false));
            setOptionBox(chkDupx, accepted.duplex, false);
            setOptionBox(chkFeedEnabled, accepted.feederEnabled, accepted.feederEnabled);
            setOptionBox(chkBorderDetection, accepted.autoBorderDetection, false);
            setOptionBox(chkAutoDeskew, accepted.autoDeskew, false);
        }
    } catch (...) {
    }
    hideBusyNotice();
    letMessagesRun();
}

int TFrameScaner::colorModeIndex() const
{
    if (rb1->isChecked())
        return 0;
    if (rb2->isChecked())
        return 1;
    // Returns 2 when rb3 or no button is checked, the same numbering rb1Click to rb3Click save.
    return 2;
}

void TFrameScaner::chkShowDialogClick()
{
    if (m_settings)
        m_settings->writeBool(ScanSettingsFile::kShowDialog, chkShowDialog->isChecked());
}

void TFrameScaner::rb1Click()
{
    if (m_settings)
        m_settings->writeInt(ScanSettingsFile::kSelColorType, 0);
}

void TFrameScaner::rb2Click()
{
    if (m_settings)
        m_settings->writeInt(ScanSettingsFile::kSelColorType, 1);
}

void TFrameScaner::rb3Click()
{
    if (m_settings)
        m_settings->writeInt(ScanSettingsFile::kSelColorType, 2);
}

// ---- The scan run ----

void TFrameScaner::btnScanClick()
{
    if (cbb1->count() == 0) {
        Prompts::inform(this, QStringLiteral("提示"), QStringLiteral("未检测到扫描仪!"), PromptIcon::Error);
        return;
    }
    // The button stays disabled for the whole run and is enabled again after it, even after a
    // throw, so a click during the processEvents calls below cannot start a second run.
    btnScan->setEnabled(false);
    letMessagesRun();
    pb1->setValue(0);
    showTimedBusyNotice(QStringLiteral("开始扫描,请耐心等待扫描完成..."));

    try {
        ImageEnView1->blank();
        ImageEnView1->setMouseMode(ImageViewer::MouseMode::Zoom);

        // The run lives only inside this try block and ends with it, also when an exception leaves
        // the block.
        ScanRun run(*m_pages, btnInsertMode->isChecked());

        if (m_settings) {
            m_settings->writeInt(ScanSettingsFile::kXdpi, se1->value());
            m_settings->writeInt(ScanSettingsFile::kYdpi, se2->value());
        }

        ScanParameters& p = m_parameters;
        p.sourceIndex = cbb1->currentIndex();
        letMessagesRun();
        p.showDialog = chkShowDialog->isChecked();
        p.autoFeed = chkAutoFeed->isChecked();
        letMessagesRun(2);
        p.duplex = chkDupx->isChecked();
        letMessagesRun(2);
        p.feederEnabled = chkFeedEnabled->isChecked();
        letMessagesRun(2);
        p.autoBorderDetection = chkBorderDetection->isChecked();
        letMessagesRun(2);
        p.autoDeskew = chkAutoDeskew->isChecked();
        letMessagesRun(2);
        p.pixelType = colorModeIndex();
        p.xResolution = se1->value();
        p.yResolution = se2->value();
        // Buffered wins over file; with neither checked the transfer is native.
        p.transfer = rb_trans_buffer->isChecked() ? TransferMode::Buffered
                     : rb_trans_file->isChecked() ? TransferMode::File
                                                  : TransferMode::Native;
        letMessagesRun(2);

        // Without an acquisition object the run ends in the catch below: the button comes back and
        // the notice is hidden.
        if (!m_acquisition)
            throw std::runtime_error("no acquisition");
        m_acquisition->applyParameters(p);
        letMessagesRun(2);

        run.deselectWhenAppending();
        letMessagesRun(2);
        run.startInserting();
        // Each delivered page goes first to ImageEnMView1AcquireBitmap and enters the list through
        // the run only when left unhandled; because that method always sets handled to false,
        // every delivered page is inserted.
        m_acquisition->acquire(p, this, [this, &run](PagePtr page) {
            bool handled = false;
            ImageEnMView1AcquireBitmap(page, handled);
            if (!handled)
                run.insertAcquired(std::move(page));
        });

        // The run decides which page is selected afterwards; that page is then shown and every
        // page gets the output settings.
        m_pages->setSelected(run.selectionAfterRun());
        ImageEnMView1ImageSelect(m_pages->selected());
        applyPageOutputSettings();
        updateCountLabel();
        hasResults = true;
    } catch (...) {
        // The run ends silently; the pages delivered so far stay.
    }
    btnScan->setEnabled(true);
    hideBusyNotice();
    letMessagesRun();
}

void TFrameScaner::ImageEnMView1AcquireBitmap(const PagePtr& image, bool& handled)
{
    // The page is not in the list yet: the main window reports the count as its position.
    if (onPageScanned)
        onPageScanned(this, image);
    handled = false;
}

void TFrameScaner::applyPageOutputSettings()
{
    // Every page in the list gets JPEG for PDF and LZW for TIFF, including pages that were there
    // before the run.
    m_pages->setOutputForAll(OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw});
}

void TFrameScaner::ImageEnMView1Progress(int percent)
{
    // Out-of-range values are clamped: 130 shows as 100, -5 as 0.
    pb1->setValue(std::clamp(percent, 0, 100));
    letMessagesRun();
}

void TFrameScaner::ImageEnView1Progress(int percent)
{
    pb1->setValue(std::clamp(percent, 0, 100));
    // Repaints only at multiples of 20 (0, 20, … 100), so the viewer is not repainted on every
    // step.
    if (percent % 20 == 0)
        ImageEnView1->repaint();
    letMessagesRun();
}

} // namespace tavimo

// TFrameScaner: showing the session's devices and options, writing the person's changes back,
// and the scan run as the panel shows it.
#include "gui/FrameScaner.h"

#include "platform/prompts/Prompts.h"
#include "gui/ImageViewer.h"
#include "gui/ToolTipBlocker.h"
#include "session/PageDocument.h"
#include "session/PageEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>

namespace tavimo {

namespace {

// Sets a widget's state without running its handlers: the state comes from the session.
template <class W, class F>
void quietly(W* widget, F&& set)
{
    // The blocker silences the widget's signals only until this call returns, so the handlers
    // connected to it run again for the person's own later clicks.
    const QSignalBlocker blocker(widget);
    set(widget);
}

// Only the checked state is set quietly; enabling is set outside the blocker, as it changes
// whether the person can flip the box, not whether it is ticked.
void showSwitch(QCheckBox* box, bool enabled, bool checked)
{
    quietly(box, [&](QCheckBox* b) { b->setChecked(checked); });
    box->setEnabled(enabled);
}

} // namespace

// Wires each session and document signal the panel reacts to; the handlers only show state, except
// blankGroup's, which writes the person's choice back to the session.
void TFrameScaner::connectSession()
{
    ScanSession* s = m_session;
    connect(s, &ScanSession::optionsChanged, this, &TFrameScaner::showOptions);
    connect(s, &ScanSession::devicesChanged, this, &TFrameScaner::showDevices);
    // Timed notices go away by themselves, the others stay until idle reaches hideBusyNotice; the
    // document's busy signal below is handled the same way.
    connect(s, &ScanSession::busy, this, [this](const QString& text, bool timed) {
        if (timed)
            showTimedBusyNotice(text);
        else
            showBusyNotice(text);
    });
    connect(s, &ScanSession::idle, this, &TFrameScaner::hideBusyNotice);
    connect(s, &ScanSession::noDevice, this, [this] {
        Prompts::inform(this, tr("提示"), tr("未检测到扫描仪!"), PromptIcon::Error);
    });
    connect(s, &ScanSession::scanStarted, this, &TFrameScaner::scanStarted);
    connect(s, &ScanSession::scanFinished, this, &TFrameScaner::scanFinished);
    connect(s, &ScanSession::storageFailed, this, [this](const QString& text) {
        Prompts::inform(this, tr("提示"), text, PromptIcon::Error);
    });
    // After the scan's end was answered: a jam, an open cover, a restarted driver … shown as a
    // notice that goes by itself (the scan run itself never stops for a box).
    connect(s, &ScanSession::deviceProblem, this, [this](const QString& text) { showTimedBusyNotice(text); });
    connect(s, &ScanSession::progress, this, &TFrameScaner::showScanProgress);
    connect(s, &ScanSession::processingChanged, this, &TFrameScaner::showProcessing);
    connect(s, &ScanSession::opened, this, &TFrameScaner::showProcessing);
    // The button id is taken as a BlankPages value, and showProcessing looks buttons up by the
    // same cast, so the group's ids and the enum's values must match. Copying the settings first
    // keeps every other processing setting as it was.
    connect(m_ui.blankGroup, &QButtonGroup::idClicked, this, [this](int id) {
        ProcessingSettings processing = m_session->processing();
        processing.blankPages = BlankPages(id);
        m_session->setProcessing(processing);
    });
    PageDocument* d = &s->document();
    connect(d, &PageDocument::busy, this, [this](const QString& text, bool timed) {
        if (timed)
            showTimedBusyNotice(text);
        else
            showBusyNotice(text);
    });
    connect(d, &PageDocument::idle, this, &TFrameScaner::hideBusyNotice);
    // The document decides which page the viewer shows, by index.
    connect(d, &PageDocument::showPage, this, &TFrameScaner::showPage);
    connect(d, &PageDocument::countChanged, this, &TFrameScaner::updateCountLabel);
    connect(d, &PageDocument::aboutToClear, this, [this] {
        // The pages' undo histories go with the pages (the editor drops them).
        if (m_ui.ImageEnView1->hasImage())
            m_ui.ImageEnView1->blank();
    });
}

// The list is refilled without running the combo box's handlers for each item added; showOptions
// then puts it on the session's deviceIndex.
void TFrameScaner::showDevices()
{
    quietly(m_ui.cbb1, [&](QComboBox* c) {
        c->clear();
        c->addItems(m_session->deviceNames());
    });
    // Scanning is possible only while the session names at least one device.
    m_ui.btnScan->setEnabled(!m_session->deviceNames().isEmpty());
    showOptions();
}

void TFrameScaner::showOptions()
{
    const ScanOptions& o = m_session->options();
    quietly(m_ui.cbb1, [&](QComboBox* c) { c->setCurrentIndex(o.deviceIndex); });
    quietly(m_ui.chkShowDialog, [&](QCheckBox* b) { b->setChecked(o.showDialog); });
    // Any colour mode other than BlackWhite or Gray selects rb3.
    QRadioButton* colour = o.colorMode == ColorMode::BlackWhite ? m_ui.rb1 : o.colorMode == ColorMode::Gray ? m_ui.rb2 : m_ui.rb3;
    quietly(colour, [](QRadioButton* b) { b->setChecked(true); });
    quietly(m_ui.se1, [&](QSpinBox* b) { b->setValue(o.dpiX); });
    quietly(m_ui.se2, [&](QSpinBox* b) { b->setValue(o.dpiY); });
    // switchesEnabled decides which boxes can be used, the options whether they are ticked, so a
    // box can show ticked and disabled at once.
    const DeviceCapabilities& enabled = m_session->switchesEnabled();
    showSwitch(m_ui.chkFeedEnabled, enabled.feederEnabled, o.feederEnabled);
    showSwitch(m_ui.chkAutoFeed, enabled.autoFeed, o.autoFeed);
    showSwitch(m_ui.chkDupx, enabled.duplex, o.duplex);
    showSwitch(m_ui.chkAutoDeskew, enabled.autoDeskew, o.autoDeskew);
    showSwitch(m_ui.chkBorderDetection, enabled.autoBorderDetection, o.autoBorderDetection);
    // Where the device cannot do them, this program straightens and crops the pages itself.
    const DeviceCapabilities& device = m_session->deviceSwitches();
    // The tip appears only when the switch can be used but the device lacks the feature; otherwise
    // the empty text removes a tip left from an earlier device.
    m_ui.chkAutoDeskew->setToolTip(enabled.autoDeskew && !device.autoDeskew ? tr("由本程序完成纠偏") : QString());
    m_ui.chkBorderDetection->setToolTip(enabled.autoBorderDetection && !device.autoBorderDetection
                                            ? tr("由本程序完成边框检测和裁边")
                                            : QString());
    quietly(m_ui.btnInsertMode, [&](QToolButton* b) { b->setChecked(o.insertMode); });
    // Any transfer mode other than File or Native selects rb_trans_buffer.
    QRadioButton* transfer = o.transfer == TransferMode::File     ? m_ui.rb_trans_file
                             : o.transfer == TransferMode::Native ? m_ui.rb_trans_native
                                                                  : m_ui.rb_trans_buffer;
    quietly(transfer, [](QRadioButton* b) { b->setChecked(true); });
}

void TFrameScaner::showProcessing()
{
    // A BlankPages value with no button in the group leaves the buttons as they are.
    if (QAbstractButton* button = m_ui.blankGroup->button(int(m_session->processing().blankPages)))
        quietly(button, [](QAbstractButton* b) { b->setChecked(true); });
}

void TFrameScaner::initScanFrame(std::function<void()> ready)
{
    // The frame shows its own hint popups in place of the standard tool tips.
    ToolTipBlocker::installOnApplication();
    FrmHint();
    createControlHint();
    // The undo limit is set before the session opens, so it holds for the first pages that arrive.
    m_session->document().editor().setUndoLimit(7);
    // The callback runs once the session has looked for devices; ready runs whether or not one was
    // found, after the error notice when none was.
    m_session->open([this, ready = std::move(ready)](bool found) {
        if (!found) {
            // Scan stays disabled until the device list changes and showDevices enables it again.
            m_ui.btnScan->setEnabled(false);
            Prompts::inform(this, tr("错误"),
                            tr("没有检测到扫描设备,请检查设备驱动是否安装正确及设备是否已开机!"),
                            PromptIcon::Error);
        }
        if (ready)
            ready();
    });
}

// The combo box's index is passed as it is; the session keeps the chosen device.
void TFrameScaner::chooseDevice() { m_session->selectDevice(m_ui.cbb1->currentIndex()); }

// The index is ColorMode's underlying integer, so it follows the enum's order.
int TFrameScaner::colorModeIndex() const { return int(m_session->options().colorMode); }

// These handlers only pass the person's choice to the session; they set nothing on screen.
void TFrameScaner::toggleShowDialog() { m_session->setShowDialog(m_ui.chkShowDialog->isChecked()); }
void TFrameScaner::chooseBlackWhite() { m_session->setColorMode(ColorMode::BlackWhite); }
void TFrameScaner::chooseGray() { m_session->setColorMode(ColorMode::Gray); }
void TFrameScaner::chooseColour() { m_session->setColorMode(ColorMode::Color); }

// ---- The scan run ----

void TFrameScaner::startScan() { m_session->startScan(); }

// A new run clears the viewer and returns it to zoom mode, so a selection tool from an earlier
// page does not carry over; Scan stays off until scanFinished.
void TFrameScaner::scanStarted()
{
    m_ui.btnScan->setEnabled(false);
    m_ui.pb1->setValue(0);
    m_ui.ImageEnView1->blank();
    m_ui.ImageEnView1->setMouseMode(ImageViewer::MouseMode::Zoom);
}

void TFrameScaner::scanFinished() { m_ui.btnScan->setEnabled(true); }

void TFrameScaner::applyPageOutputSettings() { m_session->document().applyPageOutputSettings(); }

// Values outside 0…100 are clamped: 130 shows 100, -5 shows 0.
void TFrameScaner::showScanProgress(int percent) { m_ui.pb1->setValue(std::clamp(percent, 0, 100)); }

void TFrameScaner::showViewerProgress(int percent)
{
    m_ui.pb1->setValue(std::clamp(percent, 0, 100));
    // The test uses the unclamped value, so 40 repaints the viewer at once while 35 only moves the
    // bar.
    if (percent % 20 == 0)
        m_ui.ImageEnView1->repaint();
}

} // namespace tavimo

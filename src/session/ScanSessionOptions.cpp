// ScanSession: the option setters. The dialog switch and the colour mode
// are saved as soon as they change; every change is announced with optionsChanged.
#include "session/ScanSession.h"

#include "session/PageDocument.h"
#include "session/ScanSettingsFile.h"

namespace tavimo {

void ScanSession::setDeviceIndex(int index)
{
    // An index outside the list becomes -1; with three devices, 5 and -7 both select nothing.
    // Nothing is saved and no probe runs here.
    const int position = index >= 0 && index < m_names.size() ? index : -1;
    // Comparing the normalised position means selecting nothing twice emits optionsChanged only
    // once.
    if (position == m_options.deviceIndex)
        return;
    m_options.deviceIndex = position;
    emit optionsChanged();
}

void ScanSession::setShowDialog(bool on)
{
    if (m_options.showDialog == on)
        return;
    m_options.showDialog = on;
    // m_settings is null before open, so a change made then lives only in m_options and is not
    // saved.
    if (m_settings)
        m_settings->writeBool(ScanSettingsFile::kShowDialog, on);
    emit optionsChanged();
}

void ScanSession::setColorMode(ColorMode mode)
{
    if (m_options.colorMode == mode)
        return;
    m_options.colorMode = mode;
    if (m_settings)
        m_settings->writeInt(ScanSettingsFile::kSelColorType, int(mode));
    emit optionsChanged();
}

namespace {
// Assigns only when the value differs and reports whether it did; T needs operator==.
template <class T>
bool change(T& field, T value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

void ScanSession::setResolution(int dpiX, int dpiY)
{
    // Both change calls always run, because x is computed first and dpiY's change comes before ||
    // x. Going from (300,300) to (300,600) updates both fields and emits optionsChanged once.
    const bool x = change(m_options.dpiX, dpiX);
    if (change(m_options.dpiY, dpiY) || x)
        emit optionsChanged();
}

void ScanSession::setFeederEnabled(bool on)
{
    if (change(m_options.feederEnabled, on))
        emit optionsChanged();
}

void ScanSession::setAutoFeed(bool on)
{
    if (change(m_options.autoFeed, on))
        emit optionsChanged();
}

void ScanSession::setDuplex(bool on)
{
    if (change(m_options.duplex, on))
        emit optionsChanged();
}

void ScanSession::setAutoDeskew(bool on)
{
    if (change(m_options.autoDeskew, on))
        emit optionsChanged();
}

void ScanSession::setAutoBorderDetection(bool on)
{
    if (change(m_options.autoBorderDetection, on))
        emit optionsChanged();
}

void ScanSession::setInsertMode(bool on)
{
    // The document places single loaded images by it too.
    m_document->setInsertMode(on);
    // The document is told before this comparison, so it receives the value even when m_options
    // already held it.
    if (change(m_options.insertMode, on))
        emit optionsChanged();
}

void ScanSession::setTransfer(TransferMode mode)
{
    if (change(m_options.transfer, mode))
        emit optionsChanged();
}

} // namespace tavimo

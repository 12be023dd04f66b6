#pragma once
// The window's text recognition settings: a group box "文字识别 (OCR)" with recognition on/off,
// its languages, turning pages upright and PDF/A documents. A view of the session's processing
// settings: a change here goes to the session (which saves it), a change there (a web page's
// "setProcessing", the settings file at open) shows here. Self-contained: whoever lays out the
// window adds it with one line.

#include <QGroupBox>

class QCheckBox;
class QComboBox;

namespace tavimo {

class ScanSession;

class OcrSettingsPanel : public QGroupBox {
    Q_OBJECT
public:
    OcrSettingsPanel(ScanSession& session, QWidget* parent = nullptr);

private:
    void showSettings();
    void applySettings();

    ScanSession& m_session;
    QCheckBox* m_ocr;
    QComboBox* m_languages;
    QCheckBox* m_autoRotate;
    QCheckBox* m_pdfA;
    bool m_showing = false;
};

} // namespace tavimo

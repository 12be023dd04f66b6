/*
 * A group box of check boxes and a language combo that mirrors the session's ProcessingSettings in
 * both directions. showSettings copies the session's values into the widgets. It runs at
 * construction and on every processingChanged. applySettings reads all four widgets back into a
 * copy of the settings and hands it to setProcessing. The m_showing flag separates the two paths:
 * changes made while showing would otherwise fire the widgets' signals and write half-updated
 * values back.
 */
#include "gui/OcrSettingsPanel.h"

#include "session/ScanSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>

namespace tavimo {

OcrSettingsPanel::OcrSettingsPanel(ScanSession& session, QWidget* parent)
    : QGroupBox(tr("文字识别 (OCR)"), parent),
      m_session(session),
      m_ocr(new QCheckBox(tr("识别页面文字"), this)),
      m_languages(new QComboBox(this)),
      m_autoRotate(new QCheckBox(tr("自动转正页面"), this)),
      m_pdfA(new QCheckBox(tr("PDF/A 文档"), this))
{
    setObjectName(QStringLiteral("grpOcr"));
    m_ocr->setObjectName(QStringLiteral("chkOcr"));
    m_languages->setObjectName(QStringLiteral("cbbOcrLanguages"));
    m_autoRotate->setObjectName(QStringLiteral("chkAutoRotate"));
    m_pdfA->setObjectName(QStringLiteral("chkPdfA"));
    // Each item's data is the language string stored in ProcessingSettings::ocrLanguages, and
    // lookups are by this data, not by the visible text.
    m_languages->addItem(tr("中文和英文"), QStringLiteral("chi_sim+eng"));
    m_languages->addItem(tr("中文"), QStringLiteral("chi_sim"));
    m_languages->addItem(tr("英文"), QStringLiteral("eng"));
    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : std::initializer_list<QWidget*>{m_ocr, m_languages, m_autoRotate, m_pdfA})
        layout->addWidget(w);
    showSettings();
    connect(&m_session, &ScanSession::processingChanged, this, &OcrSettingsPanel::showSettings);
    for (QCheckBox* box : {m_ocr, m_autoRotate, m_pdfA})
        connect(box, &QCheckBox::toggled, this, &OcrSettingsPanel::applySettings);
    connect(m_languages, &QComboBox::currentIndexChanged, this, &OcrSettingsPanel::applySettings);
}

void OcrSettingsPanel::showSettings()
{
    const ProcessingSettings& s = m_session.processing();
    m_showing = true;
    m_ocr->setChecked(s.ocr);
    const QString languages = QString::fromStdString(s.ocrLanguages);
    // A language string not in the list is added once. The next show finds it by its data and does
    // not add it again.
    int index = m_languages->findData(languages);
    if (index < 0) {
        // set elsewhere (a web page): shown as it is
        m_languages->addItem(languages, languages);
        index = m_languages->count() - 1;
    }
    m_languages->setCurrentIndex(index);
    m_autoRotate->setChecked(s.autoRotate);
    m_pdfA->setChecked(s.pdfA);
    // languages and upright pages only matter while recognition is on
    m_languages->setEnabled(s.ocr);
    m_autoRotate->setEnabled(s.ocr);
    // Widget signals fired above while m_showing was set are ignored by applySettings.
    m_showing = false;
}

void OcrSettingsPanel::applySettings()
{
    if (m_showing)
        return;
    // The copy keeps every processing field that this panel does not edit.
    ProcessingSettings s = m_session.processing();
    s.ocr = m_ocr->isChecked();
    s.ocrLanguages = m_languages->currentData().toString().toStdString();
    s.autoRotate = m_autoRotate->isChecked();
    s.pdfA = m_pdfA->isChecked();
    m_session.setProcessing(s);
    // Shown again at once, so the language and upright-page controls are enabled or disabled to
    // match the new recognition switch.
    showSettings();
}

} // namespace tavimo

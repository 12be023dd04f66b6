// The window's text recognition settings: a view of the session's processing settings, in both
// directions, and what the session makes of them (the options of every PDF document).
#include "gui/FrameScaner.h"
#include "gui/OcrSettingsPanel.h"
#include "output/PdfWriter.h"
#include "session/ScanSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QtTest>

using namespace tavimo;

class OcrPanelTest : public QObject {
    Q_OBJECT
private slots:
    void theFrameShowsThePanel();
    void changesGoToTheSession();
    void sessionChangesShow();
};

void OcrPanelTest::theFrameShowsThePanel()
{
    TFrameScaner frame;
    auto* panel = frame.findChild<OcrSettingsPanel*>(QStringLiteral("grpOcr"));
    QVERIFY(panel);
    QCOMPARE(panel->title(), QStringLiteral("文字识别 (OCR)"));
}

void OcrPanelTest::changesGoToTheSession()
{
    ScanSession session;
    OcrSettingsPanel panel(session);
    auto* ocr = panel.findChild<QCheckBox*>(QStringLiteral("chkOcr"));
    auto* languages = panel.findChild<QComboBox*>(QStringLiteral("cbbOcrLanguages"));
    auto* pdfA = panel.findChild<QCheckBox*>(QStringLiteral("chkPdfA"));
    QVERIFY(ocr && languages && pdfA);
    QVERIFY(!ocr->isChecked());
    QVERIFY(!languages->isEnabled());   // nothing to choose while recognition is off
    QSignalSpy changed(&session, &ScanSession::processingChanged);

    ocr->click();
    QVERIFY(session.processing().ocr);
    QVERIFY(languages->isEnabled());
    languages->setCurrentIndex(languages->findData(QStringLiteral("eng")));
    pdfA->click();
    QCOMPARE(session.processing().ocrLanguages, std::string("eng"));
    QVERIFY(session.processing().pdfA);
    QCOMPARE(changed.count(), 3);
    // every document of the program now has the text layer, in PDF/A form
    QVERIFY(documentPdfOptions() == (PdfOptions{true, "eng", true}));

    ocr->click();
    pdfA->click();
    QVERIFY(documentPdfOptions() == (PdfOptions{false, "eng", false}));
}

void OcrPanelTest::sessionChangesShow()
{
    ScanSession session;
    OcrSettingsPanel panel(session);
    auto* ocr = panel.findChild<QCheckBox*>(QStringLiteral("chkOcr"));
    auto* languages = panel.findChild<QComboBox*>(QStringLiteral("cbbOcrLanguages"));
    auto* rotate = panel.findChild<QCheckBox*>(QStringLiteral("chkAutoRotate"));
    ProcessingSettings s = session.processing();
    s.ocr = true;
    s.ocrLanguages = "eng+chi_sim";   // set by a web page: not one of the panel's choices
    s.autoRotate = false;
    session.setProcessing(s);
    QVERIFY(ocr->isChecked());
    QVERIFY(!rotate->isChecked());
    QCOMPARE(languages->currentData().toString(), QStringLiteral("eng+chi_sim"));
    // showing a change does not send it back as another one
    QVERIFY(session.processing() == s);
    session.setProcessing({});
    QVERIFY(!ocr->isChecked());
}

QTEST_MAIN(OcrPanelTest)
#include "test_ocr_panel.moc"

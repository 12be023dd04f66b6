// Draws the custom rotation dialog as the window opens it, for the README's pictures:
//   tavimo_dialog_shot <out.png> [degrees] [ccw]
// A page made by the virtual scanner's renderer is put in the list and selected, the dialog is
// opened through the frame's own handler, and the dialog is grabbed once it has painted. Run it on
// the display the window's screenshot uses (scripts/screenshot.sh) so both pictures look alike.
#include "ScriptedPrompts.h"

#include "gui/FrameScaner.h"
#include "gui/FrmCustomRotate.h"
#include "platform/scanner/VirtualPageRenderer.h"
#include "session/PageList.h"
#include "session/ScanSession.h"
#include "shell/UiLanguage.h"

#include <QApplication>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tavimo;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavimo_dialog_shot <out.png> [degrees] [ccw]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int degrees = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 15;
    const bool counterClockwise = argc > 3 && QByteArray(argv[3]) == "ccw";
    // The settings the dialog remembers go to a folder of this run, not the person's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    installUiTranslation();

    test::ScriptedPrompts prompts;
    bool saved = false;
    prompts.onDialog = [&](QDialog& dialog) {
        auto& rotate = static_cast<TFrmCustomRotate&>(dialog);
        rotate.SpinEdit1->setValue(degrees);
        (counterClockwise ? rotate.RadioButton2 : rotate.RadioButton1)->setChecked(true);
        rotate.show();
        if (!QTest::qWaitForWindowExposed(&rotate))
            return false;
        QTest::qWait(300);   // the preview paints after the first exposure
        saved = rotate.grab().save(out);
        return false;
    };

    TFrameScaner frame;
    frame.resize(1096, 611);
    VirtualPageRenderer::Layout layout;
    layout.width = 827;    // A4 at 100 dpi
    layout.height = 1169;
    layout.caption = QStringLiteral("Office feeder");
    frame.pages().append(Page::create(VirtualPageRenderer::render(layout), 100, 100,
                                      {PdfCompression::Jpeg, TiffCompression::Lzw}));
    frame.pages().setSelected(0);
    frame.showPage(0);
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame))
        return 1;
    frame.rotateByAngle();
    if (!saved) {
        std::fprintf(stderr, "the dialog could not be drawn to %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", argv[1]);
    return 0;
}

/*
 * Maps speed-button object names to SVG files under :/icons and gives the pictures to the buttons,
 * leaving any button whose picture is missing or cannot be drawn untouched. path builds the
 * resource name from the table, icon checks that the file exists and that it renders, and apply
 * sets the picture, size and icon-only style in one pass.
 */
#include "gui/ToolIcons.h"

#include <QFile>
#include <QHash>
#include <QToolButton>

namespace tavimo {

namespace {

// Built once on first use; the keys must match the buttons' object names exactly, because the
// lookup is case-sensitive and a name not in the table has no picture.
const QHash<QString, QString>& pictures()
{
    static const QHash<QString, QString> names = {
        // Editing column.
        {QStringLiteral("btn1"), QStringLiteral("rotate-right")},
        {QStringLiteral("btn2"), QStringLiteral("rotate-left")},
        {QStringLiteral("btn19"), QStringLiteral("rotate-angle")},
        {QStringLiteral("btn3"), QStringLiteral("select-polygon")},
        {QStringLiteral("btn4"), QStringLiteral("select-rect")},
        {QStringLiteral("btn20"), QStringLiteral("fill-inside")},
        {QStringLiteral("btnfillwhite"), QStringLiteral("fill-outside")},
        {QStringLiteral("btnmsk"), QStringLiteral("mosaic")},
        {QStringLiteral("btn5"), QStringLiteral("crop")},
        {QStringLiteral("btn8"), QStringLiteral("ink-red")},
        {QStringLiteral("btn9"), QStringLiteral("ink-green")},
        {QStringLiteral("btn16"), QStringLiteral("ink-black")},
        {QStringLiteral("btn17"), QStringLiteral("remove-borders")},
        {QStringLiteral("btn6"), QStringLiteral("undo")},
        {QStringLiteral("btn18"), QStringLiteral("zoom")},
        {QStringLiteral("btn7"), QStringLiteral("save")},
        {QStringLiteral("btnprintOnePage"), QStringLiteral("print-one")},
        {QStringLiteral("btn12"), QStringLiteral("open-image")},
        {QStringLiteral("btn15"), QStringLiteral("open-files")},
        {QStringLiteral("btn_deselect_clear"), QStringLiteral("fill-outside-clear")},
        {QStringLiteral("btnAutoDeskew"), QStringLiteral("auto-deskew")},
        {QStringLiteral("btnAutoCrop"), QStringLiteral("auto-crop")},
        // Beside the page list.
        {QStringLiteral("btn10"), QStringLiteral("delete")},
        {QStringLiteral("btn11"), QStringLiteral("clear-all")},
        {QStringLiteral("btnInsertMode"), QStringLiteral("insert-mode")},
        {QStringLiteral("btn13"), QStringLiteral("reorder")},
        {QStringLiteral("btn14"), QStringLiteral("save-all")},
        {QStringLiteral("btnPrintAllImage"), QStringLiteral("print-all")},
    };
    return names;
}

} // namespace

QString ToolIcons::path(const QString& buttonName)
{
    const auto it = pictures().constFind(buttonName);
    // For example, "btn13" gives ":/icons/reorder.svg", and an unknown name gives a null string,
    // which icon treats as no picture.
    return it == pictures().constEnd() ? QString() : QStringLiteral(":/icons/%1.svg").arg(*it);
}

QIcon ToolIcons::icon(const QString& buttonName)
{
    const QString file = path(buttonName);
    // A missing table entry or missing resource returns the null icon at once, before any
    // rendering is tried.
    if (file.isEmpty() || !QFile::exists(file))
        return {};
    QIcon picture(file);
    // Without the SVG icon engine the icon draws nothing.
    if (picture.pixmap(QSize(24, 24)).isNull())
        return {};
    return picture;
}

void ToolIcons::apply(const QList<QToolButton*>& buttons)
{
    for (QToolButton* button : buttons) {
        const QIcon picture = icon(button->objectName());
        // Skipping keeps the button's text and style as they are, so it still shows its glyph.
        if (picture.isNull())
            continue;
        button->setIcon(picture);
        button->setIconSize(QSize(24, 24));
        // Icon-only style hides the text, so it is set only once a drawable picture is known.
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
}

} // namespace tavimo

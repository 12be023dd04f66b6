#pragma once
// The pictures of the scanning window's speed buttons, in one place: SVG drawings (24 x 24
// view box) in the resource folder :/icons, drawn sharp at any size and screen scale.
//
// A button whose picture cannot be drawn (no SVG support in the Qt installation) keeps its text
// glyph instead.

#include <QIcon>
#include <QList>
#include <QString>

class QToolButton;

namespace tavimo {

class ToolIcons {
public:
    // Resource path of a button's picture by the button's object name ("btn1", "btn14" ...);
    // empty text for a name without one.
    static QString path(const QString& buttonName);
    // The button's picture; a null icon when there is none or it cannot be drawn.
    static QIcon icon(const QString& buttonName);
    // Gives each button its picture at 24 x 24 (the text stays as the fallback).
    static void apply(const QList<QToolButton*>& buttons);
};

} // namespace tavimo

#pragma once
// Texts, fonts, colours and icons of the forms, in Qt terms.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <cstdint>

#include "platform/form.h"

namespace tervalon::linux_layer {

// The program's text as Qt's, and back: both are UTF-16 code units.
QString QtText(TextView text);
Text FromQtText(const QString& text);

// A design font as a Qt font: the point size is taken at 96 dpi and set as a
// pixel size, so the layout never depends on the screen's dpi. "MS Sans Serif"
// is loaded from the Wine fonts on first use, else a sans-serif family of the
// same pixel size stands in.
QFont QtFont(const Font& font);
int PixelSize(double points);

// Makes the forms' font the application's: message boxes, input boxes, tool
// tips and menus then look like the windows they belong to. Does nothing
// before the application object exists.
void UseFormsFontEverywhere();

// A colour in the toolkit's notation (0x80000000 | system colour index, or
// 0x00BBGGRR) against the given palette.
QColor QtColor(std::uint32_t color, const QPalette& palette);

// The two icons of the program, compiled into the binary.
QIcon QtIcon(Picture picture);
QPixmap QtPixmap(Picture picture);

}  // namespace tervalon::linux_layer

#pragma once
// The look shared by every program with these windows: the fonts they name and the application
// style sheet that colours widgets by their object names.
#include <QFont>
#include <QString>

namespace uilook {

// The font families that the widgets ask for, and the CJK font of this system that stands in for
// them when they are not installed.
extern const char* const kYaHei;   // "微软雅黑"
extern const char* const kSimSun;  // "宋体"
extern const char* const kCjkFallback;

// Makes the named families fall back to the CJK font explicitly, so that Chinese text renders the
// same on every machine whatever the font configuration would pick. Call before building widgets.
void InstallFontFallbacks();

// The application font: "宋体" at its default point size, set in pixels (point size x 90 / 72).
QFont ApplicationFont();

// The application style sheet of the resources (empty when it cannot be read).
QString ApplicationStyleSheet();

}  // namespace uilook

// The window's own pictures: the four built-in images of both image lists,
// the tool button glyphs and the program icon. Glyphs come from the desktop's
// icon theme when it has them and are drawn here otherwise.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Built-in image Index (0 blank document, 1 second document, 2 closed
// folder, 3 open folder) drawn at Size x Size.
QPixmap BuiltInPicture(int Index, int Size);

// The glyph of a tool button, by the button's object name ("OpenPackbtn" ...).
QIcon ToolGlyph(const QString& ButtonName);

// The program's icon (window, About box).
QIcon ProgramIcon();

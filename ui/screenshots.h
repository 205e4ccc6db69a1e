// Pictures of the window for the documentation: the top level in Details
// view, a sub-folder selected, and the About box, written as PNG files.
#pragma once

#include <QString>

class TMainForm;

// Writes varnex-top.png, varnex-folder.png and varnex-about.png into Folder;
// returns 0 when all three were written.
int TakeScreenshots(TMainForm& Main, const QString& Folder);

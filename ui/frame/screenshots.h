// Pictures of the window for the documentation: the top level in Details
// view, a sub-folder selected, the preview pane on a texture, the About box
// and the two import dialogs, written as PNG files.
#pragma once

#include <QString>

class TMainForm;

// Writes varnex-top.png, varnex-folder.png, varnex-preview.png,
// varnex-about.png, varnex-add.png and varnex-adddir.png into Folder; returns 0 when all of them were written.
int TakeScreenshots(TMainForm& Main, const QString& Folder);

// The settings of the program as one value: read from the settings
// file at start-up, edited by the options dialog and the View menu, written
// back when the main window closes.
#pragma once

#include <QString>

struct Settings {
    // [Confirm]
    bool ConfirmDelete = true;     // Delete
    bool ConfirmOverwrite = true;  // OverWrite
    bool ConfirmUpdate = true;     // Update
    // [Interface]
    bool Tree = true;
    bool StatusBar = true;
    bool Messages = true;
    int IconMode = 2;  // 0 icon, 1 small icon, 2 list, 3 details
    // SortBy: the file list's order. 0 is the pak's own order, -6 the same
    // reversed; Column + 1 (1 name, 2 full name, 3 size, 4 packed, 5 type)
    // sorts ascending by that column of the list, -(Column + 1) descending.
    int SortBy = 0;
    // The preview pane right of the file list: shown or not, and its width
    // in pixels (0: the window's own choice).
    bool Preview = true;
    int PreviewWidth = 0;

    // Every key that is missing or no integer keeps its default; a missing
    // file gives the defaults.
    static Settings Read(const QString& Path);
    // Writes the keys, leaving every other line of the file alone;
    // false when the file could not be written.
    bool Write(const QString& Path) const;

    bool operator==(const Settings&) const = default;
};

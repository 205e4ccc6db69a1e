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

    // The list's sort columns (the file list's columns) and the SortBy of the
    // pak's own order reversed: the number after the columns', negative.
    static constexpr int kSortColumns = 5;
    static constexpr int kPakOrderReversed = -(kSortColumns + 1);
    // The SortBy of Column of the list, or of the pak's order for any other
    // column, reversed when Descending.
    static int SortByOf(int Column, bool Descending);
    // The column SortBy sorts by, -1 for the pak's order (and for a SortBy
    // out of range, which is the pak's order ascending).
    int SortColumn() const;
    bool SortDescending() const;
    // These settings with an IconMode out of range as the list and a SortBy
    // out of range as the pak's order, as the window shows them.
    Settings Repaired() const;

    // Every key that is missing or no integer keeps its default; a missing
    // file gives the defaults.
    static Settings Read(const QString& Path);
    // Writes the keys, leaving every other line of the file alone;
    // false when the file could not be written.
    bool Write(const QString& Path) const;

    bool operator==(const Settings&) const = default;
};

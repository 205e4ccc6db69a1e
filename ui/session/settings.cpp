/*
 * Converts between the settings file and a Settings value, and between SortBy and the list's sort
 * column and direction. SortByKnown's range, kPakOrderReversed through kSortColumns, is what
 * SortColumn, SortDescending and Repaired accept; any other value falls back to the pak's order.
 */
#include "session/settings.h"

#include "platform/inifile.h"

#include <algorithm>

namespace {
constexpr char kConfirm[] = "Confirm";
constexpr char kInterface[] = "Interface";
}

Settings Settings::Read(const QString& Path)
{
    IniFile ini(Path);
    ini.Load();
    Settings s;
    s.ConfirmDelete = ini.ReadInteger(kConfirm, "Delete", 1) != 0;
    s.ConfirmOverwrite = ini.ReadInteger(kConfirm, "OverWrite", 1) != 0;
    s.ConfirmUpdate = ini.ReadInteger(kConfirm, "Update", 1) != 0;
    s.Tree = ini.ReadInteger(kInterface, "Tree", 1) != 0;
    s.StatusBar = ini.ReadInteger(kInterface, "StatusBar", 1) != 0;
    s.Messages = ini.ReadInteger(kInterface, "Messages", 1) != 0;
    s.IconMode = ini.ReadInteger(kInterface, "IconMode", 2);
    s.SortBy = ini.ReadInteger(kInterface, "SortBy", 0);
    s.Preview = ini.ReadInteger(kInterface, "Preview", 1) != 0;
    // A negative width in the file is clamped to 0, the window's own choice.
    s.PreviewWidth = std::max(0, ini.ReadInteger(kInterface, "PreviewWidth", 0));
    return s;
}

bool Settings::Write(const QString& Path) const
{
    IniFile ini(Path);
    // Loading first lets Save keep every key this method does not write.
    ini.Load();
    ini.WriteInteger(kConfirm, "Delete", ConfirmDelete ? 1 : 0);
    ini.WriteInteger(kConfirm, "OverWrite", ConfirmOverwrite ? 1 : 0);
    ini.WriteInteger(kConfirm, "Update", ConfirmUpdate ? 1 : 0);
    ini.WriteInteger(kInterface, "Tree", Tree ? 1 : 0);
    ini.WriteInteger(kInterface, "StatusBar", StatusBar ? 1 : 0);
    ini.WriteInteger(kInterface, "Messages", Messages ? 1 : 0);
    ini.WriteInteger(kInterface, "IconMode", IconMode);
    // The sort is the one setting beyond the original seven: a file that
    // never had a sort chosen keeps exactly the keys it always had.
    if (SortBy != 0 || ini.ReadString(kInterface, "SortBy"))
        ini.WriteInteger(kInterface, "SortBy", SortBy);
    // So are the preview pane's, written once they differ from the start.
    if (!Preview || ini.ReadString(kInterface, "Preview"))
        ini.WriteInteger(kInterface, "Preview", Preview ? 1 : 0);
    // A width set back to 0 is still written when the file already has the key, so the stored
    // width is replaced.
    if (PreviewWidth != 0 || ini.ReadString(kInterface, "PreviewWidth"))
        ini.WriteInteger(kInterface, "PreviewWidth", PreviewWidth);
    return ini.Save();
}

namespace {

bool SortByKnown(int SortBy)
{
    // Accepts -6 through 5, exactly the values SortByOf can return.
    return SortBy >= Settings::kPakOrderReversed && SortBy <= Settings::kSortColumns;
}

} // namespace

int Settings::SortByOf(int Column, bool Descending)
{
    // Column 2 gives 3, or -3 descending; column 7 gives 0, or -6 descending.
    if (Column >= 0 && Column < kSortColumns)
        return Descending ? -(Column + 1) : Column + 1;
    return Descending ? kPakOrderReversed : 0;
}

int Settings::SortColumn() const
{
    // For example, -3 gives column 2, while 9, out of range, gives -1.
    if (!SortByKnown(SortBy) || SortBy == 0 || SortBy == kPakOrderReversed)
        return -1;
    return (SortBy < 0 ? -SortBy : SortBy) - 1;
}

bool Settings::SortDescending() const
{
    // An out-of-range negative such as -9 counts as ascending, as SortColumn treats it as the
    // pak's order.
    return SortByKnown(SortBy) && SortBy < 0;
}

Settings Settings::Repaired() const
{
    Settings s = *this;
    if (s.IconMode < 0 || s.IconMode > 3)
        s.IconMode = 2;
    if (!SortByKnown(s.SortBy))
        s.SortBy = 0;
    return s;
}

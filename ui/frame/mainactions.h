// The window's commands as actions, and the menus and the tool bar that show
// them. Building them is kept apart from the window, which only wires each
// action to its command and shows the state on them.
#pragma once

#include <QList>

#include <utility>

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;
class QObject;
class QToolBar;

// The window's commands, one action per command. The tool bar and the menus
// show them; a command offered in several context menus is one action in
// each. Each action's object name is its member's name here.
struct MainActions {
    // Tool buttons.
    QAction* OpenPackbtn = nullptr;
    QAction* NewPakBtn = nullptr;
    QAction* DirUpBtn = nullptr;
    QAction* ExtractFilesBtn = nullptr;
    QAction* ExtractDirBtn = nullptr;
    QAction* ExtractAllBtn = nullptr;
    QAction* ImportFilesBtn = nullptr;
    QAction* ImportDirBtn = nullptr;
    QAction* ImportAllBtn = nullptr;
    QAction* DeleteFileBtn = nullptr;
    QAction* ViewFileBtn = nullptr;
    // Main menu items.
    QAction* Open1 = nullptr;
    QAction* Newpak1 = nullptr;
    QAction* Convertto1 = nullptr;
    QAction* Addtopak1 = nullptr;
    QAction* Addtonewdirectory1 = nullptr;
    QAction* Adddirectorytree1 = nullptr;
    QAction* Extract1 = nullptr;
    QAction* Extractcurrentdirectory1 = nullptr;
    QAction* Extractall1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Refresh1 = nullptr;
    QAction* InvertSelection1 = nullptr;
    QAction* SelectAll1 = nullptr;
    QAction* CopyFullNames1 = nullptr;  // Ctrl+C in the list
    QAction* Filter1 = nullptr;         // Ctrl+F: the cursor into the list's filter
    QAction* FindInPak1 = nullptr;      // Ctrl+Shift+F
    QAction* TreeView2 = nullptr;
    QAction* StatusBar2 = nullptr;
    QAction* Messages1 = nullptr;
    QAction* Preview1 = nullptr;  // the preview pane right of the list
    QAction* Icon1 = nullptr;
    QAction* Smallicon1 = nullptr;
    QAction* List1 = nullptr;
    QAction* Details1 = nullptr;
    // View > Sort by: the pak's order or a key, ascending, one of them
    // always checked; "Descending" turns the chosen order round, the pak's
    // included.
    QAction* SortName1 = nullptr;
    QAction* SortFullName1 = nullptr;
    QAction* SortSize1 = nullptr;
    QAction* SortType1 = nullptr;
    QAction* SortPacked1 = nullptr;
    QAction* PakOrder1 = nullptr;
    QAction* SortDescending1 = nullptr;
    QAction* Options1 = nullptr;
    QAction* Readme1 = nullptr;
    QAction* Info1 = nullptr;
    // Context menu items, and the menus that show them. "Extract" of a
    // single folder item extracts it as a folder behind the busy panel, of
    // anything else item by item.
    QAction* Extract2 = nullptr;             // FilePopupMenu, DirPopupMenu, MultiPopupMenu1
    QAction* PlayView1 = nullptr;            // FilePopupMenu
    QAction* Rename1 = nullptr;              // FilePopupMenu, DirPopupMenu (F2)
    QAction* Movetonewdirectory1 = nullptr;  // FilePopupMenu, DirPopupMenu, MultiPopupMenu1
    QAction* Remove1 = nullptr;              // FilePopupMenu, MultiPopupMenu1 (Del)
    QAction* SavePictureAsPng1 = nullptr;    // FilePopupMenu, MultiPopupMenu1, the preview pane
    QAction* Open2 = nullptr;                // DirPopupMenu

    QActionGroup* ViewStyles = nullptr;  // Icon1 .. Details1, one checked
    QActionGroup* SortKeys = nullptr;    // SortName1 .. PakOrder1, one checked

    // The item of View for a view style (0 icon, 1 small icon, 2 list,
    // 3 details).
    QAction* ViewStyle(int Style) const;
    // The item of View > Sort by for a column of the list
    // (FileListProxy::SortColumn), PakOrder1 for any other number.
    QAction* SortKey(int Column) const;
    // The column each sort key chooses, -1 for the pak's order.
    QList<std::pair<QAction*, int>> SortKeyColumns() const;
    // The tool buttons and File menu items that need an open pak.
    QList<QAction*> ArchiveCommands() const;
};

// The context menus of the file list.
struct MainPopups {
    QMenu* File = nullptr;   // FilePopupMenu: one file item
    QMenu* Dir = nullptr;    // DirPopupMenu: one folder item
    QMenu* Multi = nullptr;  // MultiPopupMenu1: two items or more
};

// Makes every action with its object name, text, key and glyph, owned by
// Owner; the owner wires each to its command.
MainActions BuildMainActions(QObject* Owner);
// The menu bar of Window and the context menus, each showing A's actions.
MainPopups BuildMainMenus(QMainWindow& Window, const MainActions& A);
// The tool bar at the top of Window: the tool buttons in their groups.
QToolBar* BuildMainToolBar(QMainWindow& Window, const MainActions& A);

/*
 * Builds the main window's commands as QAction objects, then places them in the menu bar, the
 * three file-list context menus and the tool bar. BuildMainActions must run first: BuildMainMenus
 * and BuildMainToolBar only place the actions it stored in the MainActions struct, and the lookups
 * ViewStyle, SortKey, SortKeyColumns and ArchiveCommands read those same members. Every action is
 * owned by Owner, while menus, context menus and the tool bar are parented to the window.
 * SortKeyColumns is the one table linking sort actions to list columns. It is used both to put the
 * actions into their group and to find an action by column.
 */
#include "frame/mainactions.h"

#include "models/filelistproxy.h"
#include "platform/pictures.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

MainActions BuildMainActions(QObject* Owner)
{
    MainActions a;
    // Member is taken by reference, so the new action lands in the struct's field. Returning it
    // lets a call chain straight into setShortcut or setCheckable.
    auto make = [Owner](QAction*& Member, const char* Name, const QString& Text) {
        Member = new QAction(Text, Owner);
        Member->setObjectName(Name);
        return Member;
    };
    // Tool buttons: the text doubles as the hint.
    struct Button {
        // A reference into a's fields, so going through the table fills a in place.
        QAction*& member;
        const char* name;
        const char* hint;
    };
    const Button buttons[] = {
        {a.OpenPackbtn, "OpenPackbtn", "Open a pak file"},
        {a.NewPakBtn, "NewPakBtn", "Start a new pak"},
        {a.DirUpBtn, "DirUpBtn", "Up One Level"},
        {a.ExtractFilesBtn, "ExtractFilesBtn", "Extract the selected files"},
        {a.ExtractDirBtn, "ExtractDirBtn", "Extract the current directory"},
        {a.ExtractAllBtn, "ExtractAllBtn", "Extract all files in the pak"},
        {a.ImportFilesBtn, "ImportFilesBtn", "Import files to the current dir"},
        {a.ImportDirBtn, "ImportDirBtn", "Import to a new directory"},
        {a.ImportAllBtn, "ImportAllBtn", "Import a directory tree"},
        {a.DeleteFileBtn, "DeleteFileBtn", "Delete the selected files"},
        {a.ViewFileBtn, "ViewFileBtn", "Open the selected file"},
    };
    // Each tool button gets its hint as text and tooltip alike, and its glyph is looked up by the
    // button's object name.
    for (const Button& b : buttons) {
        QAction* x = make(b.member, b.name, b.hint);
        x->setToolTip(b.hint);
        x->setIcon(ToolGlyph(b.name));
    }

    make(a.Open1, "Open1", "&Open")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    make(a.Newpak1, "Newpak1", "&New pak")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    make(a.Convertto1, "Convertto1", "Convert to...");
    make(a.Addtopak1, "Addtopak1", "Add to current directory");
    make(a.Addtonewdirectory1, "Addtonewdirectory1", "Add to new directory");
    make(a.Adddirectorytree1, "Adddirectorytree1", "Add directory tree");
    make(a.Extract1, "Extract1", "&Extract");
    make(a.Extractcurrentdirectory1, "Extractcurrentdirectory1", "Extract current directory");
    make(a.Extractall1, "Extractall1", "Extract all");
    make(a.Exit1, "Exit1", "E&xit");
    make(a.Refresh1, "Refresh1", "Refresh")->setShortcut(QKeySequence(Qt::Key_F5));
    make(a.InvertSelection1, "InvertSelection1", "Invert Selection");
    make(a.SelectAll1, "SelectAll1", "Select &All")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // Shows the key; the list itself takes Ctrl+C, which copies text elsewhere.
    make(a.CopyFullNames1, "CopyFullNames1", "Copy full names");
    // With WidgetShortcut the key only fires inside a widget the action has been added to. Since
    // this action sits only in the Edit menu, Ctrl+C typed in other widgets, such as text fields,
    // stays theirs.
    a.CopyFullNames1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    a.CopyFullNames1->setShortcutContext(Qt::WidgetShortcut);
    make(a.Filter1, "Filter1", "&Filter")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    make(a.FindInPak1, "FindInPak1", "Find in pak...")->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    // The handlers flip the control and set the check from its new state.
    make(a.TreeView2, "TreeView2", "Tree View");
    make(a.StatusBar2, "StatusBar2", "Status Bar");
    make(a.Messages1, "Messages1", "Messages");
    make(a.Preview1, "Preview1", "Preview");
    // All four start checked; ShowSettings later sets each from the loaded settings.
    for (QAction* x : {a.TreeView2, a.StatusBar2, a.Messages1, a.Preview1}) {
        x->setCheckable(true);
        x->setChecked(true);
    }

    a.ViewStyles = new QActionGroup(Owner);
    // Checking one style unchecks the others.
    a.ViewStyles->setExclusive(true);
    make(a.Icon1, "Icon1", "Icon");
    make(a.Smallicon1, "Smallicon1", "Small icon");
    make(a.List1, "List1", "List");
    make(a.Details1, "Details1", "Details");
    for (QAction* x : {a.Icon1, a.Smallicon1, a.List1, a.Details1}) {
        x->setCheckable(true);
        x->setActionGroup(a.ViewStyles);
    }
    // The list style is checked at the start, the same one ViewStyle falls back to for an
    // out-of-range style.
    a.List1->setChecked(true);

    // One item is always checked: the order in force, whether the menu or a
    // header chose it. Choosing the checked item again keeps it checked.
    a.SortKeys = new QActionGroup(Owner);
    a.SortKeys->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    make(a.SortName1, "SortName1", "Name");
    make(a.SortFullName1, "SortFullName1", "Full name");
    make(a.SortSize1, "SortSize1", "Size");
    make(a.SortType1, "SortType1", "Type");
    make(a.SortPacked1, "SortPacked1", "Packed");
    make(a.PakOrder1, "PakOrder1", "Pak order");
    // Taking the group's members from SortKeyColumns keeps the group and the SortKey lookup in
    // step. A new sort key needs only a new row there.
    for (const auto& [x, column] : a.SortKeyColumns()) {
        x->setCheckable(true);
        x->setActionGroup(a.SortKeys);
    }
    // The pak's order is checked at the start, the same item SortKey falls back to.
    a.PakOrder1->setChecked(true);
    // Reverses the order chosen, the pak's own included.
    make(a.SortDescending1, "SortDescending1", "Descending")->setCheckable(true);
    make(a.Options1, "Options1", "&Options...");
    make(a.Readme1, "Readme1", "&Contents");
    make(a.Info1, "Info1", "&About...");

    // Context menu items: one action per command, put into every menu
    // that offers it (BuildMainMenus).
    make(a.Extract2, "Extract2", "Extract");
    make(a.PlayView1, "PlayView1", "Play/View");
    make(a.Rename1, "Rename1", "Rename");
    make(a.Movetonewdirectory1, "Movetonewdirectory1", "Move to new directory");
    make(a.Remove1, "Remove1", "Remove");
    make(a.Open2, "Open2", "Open");
    make(a.SavePictureAsPng1, "SavePictureAsPng1", "Save picture as PNG...");
    // Show the keys; the list itself handles Delete and F2.
    a.Remove1->setShortcut(QKeySequence(Qt::Key_Delete));
    a.Rename1->setShortcut(QKeySequence(Qt::Key_F2));
    // Same as Ctrl+C above: the menus show the key, but it triggers only where the action was
    // added.
    for (QAction* x : {a.Remove1, a.Rename1})
        x->setShortcutContext(Qt::WidgetShortcut);
    return a;
}

QAction* MainActions::ViewStyle(int Style) const
{
    QAction* const items[] = {Icon1, Smallicon1, List1, Details1};
    // Style 0 to 3 index the array; anything else, such as -1 or 7, gives List1.
    return Style >= 0 && Style < 4 ? items[Style] : List1;
}

QList<std::pair<QAction*, int>> MainActions::SortKeyColumns() const
{
    // PakOrder1 is paired with -1, which is outside the FileListProxy columns, so it stands for
    // the pak's own order.
    return {{SortName1, FileListProxy::ByName},   {SortFullName1, FileListProxy::ByFullName},
            {SortSize1, FileListProxy::BySize},   {SortType1, FileListProxy::ByType},
            {SortPacked1, FileListProxy::ByPacked}, {PakOrder1, -1}};
}

QAction* MainActions::SortKey(int Column) const
{
    // A linear scan of six rows. Column -1 matches PakOrder1's row, and any unknown column, such
    // as 99, falls through to PakOrder1 as well.
    for (const auto& [x, column] : SortKeyColumns())
        if (column == Column)
            return x;
    return PakOrder1;
}

QList<QAction*> MainActions::ArchiveCommands() const
{
    // The window enables and disables exactly these together when a pak opens or closes. The
    // context-menu actions are not in this list.
    return {ExtractFilesBtn, ExtractDirBtn,      ExtractAllBtn,    DirUpBtn,
            ImportFilesBtn,  ImportDirBtn,       ImportAllBtn,     ViewFileBtn,
            DeleteFileBtn,   Extract1,           Extractall1,      Extractcurrentdirectory1,
            Addtopak1,       Addtonewdirectory1, Adddirectorytree1, FindInPak1, Convertto1};
}

MainPopups BuildMainMenus(QMainWindow& Window, const MainActions& a)
{
    // A null action stands for a separator line.
    auto menu = [&Window](const char* Name, const QString& Title, std::initializer_list<QAction*> Items) {
        // Each call appends a top-level menu, so the order of the calls below sets the order of
        // the menu bar.
        QMenu* m = Window.menuBar()->addMenu(Title);
        m->setObjectName(Name);
        for (QAction* x : Items) {
            if (x)
                m->addAction(x);
            else
                m->addSeparator();
        }
        return m;
    };
    menu("File1", "&File",
         {a.Open1, a.Newpak1, a.Convertto1, nullptr, a.Addtopak1, a.Addtonewdirectory1, a.Adddirectorytree1, nullptr, a.Extract1,
          a.Extractcurrentdirectory1, a.Extractall1, nullptr, a.Exit1});
    menu("Edit1", "&Edit", {a.Refresh1, nullptr, a.InvertSelection1, a.SelectAll1, nullptr, a.CopyFullNames1, nullptr, a.Filter1,
                            a.FindInPak1});
    QMenu* view = menu("View1", "&View",
                       {a.TreeView2, a.StatusBar2, a.Messages1, a.Preview1, nullptr, a.Icon1, a.Smallicon1, a.List1, a.Details1,
                        nullptr, a.Options1});
    QMenu* sortBy = new QMenu("Sort by", view);
    sortBy->setObjectName("SortBy1");
    sortBy->addActions({a.SortName1, a.SortFullName1, a.SortSize1, a.SortType1, a.SortPacked1, a.PakOrder1});
    sortBy->addSeparator();
    sortBy->addAction(a.SortDescending1);
    // Before these two calls View ends with Details1, separator, Options1. Inserting the submenu
    // before Options1 and then a separator before Options1 gives Details1, separator, Sort by,
    // separator, Options1.
    view->insertMenu(a.Options1, sortBy);
    view->insertSeparator(a.Options1);
    menu("Help1", "&Help", {a.Readme1, a.Info1});

    auto popup = [&Window](const char* Name, std::initializer_list<QAction*> Items, QAction* Default) {
        // The context menus belong to the window but are not in the menu bar; they are shown with
        // popup() by the window. A default action is drawn bold.
        auto* m = new QMenu(&Window);
        m->setObjectName(Name);
        for (QAction* x : Items)
            m->addAction(x);
        if (Default)
            m->setDefaultAction(Default);
        return m;
    };
    MainPopups p;
    p.File = popup("FilePopupMenu", {a.Extract2, a.PlayView1, a.Rename1, a.Movetonewdirectory1, a.Remove1, a.SavePictureAsPng1},
                   a.Extract2);
    p.Dir = popup("DirPopupMenu", {a.Open2, a.Extract2, a.Rename1, a.Movetonewdirectory1}, a.Open2);
    // Several items have no single item to open, so this menu has no default.
    p.Multi = popup("MultiPopupMenu1", {a.Extract2, a.Movetonewdirectory1, a.Remove1, a.SavePictureAsPng1}, nullptr);
    return p;
}

QToolBar* BuildMainToolBar(QMainWindow& Window, const MainActions& a)
{
    auto* bar = new QToolBar(&Window);
    bar->setObjectName("ToolBar1");
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(16, 16));
    // With the toggle action hidden and context menus prevented, the user has no way to hide the
    // tool bar.
    bar->toggleViewAction()->setVisible(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    Window.addToolBar(Qt::TopToolBarArea, bar);
    // The six groups get a separator between each pair, five in all.
    const std::initializer_list<std::initializer_list<QAction*>> groups = {
        {a.OpenPackbtn, a.NewPakBtn},
        {a.DirUpBtn},
        {a.ExtractFilesBtn, a.ExtractDirBtn, a.ExtractAllBtn},
        {a.ImportFilesBtn, a.ImportDirBtn, a.ImportAllBtn},
        {a.DeleteFileBtn},
        {a.ViewFileBtn}};
    // The flag keeps a separator from appearing before the first group.
    bool first = true;
    for (const auto& g : groups) {
        if (!first)
            bar->addSeparator();
        first = false;
        for (QAction* x : g) {
            bar->addAction(x);
            // The button the tool bar made for the action takes the action's object name, so it
            // can be found by that name. The 25 by 25 size frames the 16 by 16 icon.
            QWidget* w = bar->widgetForAction(x);
            w->setObjectName(x->objectName());
            w->setFixedSize(25, 25);
        }
    }
    return bar;
}

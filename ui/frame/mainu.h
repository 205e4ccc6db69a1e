// The main window: a frame around the pak session. It builds the folder tree,
// the file list, the Messages pane, the busy panel, the tool bar and the
// menus; turns the selection into names and hands them to the session, which
// runs the commands; and shows what the session reports.
#pragma once

#include "frame/mainactions.h"
#include "platform/imagelist.h"
#include "session/paksession.h"

#include <QByteArray>
#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class FileListModel;
class FolderModel;
class IconSource;
class Launcher;
class Prompter;
class SoundPlayer;
class TAboutBox;
class TAddDirForm;
class TAddForm;
class TBusyPanel;
class TFileListView;
class TFindForm;
class TFindResults;
class TMessagesPane;
class TOptionsForm;
class TPreviewPane;
class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeView;

// What the window talks to besides the engine, none of them null (the
// program builds the desktop ones, the tests their stand-ins); an empty
// settingsPath means the executable's path with ".ini",
// or the user's file when the executable's folder is read-only (SettingsLocation).
struct MainFormDeps {
    Prompter* prompter = nullptr;
    Launcher* launcher = nullptr;
    SoundPlayer* player = nullptr;
    IconSource* icons = nullptr;
    QString settingsPath;
};

// The window's dialogs. A command whose dialog is missing does nothing.
struct MainDialogs {
    TAboutBox* about = nullptr;
    TAddForm* addFiles = nullptr;
    TOptionsForm* options = nullptr;
    TAddDirForm* addDirTree = nullptr;
    TFindForm* find = nullptr;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    using Deps = MainFormDeps;
    using Animation = PakSession::Animation;

    explicit TMainForm(const Deps& D, QWidget* Parent = nullptr);
    ~TMainForm() override;

    PakSession& Session() { return *session_; }
    pakfiles::PakArchive& Pak() { return session_->Pak(); }
    // The settings file, read at start-up and written at close.
    const QString& SettingsPath() const { return session_->Store().Path(); }
    // The settings file of an executable: its path with the extension replaced by ".ini".
    static QString SettingsPathFor(const QString& ExePath);
    // The dialogs the commands show, built by whoever builds the window.
    void SetDialogs(const MainDialogs& Dialogs) { dialogs_ = Dialogs; }
    const MainDialogs& Dialogs() const { return dialogs_; }

    // Every command of the window, one action each.
    const MainActions& Actions() const { return actions_; }
    // Opens Path as the Open command does after its dialog; true when a pak is open afterwards.
    bool OpenPakFile(const QString& Path);
    // The pak folder shown in the list ("" for the top level).
    QByteArray CurrentPakDir() const;
    // The selected items of the list in list order, as the session takes them.
    QList<PakSession::ItemName> SelectedItems() const;
    // The context menu a right click would open now, or null (none when
    // nothing is selected).
    QMenu* ChoosePopupMenu() const;
    // The pictures of the views: 16 and 32 pixels.
    const ImageList& SmallPictures() const { return ImageList1; }
    const ImageList& LargePictures() const { return ImageList2; }

    // --- view options
    bool TreeVisible() const;
    bool StatusBarVisible() const;
    bool MessagesVisible() const;
    bool PreviewVisible() const;
    void SetPreviewVisible(bool On);
    void SetTreeVisible(bool On);
    void SetStatusBarVisible(bool On);
    void SetMessagesVisible(bool On);
    // 0 icon, 1 small icon, 2 list, 3 details; anything else gives the list.
    void SetViewStyle(int Style);
    int ViewStyle() const;
    // The file list's order: Column of the list (FileListProxy::SortColumn)
    // in Order, or -1 for the pak's order (reversed when descending). Kept
    // in the settings.
    void SetSortOrder(int Column, Qt::SortOrder Order);

    // --- finding
    // Searches the pak as "Find in pak..." does after its dialog and shows
    // the results window.
    void ShowFindResults(const QByteArray& Pattern, bool Full);
    // The results window, once a search has made it.
    TFindResults* FindResults() const { return findResults_; }
    // Selects the record's folder in the tree and its item in the list
    // (clearing a filter that hides it).
    void ShowEntry(qint64 Record);

protected:
    void closeEvent(QCloseEvent* Event) override;
    // The application-wide hook: sees every event before it is delivered.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormCreate();
    // Each action to its command.
    void WireActions();
    void BuildClient();
    void ConnectSession();

    // --- what the session reports
    // The view choices of S on the window: tree, status bar, Messages pane,
    // view style, sort order.
    void ShowSettings(const Settings& S);
    // The tree was rebuilt (the top level is selected) or dropped.
    void ShowTree(bool Open);
    // Pak open: the archive commands become usable.
    void EnableButtons();
    // No pak open: the archive commands are disabled again.
    void DisableButtons();

    // --- navigation and selection
    QByteArray NodePakDir(const QModelIndex& Node) const;
    void FillFileList(const QByteArray& Path);
    // The selected items as the commands that ask for a name take them.
    QList<PakSession::ShownItem> SelectedShownItems() const;
    QString ExeDir() const;
    // Shows the add-files dialog on the pak folder Path and stores what it
    // lists after OK.
    void ShowAddDialog(const QByteArray& Path);

    // --- the commands, each wired to its action
    void Open1Click();
    void NewPakBtnClick();
    void Convertto1Click();
    // The open pak's record layout in the status bar, and in the title
    // where it is not the game's own.
    void ShowLayout();
    void Exit1Click();
    void Info1Click();
    void TreeView1Change(const QModelIndex& Node);
    // A double click, "Open" of a folder item and "&Extract": a folder
    // item opens in the tree, a file item is extracted.
    void OpenOrExtractItem();
    void ListView1Change();
    void ListView1MouseDown(Qt::MouseButton Button, const QPoint& Global);
    void DirUpBtnClick();
    void SelectAll1Click();
    void CopyFullNames1Click();
    void InvertSelection1Click();
    void Filter1Click();
    void FindInPak1Click();
    // "n items", or "n of m items" while the filter hides some.
    void ShowItemCounts(int Shown, int Total);
    void Refresh1Click();
    void TreeView2Click();
    void StatusBar2Click();
    void Messages1Click();
    void Preview1Click();
    // The preview pane shows the single file item selected, else nothing.
    void UpdatePreview();
    void SavePictureAsPng1Click();
    void Options1Click();
    void Readme1Click();
    void ExtractFilesBtnClick();
    // "Extract" of the context menus: a single folder item as a folder, else item by item.
    void ExtractSelectionClick();
    void ExtractDirBtnClick();
    void Extractall1Click();
    void ViewFileBtnClick();
    void ImportFilesBtnClick();
    void ImportDirBtnClick();
    void ImportAllBtnClick();
    void DeleteFileBtnClick();
    void Rename1Click();
    void Movetonewdirectory1Click();

    // The controls; each carries its name as its object name, by which the
    // tests find it.
    QTreeView* TreeView1 = nullptr;
    TFileListView* ListView1 = nullptr;
    FolderModel* Folders = nullptr;
    FileListModel* Files = nullptr;
    TMessagesPane* Memo1 = nullptr;
    TPreviewPane* PreviewPane1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QLabel* StatusPanel2 = nullptr;  // the open pak's record layout
    TBusyPanel* BusyPanel = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    QMenu* FilePopupMenu = nullptr;
    QMenu* DirPopupMenu = nullptr;
    QMenu* MultiPopupMenu1 = nullptr;
    ImageList ImageList1{16};
    ImageList ImageList2{32};
    MainActions actions_;

    IconSource* icons_ = nullptr;
    std::unique_ptr<PakSession> session_;
    MainDialogs dialogs_;
    TFindResults* findResults_ = nullptr;
};

// The main window: the open pak, its folder tree and file list, the Messages
// pane, the busy panel, and every command of the tool bar and the menus. It
// is also the engine's way to the user (PakServices).
#pragma once

#include "imagelist.h"
#include "pakfiles.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>

#include <memory>

class IconSource;
class Launcher;
class Prompter;
class SoundPlayer;
class TBusyAnimation;
class TFileListView;
class TOptionsForm;
class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// What the window talks to besides the engine. Null members get the real
// desktop ones; an empty settingsPath means the executable's path with ".ini",
// or the user's file when the executable's folder is read-only (SettingsLocation).
struct MainFormDeps {
    Prompter* prompter = nullptr;
    Launcher* launcher = nullptr;
    SoundPlayer* player = nullptr;
    IconSource* icons = nullptr;
    QString settingsPath;
};

class TMainForm : public QMainWindow, public pakfiles::PakServices {
    Q_OBJECT
public:
    using Deps = MainFormDeps;

    enum class Animation { CopyFiles, DeleteFile };

    explicit TMainForm(const Deps& D = Deps(), QWidget* Parent = nullptr);
    ~TMainForm() override;

    pakfiles::PakArchive& Pak() { return *pak_; }
    Prompter& Prompt() { return *prompter_; }
    const QString& SettingsPath() const { return settingsPath_; }
    // The settings file of an executable: its path with the extension replaced by ".ini".
    static QString SettingsPathFor(const QString& ExePath);

    // The options dialog whose check boxes are the live confirmation options.
    void SetOptionsForm(TOptionsForm* Form) { options_ = Form; }
    TOptionsForm* OptionsForm() const { return options_; }

    // --- engine services
    void LogMessage(const std::string& Line) override;
    void ErrorBox(const std::string& Text) override;
    bool AskYesNo(const std::string& Text) override;
    bool ConfirmDelete() override;
    bool ConfirmOverwrite() override;
    bool ConfirmUpdate() override;
    bool EscapePressed() override;
    void TreeRebuilt() override;
    void Progress(int64_t Done, int64_t Total) override;

    // --- window services
    // Appends a line to the Messages pane while MessagesEnabled is set.
    void Log(const QString& Line);
    void ErrorBox(const QString& Text);
    void ShowBusy(const QString& Caption, Animation Anim);
    void HideBusy();
    bool CheckDirName(const QByteArray& Name);
    bool CheckFileName(const QByteArray& Name);
    // Pak open: the archive commands become usable.
    void EnableButtons();
    // No pak open: the archive commands are disabled again.
    void DisableButtons();
    bool MessagesEnabled = true;

    // --- navigation
    QByteArray CurrentPakDir() const;
    QByteArray NodePakDir(QTreeWidgetItem* Node) const;
    void FillFileList(const QByteArray& Path);
    // Opens Path as the Open command does after its dialog; true when a pak is open afterwards.
    bool OpenPakFile(const QString& Path);

    // --- view options
    bool TreeVisible() const;
    bool StatusBarVisible() const;
    bool MessagesVisible() const;
    void SetTreeVisible(bool On);
    void SetStatusBarVisible(bool On);
    void SetMessagesVisible(bool On);
    // 0 icon, 1 small icon, 2 list, 3 details; anything else gives the list.
    void SetViewStyle(int Style);
    int ViewStyle() const;

    // While a long run goes on, input to the window is held back except Esc.
    bool Busy() const { return holdInput_ > 0; }

    // The controls, by the names the rest of the program and the tests use.
    QTreeWidget* TreeView1 = nullptr;
    TFileListView* ListView1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QFrame* BusyPanel = nullptr;
    QLabel* Label1 = nullptr;
    TBusyAnimation* Animate1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    QMenu* FilePopupMenu = nullptr;
    QMenu* DirPopupMenu = nullptr;
    QMenu* MultiPopupMenu1 = nullptr;
    ImageList ImageList1{16};
    ImageList ImageList2{32};

    // The context menu a right click would open now, or null (none when
    // nothing is selected).
    QMenu* ChoosePopupMenu() const;
    // The action of a tool button or menu item by its name.
    QAction* Action(const QString& Name) const;

public slots:
    // Part of every window: FormCreate runs from the constructor.
    void Open1Click();
    void NewPakBtnClick();
    void Exit1Click();
    void Info1Click();
    void BusyPanelClick();
    void TreeView1Change(QTreeWidgetItem* Node);
    void ListView1DblClick();
    void ListView1Change();
    void ListView1MouseDown(Qt::MouseButton Button, const QPoint& Global);
    void DirUpBtnClick();
    void SelectAll1Click();
    void InvertSelection1Click();
    void Refresh1Click();
    void TreeView2Click();
    void StatusBar2Click();
    void Messages1Click();
    void Options1Click();
    void Readme1Click();
    void ExtractFilesBtnClick();
    void Extract3Click();
    void ExtractDirBtnClick();
    void Extractall1Click();
    void ViewFileBtnClick();
    // Commands whose dialogs and work come later.
    void ImportFilesBtnClick();
    void ImportDirBtnClick();
    void ImportAllBtnClick();
    void DeleteFileBtnClick();
    void Rename1Click();
    void Movetonewdirectory1Click();
    void Movetonewdirectory3Click();

protected:
    void closeEvent(QCloseEvent* Event) override;
    // The application-wide hook: sees every event before it is delivered.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormCreate();
    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void BuildClient();
    void BuildBusyPanel();
    void AddFolderNodes(QTreeWidgetItem* Parent, const pakfiles::TDirTreeItem* First);
    QTreeWidgetItem* NewNode(const QByteArray& Name, int Image, int SelectedImage);
    void ClearViews();
    // Runs a command; an engine error ends it and is shown in an error box.
    template <class F> bool Guarded(F&& Command);
    // The two folder commands share everything but the path.
    void ExtractFolder(const QByteArray& Path);
    // An error box naming the entries an extraction command left out.
    void ReportSkipped(const pakfiles::ExtractResult& Result);
    void PollEvents(bool Force);
    QString ExeDir() const;

    friend class HoldInput;

    std::unique_ptr<pakfiles::PakArchive> pak_;
    std::unique_ptr<Prompter> ownPrompter_;
    std::unique_ptr<Launcher> ownLauncher_;
    std::unique_ptr<SoundPlayer> ownPlayer_;
    std::unique_ptr<IconSource> ownIcons_;
    Prompter* prompter_ = nullptr;
    Launcher* launcher_ = nullptr;
    SoundPlayer* player_ = nullptr;
    IconSource* icons_ = nullptr;
    QString settingsPath_;
    TOptionsForm* options_ = nullptr;
    QActionGroup* viewStyles_ = nullptr;
    int holdInput_ = 0;
    bool escPressed_ = false;
    QElapsedTimer lastPoll_;
};

// Created once at start-up, in this order: MainForm, AboutBox, AddForm,
// OptionsForm, AddDirForm.
extern TMainForm* MainForm;

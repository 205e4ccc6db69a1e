/*
 * The main window of a pak archive browser. It builds its actions, menus, tool bar, folder tree,
 * file list, message pane and a floating busy panel. It opens or creates a pak through pak_,
 * copies the pak's folder tree into TreeView1, and fills ListView1 with the entries of the folder
 * selected there. The extract and view commands run inside a HoldInput scope: the application-wide
 * eventFilter then swallows input to this window, and PollEvents keeps the window painting and
 * records Esc so long runs can be cancelled. The commands that need an open pak are enabled and
 * disabled together.
 */
#include "mainu.h"

#include "aboutu.h"
#include "busyanimation.h"
#include "filelistview.h"
#include "fileicons.h"
#include "inifile.h"
#include "keyboard.h"
#include "optu.h"
#include "pictures.h"
#include "prompter.h"
#include "viewer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

// Global pointer to the window. The destructor resets it to null only when it still points at the
// window being destroyed.
TMainForm* MainForm = nullptr;

namespace {

// Copies the bytes unchanged, with no text decoding, so entry names reach pakfiles exactly as they
// are stored.
std::string Bytes(const QByteArray& B)
{
    return B.toStdString();
}

// Fills in the format through pakfiles::FormatMessage, then converts the resulting bytes with
// DisplayName into text for boxes and the message pane.
QString Formatted(std::string_view Format, std::initializer_list<pakfiles::MsgArg> Args)
{
    return DisplayName(QByteArray::fromStdString(pakfiles::FormatMessage(Format, Args)));
}

// The archive commands the window enables once a pak is open.
const char* const kArchiveButtons[] = {"ExtractFilesBtn", "ExtractDirBtn", "ExtractAllBtn",
                                        "DirUpBtn",        "ImportFilesBtn", "ImportDirBtn",
                                        "ImportAllBtn",    "ViewFileBtn",   "DeleteFileBtn"};
// EnableButtons and DisableButtons switch this list and kArchiveButtons together. Action finds
// each item by object name, so every name here must match one given in BuildActions. A name with
// no match gives a null action, and setEnabled on it would crash.
const char* const kArchiveMenuItems[] = {"Extract1",  "Extractall1",         "Extractcurrentdirectory1",
                                          "Addtopak1", "Addtonewdirectory1", "Adddirectorytree1"};

// The entries an extraction command left out, for one box at its end: the
// folder commands run with the Messages pane silenced, and nothing may be
// skipped unseen. Empty when every entry was extracted or declined.
QString SkippedText(const pakfiles::ExtractResult& R)
{
    // Caps the number of names listed in the box. For example, 13 skipped entries give the header
    // "13 entries were not extracted:", ten "name: reason" lines, and then "and 3 more".
    constexpr size_t kShown = 10;
    if (R.Skipped.empty())
        return {};
    // A single skipped entry gets a one-sentence message instead of a header and a list.
    if (R.Skipped.size() == 1)
        return Formatted("%s was not extracted: %s", {R.Skipped[0].Name, R.Skipped[0].Reason});
    QString text = Formatted("%d entries were not extracted:", {R.Skipped.size()});
    for (size_t i = 0; i < R.Skipped.size() && i < kShown; ++i)
        text += "\n" + Formatted("%s: %s", {R.Skipped[i].Name, R.Skipped[i].Reason});
    if (R.Skipped.size() > kShown)
        text += "\n" + Formatted("and %d more", {R.Skipped.size() - kShown});
    return text;
}

// Minimum time between two passes of the event loop inside a long run: the
// window paints and Esc is seen, without slowing the run down.
constexpr int kPollIntervalMs = 30;

} // namespace

// Holds input to the window back for the span of a long run; Esc is still
// seen and sets the flag that EscapePressed reports.
class HoldInput {
public:
    // Only the outermost hold clears escPressed_, so a nested hold keeps an Esc that an outer one
    // has already seen. Invalidating lastPoll_ makes the next PollEvents(false) run the event loop
    // at once instead of waiting out the 30 ms interval.
    explicit HoldInput(TMainForm* W) : w_(W)
    {
        if (w_->holdInput_++ == 0)
            w_->escPressed_ = false;
        w_->lastPoll_.invalidate();
    }
    // Input comes back only when the count drops to zero, because eventFilter filters while
    // holdInput_ is above zero.
    ~HoldInput() { --w_->holdInput_; }
    // A copy would decrement the count a second time and release input while the run is still
    // going.
    HoldInput(const HoldInput&) = delete;
    HoldInput& operator=(const HoldInput&) = delete;

private:
    TMainForm* w_;
};

// Each dependency in Deps may be null. The window then creates a default and keeps ownership of it
// in an own* member, so prompter_, launcher_, player_ and icons_ are never null after this point.
// The order of the steps matters. The image lists are filled before BuildClient hands them to
// TFileListView. BuildActions runs before BuildMenus and BuildToolBar, which look actions up by
// name. DisableButtons runs only once the actions exist.
TMainForm::TMainForm(const Deps& D, QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName("MainForm");
    setWindowTitle("Varnex");
    setWindowIcon(ProgramIcon());

    prompter_ = D.prompter;
    if (!prompter_) {
        ownPrompter_ = std::make_unique<QtPrompter>(this);
        prompter_ = ownPrompter_.get();
    }
    launcher_ = D.launcher;
    if (!launcher_) {
        ownLauncher_ = std::make_unique<DesktopLauncher>();
        launcher_ = ownLauncher_.get();
    }
    player_ = D.player;
    if (!player_) {
        ownPlayer_ = std::make_unique<QtSoundPlayer>();
        player_ = ownPlayer_.get();
    }
    icons_ = D.icons;
    if (!icons_) {
        ownIcons_ = std::make_unique<ThemeIconSource>();
        icons_ = ownIcons_.get();
    }
    // An explicit settings path wins. Otherwise the path is derived from the executable's path
    // through SettingsPathFor and then passed to SettingsLocation.
    settingsPath_ = D.settingsPath.isEmpty()
                        ? SettingsLocation(SettingsPathFor(QCoreApplication::applicationFilePath()))
                        : D.settingsPath;

    // The archive receives the window by reference. pak_ is a member, so it is destroyed together
    // with the window.
    pak_ = std::make_unique<pakfiles::PakArchive>(*this);

    // Four built-in pictures, indices 0 to 3, go into both lists, each sized for its own list.
    // Tree nodes use indices 2 and 3, and NodePakDir recognises folder nodes by exactly those two
    // values.
    for (int i = 0; i < 4; ++i) {
        ImageList1.Add(QIcon(BuiltInPicture(i, ImageList1.Size())));
        ImageList2.Add(QIcon(BuiltInPicture(i, ImageList2.Size())));
    }

    BuildActions();
    BuildMenus();
    BuildToolBar();
    BuildClient();
    BuildBusyPanel();
    DisableButtons();
    resize(760, 520);
    // FormCreate runs last, so the event filter is installed only after BusyPanel and Label1,
    // which eventFilter reads, exist.
    FormCreate();
}

TMainForm::~TMainForm()
{
    // qApp can already be gone when the window outlives the application object. Removing the
    // filter stops the application from calling into a destroyed window.
    if (qApp)
        qApp->removeEventFilter(this);
    if (MainForm == this)
        MainForm = nullptr;
}

// Replaces the extension after the last dot with .ini and keeps the folder. For example,
// "/opt/v/varnex.bin" becomes "/opt/v/varnex.ini", "a.b.exe" becomes "a.b.ini", and "varnex" with
// no dot becomes "varnex.ini". A bare name has "." as its path, which gives "./varnex.ini".
QString TMainForm::SettingsPathFor(const QString& ExePath)
{
    QFileInfo fi(ExePath);
    QString name = fi.fileName();
    int dot = name.lastIndexOf('.');
    name = (dot >= 0 ? name.left(dot) : name) + ".ini";
    return fi.path() + "/" + name;
}

void TMainForm::FormCreate()
{
    // The hook sees every event of the application before it is delivered:
    // it holds input back during long runs and, once drops are handled,
    // takes the dropped files.
    qApp->installEventFilter(this);
    // A failure in AddIcons is shown in an error box instead of escaping from the constructor.
    Guarded([this] { AddIcons(ImageList1, ImageList2, *icons_); });
}

// ---------------------------------------------------------------------------
// Building the window

QAction* TMainForm::Action(const QString& Name) const
{
    // Looks up an action among the window's children by object name and returns null when none
    // matches. Because the lookup is restricted to QAction, the tool buttons that share the same
    // names are never returned.
    return findChild<QAction*>(Name);
}

void TMainForm::BuildActions()
{
    // Slot may be null. The three checkable view toggles are created this way and connected
    // separately below.
    auto make = [this](const char* Name, const QString& Text, void (TMainForm::*Slot)()) {
        auto* a = new QAction(Text, this);
        a->setObjectName(Name);
        if (Slot)
            connect(a, &QAction::triggered, this, Slot);
        return a;
    };
    // Tool buttons: the text doubles as the hint.
    struct Button {
        const char* name;
        const char* hint;
        void (TMainForm::*slot)();
    };
    const Button buttons[] = {
        {"OpenPackbtn", "Open a pak file", &TMainForm::Open1Click},
        {"NewPakBtn", "Start a new pak", &TMainForm::NewPakBtnClick},
        {"DirUpBtn", "Up One Level", &TMainForm::DirUpBtnClick},
        {"ExtractFilesBtn", "Extract the selected files", &TMainForm::ExtractFilesBtnClick},
        {"ExtractDirBtn", "Extract the current directory", &TMainForm::ExtractDirBtnClick},
        {"ExtractAllBtn", "Extract all files in the pak", &TMainForm::Extractall1Click},
        {"ImportFilesBtn", "Import files to the current dir", &TMainForm::ImportFilesBtnClick},
        {"ImportDirBtn", "Import to a new directory", &TMainForm::ImportDirBtnClick},
        {"ImportAllBtn", "Import a directory tree", &TMainForm::ImportAllBtnClick},
        {"DeleteFileBtn", "Delete the selected files", &TMainForm::DeleteFileBtnClick},
        {"ViewFileBtn", "Open the selected file", &TMainForm::ViewFileBtnClick},
    };
    for (const Button& b : buttons) {
        QAction* a = make(b.name, b.hint, b.slot);
        a->setToolTip(b.hint);
        a->setIcon(ToolGlyph(b.name));
    }

    make("Open1", "&Open", &TMainForm::Open1Click)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    make("Newpak1", "&New pak", &TMainForm::NewPakBtnClick)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    make("Addtopak1", "Add to current directory", &TMainForm::ImportFilesBtnClick);
    make("Addtonewdirectory1", "Add to new directory", &TMainForm::ImportDirBtnClick);
    make("Adddirectorytree1", "Add directory tree", &TMainForm::ImportAllBtnClick);
    make("Extract1", "&Extract", &TMainForm::ListView1DblClick);
    make("Extractcurrentdirectory1", "Extract current directory", &TMainForm::ExtractDirBtnClick);
    make("Extractall1", "Extract all", &TMainForm::Extractall1Click);
    make("Exit1", "E&xit", &TMainForm::Exit1Click);
    make("Refresh1", "Refresh", &TMainForm::Refresh1Click)->setShortcut(QKeySequence(Qt::Key_F5));
    make("InvertSelection1", "Invert Selection", &TMainForm::InvertSelection1Click);
    make("SelectAll1", "Select &All", &TMainForm::SelectAll1Click)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // The toggles start checked because the tree, the status bar and the message pane are all
    // visible at start. They are created without text and named just below.
    for (const char* n : {"TreeView2", "StatusBar2", "Messages1"}) {
        QAction* a = make(n, "", nullptr);
        a->setCheckable(true);
        a->setChecked(true);
    }
    Action("TreeView2")->setText("Tree View");
    Action("StatusBar2")->setText("Status Bar");
    Action("Messages1")->setText("Messages");
    // The handlers flip the control and set the check from its new state.
    connect(Action("TreeView2"), &QAction::triggered, this, &TMainForm::TreeView2Click);
    connect(Action("StatusBar2"), &QAction::triggered, this, &TMainForm::StatusBar2Click);
    connect(Action("Messages1"), &QAction::triggered, this, &TMainForm::Messages1Click);

    // An exclusive group, so only one style is checked at a time. Each action passes its index (0
    // to 3) to SetViewStyle, and that order must match the items array in SetViewStyle.
    viewStyles_ = new QActionGroup(this);
    viewStyles_->setExclusive(true);
    const char* styles[][2] = {{"Icon1", "Icon"}, {"Smallicon1", "Small icon"}, {"List1", "List"}, {"Details1", "Details"}};
    for (int i = 0; i < 4; ++i) {
        auto* a = new QAction(styles[i][1], this);
        a->setObjectName(styles[i][0]);
        a->setCheckable(true);
        a->setActionGroup(viewStyles_);
        connect(a, &QAction::triggered, this, [this, i] { SetViewStyle(i); });
    }
    // The initial check. Later changes go through SetViewStyle, which keeps the check in step with
    // the list.
    Action("List1")->setChecked(true);
    make("Options1", "&Options...", &TMainForm::Options1Click);
    make("Readme1", "&Contents", &TMainForm::Readme1Click);
    make("Info1", "&About...", &TMainForm::Info1Click);

    // Context menu items.
    make("Extract2", "Extract", &TMainForm::ExtractFilesBtnClick);
    make("PlayView1", "Play/View", &TMainForm::ViewFileBtnClick);
    make("Rename1", "Rename", &TMainForm::Rename1Click);
    make("Movetonewdirectory1", "Move to new directory", &TMainForm::Movetonewdirectory1Click);
    QAction* remove = make("Remove1", "Remove", &TMainForm::DeleteFileBtnClick);
    // Shows the key; the list itself handles Delete.
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    remove->setShortcutContext(Qt::WidgetShortcut);
    make("Open2", "Open", &TMainForm::ListView1DblClick);
    make("Extract3", "Extract", &TMainForm::Extract3Click);
    make("Rename2", "Rename", &TMainForm::Rename1Click);
    make("Movetonewdirectory2", "Move to new directory", &TMainForm::Movetonewdirectory1Click);
    make("Extract4", "Extract", &TMainForm::ExtractFilesBtnClick);
    make("Movetonewdirectory3", "Move to new directory", &TMainForm::Movetonewdirectory3Click);
    make("Remove2", "Remove", &TMainForm::DeleteFileBtnClick);
}

void TMainForm::BuildMenus()
{
    // A "-" entry becomes a separator. Every other entry is looked up by name, so it must already
    // have been created by BuildActions.
    auto menu = [this](const char* Name, const QString& Title, std::initializer_list<const char*> Items) {
        QMenu* m = menuBar()->addMenu(Title);
        m->setObjectName(Name);
        for (const char* i : Items) {
            if (QByteArray(i) == "-")
                m->addSeparator();
            else
                m->addAction(Action(i));
        }
        return m;
    };
    menu("File1", "&File",
         {"Open1", "Newpak1", "-", "Addtopak1", "Addtonewdirectory1", "Adddirectorytree1", "-", "Extract1",
          "Extractcurrentdirectory1", "Extractall1", "-", "Exit1"});
    menu("Edit1", "&Edit", {"Refresh1", "-", "InvertSelection1", "SelectAll1"});
    menu("View1", "&View",
         {"TreeView2", "StatusBar2", "Messages1", "-", "Icon1", "Smallicon1", "List1", "Details1", "-", "Options1"});
    menu("Help1", "&Help", {"Readme1", "Info1"});

    // The default action is shown in bold. The multi-selection menu has none.
    auto popup = [this](const char* Name, std::initializer_list<const char*> Items, const char* Default) {
        auto* m = new QMenu(this);
        m->setObjectName(Name);
        for (const char* i : Items)
            m->addAction(Action(i));
        if (Default)
            m->setDefaultAction(Action(Default));
        return m;
    };
    // ChoosePopupMenu decides which of these three menus opens, based on the current selection.
    FilePopupMenu = popup("FilePopupMenu", {"Extract2", "PlayView1", "Rename1", "Movetonewdirectory1", "Remove1"}, "Extract2");
    DirPopupMenu = popup("DirPopupMenu", {"Open2", "Extract3", "Rename2", "Movetonewdirectory2"}, "Open2");
    MultiPopupMenu1 = popup("MultiPopupMenu1", {"Extract4", "Movetonewdirectory3", "Remove2"}, nullptr);
}

void TMainForm::BuildToolBar()
{
    // The tool bar can't be moved, floated or hidden: its toggle action is hidden and its context
    // menu is blocked.
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->toggleViewAction()->setVisible(false);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    const std::initializer_list<std::initializer_list<const char*>> groups = {
        {"OpenPackbtn", "NewPakBtn"},
        {"DirUpBtn"},
        {"ExtractFilesBtn", "ExtractDirBtn", "ExtractAllBtn"},
        {"ImportFilesBtn", "ImportDirBtn", "ImportAllBtn"},
        {"DeleteFileBtn"},
        {"ViewFileBtn"}};
    // Puts separators only between groups, so the six groups get five separators.
    bool first = true;
    for (const auto& g : groups) {
        if (!first)
            ToolBar1->addSeparator();
        first = false;
        for (const char* name : g) {
            QAction* a = Action(name);
            ToolBar1->addAction(a);
            // The tool button gets the same object name as its action, so it can be found by that
            // name. Action is not confused, because it searches for QAction only.
            QWidget* w = ToolBar1->widgetForAction(a);
            w->setObjectName(name);
            w->setFixedSize(25, 25);
        }
    }
}

void TMainForm::BuildClient()
{
    TreeView1 = new QTreeWidget;
    TreeView1->setObjectName("TreeView1");
    TreeView1->setHeaderHidden(true);
    TreeView1->setColumnCount(1);
    TreeView1->setIndentation(19);
    TreeView1->setIconSize(QSize(16, 16));
    TreeView1->setSortingEnabled(false);
    // Single selection, because the one current node decides which folder the list shows.
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setDragEnabled(true);
    // The tree has no double-click command: the control only expands.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* Current, QTreeWidgetItem*) { TreeView1Change(Current); });

    ListView1 = new TFileListView(ImageList1, ImageList2);
    ListView1->setObjectName("ListView1");
    connect(ListView1, &TFileListView::ItemDoubleClicked, this, &TMainForm::ListView1DblClick);
    connect(ListView1, &TFileListView::SelectionChanged, this, &TMainForm::ListView1Change);
    connect(ListView1, &TFileListView::RightButtonPressed, this,
            [this](const QPoint& Global) { ListView1MouseDown(Qt::RightButton, Global); });
    connect(ListView1, &TFileListView::DeleteKeyPressed, this, &TMainForm::DeleteFileBtnClick);

    // With stretch factor 0 for the tree and 1 for the list, extra width goes to the list.
    // Non-collapsible children mean neither pane can be dragged to nothing.
    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(TreeView1);
    Splitter1->addWidget(ListView1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({169, 590});

    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setPlainText("Messages:");
    Memo1->setMinimumHeight(20);

    Splitter2 = new QSplitter(Qt::Vertical);
    Splitter2->setObjectName("Splitter2");
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    Splitter2->addWidget(Splitter1);
    Splitter2->addWidget(Memo1);
    // Extra height goes to the tree and list. The message pane keeps its small starting height.
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    Splitter2->setSizes({400, 49});
    setCentralWidget(Splitter2);

    StatusBar1 = new QStatusBar;
    StatusBar1->setObjectName("StatusBar1");
    StatusPanel0 = new QLabel;
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setFixedWidth(180);
    StatusPanel1 = new QLabel;
    StatusPanel1->setObjectName("StatusPanel1");
    StatusPanel1->setFixedWidth(120);
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1);
    setStatusBar(StatusBar1);
}

void TMainForm::BuildBusyPanel()
{
    // The panel is a direct child of the window and is not part of any layout. ShowBusy positions
    // it and raises it above the rest. It stays hidden until then.
    BusyPanel = new QFrame(this);
    BusyPanel->setObjectName("BusyPanel");
    BusyPanel->setFrameShape(QFrame::Panel);
    BusyPanel->setFrameShadow(QFrame::Raised);
    BusyPanel->setLineWidth(2);
    BusyPanel->setAutoFillBackground(true);
    BusyPanel->setFixedSize(313, 89);
    Label1 = new QLabel(BusyPanel);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 4, 297, 16);
    Animate1 = new TBusyAnimation(BusyPanel);
    Animate1->setObjectName("Animate1");
    Animate1->setGeometry(20, 20, 272, 60);
    ProgressBar1 = new QProgressBar(BusyPanel);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(4, 79, 305, 8);
    BusyPanel->hide();
}

// ---------------------------------------------------------------------------
// Services

void TMainForm::LogMessage(const std::string& Line)
{
    // Lines are dropped while MessagesEnabled is false, which ExtractFolder sets for the length of
    // its run.
    if (!MessagesEnabled)
        return;
    Log(DisplayName(QByteArray::fromStdString(Line)));
}

void TMainForm::Log(const QString& Line)
{
    if (!MessagesEnabled)
        return;
    Memo1->appendPlainText(Line);
}

void TMainForm::ErrorBox(const std::string& Text)
{
    ErrorBox(DisplayName(QByteArray::fromStdString(Text)));
}

void TMainForm::ErrorBox(const QString& Text)
{
    prompter_->ErrorBox(Text);
}

bool TMainForm::AskYesNo(const std::string& Text)
{
    return prompter_->YesNo(DisplayName(QByteArray::fromStdString(Text)));
}

bool TMainForm::ConfirmDelete()
{
    // With no options dialog every confirmation is on. Otherwise each one follows its check box.
    return !options_ || options_->CheckConfirmDelete->isChecked();
}

bool TMainForm::ConfirmOverwrite()
{
    return !options_ || options_->CheckConfirmOverwrite->isChecked();
}

bool TMainForm::ConfirmUpdate()
{
    return !options_ || options_->CheckConfirmUpdate->isChecked();
}

void TMainForm::PollEvents(bool Force)
{
    // Throttled unless Force is set. For example, a call 10 ms after the last poll returns at
    // once, and a call at 35 ms runs the event loop.
    if (!Force && lastPoll_.isValid() && lastPoll_.elapsed() < kPollIntervalMs)
        return;
    // Whoever polls is in the middle of work: no input may start a command.
    ++holdInput_;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --holdInput_;
    // Esc held down since before the run sends no press the window could
    // see; where the display server can tell, it counts as pressed.
    if (EscapeHeldDown().value_or(false))
        escPressed_ = true;
    // Restarting the timer makes the 30 ms interval count from the end of this poll.
    lastPoll_.start();
}

// Reads the flag and clears it, so each Esc is reported only once.
bool TMainForm::EscapePressed()
{
    PollEvents(false);
    bool pressed = escPressed_;
    escPressed_ = false;
    return pressed;
}

void TMainForm::Progress(int64_t Done, int64_t Total)
{
    // Integer percent, clamped to 0..100. For example, Done 3 of Total 8 gives 300 / 8 = 37. A
    // Total of zero or below gives 0 instead of a division by zero.
    int percent = Total > 0 ? static_cast<int>(std::clamp<int64_t>(Done * 100 / Total, 0, 100)) : 0;
    ProgressBar1->setValue(percent);
    PollEvents(false);
}

void TMainForm::ShowBusy(const QString& Caption, Animation Anim)
{
    Label1->setText(Caption);
    ProgressBar1->setValue(0);
    BusyPanel->setVisible(true);
    const QRect outer = frameGeometry();
    // Centres the panel in the window's frame size. For example, a 760×550 frame gives x = 380 −
    // 156 = 224 and y = 275 − 44 = 231.
    BusyPanel->move(outer.width() / 2 - BusyPanel->width() / 2, outer.height() / 2 - BusyPanel->height() / 2);
    BusyPanel->raise();
    Animate1->Play(Anim == Animation::CopyFiles ? TBusyAnimation::Kind::CopyFiles : TBusyAnimation::Kind::DeleteFile);
    // The forced poll paints the panel before the work starts, even if a poll ran less than 30 ms
    // ago.
    PollEvents(true);
}

void TMainForm::HideBusy()
{
    BusyPanel->setVisible(false);
    Animate1->Stop();
}

void TMainForm::BusyPanelClick()
{
    // eventFilter calls this on a left press on the panel or its label. Such presses are swallowed
    // while input is held, so the panel can only be dismissed this way after a run has ended.
    HideBusy();
}

bool TMainForm::CheckDirName(const QByteArray& Name)
{
    // Only '/' is rejected, because it separates folders in pak paths (NodePakDir joins names with
    // it). An empty name passes.
    if (Name.contains('/')) {
        ErrorBox(Formatted("%s is not a valid directory name", {Bytes(Name)}));
        return false;
    }
    return true;
}

bool TMainForm::CheckFileName(const QByteArray& Name)
{
    if (Name.contains('/')) {
        ErrorBox(Formatted("%s is not a valid file name", {Bytes(Name)}));
        return false;
    }
    return true;
}

void TMainForm::EnableButtons()
{
    for (const char* n : kArchiveButtons)
        Action(n)->setEnabled(true);
    for (const char* n : kArchiveMenuItems)
        Action(n)->setEnabled(true);
    // Drops are accepted only while a pak is open. DisableButtons turns them off again.
    setAcceptDrops(true);
}

void TMainForm::DisableButtons()
{
    for (const char* n : kArchiveButtons)
        Action(n)->setEnabled(false);
    for (const char* n : kArchiveMenuItems)
        Action(n)->setEnabled(false);
    setAcceptDrops(false);
}

void TMainForm::ReportSkipped(const pakfiles::ExtractResult& Result)
{
    const QString text = SkippedText(Result);
    if (!text.isEmpty())
        ErrorBox(text);
}

// Returns true only when Command finished. Only std::exception is caught and shown; any other
// exception propagates to the caller.
template <class F> bool TMainForm::Guarded(F&& Command)
{
    try {
        Command();
        return true;
    } catch (const std::exception& e) {
        ErrorBox(DisplayName(QByteArray(e.what())));
    }
    return false;
}

QString TMainForm::ExeDir() const
{
    return QCoreApplication::applicationDirPath();
}

// ---------------------------------------------------------------------------
// Tree and list

QTreeWidgetItem* TMainForm::NewNode(const QByteArray& Name, int Image, int SelectedImage)
{
    // The raw bytes are kept in RawNameRole because the display text may differ from them. Lookups
    // and paths use the raw bytes. The image indices are stored so NodePakDir can tell folder
    // nodes apart, and the icon carries a separate pixmap for the selected state.
    auto* node = new QTreeWidgetItem;
    node->setText(0, DisplayName(Name));
    node->setData(0, RawNameRole, Name);
    node->setData(0, ImageIndexRole, Image);
    node->setData(0, SelectedImageIndexRole, SelectedImage);
    QIcon icon;
    icon.addPixmap(ImageList1.Icon(Image).pixmap(16, 16), QIcon::Normal);
    icon.addPixmap(ImageList1.Icon(SelectedImage).pixmap(16, 16), QIcon::Selected);
    node->setIcon(0, icon);
    return node;
}

void TMainForm::TreeRebuilt()
{
    // Updates are off while the tree is rebuilt. The root "/" is always added. Subfolders are
    // added only when PakDir is non-empty.
    TreeView1->setUpdatesEnabled(false);
    TreeView1->clear();
    QTreeWidgetItem* root = NewNode("/", 2, 2);
    TreeView1->addTopLevelItem(root);
    if (!pak_->PakDir.empty())
        AddFolderNodes(root, pak_->DirTree.SubItems);
    TreeView1->setUpdatesEnabled(true);
    // Making the root current changes the current item after the clear, which fires
    // TreeView1Change and fills the list with the root's contents.
    TreeView1->setCurrentItem(root);
}

void TMainForm::AddFolderNodes(QTreeWidgetItem* Parent, const pakfiles::TDirTreeItem* First)
{
    // Only items with SubItems become nodes. The recursion goes as deep as the folders are nested.
    for (const pakfiles::TDirTreeItem* item = First; item; item = item->NextItem) {
        if (!item->SubItems)
            continue;
        QTreeWidgetItem* node = NewNode(QByteArray::fromStdString(item->Name), 2, 3);
        Parent->addChild(node);
        AddFolderNodes(node, item->SubItems);
    }
}

QByteArray TMainForm::NodePakDir(QTreeWidgetItem* Node) const
{
    if (!Node)
        return {};
    // Only folder nodes (image 2 or 3) have a path. Any other node gives an empty result.
    int image = Node->data(0, ImageIndexRole).toInt();
    if (image != 2 && image != 3)
        return {};
    QByteArray path;
    // Walks up to the root and puts each name in front, skipping "/". For example, the chain "/" →
    // "textures" → "wall" gives "textures/wall/". The root alone gives an empty path.
    for (QTreeWidgetItem* n = Node; n; n = n->parent()) {
        QByteArray name = n->data(0, RawNameRole).toByteArray();
        if (name != "/")
            path = name + "/" + path;
    }
    return path;
}

QByteArray TMainForm::CurrentPakDir() const
{
    return NodePakDir(TreeView1->currentItem());
}

void TMainForm::FillFileList(const QByteArray& Path)
{
    // The listed folder's items are looked up through FindDirItems, starting from the top of
    // DirTree.
    const pakfiles::TDirTreeItem* first = pak_->FindDirItems(Bytes(Path), pak_->DirTree.SubItems);
    ListView1->BeginUpdate();
    ListView1->Clear();
    for (const pakfiles::TDirTreeItem* item = first; item; item = item->NextItem) {
        const QByteArray name = QByteArray::fromStdString(item->Name);
        // An item without an Entry is listed as a folder: image 2 and no sub-columns.
        if (!item->Entry) {
            ListView1->AddItem(name, 2, {});
            continue;
        }
        const pakfiles::PakEntry& e = *item->Entry;
        // The extract and view commands later read the entry's name back from SubItem(row, 1).
        ListView1->AddItem(name, pakfiles::IconIndexForName(item->Name),
                           {QByteArray::fromStdString(pakfiles::EntryName(e)),
                            QByteArray::fromStdString(pakfiles::SizeText(e.FileLen)),
                            QByteArray::fromStdString(pakfiles::PackedText(e))});
    }
    ListView1->EndUpdate();
}

void TMainForm::TreeView1Change(QTreeWidgetItem* Node)
{
    if (!Node)
        return;
    // Selecting a node that is not a folder leaves the list unchanged.
    int image = Node->data(0, ImageIndexRole).toInt();
    if (image != 2 && image != 3)
        return;
    FillFileList(CurrentPakDir());
    StatusPanel0->setText("Current dir: " + DisplayName(CurrentPakDir()));
}

void TMainForm::ClearViews()
{
    ListView1->Clear();
    TreeView1->clear();
}

// ---------------------------------------------------------------------------
// File menu

bool TMainForm::OpenPakFile(const QString& Path)
{
    // Closing first means a failed Open leaves no earlier pak behind. result starts as Refused. If
    // OpenPak throws, Guarded shows the error and read stays false, so no second box appears.
    pak_->ClosePak();
    ClearViews();
    int result = pakfiles::kResultRefused;
    bool read = Guarded([&] { result = pak_->OpenPak(Bytes(QFile::encodeName(Path))); });
    if (read && result == pakfiles::kResultMissing)
        ErrorBox(QString("File not found"));
    else if (read && result == pakfiles::kResultRefused)
        ErrorBox(QString("Invalid pak file"));
    // A failure in RebuildTree also counts as a failed Open.
    if (read && result == pakfiles::kResultOk && Guarded([this] { pak_->RebuildTree(); })) {
        EnableButtons();
        return true;
    }
    // Whatever went wrong, no command may touch the file of this Open.
    pak_->ClosePak();
    ClearViews();
    DisableButtons();
    return false;
}

void TMainForm::Open1Click()
{
    std::optional<QString> name = prompter_->OpenFileName("Open", "Pak files(*.pak)|*.pak");
    // No value means the dialog was cancelled.
    if (!name)
        return;
    OpenPakFile(*name);
}

void TMainForm::NewPakBtnClick()
{
    std::optional<QString> name =
        prompter_->SaveFileName("Filename for new pak", "Pak Files(*.pak)|*.pak|All Files(*.*)|*.*", ".pak");
    if (!name)
        return;
    // An error from CreatePak is shown by Guarded. Success is judged by IsOpen, not by whether the
    // call returned.
    Guarded([&] { pak_->CreatePak(Bytes(QFile::encodeName(*name))); });
    if (pak_->IsOpen()) {
        EnableButtons();
    } else {
        ClearViews();
        DisableButtons();
    }
}

void TMainForm::Exit1Click()
{
    // Ends the event loop without closing the window: no close step.
    QCoreApplication::exit(0);
}

void TMainForm::Info1Click()
{
    if (AboutBox)
        AboutBox->exec();
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    // While a run is busy, closing is refused.
    if (Busy()) {
        Event->ignore();
        return;
    }
    TreeView1->setUpdatesEnabled(false);
    ListView1->setUpdatesEnabled(false);
    TreeView1->clear();
    ListView1->Clear();
    TreeView1->setUpdatesEnabled(true);
    ListView1->setUpdatesEnabled(true);
    pak_->ClosePak();
    DisableButtons();
    // Settings are written only when the options dialog exists. A write failure is reported, but
    // the window still closes.
    if (options_ && !options_->WriteSettings())
        ErrorBox(Formatted("Unable to write to %s", {Bytes(QFile::encodeName(settingsPath_))}));
    Event->accept();
}

// ---------------------------------------------------------------------------
// Navigation and selection

void TMainForm::ListView1DblClick()
{
    // Also serves the Extract and Open menu items. A file row is extracted directly. A folder row
    // selects the tree child whose raw name matches its caption, which refills the list through
    // TreeView1Change.
    int row = ListView1->FirstSelected();
    if (row < 0)
        return;
    if (!ListView1->IsFolder(row)) {
        pakfiles::ExtractResult result;
        if (pak_->IsOpen() && Guarded([&] { result = pak_->ExtractEntry(Bytes(ListView1->SubItem(row, 1))); }))
            ReportSkipped(result);
        return;
    }
    QTreeWidgetItem* current = TreeView1->currentItem();
    if (!current)
        return;
    const QByteArray caption = ListView1->Caption(row);
    for (int i = 0; i < current->childCount(); ++i) {
        if (current->child(i)->data(0, RawNameRole).toByteArray() == caption) {
            TreeView1->setCurrentItem(current->child(i));
            return;
        }
    }
}

void TMainForm::ListView1Change()
{
    int row = ListView1->FirstSelected();
    if (row < 0)
        return;
    // Only the view command depends on the selection. With nothing selected, its state stays as it
    // was.
    Action("ViewFileBtn")->setEnabled(!ListView1->IsFolder(row));
}

QMenu* TMainForm::ChoosePopupMenu() const
{
    // Nothing selected opens no menu. Two or more selected rows open the multi menu. One row opens
    // the folder or file menu, depending on its kind.
    const int count = ListView1->SelectedCount();
    if (count == 0)
        return nullptr;
    if (count >= 2)
        return MultiPopupMenu1;
    return ListView1->IsFolder(ListView1->FirstSelected()) ? DirPopupMenu : FilePopupMenu;
}

void TMainForm::ListView1MouseDown(Qt::MouseButton Button, const QPoint& Global)
{
    if (Button != Qt::RightButton)
        return;
    if (QMenu* menu = ChoosePopupMenu())
        menu->popup(Global);
}

void TMainForm::DirUpBtnClick()
{
    QTreeWidgetItem* current = TreeView1->currentItem();
    // At the root there is no parent, so nothing happens.
    if (current && current->parent())
        TreeView1->setCurrentItem(current->parent());
}

void TMainForm::SelectAll1Click()
{
    // The list that is shown gets focus first, so the selection appears active.
    ListView1->ActiveView()->setFocus();
    const int n = ListView1->Count();
    // An empty list would make m->index(-1, …) invalid, so it returns before selecting.
    if (n == 0)
        return;
    QStandardItemModel* m = ListView1->Model();
    ListView1->Selection()->select(QItemSelection(m->index(0, 0), m->index(n - 1, m->columnCount() - 1)),
                                   QItemSelectionModel::Select);
}

void TMainForm::InvertSelection1Click()
{
    ListView1->ActiveView()->setFocus();
    QStandardItemModel* m = ListView1->Model();
    // Rows are sorted into two sets first and the changes applied afterwards, so the test for each
    // row is made against the selection as it was.
    QItemSelection on, off;
    for (int r = 0; r < ListView1->Count(); ++r) {
        QItemSelection& s = ListView1->IsSelected(r) ? off : on;
        s.select(m->index(r, 0), m->index(r, m->columnCount() - 1));
    }
    ListView1->Selection()->select(off, QItemSelectionModel::Deselect);
    ListView1->Selection()->select(on, QItemSelectionModel::Select);
}

void TMainForm::Refresh1Click()
{
    // Without an open pak there is nothing to save, and the file of a failed
    // Open must not be written.
    if (!pak_->IsOpen())
        return;
    // Refresh writes the directory back through SavePakDir. Errors are shown in a box.
    Guarded([this] { pak_->SavePakDir(); });
}

// ---------------------------------------------------------------------------
// View menu

bool TMainForm::TreeVisible() const
{
    // isHidden reflects the requested state even while the window itself is not shown, where
    // isVisible would report false.
    return !TreeView1->isHidden();
}

bool TMainForm::StatusBarVisible() const
{
    return !StatusBar1->isHidden();
}

bool TMainForm::MessagesVisible() const
{
    return !Memo1->isHidden();
}

void TMainForm::SetTreeVisible(bool On)
{
    TreeView1->setVisible(On);
    // The check is set from the control's resulting state, so the menu always matches the control.
    Action("TreeView2")->setChecked(TreeVisible());
}

void TMainForm::SetStatusBarVisible(bool On)
{
    StatusBar1->setVisible(On);
    Action("StatusBar2")->setChecked(StatusBarVisible());
}

void TMainForm::SetMessagesVisible(bool On)
{
    Memo1->setVisible(On);
    Action("Messages1")->setChecked(MessagesVisible());
}

void TMainForm::TreeView2Click()
{
    SetTreeVisible(!TreeVisible());
}

void TMainForm::StatusBar2Click()
{
    SetStatusBarVisible(!StatusBarVisible());
}

void TMainForm::Messages1Click()
{
    SetMessagesVisible(!MessagesVisible());
}

void TMainForm::SetViewStyle(int Style)
{
    // An index outside 0..3 falls back to the list style. For example, a style of 7 shows List and
    // checks List1.
    if (Style < 0 || Style > 3)
        Style = TFileListView::vsList;
    ListView1->SetViewStyle(Style);
    const char* items[] = {"Icon1", "Smallicon1", "List1", "Details1"};
    Action(items[Style])->setChecked(true);
}

int TMainForm::ViewStyle() const
{
    return ListView1->ViewStyle();
}

void TMainForm::Options1Click()
{
    if (options_)
        options_->exec();
}

// ---------------------------------------------------------------------------
// Help

void TMainForm::Readme1Click()
{
    OpenHelp(ExeDir(), *prompter_, *launcher_);
}

// ---------------------------------------------------------------------------
// Extraction

void TMainForm::ExtractFilesBtnClick()
{
    // Folder rows are extracted as a whole tree, from dir plus caption plus "/". File rows are
    // extracted by entry name. Results from all rows are merged into one box at the end.
    if (!pak_->IsOpen())
        return;
    HoldInput hold(this);
    const QByteArray dir = CurrentPakDir();
    bool cancelled = false;
    pakfiles::ExtractResult result;
    const bool done = Guarded([&] {
        // A cancel inside ExtractDirectory sets cancelled, which stops the loop before the next
        // row.
        for (int row = 0; row < ListView1->Count() && !cancelled; ++row) {
            if (!ListView1->IsSelected(row))
                continue;
            if (ListView1->IsFolder(row))
                result.Add(pak_->ExtractDirectory(Bytes(dir + ListView1->Caption(row) + "/"), cancelled));
            else
                result.Add(pak_->ExtractEntry(Bytes(ListView1->SubItem(row, 1))));
        }
    });
    if (done)
        ReportSkipped(result);
}

void TMainForm::ExtractFolder(const QByteArray& Path)
{
    if (!pak_->IsOpen())
        return;
    HoldInput hold(this);
    // While messages are silenced, skipped entries reach the user only through the box from
    // ReportSkipped.
    MessagesEnabled = false;
    bool cancelled = false;
    ShowBusy("Extracting directory " + DisplayName(Path) + " (press esc. to cancel)", Animation::CopyFiles);
    pakfiles::ExtractResult result;
    bool done = Guarded([&] { result = pak_->ExtractDirectory(Bytes(Path), cancelled); });
    // Reset before the error check, so messages come back whether or not the extraction threw.
    MessagesEnabled = true;
    // After an error the panel stays until it is clicked.
    if (!done)
        return;
    // MessagesEnabled is already true again here, so this line does reach the pane.
    if (cancelled)
        Log("Action cancelled");
    HideBusy();
    ReportSkipped(result);
}

void TMainForm::Extract3Click()
{
    int row = ListView1->FirstSelected();
    if (row < 0)
        return;
    // The path of the selected folder under the current one, with a trailing "/", in the form
    // ExtractFolder expects.
    ExtractFolder(CurrentPakDir() + ListView1->Caption(row) + "/");
}

void TMainForm::ExtractDirBtnClick()
{
    ExtractFolder(CurrentPakDir());
}

void TMainForm::Extractall1Click()
{
    if (!pak_->IsOpen())
        return;
    HoldInput hold(this);
    ShowBusy("Extracting all files (press esc. to cancel)", Animation::CopyFiles);
    bool cancelled = false;
    pakfiles::ExtractResult result;
    // On an exception the busy panel stays up until it is clicked, the same as in ExtractFolder.
    if (Guarded([&] { result = pak_->ExtractAllEntries(cancelled); })) {
        HideBusy();
        ReportSkipped(result);
    }
}

// ---------------------------------------------------------------------------
// Viewing

void TMainForm::ViewFileBtnClick()
{
    int row = ListView1->FirstSelected();
    if (row < 0 || ListView1->IsFolder(row) || !pak_->IsOpen())
        return;
    HoldInput hold(this);
    const std::string full = Bytes(ListView1->SubItem(row, 1));
    const std::string caption = Bytes(ListView1->Caption(row));
    Guarded([&] {
        // EscapePressed is passed in as the cancel check, so viewing can be interrupted with Esc.
        ViewFile(*pak_, full, caption, *prompter_, *launcher_, *player_, [this] { return EscapePressed(); });
    });
}

// ---------------------------------------------------------------------------
// Commands whose work comes with the import, delete, rename and move features.

void TMainForm::ImportFilesBtnClick() {}
void TMainForm::ImportDirBtnClick() {}
void TMainForm::ImportAllBtnClick() {}
void TMainForm::DeleteFileBtnClick() {}
void TMainForm::Rename1Click() {}
void TMainForm::Movetonewdirectory1Click() {}
void TMainForm::Movetonewdirectory3Click() {}

// ---------------------------------------------------------------------------
// The application-wide hook

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event)
{
    const QEvent::Type type = Event->type();
    // Only widgets inside this window are filtered. Other top-level windows, such as the error
    // boxes a run may raise, still get their input.
    if (holdInput_ > 0 && Watched->isWidgetType() && static_cast<QWidget*>(Watched)->window() == this) {
        switch (type) {
        case QEvent::KeyPress:
            // Esc is recorded and then swallowed like every other key press.
            if (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape)
                escPressed_ = true;
            return true;
        case QEvent::ShortcutOverride:
            // Accepted here, so no shortcut of the window fires.
            Event->accept();
            return true;
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            // Every listed input event is swallowed. Paint, resize and timer events pass through,
            // so the window stays drawn.
            return true;
        default:
            break;
        }
    }
    // Also catches presses on the label, because the label receives its own presses rather than
    // the panel.
    if (type == QEvent::MouseButtonPress && (Watched == BusyPanel || Watched == Label1)
        && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        BusyPanelClick();
        return true;
    }
    return QMainWindow::eventFilter(Watched, Event);
}

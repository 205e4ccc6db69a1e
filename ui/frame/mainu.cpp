#include "frame/mainu.h"

#include "dialogs/aboutu.h"
#include "dialogs/adddiru.h"
#include "dialogs/addu.h"
#include "frame/accessibleviews.h"
#include "frame/busyanimation.h"
#include "frame/dropviews.h"
#include "platform/fileicons.h"
#include "frame/filelistview.h"
#include "frame/findresults.h"
#include "dialogs/findu.h"
#include "platform/inifile.h"
#include "frame/messagespane.h"
#include "frame/previewpane.h"
#include "dialogs/optu.h"
#include "models/pakmodels.h"
#include "platform/pictures.h"
#include "platform/prompter.h"
#include "platform/viewer.h"
#include "session/layoutfilters.h"

#include <cstdlib>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>
#include <QTreeView>

namespace {

std::string Bytes(const QByteArray& B)
{
    return B.toStdString();
}

} // namespace

TMainForm::TMainForm(const Deps& D, QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName("MainForm");
    setWindowTitle("Varnex");
    setWindowIcon(ProgramIcon());

    Prompter* prompter = D.prompter;
    if (!prompter) {
        ownPrompter_ = std::make_unique<QtPrompter>(this);
        prompter = ownPrompter_.get();
    }
    Launcher* launcher = D.launcher;
    if (!launcher) {
        ownLauncher_ = std::make_unique<DesktopLauncher>();
        launcher = ownLauncher_.get();
    }
    SoundPlayer* player = D.player;
    if (!player) {
        ownPlayer_ = std::make_unique<QtSoundPlayer>();
        player = ownPlayer_.get();
    }
    icons_ = D.icons;
    if (!icons_) {
        ownIcons_ = std::make_unique<ThemeIconSource>();
        icons_ = ownIcons_.get();
    }
    session_ = std::make_unique<PakSession>(*prompter, *launcher, *player);

    for (int i = 0; i < 4; ++i) {
        ImageList1.Add(QIcon(BuiltInPicture(i, ImageList1.Size())));
        ImageList2.Add(QIcon(BuiltInPicture(i, ImageList2.Size())));
    }

    BuildActions();
    BuildMenus();
    BuildToolBar();
    BuildClient();
    BuildBusyPanel();
    ConnectSession();
    DisableButtons();
    // The file list keeps the room it had before the preview pane came; the
    // height shows a map's lump table whole.
    resize(760 + TPreviewPane::DefaultWidth(), 600);
    // The settings in force from the start: the file's, shown on the window.
    SettingsStore& store = session_->Store();
    connect(&store, &SettingsStore::Changed, this, &TMainForm::ShowSettings);
    store.Load(D.settingsPath.isEmpty() ? SettingsLocation(SettingsPathFor(QCoreApplication::applicationFilePath()))
                                        : D.settingsPath);
    ShowSettings(store.Get());
    FormCreate();
}

TMainForm::~TMainForm()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // A window of its own, which would close (and ask its model) after the
    // session is gone.
    delete findResults_;
    findResults_ = nullptr;
    // The views go with the window's base, after the session: they let go
    // of the tree first, so that hiding them asks nothing of it.
    if (session_)
        emit session_->TreeReset(false);
    // Hidden while the session still lives, so that no view lays itself
    // out against a freed pak.
    hide();
}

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
    // it holds input back during long runs and takes disk files dropped
    // anywhere on the window.
    qApp->installEventFilter(this);
    try {
        AddIcons(ImageList1, ImageList2, *icons_);
    } catch (const std::exception& e) {
        session_->ErrorBox(DisplayName(QByteArray(e.what())));
    }
}

// ---------------------------------------------------------------------------
// Building the window

void TMainForm::BuildActions()
{
    MainActions& a = actions_;
    auto make = [this](QAction*& Member, const char* Name, const QString& Text, void (TMainForm::*Slot)()) {
        Member = new QAction(Text, this);
        Member->setObjectName(Name);
        if (Slot)
            connect(Member, &QAction::triggered, this, Slot);
        return Member;
    };
    // Tool buttons: the text doubles as the hint.
    struct Button {
        QAction*& member;
        const char* name;
        const char* hint;
        void (TMainForm::*slot)();
    };
    const Button buttons[] = {
        {a.OpenPackbtn, "OpenPackbtn", "Open a pak file", &TMainForm::Open1Click},
        {a.NewPakBtn, "NewPakBtn", "Start a new pak", &TMainForm::NewPakBtnClick},
        {a.DirUpBtn, "DirUpBtn", "Up One Level", &TMainForm::DirUpBtnClick},
        {a.ExtractFilesBtn, "ExtractFilesBtn", "Extract the selected files", &TMainForm::ExtractFilesBtnClick},
        {a.ExtractDirBtn, "ExtractDirBtn", "Extract the current directory", &TMainForm::ExtractDirBtnClick},
        {a.ExtractAllBtn, "ExtractAllBtn", "Extract all files in the pak", &TMainForm::Extractall1Click},
        {a.ImportFilesBtn, "ImportFilesBtn", "Import files to the current dir", &TMainForm::ImportFilesBtnClick},
        {a.ImportDirBtn, "ImportDirBtn", "Import to a new directory", &TMainForm::ImportDirBtnClick},
        {a.ImportAllBtn, "ImportAllBtn", "Import a directory tree", &TMainForm::ImportAllBtnClick},
        {a.DeleteFileBtn, "DeleteFileBtn", "Delete the selected files", &TMainForm::DeleteFileBtnClick},
        {a.ViewFileBtn, "ViewFileBtn", "Open the selected file", &TMainForm::ViewFileBtnClick},
    };
    for (const Button& b : buttons) {
        QAction* x = make(b.member, b.name, b.hint, b.slot);
        x->setToolTip(b.hint);
        x->setIcon(ToolGlyph(b.name));
    }

    make(a.Open1, "Open1", "&Open", &TMainForm::Open1Click)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    make(a.Newpak1, "Newpak1", "&New pak", &TMainForm::NewPakBtnClick)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    make(a.Convertto1, "Convertto1", "Convert to...", &TMainForm::Convertto1Click);
    make(a.Addtopak1, "Addtopak1", "Add to current directory", &TMainForm::ImportFilesBtnClick);
    make(a.Addtonewdirectory1, "Addtonewdirectory1", "Add to new directory", &TMainForm::ImportDirBtnClick);
    make(a.Adddirectorytree1, "Adddirectorytree1", "Add directory tree", &TMainForm::ImportAllBtnClick);
    make(a.Extract1, "Extract1", "&Extract", &TMainForm::ListView1DblClick);
    make(a.Extractcurrentdirectory1, "Extractcurrentdirectory1", "Extract current directory",
         &TMainForm::ExtractDirBtnClick);
    make(a.Extractall1, "Extractall1", "Extract all", &TMainForm::Extractall1Click);
    make(a.Exit1, "Exit1", "E&xit", &TMainForm::Exit1Click);
    make(a.Refresh1, "Refresh1", "Refresh", &TMainForm::Refresh1Click)->setShortcut(QKeySequence(Qt::Key_F5));
    make(a.InvertSelection1, "InvertSelection1", "Invert Selection", &TMainForm::InvertSelection1Click);
    make(a.SelectAll1, "SelectAll1", "Select &All", &TMainForm::SelectAll1Click)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // Shows the key; the list itself takes Ctrl+C, which copies text elsewhere.
    make(a.CopyFullNames1, "CopyFullNames1", "Copy full names", &TMainForm::CopyFullNames1Click);
    a.CopyFullNames1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    a.CopyFullNames1->setShortcutContext(Qt::WidgetShortcut);
    make(a.Filter1, "Filter1", "&Filter", &TMainForm::Filter1Click)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    make(a.FindInPak1, "FindInPak1", "Find in pak...", &TMainForm::FindInPak1Click)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    // The handlers flip the control and set the check from its new state.
    make(a.TreeView2, "TreeView2", "Tree View", &TMainForm::TreeView2Click);
    make(a.StatusBar2, "StatusBar2", "Status Bar", &TMainForm::StatusBar2Click);
    make(a.Messages1, "Messages1", "Messages", &TMainForm::Messages1Click);
    make(a.Preview1, "Preview1", "Preview", &TMainForm::Preview1Click);
    for (QAction* x : {a.TreeView2, a.StatusBar2, a.Messages1, a.Preview1}) {
        x->setCheckable(true);
        x->setChecked(true);
    }

    viewStyles_ = new QActionGroup(this);
    viewStyles_->setExclusive(true);
    make(a.Icon1, "Icon1", "Icon", nullptr);
    make(a.Smallicon1, "Smallicon1", "Small icon", nullptr);
    make(a.List1, "List1", "List", nullptr);
    make(a.Details1, "Details1", "Details", nullptr);
    int style = 0;
    for (QAction* x : {a.Icon1, a.Smallicon1, a.List1, a.Details1}) {
        x->setCheckable(true);
        x->setActionGroup(viewStyles_);
        connect(x, &QAction::triggered, this, [this, style] { SetViewStyle(style); });
        ++style;
    }
    a.List1->setChecked(true);

    // One item is always checked: the order in force, whether the menu or a
    // header chose it. Choosing the checked item again keeps it checked.
    sortKeys_ = new QActionGroup(this);
    sortKeys_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    make(a.SortName1, "SortName1", "Name", nullptr);
    make(a.SortFullName1, "SortFullName1", "Full name", nullptr);
    make(a.SortSize1, "SortSize1", "Size", nullptr);
    make(a.SortType1, "SortType1", "Type", nullptr);
    make(a.SortPacked1, "SortPacked1", "Packed", nullptr);
    make(a.PakOrder1, "PakOrder1", "Pak order", nullptr);
    const std::pair<QAction*, int> sortKeys[] = {{a.SortName1, FileListProxy::ByName},
                                                 {a.SortFullName1, FileListProxy::ByFullName},
                                                 {a.SortSize1, FileListProxy::BySize},
                                                 {a.SortType1, FileListProxy::ByType},
                                                 {a.SortPacked1, FileListProxy::ByPacked},
                                                 {a.PakOrder1, -1}};
    for (const auto& [x, column] : sortKeys) {
        x->setCheckable(true);
        x->setActionGroup(sortKeys_);
        connect(x, &QAction::triggered, this, [this, column] { SetSortOrder(column, Qt::AscendingOrder); });
    }
    a.PakOrder1->setChecked(true);
    // Reverses the order chosen, the pak's own included.
    make(a.SortDescending1, "SortDescending1", "Descending", nullptr);
    a.SortDescending1->setCheckable(true);
    connect(a.SortDescending1, &QAction::triggered, this, [this](bool On) {
        SetSortOrder(ListView1->SortColumn(), On ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    make(a.Options1, "Options1", "&Options...", &TMainForm::Options1Click);
    make(a.Readme1, "Readme1", "&Contents", &TMainForm::Readme1Click);
    make(a.Info1, "Info1", "&About...", &TMainForm::Info1Click);

    // Context menu items: one action per command, put into every menu
    // that offers it (BuildMenus).
    make(a.Extract2, "Extract2", "Extract", &TMainForm::ExtractSelectionClick);
    make(a.PlayView1, "PlayView1", "Play/View", &TMainForm::ViewFileBtnClick);
    make(a.Rename1, "Rename1", "Rename", &TMainForm::Rename1Click);
    make(a.Movetonewdirectory1, "Movetonewdirectory1", "Move to new directory", &TMainForm::Movetonewdirectory1Click);
    make(a.Remove1, "Remove1", "Remove", &TMainForm::DeleteFileBtnClick);
    make(a.Open2, "Open2", "Open", &TMainForm::ListView1DblClick);
    make(a.SavePictureAsPng1, "SavePictureAsPng1", "Save picture as PNG...", &TMainForm::SavePictureAsPng1Click);
    // Show the keys; the list itself handles Delete and F2.
    a.Remove1->setShortcut(QKeySequence(Qt::Key_Delete));
    a.Rename1->setShortcut(QKeySequence(Qt::Key_F2));
    for (QAction* x : {a.Remove1, a.Rename1})
        x->setShortcutContext(Qt::WidgetShortcut);
}

QList<QAction*> TMainForm::ArchiveCommands() const
{
    const MainActions& a = actions_;
    return {a.ExtractFilesBtn, a.ExtractDirBtn,      a.ExtractAllBtn,    a.DirUpBtn,
            a.ImportFilesBtn,  a.ImportDirBtn,       a.ImportAllBtn,     a.ViewFileBtn,
            a.DeleteFileBtn,   a.Extract1,           a.Extractall1,      a.Extractcurrentdirectory1,
            a.Addtopak1,       a.Addtonewdirectory1, a.Adddirectorytree1, a.FindInPak1, a.Convertto1};
}

void TMainForm::BuildMenus()
{
    const MainActions& a = actions_;
    // A null action stands for a separator line.
    auto menu = [this](const char* Name, const QString& Title, std::initializer_list<QAction*> Items) {
        QMenu* m = menuBar()->addMenu(Title);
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
    view->insertMenu(a.Options1, sortBy);
    view->insertSeparator(a.Options1);
    menu("Help1", "&Help", {a.Readme1, a.Info1});

    auto popup = [this](const char* Name, std::initializer_list<QAction*> Items, QAction* Default) {
        auto* m = new QMenu(this);
        m->setObjectName(Name);
        for (QAction* x : Items)
            m->addAction(x);
        if (Default)
            m->setDefaultAction(Default);
        return m;
    };
    FilePopupMenu = popup("FilePopupMenu",
                          {a.Extract2, a.PlayView1, a.Rename1, a.Movetonewdirectory1, a.Remove1, a.SavePictureAsPng1},
                          a.Extract2);
    DirPopupMenu = popup("DirPopupMenu", {a.Open2, a.Extract2, a.Rename1, a.Movetonewdirectory1}, a.Open2);
    MultiPopupMenu1 =
        popup("MultiPopupMenu1", {a.Extract2, a.Movetonewdirectory1, a.Remove1, a.SavePictureAsPng1}, nullptr);
}

void TMainForm::BuildToolBar()
{
    const MainActions& a = actions_;
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->toggleViewAction()->setVisible(false);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    const std::initializer_list<std::initializer_list<QAction*>> groups = {
        {a.OpenPackbtn, a.NewPakBtn},
        {a.DirUpBtn},
        {a.ExtractFilesBtn, a.ExtractDirBtn, a.ExtractAllBtn},
        {a.ImportFilesBtn, a.ImportDirBtn, a.ImportAllBtn},
        {a.DeleteFileBtn},
        {a.ViewFileBtn}};
    bool first = true;
    for (const auto& g : groups) {
        if (!first)
            ToolBar1->addSeparator();
        first = false;
        for (QAction* x : g) {
            ToolBar1->addAction(x);
            QWidget* w = ToolBar1->widgetForAction(x);
            w->setObjectName(x->objectName());
            w->setFixedSize(25, 25);
        }
    }
}

void TMainForm::BuildClient()
{
    Folders = new FolderModel(*session_, ImageList1, this);
    Files = new FileListModel(*session_, ImageList1, ImageList2, this);

    TreeView1 = new DropOnItemView<QTreeView>;
    TreeView1->setObjectName("TreeView1");
    TreeView1->setModel(Folders);
    KeepRowsCurrent(TreeView1);  // also while View > Tree View hides it
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(19);
    TreeView1->setIconSize(QSize(16, 16));
    TreeView1->setUniformRowHeights(true);
    TreeView1->setSortingEnabled(false);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setDragDropMode(QAbstractItemView::DragDrop);
    TreeView1->setDefaultDropAction(Qt::MoveAction);
    // The tree has no double-click command: the control only expands.
    connect(TreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& Current, const QModelIndex&) { TreeView1Change(Current); });

    ListView1 = new TFileListView(*Files, ImageList1, ImageList2);
    ListView1->setObjectName("ListView1");
    connect(ListView1, &TFileListView::ItemDoubleClicked, this, &TMainForm::ListView1DblClick);
    connect(ListView1, &TFileListView::SelectionChanged, this, &TMainForm::ListView1Change);
    connect(ListView1, &TFileListView::RightButtonPressed, this,
            [this](const QPoint& Global) { ListView1MouseDown(Qt::RightButton, Global); });
    connect(ListView1, &TFileListView::DeleteKeyPressed, this, &TMainForm::DeleteFileBtnClick);
    connect(ListView1, &TFileListView::RenameKeyPressed, this, &TMainForm::Rename1Click);
    connect(ListView1, &TFileListView::CopyKeyPressed, this, &TMainForm::CopyFullNames1Click);
    connect(ListView1, &TFileListView::SortRequested, this, &TMainForm::SetSortOrder);
    connect(ListView1, &TFileListView::CountsChanged, this, &TMainForm::ShowItemCounts);

    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(TreeView1);
    Splitter1->addWidget(ListView1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);

    PreviewPane1 = new TPreviewPane(*session_, actions_.SavePictureAsPng1);
    Splitter1->addWidget(PreviewPane1);
    Splitter1->setStretchFactor(2, 0);
    Splitter1->setSizes({169, 590, TPreviewPane::DefaultWidth()});
    // The width the user gives the pane is kept in the settings.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
        if (PreviewVisible())
            session_->Store().Edit([w = Splitter1->sizes().value(2)](Settings& S) { S.PreviewWidth = w; });
    });
    // Thumbnails in the icon style, for the items painted only.
    ListView1->IconView()->setItemDelegate(new TThumbnailDelegate(
        session_->Previews(),
        [this](const QModelIndex& I) { return ListView1->IsFolder(I.row()) ? QByteArray() : ListView1->SubItem(I.row(), 1); },
        [this] { return ListView1->ViewStyle() == TFileListView::vsIcon; }, ListView1));
    // Thumbnails come in dozens at a time: the list is painted again once
    // for each batch, not once for each.
    auto* thumbsArrived = new QTimer(this);
    thumbsArrived->setSingleShot(true);
    thumbsArrived->setInterval(40);
    connect(thumbsArrived, &QTimer::timeout, this, [this] {
        if (ListView1->ViewStyle() == TFileListView::vsIcon)
            ListView1->IconView()->viewport()->update();
    });
    connect(&session_->Previews(), &PreviewLoader::ThumbnailReady, thumbsArrived, [thumbsArrived] {
        if (!thumbsArrived->isActive())
            thumbsArrived->start();
    });
    // A new folder shown drops the selection without a word from it.
    connect(ListView1->Proxy(), &QAbstractItemModel::modelReset, this, &TMainForm::UpdatePreview);

    Memo1 = new TMessagesPane;
    Memo1->setObjectName("Memo1");
    Memo1->Append("Messages:");
    Memo1->setMinimumHeight(20);

    Splitter2 = new QSplitter(Qt::Vertical);
    Splitter2->setObjectName("Splitter2");
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    Splitter2->addWidget(Splitter1);
    Splitter2->addWidget(Memo1);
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
    StatusPanel2 = new QLabel;
    StatusPanel2->setObjectName("StatusPanel2");
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1);
    StatusBar1->addWidget(StatusPanel2);
    setStatusBar(StatusBar1);
}

void TMainForm::BuildBusyPanel()
{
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

void TMainForm::ConnectSession()
{
    // The models were connected first: they let go of the old tree before
    // the window selects the new top level.
    connect(session_.get(), &PakSession::TreeReset, this, &TMainForm::ShowTree);
    connect(session_.get(), &PakSession::LogLine, this, &TMainForm::AddLogLine);
    connect(session_.get(), &PakSession::BusyChanged, this, [this](bool Busy) {
        if (!Busy)
            FlushLog();
    });
    connect(session_.get(), &PakSession::BusyShown, this, &TMainForm::ShowBusy);
    connect(session_.get(), &PakSession::BusyHidden, this, &TMainForm::HideBusy);
    connect(session_.get(), &PakSession::ProgressChanged, ProgressBar1, &QProgressBar::setValue);
    connect(session_.get(), &PakSession::Closed, this, &TMainForm::DisableButtons);
}

// ---------------------------------------------------------------------------
// The window's services

void TMainForm::AddLogLine(const QString& Line)
{
    if (!session_->Busy()) {
        FlushLog();
        Memo1->Append(Line);
        return;
    }
    // During a long run the lines go to the pane together when the run next
    // lets the window paint, or when it ends: one append of many lines costs
    // far less than many appends of one.
    if (pendingLog_.isEmpty())
        QTimer::singleShot(0, this, &TMainForm::FlushLog);
    pendingLog_ << Line;
}

void TMainForm::FlushLog()
{
    if (pendingLog_.isEmpty())
        return;
    Memo1->Append(pendingLog_);
    pendingLog_.clear();
}

void TMainForm::ShowBusy(const QString& Caption, Animation Anim)
{
    Label1->setText(Caption);
    ProgressBar1->setValue(0);
    BusyPanel->setVisible(true);
    const QRect outer = frameGeometry();
    BusyPanel->move(outer.width() / 2 - BusyPanel->width() / 2, outer.height() / 2 - BusyPanel->height() / 2);
    BusyPanel->raise();
    Animate1->Play(Anim == Animation::CopyFiles ? TBusyAnimation::Kind::CopyFiles : TBusyAnimation::Kind::DeleteFile);
}

void TMainForm::HideBusy()
{
    BusyPanel->setVisible(false);
    Animate1->Stop();
}

void TMainForm::BusyPanelClick()
{
    HideBusy();
}

void TMainForm::EnableButtons()
{
    for (QAction* a : ArchiveCommands())
        a->setEnabled(true);
    setAcceptDrops(true);
    ShowLayout();
}

void TMainForm::ShowLayout()
{
    const bool open = session_->Pak().IsOpen();
    const pakfiles::RecordCodec& codec = session_->Pak().Codec();
    StatusPanel2->setText(open ? QString(codec.Title) : QString());
    const bool own = !open || codec.Format == pakfiles::PakFormat::Records72;
    setWindowTitle(own ? QString("Varnex") : QString("Varnex \u2013 ") + codec.Title);
}

void TMainForm::DisableButtons()
{
    for (QAction* a : ArchiveCommands())
        a->setEnabled(false);
    setAcceptDrops(false);
    ShowLayout();
}

QString TMainForm::ExeDir() const
{
    return QCoreApplication::applicationDirPath();
}

// ---------------------------------------------------------------------------
// Tree and list

void TMainForm::ShowTree(bool Open)
{
    // Every rebuild shows the top level.
    if (Open)
        TreeView1->setCurrentIndex(Folders->Root());
}

QByteArray TMainForm::NodePakDir(const QModelIndex& Node) const
{
    return Folders->NodePakDir(Node);
}

QByteArray TMainForm::CurrentPakDir() const
{
    return NodePakDir(TreeView1->currentIndex());
}

void TMainForm::FillFileList(const QByteArray& Path)
{
    Files->SetFolder(Path);
}

void TMainForm::TreeView1Change(const QModelIndex& Node)
{
    if (!Node.isValid() || !IsFolderImage(Node.data(ImageIndexRole).toInt()))
        return;
    FillFileList(CurrentPakDir());
    StatusPanel0->setText("Current dir: " + DisplayName(CurrentPakDir()));
}

QList<PakSession::ItemName> TMainForm::SelectedItems() const
{
    const QByteArray dir = CurrentPakDir();
    QList<PakSession::ItemName> items;
    for (int row : ListView1->SelectedRows()) {
        if (ListView1->IsFolder(row))
            items.append({true, dir + ListView1->Caption(row) + "/"});
        else
            items.append({false, ListView1->SubItem(row, 1)});
    }
    return items;
}

// ---------------------------------------------------------------------------
// File menu

bool TMainForm::OpenPakFile(const QString& Path)
{
    // The filter belongs to the pak it was typed for; it stays while the
    // folders of one pak are walked.
    ListView1->SetFilterText(QString());
    if (session_->Open(Path)) {
        EnableButtons();
        return true;
    }
    DisableButtons();
    return false;
}

namespace {

// The dialogs' file types come from the table of layouts.
const QString kOpenFilters = OpenPakFilters();
const QString kLayoutFilters = ConvertFilters();
const QString kNewPakFilters = NewPakFilters();

} // namespace

void TMainForm::Open1Click()
{
    std::optional<QString> name = session_->Prompt().OpenFileName("Open", kOpenFilters);
    if (!name)
        return;
    OpenPakFile(*name);
}

void TMainForm::NewPakBtnClick()
{
    std::optional<Prompter::SavedAs> name = session_->Prompt().SaveFileNameAs("Filename for new pak", kNewPakFilters, ".pak");
    if (!name)
        return;
    ListView1->SetFilterText(QString());
    if (session_->NewPak(name->Name, LayoutOfNewPakFilter(name->Filter)))
        EnableButtons();
    else
        DisableButtons();
}

void TMainForm::Convertto1Click()
{
    std::optional<Prompter::SavedAs> name = session_->Prompt().SaveFileNameAs("Convert to", kLayoutFilters, ".pak");
    if (!name)
        return;
    if (session_->ConvertTo(name->Name, LayoutOfConvertFilter(name->Filter)))
        EnableButtons();
    else if (!session_->Pak().IsOpen())
        DisableButtons();
}

void TMainForm::Exit1Click()
{
    // Ends the event loop without closing the window: no close step.
    QCoreApplication::exit(0);
}

void TMainForm::Info1Click()
{
    if (dialogs_.about)
        dialogs_.about->exec();
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    if (session_->Busy()) {
        Event->ignore();
        return;
    }
    session_->Close();
    DisableButtons();
    if (!session_->Store().Save())
        session_->ErrorBox(DisplayName(QByteArray::fromStdString(
            pakfiles::FormatMessage("Unable to write to %s", {Bytes(QFile::encodeName(SettingsPath()))}))));
    Event->accept();
}

// ---------------------------------------------------------------------------
// Navigation and selection

void TMainForm::ListView1DblClick()
{
    int row = ListView1->FirstSelected();
    if (row < 0)
        return;
    if (!ListView1->IsFolder(row)) {
        session_->ExtractEntry(ListView1->SubItem(row, 1));
        return;
    }
    const QModelIndex current = TreeView1->currentIndex();
    if (!current.isValid())
        return;
    const QByteArray caption = ListView1->Caption(row);
    for (int i = 0; i < Folders->rowCount(current); ++i) {
        const QModelIndex child = Folders->index(i, 0, current);
        if (Folders->NodeName(child) == caption) {
            TreeView1->setCurrentIndex(child);
            return;
        }
    }
}

void TMainForm::ListView1Change()
{
    UpdatePreview();
    int row = ListView1->FirstSelected();
    if (row < 0)
        return;
    actions_.ViewFileBtn->setEnabled(!ListView1->IsFolder(row));
}

QMenu* TMainForm::ChoosePopupMenu() const
{
    const QList<int> rows = ListView1->SelectedRows();
    if (rows.isEmpty())
        return nullptr;
    // Offered while a picture is among the file items.
    bool picture = false;
    for (int row : rows)
        picture = picture || (!ListView1->IsFolder(row) && IsPreviewPicture(ListView1->SubItem(row, 1)));
    actions_.SavePictureAsPng1->setEnabled(picture);
    if (rows.size() >= 2)
        return MultiPopupMenu1;
    return ListView1->IsFolder(rows.first()) ? DirPopupMenu : FilePopupMenu;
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
    const QModelIndex current = TreeView1->currentIndex();
    if (current.isValid() && current.parent().isValid())
        TreeView1->setCurrentIndex(current.parent());
}

void TMainForm::SelectAll1Click()
{
    ListView1->ActiveView()->setFocus();
    ListView1->SelectAll();
}

void TMainForm::CopyFullNames1Click()
{
    // One line per item in the order shown, each in the printed form of
    // varnex-cli, so the lines paste into its commands. The bytes go to the
    // clipboard as they are: a name that is no valid UTF-8 keeps them.
    QByteArray text;
    for (int row : ListView1->SelectedRows()) {
        const QByteArray name = ListView1->PakName(row);
        const std::string_view bytes(name.constData(), static_cast<size_t>(name.size()));
        text += QByteArray::fromStdString(pakfiles::EscapeText(bytes));
        text += '\n';
    }
    if (text.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setData("text/plain", text);
    QGuiApplication::clipboard()->setMimeData(data);
}

void TMainForm::Filter1Click()
{
    ListView1->FocusFilter();
}

void TMainForm::ShowItemCounts(int Shown, int Total)
{
    if (!session_->IsOpen())
        StatusPanel1->clear();
    else if (Shown == Total)
        StatusPanel1->setText(Total == 1 ? QString("1 item") : QString("%1 items").arg(Total));
    else
        StatusPanel1->setText(QString("%1 of %2 items").arg(Shown).arg(Total));
}

void TMainForm::FindInPak1Click()
{
    TFindForm* form = dialogs_.find;
    if (!form || !session_->IsOpen() || form->exec() != QDialog::Accepted)
        return;
    ShowFindResults(form->Pattern(), form->FullName());
}

void TMainForm::ShowFindResults(const QByteArray& Pattern, bool Full)
{
    if (!findResults_) {
        findResults_ = new TFindResults(*session_, this);
        connect(findResults_, &TFindResults::ShowEntry, this, &TMainForm::ShowEntry);
        // Beside the window where the screen has room, so that showing a
        // result in the tree and the list leaves both in sight.
        const QRect outer = frameGeometry();
        const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
        QPoint at(outer.right() + 8, outer.top());
        if (screen.isValid() && at.x() + findResults_->width() > screen.right())
            at.setX(std::max(screen.left(), screen.right() - findResults_->width()));
        findResults_->move(at);
    }
    findResults_->Search(Pattern, Full);
    findResults_->show();
    findResults_->raise();
    findResults_->activateWindow();
}

namespace {

// The folders, from the top down, of the tree item that shows Entry.
bool TreePathTo(const pakfiles::TDirTreeItem* First, const pakfiles::PakEntry* Entry, QList<QByteArray>& Folders)
{
    for (const pakfiles::TDirTreeItem* i = First; i; i = i->NextItem) {
        if (i->Entry == Entry)
            return true;
        if (!i->Entry && i->SubItems) {
            Folders << QByteArray(i->Name.data(), static_cast<qsizetype>(i->Name.size()));
            if (TreePathTo(i->SubItems, Entry, Folders))
                return true;
            Folders.removeLast();
        }
    }
    return false;
}

} // namespace

void TMainForm::ShowEntry(qint64 Record)
{
    if (!session_->IsOpen() || Record < 0 || static_cast<size_t>(Record) >= Pak().PakDir().size())
        return;
    const pakfiles::PakEntry* entry = &Pak().PakDir()[static_cast<size_t>(Record)];
    QList<QByteArray> folders;
    if (!TreePathTo(Pak().DirTree().SubItems, entry, folders)) {
        // A later record of a name stored twice is shown as the first one.
        const int64_t first = Pak().FindEntryIndex(pakfiles::EntryNameView(*entry));
        if (first < 0)
            return;
        entry = &Pak().PakDir()[static_cast<size_t>(first)];
        folders.clear();
        if (!TreePathTo(Pak().DirTree().SubItems, entry, folders))
            return;
    }
    QModelIndex node = Folders->Root();
    for (const QByteArray& name : folders) {
        QModelIndex next;
        for (int i = 0; i < Folders->rowCount(node) && !next.isValid(); ++i)
            if (Folders->NodeName(Folders->index(i, 0, node)) == name)
                next = Folders->index(i, 0, node);
        if (!next.isValid())
            return;
        node = next;
    }
    TreeView1->setCurrentIndex(node);
    TreeView1->scrollTo(node);
    const int sourceRow = Files->RowOfRecord(entry - Pak().PakDir().data());
    if (sourceRow < 0)
        return;
    if (ListView1->Proxy()->ProxyRow(sourceRow) < 0)
        ListView1->SetFilterText(QString());
    const QModelIndex item = ListView1->Proxy()->index(ListView1->Proxy()->ProxyRow(sourceRow), 0);
    ListView1->Selection()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ListView1->ActiveView()->scrollTo(item);
}

void TMainForm::InvertSelection1Click()
{
    ListView1->ActiveView()->setFocus();
    ListView1->InvertSelection();
}

void TMainForm::Refresh1Click()
{
    session_->Refresh();
}

// ---------------------------------------------------------------------------
// View menu and settings

bool TMainForm::TreeVisible() const
{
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
    session_->Store().Edit([On](Settings& S) { S.Tree = On; });
}

void TMainForm::SetStatusBarVisible(bool On)
{
    session_->Store().Edit([On](Settings& S) { S.StatusBar = On; });
}

void TMainForm::SetMessagesVisible(bool On)
{
    session_->Store().Edit([On](Settings& S) { S.Messages = On; });
}

bool TMainForm::PreviewVisible() const
{
    return !PreviewPane1->isHidden();
}

void TMainForm::SetPreviewVisible(bool On)
{
    session_->Store().Edit([On](Settings& S) { S.Preview = On; });
}

void TMainForm::Preview1Click()
{
    SetPreviewVisible(!PreviewVisible());
}

void TMainForm::UpdatePreview()
{
    PreviewLoader& previews = session_->Previews();
    QByteArray name;
    if (PreviewVisible() && session_->IsOpen() && ListView1->SelectedCount() == 1) {
        const int row = ListView1->FirstSelected();
        if (!ListView1->IsFolder(row))
            name = ListView1->SubItem(row, 1);
    }
    if (name != previews.Showing())
        previews.Show(name);
}

void TMainForm::SavePictureAsPng1Click()
{
    QList<QByteArray> names;
    for (const PakSession::ItemName& item : SelectedItems())
        if (!item.Folder)
            names << item.Name;
    session_->SavePicturesAsPng(names, PreviewPane1->Level());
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
    session_->Store().Edit([Style](Settings& S) { S.IconMode = Style; });
}

int TMainForm::ViewStyle() const
{
    return ListView1->ViewStyle();
}

namespace {
// The settings' SortBy for the pak's own order reversed: the number after
// the columns', negative.
constexpr int kPakOrderReversed = -(FileListProxy::kSortColumns + 1);
} // namespace

void TMainForm::SetSortOrder(int Column, Qt::SortOrder Order)
{
    const bool known = Column >= 0 && Column < FileListProxy::kSortColumns;
    const bool descending = Order == Qt::DescendingOrder;
    const int sortBy = known ? (descending ? -(Column + 1) : Column + 1) : descending ? kPakOrderReversed : 0;
    session_->Store().Edit([sortBy](Settings& S) { S.SortBy = sortBy; });
}

void TMainForm::ShowSettings(const Settings& S)
{
    TreeView1->setVisible(S.Tree);
    actions_.TreeView2->setChecked(S.Tree);
    StatusBar1->setVisible(S.StatusBar);
    actions_.StatusBar2->setChecked(S.StatusBar);
    Memo1->setVisible(S.Messages);
    actions_.Messages1->setChecked(S.Messages);
    const bool previewWas = PreviewVisible();
    PreviewPane1->setVisible(S.Preview);
    actions_.Preview1->setChecked(S.Preview);
    QList<int> sizes = Splitter1->sizes();
    if (S.Preview && S.PreviewWidth > 0 && sizes.size() == 3 && sizes[2] != S.PreviewWidth) {
        sizes[1] = std::max(0, sizes[1] + sizes[2] - S.PreviewWidth);
        sizes[2] = S.PreviewWidth;
        Splitter1->setSizes(sizes);
    }
    if (previewWas != S.Preview)
        UpdatePreview();
    const bool known = S.IconMode >= 0 && S.IconMode <= 3;
    const int style = known ? S.IconMode : int(TFileListView::vsList);
    ListView1->SetViewStyle(style);
    QAction* const items[] = {actions_.Icon1, actions_.Smallicon1, actions_.List1, actions_.Details1};
    items[style]->setChecked(true);

    const bool sortKnown = S.SortBy >= kPakOrderReversed && S.SortBy <= FileListProxy::kSortColumns;
    const bool reversed = sortKnown && S.SortBy < 0;
    const int column = sortKnown && S.SortBy != 0 && S.SortBy != kPakOrderReversed ? std::abs(S.SortBy) - 1 : -1;
    ListView1->SetSort(column, reversed ? Qt::DescendingOrder : Qt::AscendingOrder);
    QAction* const keys[] = {actions_.SortName1, actions_.SortFullName1, actions_.SortSize1, actions_.SortPacked1,
                             actions_.SortType1};
    (column < 0 ? actions_.PakOrder1 : keys[column])->setChecked(true);
    actions_.SortDescending1->setChecked(reversed);

    // Any other style is the list, and is kept as the list; any other order
    // is the pak's.
    if (!known || !sortKnown)
        session_->Store().Edit([style](Settings& T) {
            T.IconMode = style;
            if (T.SortBy < kPakOrderReversed || T.SortBy > FileListProxy::kSortColumns)
                T.SortBy = 0;
        });
}

void TMainForm::Options1Click()
{
    if (dialogs_.options)
        dialogs_.options->exec();
}

// ---------------------------------------------------------------------------
// Help

void TMainForm::Readme1Click()
{
    session_->OpenHelp(ExeDir());
}

// ---------------------------------------------------------------------------
// Extraction

void TMainForm::ExtractFilesBtnClick()
{
    session_->ExtractItems(SelectedItems());
}

void TMainForm::ExtractSelectionClick()
{
    // The menus offer this for one file item, one folder item, or several
    // items of either kind; a folder alone goes as a folder.
    const QList<int> rows = ListView1->SelectedRows();
    if (rows.size() == 1 && ListView1->IsFolder(rows.first()))
        session_->ExtractFolder(CurrentPakDir() + ListView1->Caption(rows.first()) + "/");
    else
        session_->ExtractItems(SelectedItems());
}

void TMainForm::ExtractDirBtnClick()
{
    session_->ExtractFolder(CurrentPakDir());
}

void TMainForm::Extractall1Click()
{
    session_->ExtractAll();
}

// ---------------------------------------------------------------------------
// Viewing

void TMainForm::ViewFileBtnClick()
{
    int row = ListView1->FirstSelected();
    if (row < 0 || ListView1->IsFolder(row))
        return;
    session_->ViewFile(ListView1->SubItem(row, 1), ListView1->Caption(row));
}

// ---------------------------------------------------------------------------
// Import

void TMainForm::ShowAddDialog(const QByteArray& Path)
{
    TAddForm* form = dialogs_.addFiles;
    if (!form || form->Execute(Path) != QDialog::Accepted)
        return;
    const QList<QByteArray> files = form->Files();
    QList<QByteArray> names;
    for (const QByteArray& f : files)
        names << form->PakName(f);
    // After a failure the list keeps its lines, for another try.
    if (session_->ImportFiles(files, names))
        form->FilesStored();
}

void TMainForm::ImportFilesBtnClick()
{
    ShowAddDialog(CurrentPakDir());
}

void TMainForm::ImportDirBtnClick()
{
    if (const std::optional<QByteArray> path = session_->AskNewFolder(CurrentPakDir()))
        ShowAddDialog(*path);
}

void TMainForm::ImportAllBtnClick()
{
    TAddDirForm* form = dialogs_.addDirTree;
    if (form && form->exec() == QDialog::Accepted)
        session_->ImportTree(form->RootFolder());
}

bool TMainForm::DropFiles(const QList<QUrl>& Urls)
{
    if (!session_->IsOpen())
        return false;
    QStringList paths;
    for (const QUrl& url : Urls) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
        else
            session_->Log("Not a local file, not imported: " + url.toDisplayString());
    }
    return !paths.isEmpty() && session_->ImportPaths(paths, CurrentPakDir());
}

// ---------------------------------------------------------------------------
// Deleting, renaming, moving

void TMainForm::DeleteFileBtnClick()
{
    session_->DeleteItems(SelectedItems());
}

QList<PakSession::ShownItem> TMainForm::SelectedShownItems() const
{
    QList<PakSession::ShownItem> items;
    for (int row : ListView1->SelectedRows()) {
        const bool folder = ListView1->IsFolder(row);
        items.append({folder, ListView1->Caption(row), folder ? QByteArray() : ListView1->SubItem(row, 1)});
    }
    return items;
}

void TMainForm::Rename1Click()
{
    const QList<PakSession::ShownItem> items = SelectedShownItems();
    if (!items.isEmpty())
        session_->RenameItem(CurrentPakDir(), items.first());
}

void TMainForm::Movetonewdirectory1Click()
{
    session_->MoveToNewDir(CurrentPakDir(), SelectedShownItems());
}

// ---------------------------------------------------------------------------
// The application-wide hook

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event)
{
    const QEvent::Type type = Event->type();
    // The results of a search sit in a window of their own, whose commands
    // are held back with the main window's.
    if (session_->Busy() && Watched->isWidgetType()
        && (static_cast<QWidget*>(Watched)->window() == this
            || (findResults_ && static_cast<QWidget*>(Watched)->window() == findResults_))) {
        switch (type) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape)
                session_->EscapeSeen();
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
            return true;
        default:
            break;
        }
    }
    // Disk files dragged from a file manager (or from another Varnex),
    // wherever on the window they arrive, go into the current folder; drags
    // of our own views carry pak names and are moves, which the views
    // handle, never imports of the copies they offer other programs.
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) && Watched->isWidgetType()
        && static_cast<QWidget*>(Watched)->window() == this) {
        auto* drop = static_cast<QDropEvent*>(Event);
        const QMimeData* data = drop->mimeData();
        if (data && data->hasUrls() && !pakdrag::HasPakNames(data)) {
            if (!session_->IsOpen()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            // The import runs once the drop has ended, so the file manager
            // hears at once that the drop was taken.
            if (type == QEvent::Drop)
                QTimer::singleShot(0, this, [this, urls = data->urls()] { DropFiles(urls); });
            drop->accept();
            return true;
        }
    }
    if (type == QEvent::MouseButtonPress && (Watched == BusyPanel || Watched == Label1)
        && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        BusyPanelClick();
        return true;
    }
    return QMainWindow::eventFilter(Watched, Event);
}

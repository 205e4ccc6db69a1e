/*
 * TMainForm is the main window. It builds the actions, menus and tool bar, the folder tree, the
 * file list, the preview and messages panes and the status bar, and wires each action to a handler
 * that mostly forwards to PakSession. Settings flow one way: handlers edit the SettingsStore, and
 * its Changed signal reaches ShowSettings, which sets widgets and check marks from the stored
 * values. Session signals drive the tree, the messages pane, the busy panel and the enabled state
 * of commands. An application-wide event filter lets the session hold back input to this window
 * and the find-results window during long runs.
 */
#include "frame/mainu.h"

#include "dialogs/aboutu.h"
#include "dialogs/adddiru.h"
#include "dialogs/addu.h"
#include "frame/accessibleviews.h"
#include "frame/busypanel.h"
#include "frame/diskdrops.h"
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
#include "session/layoutfilters.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>

namespace {

std::string Bytes(const QByteArray& B)
{
    // pakfiles::FormatMessage takes std::string arguments, so byte arrays are converted here.
    return B.toStdString();
}

} // namespace

TMainForm::TMainForm(const Deps& D, QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName("MainForm");
    setWindowTitle("Varnex");
    setWindowIcon(ProgramIcon());

    icons_ = D.icons;
    // The prompter, launcher and player are dereferenced without a check, so D must supply all
    // three.
    session_ = std::make_unique<PakSession>(*D.prompter, *D.launcher, *D.player);

    // Four built-in pictures go into each image list, each drawn at that list's own size.
    for (int i = 0; i < 4; ++i) {
        ImageList1.Add(QIcon(BuiltInPicture(i, ImageList1.Size())));
        ImageList2.Add(QIcon(BuiltInPicture(i, ImageList2.Size())));
    }

    // The actions come before BuildClient, which hands SavePictureAsPng1 to the preview pane, and
    // before WireActions, which connects them.
    actions_ = BuildMainActions(this);
    const MainPopups popups = BuildMainMenus(*this, actions_);
    FilePopupMenu = popups.File;
    DirPopupMenu = popups.Dir;
    MultiPopupMenu1 = popups.Multi;
    ToolBar1 = BuildMainToolBar(*this, actions_);
    BuildClient();
    WireActions();
    // The busy panel must exist before ConnectSession connects its slots.
    BusyPanel = new TBusyPanel(this);
    ConnectSession();
    // No pak is open yet, so the archive commands start disabled.
    DisableButtons();
    // The file list keeps the room it had before the preview pane came; the
    // height shows a map's lump table whole.
    resize(760 + TPreviewPane::DefaultWidth(), 600);
    // The settings in force from the start: the file's, shown on the window.
    SettingsStore& store = session_->Store();
    // ShowSettings is also called directly with the loaded values below, so the window shows them
    // whether or not Load itself emits Changed.
    connect(&store, &SettingsStore::Changed, this, &TMainForm::ShowSettings);
    // With no path given, the name comes from the executable's path through SettingsPathFor,
    // passed through SettingsLocation.
    store.Load(D.settingsPath.isEmpty() ? SettingsLocation(SettingsPathFor(QCoreApplication::applicationFilePath()))
                                        : D.settingsPath);
    ShowSettings(store.Get());
    // Run last, once the session and every widget exist.
    FormCreate();
}

TMainForm::~TMainForm()
{
    // The application may already be gone during shutdown, hence the check.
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
    // Swaps the file name's last extension for .ini in the same folder. For example,
    // "/opt/v/varnex.exe" becomes "/opt/v/varnex.ini", "a.b.exe" becomes "a.b.ini", and a name
    // with no dot, such as "varnex", becomes "varnex.ini".
    QFileInfo fi(ExePath);
    QString name = fi.fileName();
    int dot = name.lastIndexOf('.');
    name = (dot >= 0 ? name.left(dot) : name) + ".ini";
    return fi.path() + "/" + name;
}

void TMainForm::FormCreate()
{
    // Disk files dropped anywhere on the window are imported; the hook of the
    // window, installed after, sees every event first and holds input back
    // during long runs, drops included.
    new TDiskDrops(*this, *session_, [this] { return CurrentPakDir(); });
    // Removed again in the destructor.
    qApp->installEventFilter(this);
    try {
        // AddIcons can throw. The error is shown in a box, and the window still comes up with the
        // built-in pictures.
        AddIcons(ImageList1, ImageList2, *icons_);
    } catch (const std::exception& e) {
        session_->ErrorBox(DisplayName(QByteArray(e.what())));
    }
}

// ---------------------------------------------------------------------------
// Building the window

void TMainForm::WireActions()
{
    const MainActions& a = actions_;
    // Several actions share a handler. For example, OpenPackbtn and Open1 both open, Remove1 and
    // DeleteFileBtn both delete, and Extract1, Open2 and a double-click in the list all go to
    // OpenOrExtractItem.
    const std::pair<QAction*, void (TMainForm::*)()> commands[] = {
        {a.OpenPackbtn, &TMainForm::Open1Click},
        {a.NewPakBtn, &TMainForm::NewPakBtnClick},
        {a.DirUpBtn, &TMainForm::DirUpBtnClick},
        {a.ExtractFilesBtn, &TMainForm::ExtractFilesBtnClick},
        {a.ExtractDirBtn, &TMainForm::ExtractDirBtnClick},
        {a.ExtractAllBtn, &TMainForm::Extractall1Click},
        {a.ImportFilesBtn, &TMainForm::ImportFilesBtnClick},
        {a.ImportDirBtn, &TMainForm::ImportDirBtnClick},
        {a.ImportAllBtn, &TMainForm::ImportAllBtnClick},
        {a.DeleteFileBtn, &TMainForm::DeleteFileBtnClick},
        {a.ViewFileBtn, &TMainForm::ViewFileBtnClick},
        {a.Open1, &TMainForm::Open1Click},
        {a.Newpak1, &TMainForm::NewPakBtnClick},
        {a.Convertto1, &TMainForm::Convertto1Click},
        {a.Addtopak1, &TMainForm::ImportFilesBtnClick},
        {a.Addtonewdirectory1, &TMainForm::ImportDirBtnClick},
        {a.Adddirectorytree1, &TMainForm::ImportAllBtnClick},
        {a.Extract1, &TMainForm::OpenOrExtractItem},
        {a.Extractcurrentdirectory1, &TMainForm::ExtractDirBtnClick},
        {a.Extractall1, &TMainForm::Extractall1Click},
        {a.Exit1, &TMainForm::Exit1Click},
        {a.Refresh1, &TMainForm::Refresh1Click},
        {a.InvertSelection1, &TMainForm::InvertSelection1Click},
        {a.SelectAll1, &TMainForm::SelectAll1Click},
        {a.CopyFullNames1, &TMainForm::CopyFullNames1Click},
        {a.Filter1, &TMainForm::Filter1Click},
        {a.FindInPak1, &TMainForm::FindInPak1Click},
        {a.TreeView2, &TMainForm::TreeView2Click},
        {a.StatusBar2, &TMainForm::StatusBar2Click},
        {a.Messages1, &TMainForm::Messages1Click},
        {a.Preview1, &TMainForm::Preview1Click},
        {a.Options1, &TMainForm::Options1Click},
        {a.Readme1, &TMainForm::Readme1Click},
        {a.Info1, &TMainForm::Info1Click},
        {a.Extract2, &TMainForm::ExtractSelectionClick},
        {a.PlayView1, &TMainForm::ViewFileBtnClick},
        {a.Rename1, &TMainForm::Rename1Click},
        {a.Movetonewdirectory1, &TMainForm::Movetonewdirectory1Click},
        {a.Remove1, &TMainForm::DeleteFileBtnClick},
        {a.Open2, &TMainForm::OpenOrExtractItem},
        {a.SavePictureAsPng1, &TMainForm::SavePictureAsPng1Click},
    };
    // The triggered signal's checked argument is dropped, since these handlers take no parameters.
    for (const auto& [x, slot] : commands)
        connect(x, &QAction::triggered, this, slot);
    // Each lambda keeps its own style index, 0 to 3.
    for (int style = 0; style < 4; ++style)
        connect(a.ViewStyle(style), &QAction::triggered, this, [this, style] { SetViewStyle(style); });
    // Choosing a key always starts ascending. For the pak's order the column is -1.
    for (const auto& [x, column] : a.SortKeyColumns())
        connect(x, &QAction::triggered, this, [this, column] { SetSortOrder(column, Qt::AscendingOrder); });
    // Descending keeps the list's current column and only flips the direction.
    connect(a.SortDescending1, &QAction::triggered, this, [this](bool On) {
        SetSortOrder(ListView1->SortColumn(), On ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
}

void TMainForm::BuildClient()
{
    // The models come first because the views are built on them.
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
    // Drops onto folders in the tree move by default.
    TreeView1->setDragDropMode(QAbstractItemView::DragDrop);
    TreeView1->setDefaultDropAction(Qt::MoveAction);
    // The tree has no double-click command: the control only expands.
    connect(TreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& Current, const QModelIndex&) { TreeView1Change(Current); });

    ListView1 = new TFileListView(*Files, ImageList1, ImageList2);
    ListView1->setObjectName("ListView1");
    // A double-click runs the same command as Open and Extract in the menus.
    connect(ListView1, &TFileListView::ItemDoubleClicked, this, &TMainForm::OpenOrExtractItem);
    connect(ListView1, &TFileListView::SelectionChanged, this, &TMainForm::ListView1Change);
    connect(ListView1, &TFileListView::RightButtonPressed, this,
            [this](const QPoint& Global) { ListView1MouseDown(Qt::RightButton, Global); });
    connect(ListView1, &TFileListView::DeleteKeyPressed, this, &TMainForm::DeleteFileBtnClick);
    connect(ListView1, &TFileListView::RenameKeyPressed, this, &TMainForm::Rename1Click);
    connect(ListView1, &TFileListView::CopyKeyPressed, this, &TMainForm::CopyFullNames1Click);
    // Header clicks go through SetSortOrder and therefore through the settings, like the Sort by
    // menu.
    connect(ListView1, &TFileListView::SortRequested, this, &TMainForm::SetSortOrder);
    connect(ListView1, &TFileListView::CountsChanged, this, &TMainForm::ShowItemCounts);

    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(TreeView1);
    Splitter1->addWidget(ListView1);
    // Extra width goes to the list; the tree and, below, the preview keep theirs.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);

    PreviewPane1 = new TPreviewPane(*session_, actions_.SavePictureAsPng1);
    Splitter1->addWidget(PreviewPane1);
    Splitter1->setStretchFactor(2, 0);
    // 169 plus 590 is about the 760 the constructor gives the window before the preview pane's
    // width is added.
    Splitter1->setSizes({169, 590, TPreviewPane::DefaultWidth()});
    // The width the user gives the pane is kept in the settings.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
        // Only while the pane is shown, so moving the handle with the pane hidden leaves the
        // stored width alone.
        if (PreviewVisible())
            session_->Store().Edit([w = Splitter1->sizes().value(2)](Settings& S) { S.PreviewWidth = w; });
    });
    ListView1->ShowThumbnails(session_->Previews());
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
    // The messages pane starts short at 49 pixels, and the list area takes any extra height.
    Splitter2->setSizes({400, 49});
    setCentralWidget(Splitter2);

    StatusBar1 = new QStatusBar;
    StatusBar1->setObjectName("StatusBar1");
    StatusPanel0 = new QLabel;
    StatusPanel0->setObjectName("StatusPanel0");
    // Panel 0 shows the current folder and panel 1 the item counts, both at fixed widths; panel 2
    // shows the pak's layout title.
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

void TMainForm::ConnectSession()
{
    // The models were connected first: they let go of the old tree before
    // the window selects the new top level.
    connect(session_.get(), &PakSession::TreeReset, this, &TMainForm::ShowTree);
    // Each line carries whether a run is busy. Once the session stops being busy, the pane is
    // flushed.
    connect(session_.get(), &PakSession::LogLine, Memo1, [this](const QString& Line) { Memo1->Log(Line, session_->Busy()); });
    connect(session_.get(), &PakSession::BusyChanged, Memo1, [this](bool Busy) {
        if (!Busy)
            Memo1->Flush();
    });
    connect(session_.get(), &PakSession::BusyShown, this, [this](const QString& Caption, Animation Anim) {
        // Animation::CopyFiles picks the copy animation; any other value shows the delete
        // animation.
        BusyPanel->ShowBusy(Caption, Anim == Animation::CopyFiles ? TBusyAnimation::Kind::CopyFiles
                                                                  : TBusyAnimation::Kind::DeleteFile);
    });
    connect(session_.get(), &PakSession::BusyHidden, BusyPanel, &TBusyPanel::HideBusy);
    connect(session_.get(), &PakSession::ProgressChanged, BusyPanel, &TBusyPanel::SetProgress);
    // When the session closes its pak, the archive commands are switched off.
    connect(session_.get(), &PakSession::Closed, this, &TMainForm::DisableButtons);
}

// ---------------------------------------------------------------------------
// The window's services

void TMainForm::EnableButtons()
{
    for (QAction* a : actions_.ArchiveCommands())
        a->setEnabled(true);
    // Disk files can be dropped on the window only while a pak is open.
    setAcceptDrops(true);
    ShowLayout();
}

void TMainForm::ShowLayout()
{
    const bool open = session_->Pak().IsOpen();
    const pakfiles::RecordCodec& codec = session_->Pak().Codec();
    StatusPanel2->setText(open ? QString(codec.Title) : QString());
    // The title is plain "Varnex" with no pak open or for the Records72 layout; any other layout
    // adds its title, as in "Varnex – <title>".
    const bool own = !open || codec.Format == pakfiles::PakFormat::Records72;
    setWindowTitle(own ? QString("Varnex") : QString("Varnex \u2013 ") + codec.Title);
}

void TMainForm::DisableButtons()
{
    for (QAction* a : actions_.ArchiveCommands())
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
    // Invalid indexes, such as those during a tree reset, and non-folder nodes leave the list as
    // it is.
    if (!Node.isValid() || !IsFolderImage(Node.data(ImageIndexRole).toInt()))
        return;
    FillFileList(CurrentPakDir());
    StatusPanel0->setText("Current dir: " + DisplayName(CurrentPakDir()));
}

QList<PakSession::ItemName> TMainForm::SelectedItems() const
{
    // A folder item is its caption with the current folder's path before it and a slash after; for
    // example, in "maps/" the folder "e1" becomes "maps/e1/". A file item is its full name from
    // column 1.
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
    // Opening can fail. The commands then go off, because the session may no longer hold the
    // previous pak.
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
// Built once, at static initialisation.
const QString kLayoutFilters = ConvertFilters();
const QString kNewPakFilters = NewPakFilters();

} // namespace

void TMainForm::Open1Click()
{
    // An empty optional means the dialog was cancelled, and nothing changes.
    std::optional<QString> name = session_->Prompt().OpenFileName("Open", kOpenFilters);
    if (!name)
        return;
    OpenPakFile(*name);
}

void TMainForm::NewPakBtnClick()
{
    // The filter the user picked decides the layout of the new pak.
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
    // After a failed conversion the commands go off only if the session lost its pak; otherwise
    // the old pak stays usable.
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
    // With no About dialog supplied this does nothing; Options, Find and the import dialogs below
    // behave the same way.
    if (dialogs_.about)
        dialogs_.about->exec();
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    // Closing is refused while a run is busy.
    if (session_->Busy()) {
        Event->ignore();
        return;
    }
    session_->Close();
    DisableButtons();
    // A failed save of the settings only shows an error; the window still closes.
    if (!session_->Store().Save())
        session_->ErrorBox(DisplayName(QByteArray::fromStdString(
            pakfiles::FormatMessage("Unable to write to %s", {Bytes(QFile::encodeName(SettingsPath()))}))));
    Event->accept();
}

// ---------------------------------------------------------------------------
// Navigation and selection

void TMainForm::OpenOrExtractItem()
{
    // Only the first selected row counts. A file is extracted by its full name, while a folder
    // moves the tree into it, which refills the list through TreeView1Change.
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
    // An invalid index from ChildNamed leaves the tree where it was.
    const QModelIndex child = Folders->ChildNamed(current, ListView1->Caption(row));
    if (child.isValid())
        TreeView1->setCurrentIndex(child);
}

void TMainForm::ListView1Change()
{
    UpdatePreview();
    int row = ListView1->FirstSelected();
    if (row < 0)
        return;
    // Viewing only applies to files. With nothing selected the button keeps whatever state it had.
    actions_.ViewFileBtn->setEnabled(!ListView1->IsFolder(row));
}

QMenu* TMainForm::ChoosePopupMenu() const
{
    // Every selected row is checked for a picture, but only the first decides between the folder
    // and file menus when one item is selected; two or more items always get the multi menu.
    const QList<int> rows = ListView1->SelectedRows();
    if (rows.isEmpty())
        return nullptr;
    // Offered while a picture is among the file items.
    bool picture = false;
    for (int row : rows)
        picture = picture || (!ListView1->IsFolder(row) && IsPreviewPicture(ListView1->SubItem(row, 1)));
    // The preview pane shares this action, so the state set here also shows there.
    actions_.SavePictureAsPng1->setEnabled(picture);
    if (rows.size() >= 2)
        return MultiPopupMenu1;
    return ListView1->IsFolder(rows.first()) ? DirPopupMenu : FilePopupMenu;
}

void TMainForm::ListView1MouseDown(Qt::MouseButton Button, const QPoint& Global)
{
    if (Button != Qt::RightButton)
        return;
    // With an empty selection ChoosePopupMenu returns null and no menu opens.
    if (QMenu* menu = ChoosePopupMenu())
        menu->popup(Global);
}

void TMainForm::DirUpBtnClick()
{
    const QModelIndex current = TreeView1->currentIndex();
    // The top-level node has no valid parent, so at the top this does nothing.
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
    ListView1->CopyFullNames();
}

void TMainForm::Filter1Click()
{
    ListView1->FocusFilter();
}

void TMainForm::ShowItemCounts(int Shown, int Total)
{
    // For example, 1 of 1 shows "1 item", 5 of 5 shows "5 items", and 3 of 10 shows "3 of 10
    // items". With no pak open the panel is blank.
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
    // Nothing happens with no dialog, no open pak, or a cancelled dialog.
    if (!form || !session_->IsOpen() || form->exec() != QDialog::Accepted)
        return;
    ShowFindResults(form->Pattern(), form->FullName());
}

void TMainForm::ShowFindResults(const QByteArray& Pattern, bool Full)
{
    // Created once and reused; each call runs a new search in it.
    if (!findResults_) {
        findResults_ = new TFindResults(*session_, this);
        connect(findResults_, &TFindResults::ShowEntry, this, &TMainForm::ShowEntry);
        // Beside the window where the screen has room, so that showing a
        // result in the tree and the list leaves both in sight.
        const QRect outer = frameGeometry();
        const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
        QPoint at(outer.right() + 8, outer.top());
        // For example, with the screen's right edge at 1919, a width of 500 and x at 1700, 2200 is
        // past the edge, so x becomes 1419, but never less than the screen's left edge.
        if (screen.isValid() && at.x() + findResults_->width() > screen.right())
            at.setX(std::max(screen.left(), screen.right() - findResults_->width()));
        findResults_->move(at);
    }
    findResults_->Search(Pattern, Full);
    // Raising and activating brings an existing window back in front.
    findResults_->show();
    findResults_->raise();
    findResults_->activateWindow();
}

void TMainForm::ShowEntry(qint64 Record)
{
    const FolderModel::FolderOfEntry found = Folders->FolderOfRecord(Record);
    // A record with no folder node changes nothing.
    if (!found.node.isValid())
        return;
    // Making the node current refills Files through TreeView1Change, so RowOfRecord below searches
    // the new folder; swapping the two steps would search the old one.
    TreeView1->setCurrentIndex(found.node);
    TreeView1->scrollTo(found.node);
    const int sourceRow = Files->RowOfRecord(found.record);
    if (sourceRow < 0)
        return;
    // A negative proxy row means the filter hides the entry; clearing the filter makes it visible,
    // and its row is asked for again below.
    if (ListView1->Proxy()->ProxyRow(sourceRow) < 0)
        ListView1->SetFilterText(QString());
    const QModelIndex item = ListView1->Proxy()->index(ListView1->Proxy()->ProxyRow(sourceRow), 0);
    // The entry becomes the only selected row.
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
    // isHidden reflects an explicit hide even while the window itself is not shown yet, which
    // isVisible would not.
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
    // These setters only edit the store; ShowSettings, reached through Changed, shows and checks
    // the widgets.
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
    // Nothing is previewed unless the pane is shown, a pak is open and exactly one item is
    // selected, and that item is a file. Otherwise an empty name is passed.
    if (PreviewVisible() && session_->IsOpen() && ListView1->SelectedCount() == 1) {
        const int row = ListView1->FirstSelected();
        if (!ListView1->IsFolder(row))
            name = ListView1->SubItem(row, 1);
    }
    // The same entry is not loaded twice.
    if (name != previews.Showing())
        previews.Show(name);
}

void TMainForm::SavePictureAsPng1Click()
{
    QList<QByteArray> names;
    // Folder items are skipped; the preview pane supplies the level.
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

// The settings and the proxy must count the same sort columns, or the build fails.
static_assert(Settings::kSortColumns == FileListProxy::kSortColumns);

void TMainForm::SetSortOrder(int Column, Qt::SortOrder Order)
{
    // A single stored value combines the column and the direction.
    const int sortBy = Settings::SortByOf(Column, Order == Qt::DescendingOrder);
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
    // The old visibility is read before the change, so that showing or hiding the pane can refresh
    // the preview.
    const bool previewWas = PreviewVisible();
    PreviewPane1->setVisible(S.Preview);
    actions_.Preview1->setChecked(S.Preview);
    QList<int> sizes = Splitter1->sizes();
    // The list gives up or takes the difference. For example, sizes {169, 590, 300} with a stored
    // width of 250 become {169, 640, 250}; the list never goes below 0.
    if (S.Preview && S.PreviewWidth > 0 && sizes.size() == 3 && sizes[2] != S.PreviewWidth) {
        sizes[1] = std::max(0, sizes[1] + sizes[2] - S.PreviewWidth);
        sizes[2] = S.PreviewWidth;
        Splitter1->setSizes(sizes);
    }
    if (previewWas != S.Preview)
        UpdatePreview();
    // Any other style is the list, and is kept as the list; any other order
    // is the pak's.
    const Settings shown = S.Repaired();
    ListView1->SetViewStyle(shown.IconMode);
    actions_.ViewStyle(shown.IconMode)->setChecked(true);
    const int column = shown.SortColumn();
    ListView1->SetSort(column, shown.SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    actions_.SortKey(column)->setChecked(true);
    actions_.SortDescending1->setChecked(shown.SortDescending());
    // Writes the repaired values back so the store matches what the window shows. This goes
    // through Changed and ShowSettings once more.
    if (!(shown == S))
        session_->Store().Edit([](Settings& T) { T = T.Repaired(); });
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
    // The help is looked up from the executable's folder.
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
    // A single folder goes as a folder, with its path built as in SelectedItems; any other
    // selection goes item by item.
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
    // Nothing happens with no selection or a folder selected. The full name and the shown caption
    // are passed.
    session_->ViewFile(ListView1->SubItem(row, 1), ListView1->Caption(row));
}

// ---------------------------------------------------------------------------
// Import

void TMainForm::ShowAddDialog(const QByteArray& Path)
{
    TAddForm* form = dialogs_.addFiles;
    // The dialog is opened for the target folder, and each chosen file gets its name in the pak
    // from the form.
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
    // An empty optional means the user cancelled the new folder.
    if (const std::optional<QByteArray> path = session_->AskNewFolder(CurrentPakDir()))
        ShowAddDialog(*path);
}

void TMainForm::ImportAllBtnClick()
{
    TAddDirForm* form = dialogs_.addDirTree;
    if (form && form->exec() == QDialog::Accepted)
        session_->ImportTree(form->RootFolder());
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
        // Folders carry an empty full name and are known by their caption.
        items.append({folder, ListView1->Caption(row), folder ? QByteArray() : ListView1->SubItem(row, 1)});
    }
    return items;
}

void TMainForm::Rename1Click()
{
    const QList<PakSession::ShownItem> items = SelectedShownItems();
    // Only the first selected item is renamed.
    if (!items.isEmpty())
        session_->RenameItem(CurrentPakDir(), items.first());
}

void TMainForm::Movetonewdirectory1Click()
{
    // Every selected item moves, folders included.
    session_->MoveToNewDir(CurrentPakDir(), SelectedShownItems());
}

// ---------------------------------------------------------------------------
// The application-wide hook

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event)
{
    // The results of a search sit in a window of their own, whose commands
    // are held back with the main window's.
    if (Watched->isWidgetType()
        && (static_cast<QWidget*>(Watched)->window() == this
            || (findResults_ && static_cast<QWidget*>(Watched)->window() == findResults_))
        && session_->HoldsBack(*Event))
        return true;
    // Events the session does not hold back, and events for objects outside the two windows, go on
    // as usual.
    return QMainWindow::eventFilter(Watched, Event);
}

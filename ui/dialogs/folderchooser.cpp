/*
 * Backs the drive chooser, the folder tree and the small helpers that the import dialogs share.
 * The tree keeps the current folder in dir_, and every change goes through SetDirectory, which
 * emits DirectoryChanged only when the cleaned path differs. LinkDriveToFolders joins the two
 * widgets. A user's drive choice moves the tree, and each tree move re-selects the drive entry
 * through ShowFolder. ShowFolder never fires activated, so the two signals cannot bounce back and
 * forth. TPathLabel keeps the full path and elides it again on every path change and resize.
 */
#include "dialogs/folderchooser.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>

namespace {

// True when Folder is Root or lies below it.
bool Holds(const QString& Root, const QString& Folder)
{
    // Without this check an empty root would become the base "/", which would hold every absolute
    // folder.
    if (Root.isEmpty())
        return false;
    if (Folder == Root)
        return true;
    // The slash stops "/home/al" from holding "/home/alice". A root that already ends in "/", such
    // as "/", is kept as it is, so it holds every absolute path.
    const QString base = Root.endsWith('/') ? Root : Root + '/';
    return Folder.startsWith(base);
}

} // namespace

TDriveComboBox::TDriveComboBox(QWidget* Parent) : QComboBox(Parent)
{
    // Only the user's choice moves the folder chooser; following the folder
    // chooser does not.
    connect(this, &QComboBox::activated, this, [this](int Index) { emit DriveChosen(itemData(Index).toString()); });
}

QList<TDrive> TDriveComboBox::MountedDrives()
{
    QList<TDrive> volumes;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady())
            continue;
        const QString root = s.rootPath();
        const QFileInfo fi(root);
        // Mounts of single files, and volumes the user cannot list, are no drives.
        if (!fi.isDir() || !fi.isReadable() || !fi.isExecutable())
            continue;
        const QString name = s.displayName();
        // For example, name "Data" on root "/mnt/data" reads "Data (/mnt/data)". An empty name, or
        // one equal to the root, shows the root alone.
        volumes.push_back({root, name.isEmpty() || name == root ? root : name + " (" + root + ")"});
    }
    return volumes;
}

void TDriveComboBox::Refill(const QString& Folder)
{
    Fill(Folder, MountedDrives());
}

void TDriveComboBox::Fill(const QString& Folder, QList<TDrive> Mounted)
{
    const QString top = QDir::rootPath();
    // The root entry is added only when the mount table lacks it, so a listed root keeps its own
    // text.
    if (std::none_of(Mounted.begin(), Mounted.end(), [&](const TDrive& v) { return v.Root == top; }))
        Mounted.push_back({top, top});
    QList<TDrive> volumes;
    // Drops repeated roots from the mount table, and the first entry for a root wins.
    for (const TDrive& v : Mounted)
        if (std::none_of(volumes.begin(), volumes.end(), [&](const TDrive& w) { return w.Root == v.Root; }))
            volumes.push_back(v);
    // Sorting by root puts "/" first because it is a prefix of every other root. Home is appended
    // after the sort and outside the duplicate check, so it always comes last.
    std::sort(volumes.begin(), volumes.end(), [](const TDrive& a, const TDrive& b) { return a.Root < b.Root; });
    volumes.push_back({QDir::homePath(), "Home (" + QDir::homePath() + ")"});

    // After clear() no entry is current, so ShowFolder has to pick one again.
    clear();
    for (const TDrive& v : volumes)
        addItem(v.Text, v.Root);
    ShowFolder(Folder);
}

void TDriveComboBox::ShowFolder(const QString& Folder)
{
    // The longest root that holds Folder wins. For "/home/al/x" with the entries "/" (1), "/home"
    // (5) and home "/home/al" (8), home is chosen. On equal lengths the strict ">" keeps the
    // earlier entry. When nothing holds the folder, best stays -1 and no entry is shown.
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QString root = itemData(i).toString();
        if (Holds(root, Folder) && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    setCurrentIndex(best);
}

QString TDriveComboBox::Drive() const
{
    return currentData().toString();
}

TDirectoryListBox::TDirectoryListBox(QWidget* Parent) : QTreeView(Parent)
{
    model_ = new QFileSystemModel(this);
    // Without QDir::Hidden the model leaves hidden folders out.
    model_->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    model_->setReadOnly(true);
    model_->setRootPath(QDir::rootPath());
    setModel(model_);
    // Only the name column stays visible.
    for (int c = 1; c < model_->columnCount(); ++c)
        hideColumn(c);
    setHeaderHidden(true);
    setIndentation(12);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Where the program was started, as the platform's folder choosers do.
    SetDirectory(QDir::currentPath());
}

void TDirectoryListBox::SetDirectory(const QString& Path)
{
    const QFileInfo fi(Path);
    // An empty path, or one that is no folder, leaves dir_ and the tree untouched.
    if (Path.isEmpty() || !fi.isDir())
        return;
    // The path is made absolute against the working folder and cleaned, so "a/../b/" and "b"
    // compare equal with dir_.
    const QString path = QDir::cleanPath(fi.absoluteFilePath());
    const bool changed = path != dir_;
    dir_ = path;
    // The tree is re-selected even when nothing changed, but the signal is sent only for a real
    // change, so re-choosing the same folder sends nothing.
    ShowCurrent();
    if (changed)
        emit DirectoryChanged(dir_);
}

void TDirectoryListBox::Revalidate()
{
    QString p = dir_;
    // Climbs parents until one exists, stopping at the root. For example, a vanished
    // "/media/usb/photos" becomes "/media/usb" and then "/media".
    while (!QFileInfo(p).isDir() && p != QDir::rootPath())
        p = QFileInfo(p).path();
    // When dir_ still exists, only the tree selection is restored.
    if (p != dir_)
        SetDirectory(p);
    else
        ShowCurrent();
}

void TDirectoryListBox::ShowCurrent()
{
    const QModelIndex index = model_->index(dir_);
    if (!index.isValid())
        return; // a folder the tree does not show, such as one inside a hidden folder
    // The flag marks this selection as set by code, so currentChanged does not feed it back into
    // SetDirectory and re-enter this method.
    settingCurrent_ = true;
    // Collapsed ancestors are opened so that the row can be made current and scrolled to.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        expand(p);
    setCurrentIndex(index);
    scrollTo(index);
    settingCurrent_ = false;
}

void TDirectoryListBox::currentChanged(const QModelIndex& Current, const QModelIndex& Previous)
{
    // Only moves made by the user in the tree change the current folder.
    QTreeView::currentChanged(Current, Previous);
    if (!settingCurrent_ && Current.isValid())
        SetDirectory(model_->filePath(Current));
}

void LinkDriveToFolders(TDriveComboBox* Drives, TDirectoryListBox* Folders)
{
    QObject::connect(Drives, &TDriveComboBox::DriveChosen, Folders, &TDirectoryListBox::SetDirectory);
    QObject::connect(Folders, &TDirectoryListBox::DirectoryChanged, Drives, &TDriveComboBox::ShowFolder);
    // The connections are made first, then the chooser is filled with the tree's current folder so
    // it starts on the matching entry.
    Drives->Refill(Folders->Directory());
}

QHBoxLayout* OkCancelRow(QDialog* Dialog, QPushButton*& Ok, QPushButton*& Cancel)
{
    // OK is left unconnected here, and the dialog wires it itself.
    Ok = new QPushButton(Dialog->style()->standardIcon(QStyle::SP_DialogOkButton), "OK");
    Ok->setObjectName("BitBtn1");
    Ok->setDefault(true);
    Cancel = new QPushButton(Dialog->style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel");
    Cancel->setObjectName("BitBtn2");
    // QDialog already rejects on Esc, and this connection makes a click do the same.
    QObject::connect(Cancel, &QPushButton::clicked, Dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(Ok);
    row->addWidget(Cancel);
    return row;
}

void CenterOnScreen(QWidget* Dialog)
{
    // The dialog uses its parent's screen, or its own when it has no parent.
    const QWidget* owner = Dialog->parentWidget() ? Dialog->parentWidget() : Dialog;
    // For example, an available area at (0,0) of 1920x1040 has centre (959,519). A 400x300 dialog
    // has rect centre (199,149), so it moves to (760,370).
    if (const QScreen* screen = owner->screen())
        Dialog->move(screen->availableGeometry().center() - Dialog->rect().center());
}

QString ElidePath(const QString& Path, const QFontMetrics& Metrics, int Width)
{
    const auto fits = [&](const QString& s) { return Metrics.horizontalAdvance(s) <= Width; };
    if (fits(Path))
        return Path;
    const QString dots = "...";
    // The head is the root and the first folder ("/home"); folders behind it
    // give way from the left, the last component stays as long as it can.
    QStringList parts = Path.split('/');
    // Splitting an absolute path gives an empty first part, so the head takes two parts ("",
    // "home") to make "/home". A relative path keeps one.
    const int first = Path.startsWith('/') ? 2 : 1;
    if (parts.size() > first + 1) {
        const QString head = parts.mid(0, first).join('/');
        // Middle folders are dropped from the left, at least one at a time. For "/home/al/docs/x"
        // the tries are "/home/.../docs/x" and then "/home/.../x".
        for (int from = first + 1; from < parts.size(); ++from) {
            const QString s = head + "/" + dots + "/" + parts.mid(from).join('/');
            if (fits(s))
                return s;
        }
    }
    // When even the head does not fit, only "..." and the last component remain.
    const QString last = parts.last();
    if (fits(dots + "/" + last))
        return dots + "/" + last;
    // The last component is then cut from the left, one character per try, down to one character.
    for (qsizetype keep = last.size() - 1; keep > 0; --keep) {
        const QString s = dots + last.right(keep);
        if (fits(s))
            return s;
    }
    return dots;
}

TPathLabel::TPathLabel(QWidget* Parent) : QLabel(Parent)
{
    // Plain text makes a path with markup-like characters show literally.
    setTextFormat(Qt::PlainText);
    // The label takes the room the layout gives it; a long path never widens it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

void TPathLabel::SetPath(const QString& Path)
{
    path_ = Path;
    // The tooltip always carries the full, unshortened path.
    setToolTip(Path);
    Fit();
}

void TPathLabel::resizeEvent(QResizeEvent* Event)
{
    QLabel::resizeEvent(Event);
    // A new width can change how much of the path fits.
    Fit();
}

void TPathLabel::Fit()
{
    // contentsRect leaves out margins, so the elided text fits the drawable width.
    setText(ElidePath(path_, fontMetrics(), contentsRect().width()));
}

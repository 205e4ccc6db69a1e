// What the two import dialogs share: a drive chooser over the mounted
// volumes, a folder chooser over the file system, a label that shows a folder
// path shortened with "..." when it is wider than its room, and centring.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QTreeView>

class QDialog;
class QFileSystemModel;
class QHBoxLayout;
class QPushButton;
class QFontMetrics;

// One entry of the drive chooser: a folder and what the user reads.
struct TDrive {
    QString Root, Text;
};

// The mounted volumes the user can read, the root file system, then the home
// folder. Choosing one (by the user) sends DriveChosen with its folder.
class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* Parent = nullptr);
    // Lists the volumes again (they come and go); keeps the entry of Folder chosen.
    void Refill(const QString& Folder);
    // Fills the chooser from the given volumes. The root file system and the
    // home folder are always offered: in a container or a sandbox the mount
    // table may name no volume that holds the user's folders.
    void Fill(const QString& Folder, QList<TDrive> Mounted);
    // The readable volumes of the mount table.
    static QList<TDrive> MountedDrives();
    // Chooses, without a signal, the entry whose folder holds Folder most closely.
    void ShowFolder(const QString& Folder);
    // The folder of the chosen entry.
    QString Drive() const;

signals:
    void DriveChosen(const QString& Root);
};

// The folders of the file system as a tree, without hidden folders. The
// current folder is what the user picked last; it starts as the working
// folder of the program.
class TDirectoryListBox : public QTreeView {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* Parent = nullptr);
    QString Directory() const { return dir_; }
    // Makes Path the current folder; a path that is no folder is ignored.
    void SetDirectory(const QString& Path);
    // When the current folder has gone since it was chosen, its nearest
    // existing parent becomes current.
    void Revalidate();

signals:
    void DirectoryChanged(const QString& Path);

protected:
    void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;

private:
    void ShowCurrent();
    QFileSystemModel* model_;
    QString dir_;
    bool settingCurrent_ = false;
};

// Moves Folders to the volume the user chooses in Drives, and keeps Drives on
// the volume that holds the current folder.
void LinkDriveToFolders(TDriveComboBox* Drives, TDirectoryListBox* Folders);

// The standard OK (default button, BitBtn1) and Cancel (Esc, BitBtn2) buttons
// of an import dialog, right-aligned in a row. Cancel rejects the dialog; what
// OK does is the dialog's own.
QHBoxLayout* OkCancelRow(QDialog* Dialog, QPushButton*& Ok, QPushButton*& Cancel);

// Puts a dialog in the middle of the screen its owner is on.
void CenterOnScreen(QWidget* Dialog);

// Path as it fits into Width: whole when it fits, else with folders in the
// middle replaced by "...", else "..." and the end of its last component.
QString ElidePath(const QString& Path, const QFontMetrics& Metrics, int Width);

// A label showing a folder path, shortened with "..." to its width.
class TPathLabel : public QLabel {
    Q_OBJECT
public:
    explicit TPathLabel(QWidget* Parent = nullptr);
    void SetPath(const QString& Path);
    QString Path() const { return path_; }

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Fit();
    QString path_;
};

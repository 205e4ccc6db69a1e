// The add-files dialog: the user collects disk files from any folders into
// the list "Files to add". The dialog only chooses: whoever shows it stores
// the listed files under AddTargetDir after OK, and calls FilesStored once
// they are all in, so the list starts afresh. After Cancel, or an import that
// failed, the list keeps its lines for the next showing.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QStringList>

#include <memory>

class Prompter;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class TDirectoryListBox;
class TDriveComboBox;

class TAddForm : public QDialog {
    Q_OBJECT
public:
    // Duplicate warnings go through Prompt; null gives the desktop's boxes.
    explicit TAddForm(QWidget* Parent, Prompter* Prompt = nullptr);
    ~TAddForm() override;

    // The pak folder the dialog adds to ("" for the top level, else ending in "/").
    QByteArray AddTargetDir;

    // Sets AddTargetDir and shows the dialog modally; QDialog::Accepted on OK.
    int Execute(const QByteArray& TargetDir);

    // The disk paths of "Files to add", in list order, as the file system spells them.
    QList<QByteArray> Files() const;
    // The lines as shown.
    QStringList Lines() const;
    // The pak name a listed file is stored under: AddTargetDir and its file name.
    QByteArray PakName(const QByteArray& DiskPath) const;
    // Every listed file was stored: the list is emptied.
    void FilesStored();

    // The folder the file list shows, as the file system spells it.
    QByteArray Folder() const;
    // The mask of the chosen filter, such as "*.tga;*.wal".
    QString Mask() const;
    // A disk folder and a name in it joined by exactly one "/".
    static QByteArray JoinDiskPath(const QByteArray& Folder, const QByteArray& Name);
    // True when Name passes Mask ("*.*" passes every name; letter case does not count).
    static bool MatchesMask(const QString& Name, const QString& Mask);

    QGroupBox* GroupBox1 = nullptr;  // "Select files to add"
    TDriveComboBox* DriveComboBox1 = nullptr;
    QLabel* Label1 = nullptr;  // "Filter:"
    QComboBox* FilterComboBox1 = nullptr;
    TDirectoryListBox* DirectoryListBox1 = nullptr;
    QListWidget* FileListBox1 = nullptr;  // items carry the file name's bytes in Qt::UserRole
    QPushButton* AddSelectedButton = nullptr;  // "Add Selected >", object name Button1
    QPushButton* AddAllButton = nullptr;       // "Add All >>", object name Button3
    QPushButton* ClearButton = nullptr;        // "Clear", object name Button2
    QGroupBox* GroupBox2 = nullptr;       // "Files to add"
    QListWidget* PakFileListBox = nullptr;  // items carry the disk path's bytes in Qt::UserRole
    QPushButton* BitBtn1 = nullptr;         // OK
    QPushButton* BitBtn2 = nullptr;         // Cancel

public slots:
    void FormActivate();
    // Appends Path to "Files to add" unless a line equal to it without regard
    // to letter case is there; then the warning box instead.
    void AddFile(const QByteArray& Path);
    void AddSelectedClick();
    void AddAllClick();
    void FileListBox1DblClick();
    void ClearClick();
    // Delete removes the focused line; true when the key was Delete.
    bool PakFileListBoxKeyDown(int Key);
    void BitBtn1Click();
    // Lists the files of the current folder that the filter passes.
    void FillFileList();

protected:
    void showEvent(QShowEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QByteArray DiskPathOfRow(int Row) const;
    std::unique_ptr<Prompter> ownPrompter_;
    Prompter* prompter_;
};

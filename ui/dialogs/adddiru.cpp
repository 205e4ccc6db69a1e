/*
 * Builds the modal directory-tree import dialog: a drive chooser linked to a folder tree, and a
 * label that follows the tree's current folder. OK only accepts; the caller reads the chosen
 * folder afterwards through RootFolder. Each showing rechecks the folder and the drive list before
 * centring the dialog.
 */
#include "dialogs/adddiru.h"

#include "dialogs/folderchooser.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TAddDirForm::TAddDirForm(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("AddDirForm");
    setWindowTitle("Import a directory tree");
    setModal(true);
    setFixedSize(334, 319);

    Label1 = new QLabel("Select the root directory:");
    Label1->setObjectName("Label1");
    DriveComboBox1 = new TDriveComboBox;
    DriveComboBox1->setObjectName("DriveComboBox1");
    DirectoryListBox1 = new TDirectoryListBox;
    DirectoryListBox1->setObjectName("DirectoryListBox1");
    Label2 = new QLabel("Selection:");
    Label2->setObjectName("Label2");
    DirLabel = new TPathLabel;
    DirLabel->setObjectName("DirLabel");

    auto* selection = new QHBoxLayout;
    selection->addWidget(Label2);
    selection->addWidget(DirLabel, 1);
    auto* all = new QVBoxLayout(this);
    all->addWidget(Label1);
    all->addWidget(DriveComboBox1);
    all->addWidget(DirectoryListBox1, 1);
    all->addLayout(selection);
    all->addLayout(OkCancelRow(this, BitBtn1, BitBtn2));

    LinkDriveToFolders(DriveComboBox1, DirectoryListBox1);
    connect(DirectoryListBox1, &TDirectoryListBox::DirectoryChanged, DirLabel, &TPathLabel::SetPath);
    // Connecting does not report the current folder, so the label is filled once here for the
    // starting one.
    DirLabel->SetPath(DirectoryListBox1->Directory());
    connect(BitBtn1, &QPushButton::clicked, this, &TAddDirForm::BitBtn1Click);
}

QByteArray TAddDirForm::RootFolder() const
{
    // encodeName gives the bytes the file system expects, so a folder whose name is not valid text
    // is still returned as spelled on disk.
    return QFile::encodeName(DirectoryListBox1->Directory());
}

void TAddDirForm::BitBtn1Click()
{
    accept();
}

void TAddDirForm::showEvent(QShowEvent* Event)
{
    // The folder may have gone, and volumes come and go, while the dialog was hidden.
    DirectoryListBox1->Revalidate();
    // Runs after Revalidate, so the drive list is rebuilt around the folder the tree has settled
    // on.
    DriveComboBox1->Refill(DirectoryListBox1->Directory());
    DirLabel->SetPath(DirectoryListBox1->Directory());
    CenterOnScreen(this);
    QDialog::showEvent(Event);
}

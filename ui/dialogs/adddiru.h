// The directory-tree import dialog: the user picks one disk folder whose
// contents go into the top level of the pak. The dialog only chooses: whoever
// shows it imports RootFolder after OK.
#pragma once

#include <QByteArray>
#include <QDialog>

class QLabel;
class QPushButton;
class TDirectoryListBox;
class TDriveComboBox;
class TPathLabel;

class TAddDirForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddDirForm(QWidget* Parent);

    // The chosen folder in full, as the file system spells it.
    QByteArray RootFolder() const;

    QLabel* Label1 = nullptr;  // "Select the root directory:"
    TDriveComboBox* DriveComboBox1 = nullptr;
    TDirectoryListBox* DirectoryListBox1 = nullptr;
    QLabel* Label2 = nullptr;     // "Selection:"
    TPathLabel* DirLabel = nullptr;  // the chosen folder, shortened to fit
    QPushButton* BitBtn1 = nullptr;  // OK
    QPushButton* BitBtn2 = nullptr;  // Cancel

public slots:
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* Event) override;
};

/*
 * Builds the modal options dialog and carries the settings between the settings file and the
 * program. The three confirmation check boxes are held here, while the tree, status bar, messages
 * and view style are read from and pushed to the main window. The constructor registers the dialog
 * with the main window and ends with ReadSettings, so the file's values replace the checked
 * defaults. WriteSettings stores both groups back in the same file.
 */
#include "optu.h"

#include "inifile.h"
#include "mainu.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

TOptionsForm* OptionsForm = nullptr;

namespace {
constexpr char kConfirm[] = "Confirm";
constexpr char kInterface[] = "Interface";
}

TOptionsForm::TOptionsForm(TMainForm* Main) : QDialog(Main), main_(Main)
{
    setObjectName("OptionsForm");
    setWindowTitle("Options");
    setModal(true);
    CheckConfirmDelete = new QCheckBox("Confirm before deleting a file");
    CheckConfirmDelete->setObjectName("CheckConfirmDelete");
    CheckConfirmOverwrite = new QCheckBox("Confirm before overwriting an extracted file");
    CheckConfirmOverwrite->setObjectName("CheckConfirmOverwrite");
    CheckConfirmUpdate = new QCheckBox("Confirm before overwriting an imported file");
    CheckConfirmUpdate->setObjectName("CheckConfirmUpdate");
    auto* ok = new QPushButton("OK");
    ok->setObjectName("OKBtn");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* c : {CheckConfirmDelete, CheckConfirmOverwrite, CheckConfirmUpdate}) {
        // Checked is only the starting state: ReadSettings below replaces it with the file's
        // value, which also falls back to checked when a key is missing.
        c->setChecked(true);
        layout->addWidget(c);
    }
    layout->addSpacing(8);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    main_->SetOptionsForm(this);
    ReadSettings();
}

void TOptionsForm::ReadSettings()
{
    IniFile ini(main_->SettingsPath());
    ini.Load();
    // Any nonzero value counts as checked; a missing key, or one whose value is no integer, reads
    // as 1.
    CheckConfirmDelete->setChecked(ini.ReadInteger(kConfirm, "Delete", 1) != 0);
    CheckConfirmOverwrite->setChecked(ini.ReadInteger(kConfirm, "OverWrite", 1) != 0);
    CheckConfirmUpdate->setChecked(ini.ReadInteger(kConfirm, "Update", 1) != 0);
    main_->SetTreeVisible(ini.ReadInteger(kInterface, "Tree", 1) != 0);
    main_->SetStatusBarVisible(ini.ReadInteger(kInterface, "StatusBar", 1) != 0);
    main_->SetMessagesVisible(ini.ReadInteger(kInterface, "Messages", 1) != 0);
    main_->SetViewStyle(ini.ReadInteger(kInterface, "IconMode", 2));
}

bool TOptionsForm::WriteSettings()
{
    IniFile ini(main_->SettingsPath());
    // Loading first keeps every other section, key and comment of the file, since Save writes back
    // all loaded lines; without it the file would hold only these seven keys.
    ini.Load();
    ini.WriteInteger(kConfirm, "Delete", CheckConfirmDelete->isChecked() ? 1 : 0);
    ini.WriteInteger(kConfirm, "OverWrite", CheckConfirmOverwrite->isChecked() ? 1 : 0);
    ini.WriteInteger(kConfirm, "Update", CheckConfirmUpdate->isChecked() ? 1 : 0);
    ini.WriteInteger(kInterface, "Tree", main_->TreeVisible() ? 1 : 0);
    ini.WriteInteger(kInterface, "StatusBar", main_->StatusBarVisible() ? 1 : 0);
    ini.WriteInteger(kInterface, "Messages", main_->MessagesVisible() ? 1 : 0);
    ini.WriteInteger(kInterface, "IconMode", main_->ViewStyle());
    return ini.Save();
}

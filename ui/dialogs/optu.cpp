/*
 * Builds the options dialog and keeps its three check boxes and the settings store in step both
 * ways. Each toggle writes its one field through store_.Edit, and every Changed from the store
 * calls ShowSettings. ShowSettings sets all three boxes from the settings it receives.
 */
#include "dialogs/optu.h"

#include "session/settingsstore.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

TOptionsForm::TOptionsForm(SettingsStore& Store, QWidget* Parent) : QDialog(Parent), store_(Store)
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
    // OK only closes the dialog, because each toggle has already been written.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* c : {CheckConfirmDelete, CheckConfirmOverwrite, CheckConfirmUpdate}) {
        c->setChecked(true);
        layout->addWidget(c);
    }
    layout->addSpacing(8);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // The dialog is fixed at the size of its contents, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A change counts at once: there is no cancel.
    connect(CheckConfirmDelete, &QCheckBox::toggled, this,
            [this](bool On) { store_.Edit([On](Settings& S) { S.ConfirmDelete = On; }); });
    // setChecked emits toggled only when the state differs. When ShowSettings flips a box, these
    // lambdas write back the value the store already holds.
    connect(CheckConfirmOverwrite, &QCheckBox::toggled, this,
            [this](bool On) { store_.Edit([On](Settings& S) { S.ConfirmOverwrite = On; }); });
    connect(CheckConfirmUpdate, &QCheckBox::toggled, this,
            [this](bool On) { store_.Edit([On](Settings& S) { S.ConfirmUpdate = On; }); });
    connect(&store_, &SettingsStore::Changed, this, &TOptionsForm::ShowSettings);
    // This runs after the toggles are connected, so any stored false passes once through Edit with
    // its own value.
    ShowSettings(store_.Get());
}

void TOptionsForm::ShowSettings(const Settings& S)
{
    CheckConfirmDelete->setChecked(S.ConfirmDelete);
    CheckConfirmOverwrite->setChecked(S.ConfirmOverwrite);
    CheckConfirmUpdate->setChecked(S.ConfirmUpdate);
}

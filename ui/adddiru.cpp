/*
 * Builds a bare modal directory-import dialog; the global AddDirForm pointer starts as null.
 */
#include "adddiru.h"

TAddDirForm* AddDirForm = nullptr;

TAddDirForm::TAddDirForm(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("AddDirForm");
    setModal(true);
}

/*
 * Builds a bare modal add-files dialog; the global AddForm pointer starts as null.
 */
#include "addu.h"

TAddForm* AddForm = nullptr;

TAddForm::TAddForm(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("AddForm");
    setModal(true);
}

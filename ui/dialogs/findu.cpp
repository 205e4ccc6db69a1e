/*
 * Builds the Find dialog: a pattern edit and a full-name check box above OK and Cancel. The dialog
 * does no searching; the caller reads the typed pattern through Pattern and the check through
 * FullName after OK. Each showing selects the last pattern and focuses the edit, so that typing
 * replaces it.
 */
#include "dialogs/findu.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFindForm::TFindForm(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("FindForm");
    setWindowTitle("Find in pak");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Name (plain text anywhere in it, or a pattern with * and ?):");
    label->setObjectName("FindLabel");
    PatternEdit = new QLineEdit;
    PatternEdit->setObjectName("PatternEdit");
    label->setBuddy(PatternEdit);
    FullNameCheck = new QCheckBox("match the full name");
    FullNameCheck->setObjectName("FullNameCheck");
    FullNameCheck->setToolTip("Match the whole pak path, such as maps/*.bsp, instead of the last part of the name");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The box's own buttons are kept and named, so they can be found by object name.
    OkBtn = buttons->button(QDialogButtonBox::Ok);
    OkBtn->setObjectName("OkBtn");
    CancelBtn = buttons->button(QDialogButtonBox::Cancel);
    CancelBtn->setObjectName("CancelBtn");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(PatternEdit);
    layout->addWidget(FullNameCheck);
    layout->addWidget(buttons);
    // Starts 380 wide, with the height taken from the layout so the rows fit without spare room.
    resize(380, sizeHint().height());
}

QByteArray TFindForm::Pattern() const
{
    // Returned as UTF-8 bytes; empty when nothing is typed.
    return PatternEdit->text().toUtf8();
}

bool TFindForm::FullName() const
{
    return FullNameCheck->isChecked();
}

void TFindForm::showEvent(QShowEvent* Event)
{
    // The last pattern stays, ready to be typed over.
    PatternEdit->selectAll();
    PatternEdit->setFocus();
    QDialog::showEvent(Event);
}

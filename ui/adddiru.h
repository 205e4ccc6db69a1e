// The directory-tree import dialog. Filled in by the import work.
#pragma once

#include <QDialog>

class TAddDirForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddDirForm(QWidget* Parent);
};

extern TAddDirForm* AddDirForm;

// The add-files dialog: picks single files from any folders and adds them
// under the target folder of the pak. Filled in by the import work.
#pragma once

#include <QByteArray>
#include <QDialog>

class TAddForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddForm(QWidget* Parent);
    // The pak folder the dialog adds to ("" for the top level, else ending in "/").
    QByteArray AddTargetDir;
};

extern TAddForm* AddForm;

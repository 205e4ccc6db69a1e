// The options dialog: its three check boxes are the live confirmation
// options. It also reads the settings file at start-up and writes it when the
// main window closes.
#pragma once

#include <QDialog>

class QCheckBox;
class TMainForm;

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    // Reads the settings file of Main and applies it to the check boxes and
    // to Main's view options.
    explicit TOptionsForm(TMainForm* Main);

    QCheckBox* CheckConfirmDelete = nullptr;
    QCheckBox* CheckConfirmOverwrite = nullptr;
    QCheckBox* CheckConfirmUpdate = nullptr;

    void ReadSettings();
    // Writes the seven keys; false when the file could not be written.
    bool WriteSettings();

private:
    TMainForm* main_;
};

extern TOptionsForm* OptionsForm;

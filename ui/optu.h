// The options dialog: its three check boxes edit the confirmation settings,
// which count at once. Creating it reads the settings file and puts it in
// force on the main window.
#pragma once

#include <QDialog>

class QCheckBox;
class TMainForm;
struct Settings;

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsForm(TMainForm* Main);

    QCheckBox* CheckConfirmDelete = nullptr;
    QCheckBox* CheckConfirmOverwrite = nullptr;
    QCheckBox* CheckConfirmUpdate = nullptr;

    // Reads the settings file of the main window and applies it.
    void ReadSettings();
    // Writes the seven keys; false when the file could not be written.
    bool WriteSettings();

private:
    // The check boxes show the confirmations of S.
    void ShowSettings(const Settings& S);

    TMainForm* main_;
};

extern TOptionsForm* OptionsForm;

// The options dialog: its three check boxes edit the confirmation settings
// in the settings store, which count at once; they follow the store when it
// changes elsewhere.
#pragma once

#include <QDialog>

class QCheckBox;
class SettingsStore;
struct Settings;

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    TOptionsForm(SettingsStore& Store, QWidget* Parent);

    QCheckBox* CheckConfirmDelete = nullptr;
    QCheckBox* CheckConfirmOverwrite = nullptr;
    QCheckBox* CheckConfirmUpdate = nullptr;

private:
    // The check boxes show the confirmations of S.
    void ShowSettings(const Settings& S);

    SettingsStore& store_;
};

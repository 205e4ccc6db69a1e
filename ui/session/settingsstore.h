// The settings and their one owner. The session holds the store and answers
// the confirmations from it; the options dialog and the View menu change it;
// the window shows what it holds, told by Changed. Read from the settings
// file at start-up and written back when the main window closes.
#pragma once

#include "session/settings.h"

#include <QObject>
#include <QString>

class SettingsStore : public QObject {
    Q_OBJECT
public:
    explicit SettingsStore(QObject* Parent = nullptr) : QObject(Parent) {}

    const Settings& Get() const { return settings_; }
    // Puts S in force; Changed follows when anything differs.
    void Set(const Settings& S);
    // Changes some settings: Change edits a copy, which is then Set.
    template <class F> void Edit(F&& Change)
    {
        Settings s = settings_;
        Change(s);
        Set(s);
    }

    // Reads the settings file at Path (a missing file or key gives the
    // default) and keeps Path for Save.
    void Load(const QString& Path);
    // Writes the settings to the file read by Load; false when it could not
    // be written.
    bool Save() const;
    const QString& Path() const { return path_; }

signals:
    void Changed(const Settings& S);

private:
    Settings settings_;
    QString path_;
};

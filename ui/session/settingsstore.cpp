/*
 * Holds the settings in force and emits Changed only on a real difference, so loading identical
 * settings emits nothing.
 */
#include "session/settingsstore.h"

void SettingsStore::Set(const Settings& S)
{
    if (S == settings_)
        return;
    settings_ = S;
    emit Changed(settings_);
}

void SettingsStore::Load(const QString& Path)
{
    path_ = Path;
    Set(Settings::Read(Path));
}

bool SettingsStore::Save() const
{
    return settings_.Write(path_);
}

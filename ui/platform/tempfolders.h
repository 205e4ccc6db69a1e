// The program's private temporary folders (drag out, Play/View copies) and
// their removal when the program ends in other ways than a normal close: a
// termination signal ends the event loop as Exit does, so every folder is
// removed on the way out; the folders a killed or crashed run left behind
// are removed by the next start.
#pragma once

#include <QString>

#include <functional>

// The QTemporaryDir template of a private folder of this process in Root:
// "varnex-KIND-PID-XXXXXX", so a later run can tell whose it was.
QString PrivateTempTemplate(const QString& Root, const QString& Kind);

// Removes from Root the folders "varnex-drag-PID-*" and "varnex-view-PID-*"
// whose process no longer exists, only where the folder is a real folder
// (not a symlink) owned by this user. Returns how many were removed.
int RemoveStaleTempFolders(const QString& Root);

// Calls Quit from the event loop (never from the signal handler) once
// SIGTERM, SIGINT or SIGHUP arrives. Quit gets the signal's number. Needs
// a QCoreApplication; installed once per process, a later call replaces
// Quit.
void QuitOnTerminationSignals(std::function<void(int Signal)> Quit);

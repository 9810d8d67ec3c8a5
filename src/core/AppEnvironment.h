#pragma once

#include <QString>

// Where the program finds its folders on this system.
namespace AppEnvironment {

// The application-data folder: $APPDATA when the variable is set (also when
// set empty, which means "none"), else the XDG config folder
// ($XDG_CONFIG_HOME, else ~/.config). Windows always has its APPDATA folder,
// and start-up creates only the one folder "DieLesarie" in it; so the XDG
// folder that stands in for it is created (mode 0700) when it is missing, as
// on a fresh account or for a service user.
QString appDataFolder();

// The user's data folder of the XDG base directories: $XDG_DATA_HOME when it
// is an absolute path, else ~/.local/share. The XDG rules ignore a relative
// or empty value.
QString userDataFolder();

// The folder of the running executable, ending in a separator.
QString programFolder();

// Full path of the running executable.
QString programPath();

// The file version of the running program ("1.6.3.2"), from the version
// block of its executable.
QString programFileVersion();

} // namespace AppEnvironment

// Copies `source` over `target` without asking (the target is written under a
// temporary name and renamed into place). Returns whether the copy succeeded.
bool copyFile(const QString& source, const QString& target);

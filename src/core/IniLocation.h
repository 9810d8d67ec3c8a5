#pragma once

#include <QString>

class Messages;

// Finds (or creates) the INI file at the first start-up stage.
//
// With an application-data folder the file is "Lesarie.ini" in its folder
// "DieLesarie": an INI file of an older installation beside the program is
// moved there, otherwise the template "Vorlage.ini" is copied. Without one,
// the file lies beside the program and nothing is created or copied.
//
// Returns the path, or an empty text when the program must stop (the message
// has been shown).
QString locateIniFile(const QString& programPath, const QString& appDataFolder,
                      Messages& messages);

#pragma once

#include "Shell.h"

#include <QString>
#include <QUrl>

// Shell for the benchmark: starts and opens nothing. Waits are the program's
// own (they take their real time, as they would for the librarian).
class SilentShell : public DesktopShell
{
public:
    bool startProgram(const QString&, const QString&) override { return false; }
    bool openUrl(const QUrl&) override { return false; }
};

#pragma once

#include <QString>
#include <QUrl>

class Messages;

// What the program asks of the desktop: start a program, open a web address,
// find the desktop folder, and wait a while with window messages running.
// Tests install a scripted implementation that records the requests and does
// not sleep.
class Shell
{
public:
    virtual ~Shell() = default;
    // Starts `program` detached in `workingFolder`; false when it cannot be started.
    virtual bool startProgram(const QString& program, const QString& workingFolder) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
    virtual QString desktopFolder() = 0;
    // Waits `ms` milliseconds on the user-interface thread in short steps,
    // letting pending window messages run meanwhile.
    virtual void pumpFor(int ms) = 0;
};

class DesktopShell : public Shell
{
public:
    bool startProgram(const QString& program, const QString& workingFolder) override;
    bool openUrl(const QUrl& url) override;
    QString desktopFolder() override;
    void pumpFor(int ms) override;
};

// The services a window needs from outside; owned by the program entry (or a
// test) and passed to every window.
struct Services
{
    Messages& messages;
    Shell& shell;
};

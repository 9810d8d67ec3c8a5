#pragma once

#include <QString>

#include <functional>

// Process-wide values of a run.
namespace AppState {

// Path of the INI file, fixed by the first start-up stage. Every part of the
// program opens the file at this path for one access and closes it again.
const QString& iniFilePath();
void setIniFilePath(const QString& path);

// Set by the genre editor after it changed the genre list; read at shutdown,
// which then starts the program anew.
bool restartRequested();
void setRestartRequested(bool on);

} // namespace AppState

// The splash library as start-up sees it. The program entry connects these
// to the library's exports; tests record the calls.
struct SplashHooks
{
    std::function<void(const char*)> setText;
    std::function<void()> hide;
};

// Passes one stage text to the splash window: at most 500 characters, as a
// zero-terminated 8-bit text in the Windows code page.
void ShowSplashText(const SplashHooks& splash, const QString& text);

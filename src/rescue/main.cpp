#include "RescueRun.h"
#include "TZurholer.h"

#include <QApplication>
#include <QCoreApplication>

#ifndef ZURHOLER_PLAYBACK
#error "ZURHOLER_PLAYBACK must be 0 (rescue variant) or 1 (play-back variant)"
#endif

namespace {

constexpr ZurholerVariant Variant =
    ZURHOLER_PLAYBACK ? ZurholerVariant::PlayBack : ZurholerVariant::Rescue;

// The window only shows what runs; the work and its log must not depend on it. An installer
// may run the tool over ssh or through sudo, without a display or with one it may not use.
// Without any display the tool works without a window. With one, Qt's platform may still fail
// to reach it (a DISPLAY left in sudo's environment): Qt then falls back to drawing the window
// off screen instead of ending the program.
bool prepareWindowSystem()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true; // chosen by whoever starts the tool
    QByteArray platforms;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        platforms += "wayland;";
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms += "xcb;";
    if (platforms.isEmpty())
        return false;
    platforms += "offscreen";
    qputenv("QT_QPA_PLATFORM", platforms);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!prepareWindowSystem()) {
        QCoreApplication app(argc, argv);
        RescueRun(Variant,
                  RescueRun::foldersFromEnvironment(QCoreApplication::applicationFilePath()))
            .run();
        return 0;
    }

    QApplication app(argc, argv);
    const RescueRun run(Variant,
                        RescueRun::foldersFromEnvironment(QCoreApplication::applicationFilePath()));
    TZurholer window(Variant, [&run] { run.run(); });
    window.exec();

    // Every outcome is in the log; the installation that starts the tool goes on regardless.
    return 0;
}

#include "RescueRun.h"
#include "TZurholer.h"

#include <QApplication>

#ifndef ZURHOLER_PLAYBACK
#error "ZURHOLER_PLAYBACK must be 0 (rescue variant) or 1 (play-back variant)"
#endif

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    constexpr ZurholerVariant variant =
        ZURHOLER_PLAYBACK ? ZurholerVariant::PlayBack : ZurholerVariant::Rescue;
    const RescueRun run(variant,
                        RescueRun::foldersFromEnvironment(QCoreApplication::applicationFilePath()));

    TZurholer window(variant, [&run] { run.run(); });
    window.exec();

    // Every outcome is in the log; the installation that starts the tool goes on regardless.
    return 0;
}

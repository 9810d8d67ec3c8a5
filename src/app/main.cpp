// Lesarie: the program entry.

#include "AppEnvironment.h"
#include "ForeignLibrary.h"
#include "JetHeader.h"
#include "JetStartup.h"
#include "LesarieApplication.h"
#include "LesarieSplash.h"
#include "Messages.h"
#include "ProgramWindows.h"
#include "SchemaVersion.h"
#include "ServerTransferCommand.h"
#include "Shell.h"
#include "TLesarieForm.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char** argv)
{
    // A Jet file of the Windows program given to the restore or the move to
    // a server is taken over first.
    ForeignLibrary::setConverter(JetHeader::isJetOrAce, JetStartup::convertForServer);
    for (int i = 1; i < argc; ++i) {
        // "Lesarie --uebernehmen <Jet-Datei>": the takeover of the Windows
        // program's library file, on the command line.
        if (qstrcmp(argv[i], JetStartup::Option) == 0) {
            QCoreApplication app(argc, argv);
            QTextStream out(stdout);
            QTextStream err(stderr);
            return JetStartup::run(QCoreApplication::arguments(), out, err);
        }
        // "Lesarie --auf-server": the move of the library to a server, on the
        // command line, without windows (and without a display).
        if (qstrcmp(argv[i], ServerTransferCommand::Option) == 0) {
            QCoreApplication app(argc, argv);
            return ServerTransferCommand::runInProgram(
                QCoreApplication::arguments(),
                SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion()));
        }
    }

    LesarieApplication app(argc, argv);
    // The desktop entry the window belongs to (its icon in task bars on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral(LESARIE_APP_ID));
    WidgetMessages messages;
    DesktopShell shell;
    app.setMessages(&messages);

    Showsplash();

    // The windows of the program, none of them shown yet. The main window
    // comes first; the working areas and the dialogs follow it.
    TLesarieForm form(Services{messages, shell}, SplashHooks{SetSplashText, Hidesplash});
    ProgramWindows windows(form);
    // The library file of the Windows program in the library folder is
    // offered for takeover before start-up opens it.
    const QString programVersion =
        SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion());
    form.setForeignLibraryTakeover(
        [&](const QString& file, const std::function<void()>& beforeAsking) {
            return JetStartup::offerTakeover(file, programVersion, messages, &form, beforeAsking);
        });

    // The main window is shown from inside the message loop, so that start-up
    // can end the program through it.
    QTimer::singleShot(0, &form, [&form] { form.show(); });
    return app.exec();
}

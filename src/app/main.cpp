// Lesarie: the program entry.

#include "LesarieApplication.h"
#include "LesarieSplash.h"
#include "Messages.h"
#include "ProgramWindows.h"
#include "Shell.h"
#include "TLesarieForm.h"

#include <QGuiApplication>
#include <QTimer>

int main(int argc, char** argv)
{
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

    // The main window is shown from inside the message loop, so that start-up
    // can end the program through it.
    QTimer::singleShot(0, &form, [&form] { form.show(); });
    return app.exec();
}

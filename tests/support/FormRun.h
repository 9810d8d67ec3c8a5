#pragma once

#include "LibraryLists.h"
#include "ScriptedServices.h"
#include "TLesarieForm.h"
#include "TestLibrary.h"

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTabWidget>

#include <memory>

// One run of the real main window on a test library, built as the program
// entry builds it, with scripted services. A test adds the working areas it
// needs in its own constructor, before start().
struct FormRun
{
    ScriptedMessages messages;
    ScriptedShell shell;
    QStringList splashTexts; // the stage texts, as the splash library got them
    int splashHidden = 0;
    QList<int> endedWith; // exit codes start-up ended the program with
    std::unique_ptr<TLesarieForm> form;

    FormRun();
    virtual ~FormRun();

    // Shows the window, which runs start-up, and makes it the active window;
    // waits for the file check beside the lists to end, unless told not to.
    // Answers whether start-up completed.
    bool start();
    bool waitForFileCheck = true;

    template <typename T = QWidget> T* find(const char* name) const
    {
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QLineEdit* edit(const char* name) const { return find<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    void click(const char* name) const;
    QTabWidget* pages() const { return form->pageControl(); }
    LibraryLists& lists() const { return form->lists(); }
};

// Writes the INI file of the test library's run: the database folder, then `extra`,
// then (unless `extra` has one) an "[Update]" section that keeps the update check on
// 127.0.0.1.
void writeIni(const TestLibrary& lib, const QString& extra = {});

// Gives `widget` the focus, then takes it away and gives it back as a window
// switch does (Qt::ActiveWindowFocusReason: the window is deactivated and
// activated again) or, with another reason, as a popup menu or another
// control taking the focus for a while does.
void focusAwayAndBack(QWidget* widget, Qt::FocusReason reason);

// Types the text into the widget as key presses, one character at a time
// (characters outside ASCII too, which QTest::keyClicks cannot send).
void typeText(QWidget* widget, const QString& text);

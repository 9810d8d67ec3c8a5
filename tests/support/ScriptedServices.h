#pragma once

#include "Messages.h"
#include "Shell.h"

#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

// Messages for tests: records every text shown and answers questions from a
// queue. A question without a queued answer fails the running test (and is
// answered "no"/"cancel"), so a forgotten dialog never hangs the suite.
// Makes `window` the active window at once, as the window system does when
// a box opens (nullptr: no window of the program is active) or closes: the
// focus widget gets its focus events before this returns.
void setActiveWindowNow(QWidget* window);

class ScriptedMessages : public Messages
{
public:
    struct Shown
    {
        QString kind; // "show", "error", "information", "confirm", "yesno",
                      // "yesnocancel", "file", "folder"
        QString text;
        QString caption;
    };

    void show(const QString& text) override;
    void error(const QString& text, const QString& caption) override;
    void information(const QString& text, const QString& caption) override;
    bool confirm(const QString& text) override;
    bool askYesNo(const QString& text, const QString& caption) override;
    bool askYesNoCancel(const QString& text, const QString& caption) override;
    QString openFileName(const QString& title, const QString& folder,
                         const QString& filter) override;
    QString saveFileName(const QString& title, const QString& folder,
                         const QString& filter) override;
    QString folderName(const QString& title, const QString& folder) override;
    bool askPassword(const QString& text, const QString& caption, QString* password) override;

    // A real message box takes the focus from the active window while it is
    // open (focus-out with Qt::ActiveWindowFocusReason) and gives it back
    // once the window system has activated the window again, after the code
    // that showed it went on (focus-in with the same reason, to the widget
    // that has the window's focus by then). With this set, every box does
    // so; the focus comes back when events are next processed.
    void setFocusLikeRealBoxes(bool on) { m_focusLikeRealBoxes = on; }

    void answer(bool yes) { m_answers.enqueue(yes); }
    void answerFile(const QString& path) { m_files.enqueue(path); }
    // The next password question gets `password`; std::nullopt cancels it.
    void answerPassword(std::optional<QString> password) { m_passwords.enqueue(password); }

    const QList<Shown>& shown() const { return m_shown; }
    // The texts of everything shown, in order.
    QStringList texts() const;
    void clear() { m_shown.clear(); }
    bool allAnswersUsed() const
    {
        return m_answers.isEmpty() && m_files.isEmpty() && m_passwords.isEmpty();
    }

private:
    bool nextAnswer(const QString& text);
    QString nextFile(const QString& title);
    void boxOpens();
    void boxCloses();

    bool m_focusLikeRealBoxes = false;
    QPointer<QWidget> m_window; // the window a box took the focus from
    QList<Shown> m_shown;
    QQueue<bool> m_answers;
    QQueue<QString> m_files;
    QQueue<std::optional<QString>> m_passwords;
};

// Shell for tests: records what would be started or opened; waits only let
// pending events run, without sleeping.
class ScriptedShell : public Shell
{
public:
    bool startProgram(const QString& program, const QString& workingFolder) override;
    bool openUrl(const QUrl& url) override;
    QString desktopFolder() override { return m_desktop; }
    void pumpFor(int ms) override;

    bool startSucceeds = true;
    QStringList started;
    QList<QUrl> opened;
    QList<int> waits;
    QString m_desktop;
};

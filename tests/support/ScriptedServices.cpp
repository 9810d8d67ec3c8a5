#include "ScriptedServices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

void setActiveWindowNow(QWidget* window)
{
    // Qt 6.5 deprecates this call for programs, which should ask the window
    // system (QWidget::activateWindow()); that answer arrives later and can
    // never leave no window active, so a test that plays the window system
    // still needs the call, and the public API offers no other.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

void ScriptedMessages::boxOpens()
{
    if (!m_focusLikeRealBoxes || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // The box becomes the active window: the window's focus widget loses the
    // focus with Qt::ActiveWindowFocusReason, and a setFocus() meanwhile only
    // chooses the widget that gets it back.
    if (QWidget* active = QApplication::activeWindow()) {
        m_window = active;
        setActiveWindowNow(nullptr);
    }
}

void ScriptedMessages::boxCloses()
{
    if (!m_focusLikeRealBoxes || !m_window)
        return;
    // The window system activates the window again after the box is gone,
    // when the program next looks at its events.
    QTimer::singleShot(0, m_window, [w = m_window] {
        if (w && !QApplication::activeWindow())
            setActiveWindowNow(w);
    });
}

void ScriptedMessages::show(const QString& text)
{
    boxOpens();
    m_shown.append({QStringLiteral("show"), text, {}});
    boxCloses();
}

void ScriptedMessages::error(const QString& text, const QString& caption)
{
    boxOpens();
    m_shown.append({QStringLiteral("error"), text, caption});
    boxCloses();
}

void ScriptedMessages::information(const QString& text, const QString& caption)
{
    boxOpens();
    m_shown.append({QStringLiteral("information"), text, caption});
    boxCloses();
}

bool ScriptedMessages::nextAnswer(const QString& text)
{
    if (m_answers.isEmpty()) {
        // qFail() records the failure but does not leave this function, so the caller still needs
        // an answer.
        QTest::qFail(qPrintable(QStringLiteral("unexpected question: ") + text), __FILE__,
                     __LINE__);
        return false;
    }
    return m_answers.dequeue();
}

QString ScriptedMessages::nextFile(const QString& title)
{
    if (m_files.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected file dialog: ") + title), __FILE__,
                     __LINE__);
        return {};
    }
    return m_files.dequeue();
}

bool ScriptedMessages::confirm(const QString& text)
{
    boxOpens();
    m_shown.append({QStringLiteral("confirm"), text, QStringLiteral("Bestätigung")});
    const bool yes = nextAnswer(text);
    // The answer reaches the caller before the window is active again, because the activation
    // waits for the event loop.
    boxCloses();
    return yes;
}

bool ScriptedMessages::askYesNo(const QString& text, const QString& caption)
{
    boxOpens();
    m_shown.append({QStringLiteral("yesno"), text, caption});
    const bool yes = nextAnswer(text);
    boxCloses();
    return yes;
}

bool ScriptedMessages::askYesNoCancel(const QString& text, const QString& caption)
{
    m_shown.append({QStringLiteral("yesnocancel"), text, caption});
    return nextAnswer(text);
}

QString ScriptedMessages::openFileName(const QString& title, const QString&, const QString&)
{
    m_shown.append({QStringLiteral("file"), title, {}});
    return nextFile(title);
}

QString ScriptedMessages::saveFileName(const QString& title, const QString&, const QString&)
{
    m_shown.append({QStringLiteral("file"), title, {}});
    return nextFile(title);
}

QString ScriptedMessages::folderName(const QString& title, const QString&)
{
    m_shown.append({QStringLiteral("folder"), title, {}});
    return nextFile(title);
}

bool ScriptedMessages::askPassword(const QString& text, const QString& caption, QString* password)
{
    // The answer is never recorded: a test sees that it was asked, not what.
    m_shown.append({QStringLiteral("password"), text, caption});
    if (m_passwords.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("Unexpected password question: ") + text), __FILE__,
                     __LINE__);
        if (password)
            password->clear();
        return false;
    }
    const std::optional<QString> next = m_passwords.dequeue();
    if (password)
        *password = next.value_or(QString());
    return next.has_value();
}

QStringList ScriptedMessages::texts() const
{
    QStringList out;
    for (const Shown& s : m_shown)
        out << s.text;
    return out;
}

bool ScriptedShell::startProgram(const QString& program, const QString& workingFolder)
{
    // Recorded even when startSucceeds is false, so a test can check a failed attempt as well. The
    // entry has the form "program @ folder".
    started << program + QStringLiteral(" @ ") + workingFolder;
    return startSucceeds;
}

bool ScriptedShell::openUrl(const QUrl& url)
{
    opened << url;
    return true;
}

void ScriptedShell::pumpFor(int ms)
{
    waits << ms;
    // Also runs the zero timer of boxCloses(), so the focus can come back during such a wait.
    QCoreApplication::processEvents();
}

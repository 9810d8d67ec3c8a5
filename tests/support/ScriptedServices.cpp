#include "ScriptedServices.h"

#include <QCoreApplication>
#include <QTest>

void ScriptedMessages::show(const QString& text)
{
    m_shown.append({QStringLiteral("show"), text, {}});
}

void ScriptedMessages::error(const QString& text, const QString& caption)
{
    m_shown.append({QStringLiteral("error"), text, caption});
}

void ScriptedMessages::information(const QString& text, const QString& caption)
{
    m_shown.append({QStringLiteral("information"), text, caption});
}

bool ScriptedMessages::nextAnswer(const QString& text)
{
    if (m_answers.isEmpty()) {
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
    m_shown.append({QStringLiteral("confirm"), text, QStringLiteral("Bestätigung")});
    return nextAnswer(text);
}

bool ScriptedMessages::askYesNo(const QString& text, const QString& caption)
{
    m_shown.append({QStringLiteral("yesno"), text, caption});
    return nextAnswer(text);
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

QStringList ScriptedMessages::texts() const
{
    QStringList out;
    for (const Shown& s : m_shown)
        out << s.text;
    return out;
}

bool ScriptedShell::startProgram(const QString& program, const QString& workingFolder)
{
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
    QCoreApplication::processEvents();
}

#pragma once

#include <QApplication>
#include <QString>

class Messages;

// The application object. Its event dispatch is the last resort for errors
// that no handler caught: the error is shown and written, with date and time,
// to the log file beside the INI file, and the program goes on.
class LesarieApplication : public QApplication
{
    Q_OBJECT
public:
    LesarieApplication(int& argc, char** argv);

    void setMessages(Messages* messages) { m_messages = messages; }
    // Set once the INI file is located; until then errors go to standard error only.
    void setErrorLogPath(const QString& path) { m_errorLogPath = path; }
    const QString& errorLogPath() const { return m_errorLogPath; }

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows and logs one error that reached the top.
    void reportUnhandled(const QString& what);

private:
    Messages* m_messages = nullptr;
    QString m_errorLogPath;
    bool m_reporting = false;
};

// "Lesarie.ini" -> "Lesarie-Fehler.log" in the same folder.
QString errorLogPathFor(const QString& iniPath);
void appendErrorLog(const QString& logPath, const QString& text);

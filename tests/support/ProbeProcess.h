#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A second copy of the program (the tests' lesarie-probe) in a process of
// its own, talked to line by line.
class ProbeProcess
{
public:
    ProbeProcess(const QString& program, const QStringList& arguments);
    ~ProbeProcess();
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // The next line it prints ("<no answer>" when it prints none).
    QString answer();
    // Sends one line and returns the answer.
    QString ask(const QByteArray& line);
    // Ends its input and waits for it to finish.
    void quit();

private:
    QProcess m_process;
};

// Another copy of the program with the library in `folder` open, until it
// goes out of scope.
class OtherCopy : public ProbeProcess
{
public:
    OtherCopy(const QString& probe, const QString& folder)
        : ProbeProcess(probe, {QStringLiteral("hold"), folder})
    {
    }
    // Changes the library; "ok" or "failed: <reason>".
    QString write() { return ask("write"); }
};

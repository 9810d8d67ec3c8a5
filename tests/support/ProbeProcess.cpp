/*
 * Talks to a child process line by line, waiting up to 30 seconds at a time, and ends it by
 * closing its input, or by force if it keeps running.
 */
#include "ProbeProcess.h"

ProbeProcess::ProbeProcess(const QString& program, const QStringList& arguments)
{
    m_process.start(program, arguments);
}

ProbeProcess::~ProbeProcess()
{
    quit();
}

QString ProbeProcess::answer()
{
    // Output may arrive in fragments, so this waits for a whole line.
    while (!m_process.canReadLine())
        if (!m_process.waitForReadyRead(30000))
            return QStringLiteral("<no answer>");
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

QString ProbeProcess::ask(const QByteArray& line)
{
    m_process.write(line + '\n');
    return answer();
}

void ProbeProcess::quit()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000))
        m_process.kill();
}

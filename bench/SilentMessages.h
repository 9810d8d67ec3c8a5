#pragma once

#include "Messages.h"

#include <QString>

#include <cstdio>

// Messages for the benchmark: nothing is shown and nothing waits for a user.
// Every text is written to standard error, so a start-up that fails on a
// library says why; every question is answered "no" / "cancel".
class SilentMessages : public Messages
{
public:
    void show(const QString& text) override { report("message", text); }
    void error(const QString& text, const QString& caption) override
    {
        report("error", caption + QStringLiteral(": ") + text);
    }
    void information(const QString& text, const QString& caption) override
    {
        report("information", caption + QStringLiteral(": ") + text);
    }
    bool confirm(const QString& text) override
    {
        report("question (answered no)", text);
        return false;
    }
    bool askYesNo(const QString& text, const QString& caption) override
    {
        report("question (answered no)", caption + QStringLiteral(": ") + text);
        return false;
    }
    bool askYesNoCancel(const QString& text, const QString& caption) override
    {
        return askYesNo(text, caption);
    }
    QString openFileName(const QString& title, const QString&, const QString&) override
    {
        report("file dialog (cancelled)", title);
        return {};
    }
    QString saveFileName(const QString& title, const QString&, const QString&) override
    {
        report("file dialog (cancelled)", title);
        return {};
    }
    QString folderName(const QString& title, const QString&) override
    {
        report("folder dialog (cancelled)", title);
        return {};
    }

    int count() const { return m_count; }

private:
    void report(const char* kind, QString text)
    {
        ++m_count;
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        std::fprintf(stderr, "[%s] %s\n", kind, qPrintable(text));
    }

    int m_count = 0;
};

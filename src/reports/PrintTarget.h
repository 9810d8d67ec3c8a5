#pragma once

#include <QString>

#include <functional>
#include <memory>

class Messages;
class QPrinter;

// Where the pages of a print go: the system's default printer, without a
// printer dialog, as the lists have always been printed. A machine without
// any printer (no print system, or none set up) offers to save the same
// pages as a PDF file instead, rather than printing into nothing.
class PrintTarget
{
public:
    explicit PrintTarget(Messages& messages);

    // A printer ready for one job named `jobName`, portrait. Null when there
    // is no printer and the user declines the PDF file or cancels its name.
    std::unique_ptr<QPrinter> open(const QString& jobName);

    // Stands in for the system's default printer (a test prints into a file
    // as if it were the printer). An empty function means the system's.
    void setDefaultPrinter(std::function<std::unique_ptr<QPrinter>()> printer)
    {
        m_defaultPrinter = std::move(printer);
    }

    // Says that a job could not be started on `printer`.
    void reportFailure(const QPrinter& printer);

    // The folder save dialogs of the reports start in: the program folder, as
    // on a workstation where the librarian owns it; on an installation whose
    // program folder cannot be written, the user's documents folder.
    static QString startFolder();

private:
    Messages& m_messages;
    std::function<std::unique_ptr<QPrinter>()> m_defaultPrinter;
};

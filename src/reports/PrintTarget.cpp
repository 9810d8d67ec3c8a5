/*
 * Supplies the printer for a job and words the message when the job fails. open() tries the
 * installed printer function or the system's default printer, and falls back to a PDF file if the
 * user agrees. Both ways meet in the same job name and orientation. A null result means the user
 * backed out, so callers end quietly; reportFailure() is for a printer that was handed out but did
 * not print.
 */
#include "PrintTarget.h"

#include "AppEnvironment.h"
#include "CsvFormat.h"
#include "Messages.h"

#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>

namespace {

constexpr char TextNoPrinter[] = "Auf diesem Rechner ist kein Drucker eingerichtet.\r\n"
                                 "Möchten Sie die Seiten stattdessen als PDF-Datei speichern?";
constexpr char CaptionPrint[] = "Drucken";
constexpr char TitleSavePdf[] = "Als PDF-Datei speichern";
// The PDF filter has to stay first: open() adds .pdf only when the first filter was selected.
constexpr char FilterPdf[] = "PDF-Dateien (*.pdf *.PDF);;Alle Dateien (*)";
constexpr char TextPrintFailed[] = "Der Druck konnte nicht gestartet werden:\r\n";
constexpr char TextPdfFailed[] = "Die PDF-Datei kann nicht geschrieben werden:\r\n";
constexpr char CaptionError[] = "FEHLER";

} // namespace

PrintTarget::PrintTarget(Messages& messages) : m_messages(messages) {}

QString PrintTarget::startFolder()
{
    const QString program = AppEnvironment::programFolder();
    if (QFileInfo(program).isWritable())
        return program;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
                               : documents;
}

std::unique_ptr<QPrinter> PrintTarget::open(const QString& jobName)
{
    std::unique_ptr<QPrinter> printer;
    // A function that was set replaces the system lookup altogether. If it returns null, the PDF
    // question follows as on a machine without a printer.
    if (m_defaultPrinter) {
        printer = m_defaultPrinter();
    } else {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (!info.isNull())
            printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    if (!printer) {
        if (!m_messages.askYesNo(QString::fromUtf8(TextNoPrinter), QString::fromUtf8(CaptionPrint)))
            return {};
        bool firstFilter = true;
        QString file =
            m_messages.saveFileNameAndFilter(QString::fromUtf8(TitleSavePdf), startFolder(),
                                             QString::fromUtf8(FilterPdf), &firstFilter);
        if (file.isEmpty())
            return {};
        file = CsvFormat::withDefaultSuffix(file, firstFilter, QStringLiteral(".pdf"));
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // Set explicitly, because the user may choose a name that does not end in .pdf.
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(file);
        printer->setPageSize(QPageSize(QPageSize::A4));
        // The margins a printer leaves unprinted, so the file prints alike.
        printer->setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    }
    printer->setDocName(jobName);
    printer->setPageOrientation(QPageLayout::Portrait);
    return printer;
}

void PrintTarget::reportFailure(const QPrinter& printer)
{
    // The file name is tested as well, so PDF output without one is reported by printer name.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        m_messages.error(QString::fromUtf8(TextPdfFailed) + printer.outputFileName(),
                         QString::fromUtf8(CaptionError));
    else
        m_messages.error(QString::fromUtf8(TextPrintFailed) + printer.printerName(),
                         QString::fromUtf8(CaptionError));
}

#pragma once

#include <QDialog>
#include <QStringList>

class Messages;
class PrintTarget;
class QListWidget;
class QPushButton;

// The window "Wer hat noch Fremdbücher": who holds the books of one external
// contingent. Its list shows tab-separated lines in columns; a line that
// begins with "//" is a group heading. The lines can be saved as a text file
// or printed.
class TfrmFremdkontingent : public QDialog
{
    Q_OBJECT
public:
    TfrmFremdkontingent(Messages& messages, QWidget* mainWindow);

    // Where "Drucken" prints; without one it prints on the default printer.
    void setPrintTarget(PrintTarget* target) { m_print = target; }

    // Replaces the lines of the list.
    void setLines(const QStringList& lines);
    QStringList lines() const;
    // Replaces the lines and shows the window modally.
    void showLines(const QStringList& lines);

    QListWidget* listAussenstaende() const { return m_list; }

    // "Speichern": the lines as a text file, when there is more than the header.
    void save();
    // "Drucken".
    void print();

    // The tab stops of the list, in character widths: field n of a
    // line stands at stop n, so the columns are as wide as the texts the list
    // cuts its fields to (title 25, subtitle 19, surname 17 characters).
    static const int TabStops[7];

private:
    Messages& m_messages;
    PrintTarget* m_print = nullptr;
    QListWidget* m_list;
};

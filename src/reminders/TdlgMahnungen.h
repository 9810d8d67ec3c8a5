#pragma once

#include "ReminderRules.h"
#include "ReminderSettings.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class Database;
class Messages;
class PrintTarget;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class QPrinter;

// "Mahnungen erstellen": the overdue books grouped by borrower, with the
// level and the way each reminder goes (letter or e-mail); the librarian
// takes borrowers out of the run, words the texts, and writes the letters
// (one PDF file or the printer) and sends the e-mails. The work is done by
// ReminderRun; the texts and the mail server are kept in the settings.
class TdlgMahnungen : public QDialog
{
    Q_OBJECT
public:
    struct Request
    {
        QDate today;
        int allowedDays = 0; // the loan period the overdue days count from
        qint64 personId = 0; // 0: every borrower
        QString title;       // what the run is about, shown at the top
    };

    TdlgMahnungen(Database& db, Messages& messages, QString iniPath, const Request& request,
                  QWidget* parent = nullptr);
    ~TdlgMahnungen() override;

    // Reads the overdue loans; false (after saying why) when there are none
    // or the library cannot be read.
    bool load();

    const QList<ReminderRules::Borrower>& borrowers() const { return m_borrowers; }

    // "Briefe als PDF speichern …", "Briefe drucken …", "E-Mails senden …".
    void saveLettersAsPdf();
    void printLetters();
    void sendMails();

    // Stands in for the system's printer in tests.
    PrintTarget& printTarget() { return *m_print; }

protected:
    void done(int result) override;

private:
    QWidget* buildBorrowersPage();
    QWidget* buildTextsPage();
    QWidget* buildSettingsPage();
    void fillTree();
    void itemChanged(QTreeWidgetItem* item, int column);
    void updateSummary();
    void showLevelText(int index);
    void takeEdits();
    void writeSettings();
    bool checkTexts(bool byEmail);
    // Not busy, someone to write to this way, the texts right: the settings
    // are kept and the letters or e-mails may go. Says what stands in the way.
    bool readyToWrite(bool byEmail);
    bool writeLetters(QPrinter& printer);
    void markLettersDone();
    void setBusy(bool busy);
    bool progress(int done, int total);

    Database& m_db;
    Messages& m_messages;
    QString m_iniPath;
    Request m_request;
    ReminderSettings m_settings;
    QList<ReminderRules::Borrower> m_borrowers;
    int m_shownLevel = 1;
    bool m_busy = false;
    std::unique_ptr<PrintTarget> m_print;

    QLabel* m_heading = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_summary = nullptr;
    QComboBox* m_level = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLineEdit* m_subject = nullptr;
    QLineEdit* m_libraryName = nullptr;
    QPlainTextEdit* m_libraryAddress = nullptr;
    QPlainTextEdit* m_signature = nullptr;
    QLineEdit* m_sender = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QComboBox* m_security = nullptr;
    QLineEdit* m_user = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_pdf = nullptr;
    QPushButton* m_printButton = nullptr;
    QPushButton* m_mail = nullptr;
    QPushButton* m_close = nullptr;
};

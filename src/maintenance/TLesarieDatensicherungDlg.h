#pragma once

#include "Shell.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class Database;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

// The backup dialog "Datensicherung": copies the library database in use and
// the INI file into a folder of the librarian's choice, and logs every step
// in `memoDatensicherung`. The log is kept while the program runs, so a second
// backup appends below the first. The chosen folder is remembered in the INI
// file ("Sicherung"/"Pfad", with a trailing separator).
//
// How the copies are made (consistent snapshot, checked, written under a
// temporary name and renamed) is LibraryBackup's business; the dialog adds a
// line with the reason under every "==> F e h l e r". A run in which a file
// was not saved ends with a box that says so and why, and leaves the dialog
// open with its log; only a good run closes it.
class TLesarieDatensicherungDlg : public QDialog
{
    Q_OBJECT
public:
    // `database`: the program's connection, whose database is backed up.
    TLesarieDatensicherungDlg(Services services, Database& database, QWidget* parent = nullptr);

    QLineEdit* btnEdtDatensicherungsPfad() const { return m_folder; }
    QPlainTextEdit* memoDatensicherung() const { return m_log; }
    QPushButton* OKBtn() const { return m_okBtn; }
    QPushButton* CancelBtn() const { return m_cancelBtn; }

    // What a backup run came to: one line per file that was not saved, the
    // file's name and the reason.
    struct Outcome
    {
        QStringList failures;
        bool ok() const { return failures.isEmpty(); }
    };
    // The backup of the "Kopieren" button, without its closing message.
    Outcome runBackup();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void chooseFolder();
    void okClicked();
    void log(const QString& line);
    void logResult(bool ok, const QString& reason);

    Services m_services;
    Database& m_db;
    QString m_initialFolder;
    QLineEdit* m_folder = nullptr;
    QToolButton* m_folderButton = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_okBtn = nullptr;
    QPushButton* m_cancelBtn = nullptr;
};

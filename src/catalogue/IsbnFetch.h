#pragma once

#include "IsbnAnswers.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QVariant>

class BooksTab;
class Database;
class DataSet;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TLesarieForm;
class TfrmLesarieISBN;

// Whether a book with this ISBN is in the catalogue (LookupOwnISBN), leaving
// out the book `exceptObjektId` (the one being edited; Null for none). Fills
// title, subtitle, author, publisher and book number of the first such book
// (by key). The ISBN is compared without regard to the case of its check
// character ("x" = "X") and is bound, never written into the statement.
// Throws DbError.
bool LookupOwnISBN(Database& db, const QString& isbn, IsbnRecord& out,
                   const QVariant& exceptObjektId = {});

// "Holen" on the book tab, and the ISBN editor beside it.
//
// "Holen" fills title, subtitle, author and publisher of the book being
// edited from its ISBN: first from another book of the catalogue with the
// same ISBN (after a question), then from the first online service that
// knows a title (see IsbnSources for the order). Each service gets about 4
// seconds; the window keeps running meanwhile, and a label beside "Holen"
// (`lblISBNAbfrage`) names the service being asked. If the librarian saves or
// discards the book during a wait, the lookup stops and writes nothing.
//
// The ISBN editor: Enter runs "Holen" for a valid ISBN; an invalid ISBN
// vanishes silently when the editor is left. Shift+Ctrl+T on "Holen" shows
// or hides the lookup window. The log lines of a lookup go to a hidden memo
// (`Memo1`) on the book tab.
class IsbnFetch : public QObject
{
    Q_OBJECT
public:
    IsbnFetch(TLesarieForm& form, BooksTab& books, TfrmLesarieISBN& lookup);

    // btnObjBearbeitenGetISBNdata
    void Holen();
    bool isRunning() const { return m_running; }
    QPlainTextEdit* logMemo() const { return m_log; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Answer { Answered, NoAnswer, Stopped };
    Answer ask(const char* mode, const QUrl& address);
    bool stillEditing() const;
    void isbnEntered();
    void isbnLeft();
    void log(const QString& line);
    static void placeBeside(QWidget* anchor, QWidget* widget);
    void showBusy(const QString& what);
    // The final word when no service answered: the time-out message when
    // every one ran out of time, else what happened to each.
    QString noAnswerText() const;
    void takeRecord(const IsbnRecord& r);
    void writeFields(const QString& title, const QString& subtitle, const QString& author,
                     const QString& publisher);

    TLesarieForm& m_form;
    DataSet* m_books;
    TfrmLesarieISBN& m_lookup;
    QLineEdit* m_isbn;
    QPushButton* m_fetch;
    QPlainTextEdit* m_log;
    QLabel* m_busy;
    // The services that gave no answer in this lookup, and why (empty: out
    // of time).
    QList<QPair<QString, QString>> m_failures;
    bool m_running = false;
    bool m_interrupted = false;
};

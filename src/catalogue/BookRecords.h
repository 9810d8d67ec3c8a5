#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class Database;
class Messages;

// The work behind the book editor that needs no widget: the lowest genre of
// a new book, the deletion of a book with its lending history, the author
// and publisher lists, and how the editor compares book numbers.

// The lowest genre key, which a new book gets; 0 when there is none or the
// answer is unusable (after saying so when it is not a single row, or when
// the database fails).
int GetMinGenreID(Database& db, Messages& messages);

enum class DeleteResult {
    Deleted,       // the book and all its loan rows are gone
    NotAvailable,  // the book is lent (or otherwise not available): nothing changed
    HistoryFailed, // its loan rows could not be deleted: nothing changed
    BookFailed,    // the book itself could not be deleted: nothing changed
};

// Deletes an available book (Ausleihstatus 0) together with its rows in
// "Transaktionen", in one transaction: either both go, or nothing does. The
// lending status is tested again inside the transaction, so a book lent
// since the list was loaded is refused. The removal is recorded, as of `day`,
// in the same transaction (BookRemovals). `error` gets the database's message
// of a failure.
DeleteResult deleteAvailableBook(Database& db, qlonglong objektId, QString* error = nullptr,
                                 const QDate& day = QDate::currentDate());

// Every distinct, non-empty author (or publisher) of the catalogue, each
// spelling once without regard to case (as the database compares text), in
// German order. `anyRow` tells whether the catalogue answered any row at all
// (an empty catalogue answers none). Throws DbError.
enum class NameColumn { Verfasser, Verlag };
QStringList distinctNames(Database& db, NameColumn column, bool* anyRow);

// Whether the book number typed into the editor is another number than the
// one the record had when editing began: compared as numbers are compared
// for duplicates (blanks around them and letter case do not count), so a
// record keeps its own number without being taken for a duplicate of itself.
bool bookNumberChanged(const QString& typed, const QString& remembered);

// A text as the editor stores it: blanks around it removed, apostrophes
// replaced by the acute accent.
QString cleanedText(const QString& text);

#pragma once

#include <QString>
#include <QVariant>

class Database;
class Messages;

// The rules of the register of borrowers, apart from any widget: what a
// person number is, how names are cleaned before they are stored, which
// number to propose next, whether a person still holds books, and how a
// person leaves the register together with their lending history.
//
// A person number ("PersonenNr") is a whole number greater than 0, unique
// among persons. The column is numeric (DOUBLE), so numbers are compared as
// numbers: "42", " 42 " and "042" name the same person.

// Whether the text, with blanks around it removed, reads completely as a whole
// number greater than 0.
bool isValidPersonNumber(const QString& text);

// The value the PersonenNr field takes for a text typed into the number
// editor: Null for a blank text, the number for a text that reads as a
// number, otherwise the text itself, which requirePersonNumberType() refuses
// before it can reach the numeric column.
QVariant personNumberFieldValue(const QString& text);

// Throws DbError when `value` is text that is no number: the column holds
// numbers only, and SQLite would otherwise keep the text as it is.
void requirePersonNumberType(const QVariant& value);

// What leaving the number editor while a person is edited makes of its text.
enum class PersonNumberCheck {
    Accepted,  // blank, unchanged against the remembered number, or free
    Invalid,   // not a whole number greater than 0
    Duplicate, // another person has this number
};
// `remembered` is the number the editor held when the person was taken into
// editing (or when the editor last got the focus): a person keeps its own
// number without being reported as a duplicate of itself. The duplicate test
// goes through IDExists, which reports its own database errors.
PersonNumberCheck checkPersonNumber(Database& db, Messages& messages, const QString& text,
                                    const QString& remembered);

// First name, surname, street and town are stored without blanks around them
// and with every apostrophe as the acute accent.
QString cleanPersonText(const QString& text);

// The number "Freie Personen-Nr." proposes: the highest number plus one. Gaps
// left by deleted persons are not reused.
struct FreePersonNumber
{
    enum class Outcome {
        Proposed,      // `number` is free
        NoneFound,     // no persons yet (or no whole highest number): nothing to propose
        InvalidAnswer, // the maximum query did not answer with exactly one row
    };
    Outcome outcome = Outcome::NoneFound;
    qint64 number = 0;
};
// Throws DbError.
FreePersonNumber nextFreePersonNumber(Database& db);

// Whether the person with this key holds a book now (has a loan row without
// return date). Throws DbError: a caller that cannot tell must not go on as
// if the person held nothing.
bool PersonHatBuecherOffen(Database& db, qint64 personId);

// Removes the person and all their loan rows in one transaction: either both
// go or neither does. Whether the person holds a book is asked again inside
// the transaction: another desk on the same library may have lent them one
// since the caller asked, and that open loan must not go with the history.
struct PersonDeletion
{
    enum class Outcome {
        Deleted,
        HistoryFailed, // the loan rows could not be removed; nothing changed
        NotDeleted,    // the person could not be removed (or the transaction not
                       // begun or committed); nothing changed
        HoldsBooks,    // the person has an open loan; nothing changed
    };
    Outcome outcome = Outcome::Deleted;
    QString error; // the database's message when not deleted
};
PersonDeletion deletePersonWithHistory(Database& db, qint64 personId);

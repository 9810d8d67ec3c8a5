#pragma once

#include <QObject>
#include <QString>

class Database;
class Messages;
class QKeyEvent;
class QLineEdit;

// Checks of book numbers, person numbers and ISBNs that many parts share.

// Whether the text is a valid ISBN-10 or ISBN-13 (without hyphens or blanks;
// X or x counts 10 in any position).
bool CheckISBN(const QString& isbn);

// The statement prefixes of IDExists.
inline constexpr char IdExistsBook[] =
    "SELECT Objekte.ObjektID, Objekte.Buchnummer FROM Objekte WHERE Objekte.Buchnummer = ";
inline constexpr char IdExistsPerson[] =
    "SELECT PersonenID, PersonenNr FROM Personen WHERE PersonenNr = ";

// Whether a row with this book number (compared as text without regard to
// case and surrounding blanks) or person number (compared as a number)
// exists. The value is always bound, never written into the statement. A
// database error is shown and answers false, so it never blocks a save.
bool IDExists(Database& db, Messages& messages, const QString& value, const char* prefix);

// Every apostrophe becomes the acute accent "´"; nothing else changes.
QString ReplaceApostrophes(const QString& text);

// Whether a typed character may enter a book-number field: digits, A-Z, a-z,
// Ä Ö Ü ä ö ü ß, "-" and "/", Backspace, and Enter where `enterPasses`.
// Ctrl+A, Ctrl+G and Ctrl+R are always dropped.
bool bookNumberKeyAllowed(QChar c, bool enterPasses);
bool isBookNumberCharacter(QChar c);

// Installs the book-number key filter on an edit: typed characters that may
// not be part of a book number are dropped. Pasted text is not filtered.
class BookNumberKeyFilter : public QObject
{
public:
    BookNumberKeyFilter(QLineEdit* edit, bool enterPasses);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_enterPasses;
};

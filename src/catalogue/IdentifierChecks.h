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

// Keeps what the user puts into an edit within limits, whichever way it
// arrives: typed, composed through the input method (a dead key and a
// letter), pasted or dropped. Characters that `allowed` refuses are dropped
// from what was put in, and no input makes the text longer than `maxTyped`
// characters (0: no limit). Text the program sets, such as a stored value
// that is longer or holds other characters, is shown and kept as it is.
//
// Where it drops something, the edit's textEdited() is emitted once more
// with the text that stays, so whoever takes the user's edits from that
// signal ends up with it.
class TypedInputLimit : public QObject
{
public:
    TypedInputLimit(QLineEdit* edit, int maxTyped, bool (*allowed)(QChar) = nullptr);

private:
    void edited(const QString& text);

    QLineEdit* m_edit;
    int m_maxTyped;
    bool (*m_allowed)(QChar);
    QString m_before;  // the text before the last change
    QString m_current; // the text after it
    bool m_fixing = false;
};

// Installs the book-number key filter on an edit: typed characters that may
// not be part of a book number are dropped, and so are such characters in
// text that arrives otherwise (TypedInputLimit), with at most `maxTyped`
// characters typed (0: no limit).
class BookNumberKeyFilter : public QObject
{
public:
    BookNumberKeyFilter(QLineEdit* edit, bool enterPasses, int maxTyped = 0);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_enterPasses;
};

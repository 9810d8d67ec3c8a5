#pragma once

#include <QString>

class Database;
class QSpinBox;

// Book numbers: the proposal of the next free number and the length setting
// that keeps numbers of foreign batches out of it.
//
// The library numbers its own books with short numbers; batches taken in
// from elsewhere get longer ones. A number takes part in the proposal when it
// has at most N characters (N = "AutoBuchnummerLaenge") and, blanks around it
// aside, consists of digits only. Its value is read without regard to
// leading zeros ("0012" is 12). Numbers with letters, umlauts, ß, commas,
// hyphens, slashes, full stops or blanks inside ("7A", "K-2021-017",
// "FK19/0123", "1.5") never take part: they are volume marks or foreign
// batch numbers, not steps of the library's own count.
//
// Values are compared and counted on as decimal text, so numbers of any
// length stay exact (the length setting allows up to 30 digits).
namespace BookNumbers {

// The value of one book number as decimal digits without leading zeros ("0"
// for zero), or an empty text when the number takes no part in the proposal.
QString numericValue(const QString& number);

// The decimal text of `digits` + 1 ("99" -> "100").
QString increment(const QString& digits);

struct Highest
{
    // Rows of the answer; the statement is an aggregate and answers one row.
    int rows = 0;
    // The highest value among the numbers that take part, as decimal
    // digits; empty when no book number takes part.
    QString digits;
};

// Runs the free-number statement on the library for numbers of at most
// `maxLength` characters. Throws DbError.
Highest highestBookNumber(Database& db, int maxLength);

// The proposal of "Freie Buchnummer" for numbers of at most `maxLength`
// characters. The highest number plus one is proposed only while it still
// has at most `maxLength` digits: the next value beyond (999999 + 1 with six
// places) lies in the range of the longer numbers, where it may well be taken
// by a foreign batch and would be no number of the library's own count.
struct FreeNumber
{
    int rows = 0;     // rows of the answer for `maxLength`
    QString highest;  // highest value that takes part; empty: none does
    QString proposal; // empty: nothing to propose
    // Set when every number of at most `maxLength` digits up to the highest
    // is used up: the smallest length up to MaxLength whose count still has
    // room (0 if none has), and the number it would propose.
    bool usedUp = false;
    int lengthWithRoom = 0;
    QString proposalWithRoom;
};
// Throws DbError.
FreeNumber freeBookNumber(Database& db, int maxLength);

// The allowed values of the length setting.
inline constexpr int MinLength = 4;
inline constexpr int MaxLength = 30;

// Gives the settings tab's spin edit its range and hint, and stores its value
// in the INI file when the librarian clicks it or one of its buttons (its
// value changes are stored by the settings tab itself).
void setUpLengthSetting(QSpinBox* spin);

} // namespace BookNumbers

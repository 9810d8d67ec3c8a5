#pragma once

#include <QDate>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class Database;
class IniFile;

// The figures of one calendar year that a library reports in its annual
// statistics, counted over the tables as they stand today.
//
// What the tables can tell, and so what each figure means:
// - A book belongs to the stock from its "Erfassungsdatum" on; a book
//   without that date counts as always there. Deleting a book records its
//   removal in "Abgaenge" (BookRemovals) with the day it went: "Abgänge" are
//   the removals recorded in the year, and the stock on a day is the books
//   in the catalogue recorded before it plus the removed books recorded
//   before it and removed on it or later; a removed book is still a new book
//   of the year it was recorded in. Before the first removal was
//   recorded the library kept no record of them: for those years the
//   removals are "nicht erfasst" and the stock counts only what is left.
//   Also counted are the books that had loans in the year and are no longer
//   in the catalogue (a loan row whose book row is gone).
// - A loan is one row of "Transaktionen", counted in the year of its
//   "TransaktDatum". An extension moves that date to the day of the
//   extension and leaves no trace of its own, so extensions are not counted
//   as loans of their own: a loan lent in December and extended in January
//   counts once, in January's year. A loan lent in December and returned in
//   January counts in December's year.
// - An active borrower is a person with at least one loan in the year; a
//   new borrower is one whose first loan on record falls in the year (the
//   register keeps no day of registration). Anonymised loans (no person)
//   count as loans but name no borrower.
// - The turnover is the loans of the year per book of the stock at its end.
namespace AnnualStatistics {

// The statistics' media groups offered for the genres; any other name may be
// typed in.
QStringList standardGroups();
// The group of a genre that has none, and of the loans whose book is gone.
QString unassignedGroup();
QString removedBookGroup();

// The genres of the library, key and text, ordered by text.
QList<QPair<int, QString>> genres(Database& db);

// The mapping from genre key to media group, kept in the settings file
// (section "Jahresstatistik", key "Genre<key>"). Empty groups are left out.
QMap<int, QString> readGroups(const IniFile& ini, const QList<int>& genreKeys);
bool writeGroups(const IniFile& ini, const QMap<int, QString>& groups, QString* error = nullptr);

struct Figures
{
    int year = 0;
    qlonglong stockAtStart = 0;
    qlonglong stockAtEnd = 0;
    qlonglong newBooks = 0;
    // Books with loans in the year that are no longer in the catalogue.
    qlonglong removedBooksWithLoans = 0;
    // The removals recorded in the year; meaningful only where
    // `removalsRecorded` and the year is not before `removalsSince`'s.
    qlonglong removals = 0;
    // Whether the library records removals at all (the table is there).
    bool removalsRecorded = false;
    // The day of the first recorded removal; null without one.
    QDate removalsSince;
    qlonglong loans = 0;
    // Of the loans, those no longer linked to a person.
    qlonglong anonymisedLoans = 0;
    qlonglong activeBorrowers = 0;
    qlonglong newBorrowers = 0;
    // Loans per month, January first; they add up to `loans`.
    QList<qlonglong> loansPerMonth;
    // Loans per media group, in the order of the group names; they add up
    // to `loans`.
    QList<QPair<QString, qlonglong>> loansPerGroup;

    // Loans per book of the stock at the year's end; 0 without stock.
    double turnover() const;
};

// Counts the figures of `year`. Throws DbError.
Figures compute(Database& db, int year, const QMap<int, QString>& genreGroups);

// The figures as rows of a table, the column titles first ("Kennzahl",
// "Wert"): the same rows the dialog shows, prints and writes as CSV.
QList<QStringList> rows(const Figures& f);

// The text of "Abgänge": the count, with the day recording began where it
// began within the year, or why there is none.
QString removalsText(const Figures& f);

// The month names the chart and the table use.
QString monthName(int month);

} // namespace AnnualStatistics

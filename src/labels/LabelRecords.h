#pragma once

#include "LabelPages.h"

#include <QDate>
#include <QList>
#include <QString>

class Database;

// The rows labels and cards are printed for, read from the library. Every
// function throws DbError with the database's message.
namespace LabelRecords {

// Books by their keys ("Objekte"."ObjektID"), in the order of the keys;
// keys of books that are gone are left out.
QList<LabelPages::Item> booksByKeys(Database& db, const QList<qlonglong>& keys);
// The books recorded on `day`, in the order of their numbers.
QList<LabelPages::Item> booksRecordedOn(Database& db, const QDate& day);
// The books whose numbers lie from `first` to `last` (LabelText's order).
QList<LabelPages::Item> booksInRange(Database& db, const QString& first, const QString& last);
// Persons by their keys ("Personen"."PersonenID"): the number as the code,
// "Vorname Nachname" as the title.
QList<LabelPages::Item> personsByKeys(Database& db, const QList<qlonglong>& keys);

// A person number as the lists show it: a whole number without decimals.
QString personNumberText(const QVariant& value);

} // namespace LabelRecords

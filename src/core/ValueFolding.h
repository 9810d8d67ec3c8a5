#pragma once

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QVariant>

// How the lists show and take values: dates kept as 'yyyy-mm-dd' and shown as
// "dd.MM.yyyy", numbers in German form, and text folded for comparisons
// without regard to case (as TextCompare::fold() folds it).
namespace ValueFolding {

// 'yyyy-mm-dd', optionally followed by a time of day: the date, else invalid.
QDate isoDatePrefix(QStringView s);
// "d.M.yyyy" as the editors take it.
QDate germanDate(QStringView s);
// A stored date as shown ("dd.MM.yyyy"); other text as it is.
QString displayDate(const QString& stored);
// What a date field keeps for an assigned value: 'yyyy-mm-dd', Null for
// empty input, or the text as given when it is no date (a post refuses it).
QVariant storedDate(const QVariant& v);
// Appends TextCompare::fold() of the UTF-8 text as UTF-8.
void appendFoldedUtf8(QByteArray& out, const unsigned char* p, qsizetype n);
// German numbers without group separators.
const QLocale& numberLocale();

} // namespace ValueFolding

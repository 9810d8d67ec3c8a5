/*
 * Reads the rows to be labelled from the library and turns them into LabelPages::Item values. Rows
 * chosen by key go through forKeys, which collects them in a hash, and inKeyOrder then restores
 * the caller's order, as the database may answer in another one. Rows chosen by day or number
 * range are read by one statement and sorted by sortByNumber. The column numbers used in the
 * reading code must match the order of columns in the SELECT texts.
 */
#include "LabelRecords.h"

#include "Database.h"
#include "LabelText.h"

#include <QHash>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace LabelRecords {

namespace {

// The columns of a book label; the genre comes by a left join, so a book
// whose genre is gone still gets its label.
constexpr char SqlBookColumns[] = "SELECT o.ObjektID, o.Buchnummer, o.Titel, o.Verfasser, "
                                  "G.GenreText FROM Objekte AS o "
                                  "LEFT JOIN Genre AS G ON G.ID = o.Genre ";
// Integer keys read from the database are written into the statement.
constexpr char SqlBooksByKeys[] = "WHERE o.ObjektID IN (%1);";
constexpr char SqlBooksOfDay[] = "WHERE o.Erfassungsdatum = ?;";
constexpr char SqlAllBooks[] = ";";
constexpr char SqlPersonsByKeys[] = "SELECT PersonenID, PersonenNr, Vorname, Nachname "
                                    "FROM Personen WHERE PersonenID IN (%1);";

// Keeps a single statement from growing with the selection: 1200 keys run as three statements of
// 500, 500 and 200 keys, and an empty list runs none.
constexpr int KeysPerStatement = 500;

QString text(const QSqlQuery& q, int column)
{
    return q.value(column).toString().trimmed();
}

// Needs a row selected with SqlBookColumns: columns 1 to 4 fill the item in the order of its
// fields, and column 0, the key, is left to the caller. A genre missing from the join is NULL and
// becomes an empty text.
LabelPages::Item bookOf(const QSqlQuery& q)
{
    return {text(q, 1), text(q, 2), text(q, 3), text(q, 4)};
}

// Runs `sql` (with %1 for a list of keys) in chunks and gives each row to `take`.
template <typename Take>
void forKeys(Database& db, const QString& sql, const QList<qlonglong>& keys, Take take)
{
    for (qsizetype from = 0; from < keys.size(); from += KeysPerStatement) {
        QStringList chunk;
        for (qsizetype i = from; i < std::min(keys.size(), from + KeysPerStatement); ++i)
            chunk << QString::number(keys.at(i));
        QSqlQuery q = db.query(sql.arg(chunk.join(QLatin1Char(','))));
        while (q.next())
            take(q);
    }
}

// Walks the keys, not the hash, so a key given twice gives two labels and a key without a row
// gives none.
QList<LabelPages::Item> inKeyOrder(const QList<qlonglong>& keys,
                                   const QHash<qlonglong, LabelPages::Item>& found)
{
    QList<LabelPages::Item> out;
    for (qlonglong k : keys)
        if (auto it = found.constFind(k); it != found.constEnd())
            out.append(*it);
    return out;
}

void sortByNumber(QList<LabelPages::Item>& items)
{
    // Stable, because different texts can compare equal: "007" and "7" stay in the order the
    // database gave them.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return LabelText::compareBookNumbers(a.code, b.code) < 0;
    });
}

} // namespace

QList<LabelPages::Item> booksByKeys(Database& db, const QList<qlonglong>& keys)
{
    QHash<qlonglong, LabelPages::Item> found;
    forKeys(db, QString::fromUtf8(SqlBookColumns) + QString::fromUtf8(SqlBooksByKeys), keys,
            [&](const QSqlQuery& q) { found.insert(q.value(0).toLongLong(), bookOf(q)); });
    return inKeyOrder(keys, found);
}

QList<LabelPages::Item> booksRecordedOn(Database& db, const QDate& day)
{
    QList<LabelPages::Item> out;
    QSqlQuery q = db.query(QString::fromUtf8(SqlBookColumns) + QString::fromUtf8(SqlBooksOfDay),
                           {day.toString(Qt::ISODate)});
    while (q.next())
        out.append(bookOf(q));
    sortByNumber(out);
    return out;
}

QList<LabelPages::Item> booksInRange(Database& db, const QString& first, const QString& last)
{
    QList<LabelPages::Item> out;
    // Reads all books and tests each number here, since plain text order in SQL would put "10"
    // before "9".
    QSqlQuery q = db.query(QString::fromUtf8(SqlBookColumns) + QString::fromUtf8(SqlAllBooks));
    while (q.next()) {
        const QString number = text(q, 1);
        if (LabelText::inNumberRange(number, first, last))
            out.append(bookOf(q));
    }
    sortByNumber(out);
    return out;
}

QString personNumberText(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        return v.toString().trimmed();
    // The conversion cuts decimals off: 1042.0 gives "1042". Text that is no number, such as
    // "A12", has already been returned trimmed above.
    return QString::number(qlonglong(d));
}

QList<LabelPages::Item> personsByKeys(Database& db, const QList<qlonglong>& keys)
{
    QHash<qlonglong, LabelPages::Item> found;
    forKeys(db, QString::fromUtf8(SqlPersonsByKeys), keys, [&](const QSqlQuery& q) {
        // The outer trim removes the joining blank when one of the two names is empty.
        const QString name = QString(text(q, 2) + QLatin1Char(' ') + text(q, 3)).trimmed();
        found.insert(q.value(0).toLongLong(), {personNumberText(q.value(1)), name, {}, {}});
    });
    return inKeyOrder(keys, found);
}

} // namespace LabelRecords

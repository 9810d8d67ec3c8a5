/*
 * Reduces the outcome of a counting statement, a DbError included, to a plain int, so a returned 0
 * can mean a true zero, no usable value or a failure.
 */
#include "QueryCount.h"

#include "Database.h"
#include "Messages.h"

#include <QSqlQuery>
#include <QSqlRecord>

int QueryCount(Database& db, Messages& messages, const QString& sql, const QVariantList& binds)
{
    try {
        QSqlQuery q = db.query(sql, binds);
        // A server reports an unquoted alias in lower case, a file as written.
        const QString name = q.record().count() > 0 ? q.record().fieldName(0) : QString();
        if (name != QLatin1String("Ergebnis") && name != QLatin1String("ergebnis"))
            return 0;
        if (!q.next() || q.value(0).isNull())
            return 0;
        bool ok = false;
        // Goes through text so that a fractional value such as 3.5 fails the conversion and gives
        // 0 instead of being rounded.
        const int n = q.value(0).toString().toInt(&ok);
        return ok ? n : 0;
    } catch (const DbError& e) {
        messages.show(QStringLiteral("Exception: Statusabfrage \r\rDatenbankfehler :\r") +
                      e.message());
        return 0;
    }
}

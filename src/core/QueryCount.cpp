#include "QueryCount.h"

#include "Database.h"
#include "Messages.h"

#include <QSqlQuery>
#include <QSqlRecord>

int QueryCount(Database& db, Messages& messages, const QString& sql)
{
    try {
        QSqlQuery q = db.query(sql);
        if (q.record().count() == 0 || q.record().fieldName(0) != QLatin1String("Ergebnis"))
            return 0;
        if (!q.next() || q.value(0).isNull())
            return 0;
        bool ok = false;
        const int n = q.value(0).toString().toInt(&ok);
        return ok ? n : 0;
    } catch (const DbError& e) {
        messages.show(QStringLiteral("Exception: Statusabfrage \r\rDatenbankfehler :\r") +
                      e.message());
        return 0;
    }
}

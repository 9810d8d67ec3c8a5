#include "BookRemovals.h"

#include "Database.h"
#include "OptionalTables.h"

#include <QSqlQuery>

namespace BookRemovals {

int record(Database& db, const char* condition, const QVariantList& binds, const QDate& day)
{
    if (!OptionalTables::exists(db, OptionalTables::Abgaenge)) {
        const OptionalTables::Table* t =
            OptionalTables::find(QString::fromLatin1(OptionalTables::Abgaenge));
        db.exec(db.sql(Database::Dialect{t->sqliteCreate, t->serverCreate}));
    }
    // The day is bound as 'yyyy-mm-dd', which a file stores as its dates and
    // a server takes for a date.
    const QString sql =
        QStringLiteral("INSERT INTO Abgaenge (ObjektID, Buchnummer, Titel, Verfasser, Genre, "
                       "Erfassungsdatum, Abgangsdatum) SELECT Objekte.ObjektID, "
                       "Objekte.Buchnummer, Objekte.Titel, Objekte.Verfasser, Objekte.Genre, "
                       "Objekte.Erfassungsdatum, ? FROM Objekte WHERE ") +
        QString::fromLatin1(condition);
    QVariantList all{day.toString(Qt::ISODate)};
    all += binds;
    QSqlQuery q = db.query(sql, all);
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

} // namespace BookRemovals

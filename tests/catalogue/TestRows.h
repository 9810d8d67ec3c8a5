#pragma once

// Test rows written on either backend: what a statement of the file's dialect
// needs beside it on a server.

#include "Database.h"

#include <QString>

namespace TestRows {

// Rows written with their keys: a server's key counters go on after them,
// as SQLite's next key follows the largest one by itself.
inline void keysFollowRows(Database& db)
{
    if (!db.onServer())
        return;
    const char* const keys[][2] = {
        {"Objekte", "objektid"}, {"Personen", "personenid"}, {"Transaktionen", "transaktid"}};
    for (const auto& k : keys)
        db.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', '%2'), "
                               "coalesce(max(%2), 0) + 1, false) FROM %1;")
                    .arg(QLatin1String(k[0]), QLatin1String(k[1])));
}

// A trigger `name` that refuses the change `event` ("BEFORE INSERT ON
// Objekte") with `message` where `condition` holds (always when empty).
inline void refuse(Database& db, const QString& name, const QString& event,
                   const QString& condition, const QString& message)
{
    if (!db.onServer()) {
        db.exec(QStringLiteral("CREATE TRIGGER %1 %2 %3 BEGIN SELECT RAISE(ABORT, '%4'); END;")
                    .arg(name, event,
                         condition.isEmpty() ? QString() : QStringLiteral("WHEN ") + condition,
                         message));
        return;
    }
    const QString row =
        event.contains(QLatin1String("DELETE")) ? QStringLiteral("OLD") : QStringLiteral("NEW");
    db.exec(QStringLiteral("CREATE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "IF %2 THEN RAISE EXCEPTION '%3'; END IF; RETURN %4; END $$;")
                .arg(name, condition.isEmpty() ? QStringLiteral("true") : condition, message, row));
    db.exec(QStringLiteral("CREATE TRIGGER %1 %2 FOR EACH ROW EXECUTE FUNCTION %1();")
                .arg(name, event));
}

} // namespace TestRows

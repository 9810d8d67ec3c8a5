#include "PersonChanges.h"

#include "Database.h"
#include "DbError.h"

#include <QSqlQuery>

namespace PersonChanges {
namespace {

// On a file: the row number grows with every change, and the one writer at
// a time commits its rows before the next writer takes a number.
constexpr const char* FileCreate[] = {
    "CREATE TABLE IF NOT EXISTS Personenaenderungen (AenderungID INTEGER PRIMARY KEY "
    "AUTOINCREMENT, PersonenID INTEGER);",
    "CREATE TRIGGER IF NOT EXISTS Personenaenderungen_Neu AFTER INSERT ON Personen BEGIN "
    "INSERT INTO Personenaenderungen (PersonenID) VALUES (NEW.PersonenID); END;",
    "CREATE TRIGGER IF NOT EXISTS Personenaenderungen_Geaendert AFTER UPDATE ON Personen BEGIN "
    "INSERT INTO Personenaenderungen (PersonenID) VALUES (OLD.PersonenID); "
    "INSERT INTO Personenaenderungen (PersonenID) SELECT NEW.PersonenID "
    "WHERE NEW.PersonenID IS NOT OLD.PersonenID; END;",
    "CREATE TRIGGER IF NOT EXISTS Personenaenderungen_Geloescht AFTER DELETE ON Personen BEGIN "
    "INSERT INTO Personenaenderungen (PersonenID) VALUES (OLD.PersonenID); END;",
};
constexpr char FileRecording[] =
    "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
    "name = 'Personenaenderungen' COLLATE NOCASE) + (SELECT count(*) FROM sqlite_master WHERE "
    "type = 'trigger' AND tbl_name = 'Personen' COLLATE NOCASE AND name IN "
    "('Personenaenderungen_Neu', 'Personenaenderungen_Geaendert', "
    "'Personenaenderungen_Geloescht'));";
constexpr int FileObjects = 4;
constexpr char FileMark[] = "SELECT coalesce(max(AenderungID), 0) FROM Personenaenderungen;";
constexpr char FileChanges[] =
    "SELECT DISTINCT PersonenID FROM Personenaenderungen WHERE AenderungID > ? LIMIT ?;";

// On a server: each row carries its transaction, and a change counts from
// the first snapshot in which that transaction is seen as committed. The
// function writes with its owner's rights, so a desk that may change a
// person may also leave its key here.
constexpr const char* ServerCreate[] = {
    "CREATE TABLE IF NOT EXISTS Personenaenderungen (AenderungID bigint GENERATED ALWAYS AS "
    "IDENTITY PRIMARY KEY, PersonenID integer, Transaktion xid8 NOT NULL DEFAULT "
    "pg_current_xact_id());",
    "CREATE INDEX IF NOT EXISTS Personenaenderungen_Transaktion ON Personenaenderungen "
    "(Transaktion);",
    "CREATE OR REPLACE FUNCTION personenaenderungen_eintragen() RETURNS trigger "
    "LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$ BEGIN "
    "IF TG_OP <> 'INSERT' THEN INSERT INTO Personenaenderungen (PersonenID) "
    "VALUES (OLD.PersonenID); END IF; "
    "IF TG_OP = 'INSERT' THEN INSERT INTO Personenaenderungen (PersonenID) "
    "VALUES (NEW.PersonenID); "
    "ELSIF TG_OP = 'UPDATE' THEN IF NEW.PersonenID IS DISTINCT FROM OLD.PersonenID THEN "
    "INSERT INTO Personenaenderungen (PersonenID) VALUES (NEW.PersonenID); END IF; END IF; "
    "RETURN NULL; END $$;",
    "CREATE OR REPLACE TRIGGER personenaenderungen_eintragen AFTER INSERT OR UPDATE OR DELETE ON "
    "Personen "
    "FOR EACH ROW EXECUTE FUNCTION personenaenderungen_eintragen();",
};
constexpr char ServerRecording[] =
    "SELECT CASE WHEN to_regclass('personenaenderungen') IS NULL THEN 0 ELSE "
    "(SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass('personen') AND "
    "tgname = 'personenaenderungen_eintragen' AND tgenabled <> 'D') END;";
constexpr int ServerObjects = 1;
constexpr char ServerMark[] = "SELECT CAST(pg_current_snapshot() AS text);";
constexpr char ServerChanges[] =
    "SELECT DISTINCT PersonenID FROM Personenaenderungen WHERE "
    "Transaktion >= pg_snapshot_xmin(CAST(? AS pg_snapshot)) AND "
    "NOT pg_visible_in_snapshot(Transaktion, CAST(? AS pg_snapshot)) LIMIT ?;";

} // namespace

bool recording(Database& db)
{
    const QVariant n =
        db.scalar(QString::fromLatin1(db.onServer() ? ServerRecording : FileRecording));
    return n.toInt() == (db.onServer() ? ServerObjects : FileObjects);
}

bool ensure(Database& db)
{
    if (recording(db))
        return true;
    if (db.isReadOnly())
        return false;
    try {
        // Writers take turns: another desk may have set them up meanwhile.
        Database::Transaction tx(db);
        if (!recording(db)) {
            if (db.onServer()) {
                for (const char* sql : ServerCreate)
                    db.exec(QString::fromLatin1(sql));
            } else {
                for (const char* sql : FileCreate)
                    db.exec(QString::fromLatin1(sql));
            }
        }
        tx.commit();
    } catch (const DbError& e) {
        // A server that refuses (an older one, a user without the right to
        // add tables): the desks read their lists whole, as before.
        if (e.connectionLost())
            throw;
        return false;
    }
    return recording(db);
}

QVariant mark(Database& db)
{
    return db.scalar(QString::fromLatin1(db.onServer() ? ServerMark : FileMark));
}

QVariantList changes(Database& db, const QVariant& since, int limit)
{
    QVariantList binds;
    if (db.onServer())
        binds = {since, since, limit + 1};
    else
        binds = {since, limit + 1};
    QVariantList keys;
    QSqlQuery q = db.query(QString::fromLatin1(db.onServer() ? ServerChanges : FileChanges), binds);
    while (q.next()) {
        const QVariant key = q.value(0);
        if (!key.isNull())
            keys << key.toLongLong();
    }
    return keys;
}

} // namespace PersonChanges

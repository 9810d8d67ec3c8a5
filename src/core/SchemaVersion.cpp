#include "SchemaVersion.h"

#include "Database.h"
#include "Messages.h"
#include "SqlDialect.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <functional>
#include <optional>

namespace SchemaVersion {
namespace {

constexpr char VersionFromBeforeInfo[] = "1600";

// The conversions older libraries need.
constexpr char SqlCreateInfo[] = "CREATE TABLE Info (Version VARCHAR(20));";
constexpr char SqlInsertVersion[] = "INSERT INTO Info ( Version ) VALUES (?);";
constexpr char SqlReadVersion[] = "SELECT Version FROM Info;";
// Text columns on a server compare by code point, as the file's do.
QString addIsbnStatement(const SqlDialect& d)
{
    return QStringLiteral("ALTER TABLE Objekte ADD COLUMN ISBNnr VARCHAR(20)") + d.byteCollation() +
           QLatin1Char(';');
}
constexpr char SqlRepairLoanDates[] = "UPDATE Transaktionen SET TransaktDatum = RueckgabeDatum "
                                      "WHERE TransaktDatum > RueckgabeDatum;";
constexpr char SqlUpdateVersion[] = "UPDATE Info SET Version = ?;";
// The genre and condition keys of books taken in by the MAB import; without
// them the book list (inner joins) would not show those books. The shipped
// database has them; a library brought up from an older version gets them
// here, and keeps its own rows of those keys where it has them.
constexpr char SqlAddImportGenre[] =
    "INSERT INTO Genre (ID, GenreText) SELECT 9999, 'Importiert (MAB)' "
    "WHERE NOT EXISTS (SELECT 1 FROM Genre WHERE ID = 9999);";
constexpr char SqlAddImportCondition[] =
    "INSERT INTO Buchtyp (BuchTypID, \"Buchqualität\") SELECT 0, 'unbekannt' "
    "WHERE NOT EXISTS (SELECT 1 FROM Buchtyp WHERE BuchTypID = 0);";

// On a server: the columns of a table of the library's schema, with their
// types (names as the server keeps them, mostly lower case).
constexpr char SqlServerColumns[] =
    "SELECT column_name, data_type, table_name FROM information_schema.columns "
    "WHERE table_schema = current_schema() AND lower(table_name) = lower(?) "
    "ORDER BY ordinal_position;";
QString quoted(const QString& name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

bool isNumberType(const QString& type)
{
    const QString t = type.toUpper();
    return t.contains(QLatin1String("DOUBLE")) || t.contains(QLatin1String("REAL")) ||
           t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("INT")) ||
           t.contains(QLatin1String("NUM"));
}

// How a value of the old column becomes one of the new type. A number
// turned into text loses a ".0" that it only had as a double (12.0 -> "12").
QString conversionExpression(const QString& column, const QString& newType)
{
    const QString c = quoted(column);
    if (isNumberType(newType))
        return QStringLiteral("CASE WHEN %1 IS NULL THEN NULL ELSE CAST(trim(%1) AS REAL) END")
            .arg(c);
    return QStringLiteral("CASE WHEN typeof(%1) = 'real' AND %1 = CAST(%1 AS INTEGER) "
                          "THEN CAST(CAST(%1 AS INTEGER) AS TEXT) "
                          "WHEN %1 IS NULL THEN NULL ELSE CAST(%1 AS TEXT) END")
        .arg(c);
}

bool isTextType(const QString& type)
{
    const QString t = type.toUpper();
    return t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT")) ||
           t.contains(QLatin1String("CLOB"));
}

// The server's form of a column type the file's schema writes: numbers
// stay numbers, text compares by code point as on the file.
QString serverType(const QString& type)
{
    const QString t = type.toUpper();
    if (t.contains(QLatin1String("INT")))
        return QStringLiteral("integer");
    if (isNumberType(t))
        return QStringLiteral("double precision");
    if (isTextType(t))
        return type + QStringLiteral(" COLLATE \"C\"");
    return type;
}

// The values of a column that are stored as text. `table` and `column` are
// names the program gives, never user text.
QSqlQuery textValues(Database& db, const QString& table, const QString& column,
                     const QString& serverDataType)
{
    if (db.onServer()) {
        // A column holds one type on a server: text values only in a text column.
        const QString where =
            isTextType(serverDataType) ? QStringLiteral("%1 IS NOT NULL") : QStringLiteral("false");
        return db.query(
            QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE ").arg(quoted(column), quoted(table)) +
            where.arg(quoted(column)) + QLatin1Char(';'));
    }
    return db.query(QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 IS NOT NULL "
                                   "AND typeof(%1) = 'text';")
                        .arg(quoted(column), quoted(table)));
}

// Messages name the column as the caller does; on a server the statement
// names it as the server keeps it.
void checkConvertibleToNumber(Database& db, const QString& table, const QString& column,
                              const QString& serverTable = {}, const QString& serverColumn = {},
                              const QString& serverDataType = {})
{
    QSqlQuery q = db.onServer() ? textValues(db, serverTable, serverColumn, serverDataType)
                                : textValues(db, table, column, {});
    while (q.next()) {
        const QString v = q.value(0).toString();
        bool ok = false;
        v.trimmed().toDouble(&ok);
        if (!ok)
            throw DbError(
                QStringLiteral("Datentypenkonflikt: Der Wert '%1' in %2.%3 ist keine Zahl.")
                    .arg(v, table, column));
    }
}

void fail(Messages& m, const QString& caption, const DbError& e)
{
    m.error(e.message(), caption);
}

} // namespace

QString programVersionNumber(const QString& fileVersion)
{
    QString v = fileVersion;
    return v.remove(QLatin1Char('.'));
}

QString unknownVersionText()
{
    return QStringLiteral("Es trat ein Fehler auf:\n\r"
                          "Die Version der Datenbank kann nicht festgestellt werden.\n\r"
                          "Wenden sie sich bitte an den Programmierer") +
           QStringLiteral(" (Siehe: ") + QLatin1String(ProductWebSite) + QLatin1Char(')');
}

QString newerVersionText()
{
    return QStringLiteral("Wichtiger Hinweis:\n\r"
                          "Die Datenbank wurde von einer neueren Programmversion verändert\n\r"
                          " und ist mit dieser Vorgängerversion nicht mehr kompatibel.\n\r"
                          "Benutzen Sie wieder die aktuelle Version oder wenden sie sich \n\r"
                          "bitte an den Programmierer") +
           QStringLiteral(" (Siehe: ") + QLatin1String(ProductWebSite) + QLatin1Char(')');
}

int compareVersions(const QString& a, const QString& b)
{
    // Character codes, a text that begins the other being the smaller.
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// On a server the column changes its type in place; the server converts each
// value by the same rules as the rebuild on a file and keeps the indexes.
void changeServerColumnType(Database& db, const QString& table, const QString& column,
                            const QString& newType)
{
    QString name, dataType, tableName;
    {
        QSqlQuery q = db.query(QLatin1String(SqlServerColumns), {table});
        while (q.next() && name.isEmpty()) {
            if (q.value(0).toString().compare(column, Qt::CaseInsensitive) == 0) {
                name = q.value(0).toString();
                dataType = q.value(1).toString();
                tableName = q.value(2).toString();
            }
        }
    }
    if (name.isEmpty())
        throw DbError(QStringLiteral("Spalte %1.%2 nicht gefunden").arg(table, column));
    const QString c = quoted(name);
    QString conversion;
    if (isNumberType(newType)) {
        checkConvertibleToNumber(db, table, column, tableName, name, dataType);
        conversion = QStringLiteral("CAST(trim(CAST(%1 AS text)) AS double precision)").arg(c);
    } else {
        // The server writes a whole double without ".0" (12.0 -> "12").
        conversion = QStringLiteral("CAST(%1 AS text)").arg(c);
    }
    std::optional<Database::Transaction> t;
    if (!db.inTransaction())
        t.emplace(db);
    db.exec(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3 USING %4;")
                .arg(quoted(tableName), c, serverType(newType), conversion));
    if (t)
        t->commit();
}

} // namespace

void changeColumnType(Database& db, const QString& table, const QString& column,
                      const QString& newType)
{
    if (db.onServer()) {
        changeServerColumnType(db, table, column, newType);
        return;
    }

    struct Col
    {
        QString name, type, dflt;
        bool notNull, pk;
    };
    QVector<Col> cols;
    {
        QSqlQuery q = db.query(QStringLiteral("PRAGMA table_info(%1);").arg(quoted(table)));
        while (q.next())
            cols.push_back({q.value(1).toString(), q.value(2).toString(), q.value(4).toString(),
                            q.value(3).toInt() != 0, q.value(5).toInt() != 0});
    }
    bool found = false;
    for (const Col& c : cols)
        found = found || c.name.compare(column, Qt::CaseInsensitive) == 0;
    if (!found)
        throw DbError(QStringLiteral("Spalte %1.%2 nicht gefunden").arg(table, column));
    if (isNumberType(newType))
        checkConvertibleToNumber(db, table, column);

    const QString createSql =
        db.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? "
                                 "COLLATE NOCASE;"),
                  {table})
            .toString();
    const bool autoIncrement =
        createSql.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
    QStringList indexSql;
    {
        QSqlQuery q =
            db.query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' "
                                    "AND tbl_name = ? COLLATE NOCASE AND sql IS NOT NULL;"),
                     {table});
        while (q.next())
            indexSql << q.value(0).toString();
    }

    QStringList defs, names, selects;
    for (const Col& c : cols) {
        const bool target = c.name.compare(column, Qt::CaseInsensitive) == 0;
        QString def = quoted(c.name) + QLatin1Char(' ') + (target ? newType : c.type);
        if (c.pk)
            def += autoIncrement ? QStringLiteral(" PRIMARY KEY AUTOINCREMENT")
                                 : QStringLiteral(" PRIMARY KEY");
        if (c.notNull)
            def += QStringLiteral(" NOT NULL");
        if (!c.dflt.isEmpty())
            def += QStringLiteral(" DEFAULT ") + c.dflt;
        defs << def;
        names << quoted(c.name);
        selects << (target ? conversionExpression(c.name, newType) : quoted(c.name));
    }
    const QString tmp = table + QStringLiteral("_umbau");
    std::optional<Database::Transaction> t;
    if (!db.inTransaction())
        t.emplace(db);
    db.exec(
        QStringLiteral("CREATE TABLE %1 (%2);").arg(quoted(tmp), defs.join(QLatin1String(", "))));
    db.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4;")
                .arg(quoted(tmp), names.join(QLatin1String(", ")),
                     selects.join(QLatin1String(", ")), quoted(table)));
    db.exec(QStringLiteral("DROP TABLE %1;").arg(quoted(table)));
    db.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2;").arg(quoted(tmp), quoted(table)));
    for (const QString& sql : indexSql)
        db.exec(sql);
    if (t)
        t->commit();
}

Outcome checkAndUpgrade(Database& db, const QString& programVersion, Messages& messages)
{
    // 1. A file from before the version table: numbers become numbers, then
    //    the file is marked as the first version that knew the table.
    bool hasInfo = false;
    for (const QString& t : db.userTables())
        hasInfo = hasInfo || t.compare(QLatin1String("Info"), Qt::CaseInsensitive) == 0;
    if (!hasInfo) {
        // The conversion and the new table are one change: a file stopped
        // halfway (a crash, a kill) is the old file again, never one with
        // an empty version table.
        std::optional<Database::Transaction> t;
        try {
            t.emplace(db);
            changeColumnType(db, QStringLiteral("Objekte"), QStringLiteral("Buchnummer"),
                             QStringLiteral("DOUBLE"));
            changeColumnType(db, QStringLiteral("Personen"), QStringLiteral("PersonenNr"),
                             QStringLiteral("DOUBLE"));
        } catch (const DbError& e) {
            t.reset();
            fail(messages, QStringLiteral("FEHLER: Feldtypenänderung"), e);
            return Outcome::StartupEnded;
        }
        try {
            db.exec(QLatin1String(SqlCreateInfo));
            db.exec(QLatin1String(SqlInsertVersion), {QLatin1String(VersionFromBeforeInfo)});
            t->commit();
        } catch (const DbError& e) {
            t.reset();
            fail(messages, QStringLiteral("Fehler: Info-Tabelle anlegen"), e);
            return Outcome::StartupEnded;
        }
    }

    // 2. The stored version is that of the last row.
    QString stored;
    try {
        QSqlQuery q = db.query(QLatin1String(SqlReadVersion));
        while (q.next())
            stored = q.value(0).toString();
    } catch (const DbError& e) {
        fail(messages, QStringLiteral("FEHLER"), e);
        return Outcome::StartupEnded;
    }

    if (stored.isEmpty()) {
        messages.show(unknownVersionText());
        return Outcome::EndProgram;
    }
    const int cmp = compareVersions(stored, programVersion);
    if (cmp > 0) {
        messages.show(newerVersionText());
        return Outcome::EndProgram;
    }
    if (cmp == 0)
        return Outcome::Continue;

    if (!messages.confirm(QStringLiteral(
            "ACHTUNG: Mit der neuen Version wird die Datenbank verändert. Es kann danach keine "
            "alte "
            "Programmversion \r\n"
            "benutzt werden. Eventuell sichern sie vorher das Programm und die Datenbank "
            "(Lesarie.exe, Lesarie_DB.mdb).\r\n"
            "Wollen Sie fortfahren?")))
        return Outcome::EndProgram;

    // The steps and the version update are one change: a file stopped
    // halfway is the old file again and the next start begins the upgrade
    // anew. A failed step leaves the file as it was before the upgrade.
    struct Step
    {
        const char* below;
        const char* caption;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"1620", "FEHLER: Feldtypenänderung (BuchNr in Text) ",
         [&] {
             changeColumnType(db, QStringLiteral("Objekte"), QStringLiteral("Buchnummer"),
                              QStringLiteral("VARCHAR(49)"));
         }},
        {"1630", "FEHLER: Anlegen ISBN-Nr in Objekte ",
         [&] { db.exec(addIsbnStatement(SqlDialect::of(db))); }},
        {"1631", "FEHLER: Bereinigung von Transaktionsdaten ",
         [&] { db.exec(QLatin1String(SqlRepairLoanDates)); }},
        {"1632", "FEHLER: Schlüssel für importierte Bücher anlegen ",
         [&] {
             db.exec(QLatin1String(SqlAddImportGenre));
             db.exec(QString::fromUtf8(SqlAddImportCondition));
         }},
    };
    // Begun with the first statement, so that a failed begin is reported
    // with that statement's caption.
    std::optional<Database::Transaction> t;
    for (const Step& s : steps) {
        if (compareVersions(stored, QLatin1String(s.below)) >= 0)
            continue;
        try {
            if (!t)
                t.emplace(db);
            s.run();
        } catch (const DbError& e) {
            t.reset();
            fail(messages, QString::fromUtf8(s.caption), e);
            return Outcome::StartupEnded;
        }
    }
    try {
        if (!t)
            t.emplace(db);
        db.exec(QLatin1String(SqlUpdateVersion), {programVersion});
        t->commit();
    } catch (const DbError& e) {
        t.reset();
        fail(messages, QStringLiteral("Fehler: Info-Tabelle anlegen"), e);
        return Outcome::StartupEnded;
    }
    return Outcome::Continue;
}

} // namespace SchemaVersion

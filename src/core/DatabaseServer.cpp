/*
 * Tells from the INI document whether a library lives on a PostgreSQL server, gathers its
 * connection fields, and creates or recognises the library's tables there. The settings functions
 * only read the document, while installing and checking need a Database that is already connected.
 * Schema, seed rows and name spellings come from texts built into the program as Qt resources. The
 * spelling table is derived from the file's schema, so both backends show the same names.
 */
#include "DatabaseServer.h"

#include "Database.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "SqlBackend.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSqlQuery>

namespace {

constexpr char SchemaResource[] = ":/library/schema-postgresql.sql";
constexpr char SeedResource[] = ":/library/seed.sql";
// The file's schema: the spelling of its tables and columns.
constexpr char FileSchemaResource[] = ":/library/schema.sql";

// Every table of a library, as the server names them.
constexpr char SqlLibraryTables[] =
    "SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
    "AND tablename IN ('genre', 'buchtyp', 'ausleihtyp', 'objekte', 'personen', "
    "'transaktionen', 'info');";
// Must equal the number of names in the IN list above, since holdsLibrary() compares the two.
constexpr int LibraryTableCount = 7;

// An unreadable resource gives an empty text and no error, so callers that depend on the content
// must check it.
QString resourceText(const char* name)
{
    QFile f(QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// Lower-case name -> the schema's spelling, from the tables and column
// definitions of the file's schema.
QHash<QString, QString> schemaNames()
{
    QHash<QString, QString> names;
    const QString schema = resourceText(FileSchemaResource);
    static const QRegularExpression table(QStringLiteral(R"(CREATE TABLE (\w+))"));
    // A column is an indented name followed by a type in capitals: "    Buchnummer INTEGER" would
    // yield "Buchnummer". Quoted names land in group 1, plain ones in group 2.
    static const QRegularExpression column(QStringLiteral(R"re(^\s+(?:"([^"]+)"|(\w+))\s+[A-Z])re"),
                                           QRegularExpression::MultilineOption);
    for (auto it = table.globalMatch(schema); it.hasNext();) {
        const QString n = it.next().captured(1);
        names.insert(n.toLower(), n);
    }
    for (auto it = column.globalMatch(schema); it.hasNext();) {
        const auto m = it.next();
        const QString n = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        // The key carries no table name, so when tables spell a name differently, the last one
        // read wins.
        names.insert(n.toLower(), n);
    }
    return names;
}

} // namespace

QString ServerSettings::describe() const
{
    QString where;
    // A service takes the place of host and port in the text. Without one, an empty host and port
    // 5432 give "localhost:5432", and port 0 is left out.
    if (!service.isEmpty())
        where = QStringLiteral("Dienst '%1'").arg(service);
    else
        where = (host.isEmpty() ? QStringLiteral("localhost") : host) +
                (port > 0 ? QStringLiteral(":%1").arg(port) : QString());
    const QString db =
        name.isEmpty() ? QStringLiteral("Datenbank") : QStringLiteral("Datenbank '%1'").arg(name);
    return db + QStringLiteral(" auf ") + where;
}

namespace DatabaseServer {

bool isServerLibrary(const IniDocument& ini, QString* error)
{
    const QString art = readKey(ini, IniKeys::DatenbankArt).trimmed();
    if (art.compare(QLatin1String(BackendPostgreSQL), Qt::CaseInsensitive) == 0)
        return true;
    // An empty Art means the file and is no error. `error` is written only for an unknown Art and
    // otherwise keeps what the caller put there.
    if (!art.isEmpty() && art.compare(QLatin1String(BackendSQLite), Qt::CaseInsensitive) != 0 &&
        error)
        *error = QStringLiteral("Die Datenbankart '%1' ist unbekannt (möglich sind „SQLite“ und "
                                "„PostgreSQL“); die Bibliothek wird aus ihrer Datei geöffnet.")
                     .arg(art);
    return false;
}

ServerSettings serverSettings(const IniDocument& ini)
{
    ServerSettings s;
    s.host = readKey(ini, IniKeys::DatenbankServer).trimmed();
    s.port = readKey(ini, IniKeys::DatenbankPort);
    s.name = readKey(ini, IniKeys::DatenbankName).trimmed();
    s.user = readKey(ini, IniKeys::DatenbankBenutzer).trimmed();
    s.service = readKey(ini, IniKeys::DatenbankDienst).trimmed();
    return s;
}

bool isValidServiceName(const QString& service)
{
    static const QRegularExpression valid(QStringLiteral(R"(^[A-Za-z0-9_.-]+$)"));
    return valid.match(service).hasMatch();
}

QString installScript()
{
    // The seed rows need the tables, so the schema comes first.
    return resourceText(SchemaResource) + QLatin1Char('\n') + resourceText(SeedResource);
}

void installLibrary(Database& db)
{
    if (!db.onServer() || !db.isOpen())
        throw DbError(QStringLiteral("Keine Verbindung zum Datenbankserver."));
    const QString script = installScript();
    // Trimmed because installScript() always adds a line break, even when both resources are
    // empty.
    if (script.trimmed().isEmpty())
        throw DbError(QStringLiteral("Das Schema der Bibliothek fehlt im Programm."));
    // The script holds several statements (and a function body): it runs as
    // one request, inside the transaction opened here.
    SqlBackend& backend = db.sqlBackend();
    try {
        // Must not run inside an open transaction: PostgreSQL does not nest BEGIN, and this COMMIT
        // would end the outer one.
        backend.executeScript(QStringLiteral("BEGIN;\n") + script + QStringLiteral("\nCOMMIT;"));
    } catch (const DbError& e) {
        try {
            // A failed statement skips the COMMIT and leaves the transaction aborted, and the
            // server refuses further statements until it is rolled back.
            backend.executeScript(QStringLiteral("ROLLBACK;"));
        } catch (const DbError&) {
            // No transaction was left open.
        }
        throw DbError(QStringLiteral("Die Bibliothek konnte nicht angelegt werden: ") +
                      e.message().trimmed());
    }
}

bool holdsLibrary(Database& db)
{
    return db.scalar(QLatin1String(SqlLibraryTables)).toInt() == LibraryTableCount;
}

QString schemaSpelling(const QString& name)
{
    static const QHash<QString, QString> names = schemaNames();
    // Keys are lower case and the lookup is exact, so a name already in mixed case is returned
    // unchanged.
    return names.value(name, name);
}

} // namespace DatabaseServer

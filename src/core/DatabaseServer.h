#pragma once

#include <QString>
#include <QStringList>

class Database;
class IniDocument;

// Where a library lives: in its SQLite file (the default) or in a database
// on a PostgreSQL server, as [Datenbank] of the INI file says.
//
// Nothing here holds a password: libpq finds it in the user's password file
// (~/.pgpass or $PGPASSFILE) or in a service file, as for every client of
// the server. Empty fields take libpq's own defaults.
struct ServerSettings
{
    QString host;
    int port = 0;
    QString name;
    QString user;
    QString service; // a service of pg_service.conf

    // "Datenbank 'lesarie' auf 127.0.0.1:5432", for messages.
    QString describe() const;
    bool operator==(const ServerSettings&) const = default;
};

namespace DatabaseServer {

inline constexpr char BackendSQLite[] = "SQLite";
inline constexpr char BackendPostgreSQL[] = "PostgreSQL";

// The library of these settings is on a server ([Datenbank] Art=PostgreSQL).
// An unknown Art is reported in `error`, and the file is used.
bool isServerLibrary(const IniDocument& ini, QString* error = nullptr);
ServerSettings serverSettings(const IniDocument& ini);

// A service name goes into libpq's connection string as written, so it may
// hold only the characters of such names (letters, digits, "_", "-", ".").
bool isValidServiceName(const QString& service);

// The tables, collation and function of a new library, and the rows the
// program relies on, in the empty database `db` is connected to. One
// transaction: the database is left empty when a step fails. Throws DbError.
void installLibrary(Database& db);

// The library's tables exist in the database `db` is connected to.
bool holdsLibrary(Database& db);

// The script that installLibrary() runs (the schema, then the seed rows).
QString installScript();

// The spelling of a column or table name as the library's schema writes it.
// The server folds unquoted names to lower case ("buchnummer"); lists and
// grids show the names as the schema has them ("Buchnummer"). Names the
// schema does not know come back as they are.
QString schemaSpelling(const QString& name);

} // namespace DatabaseServer

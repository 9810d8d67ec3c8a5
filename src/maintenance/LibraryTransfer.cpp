/*
 * Carries a whole library between an SQLite file and a PostgreSQL database: a file into an empty
 * server database, a server library into a backup file, and a backup file over the rows of an
 * existing server library. One table list with a kind for each column drives everything, from the
 * generated SQL to the conversion of values. Each direction opens and checks its source, copies
 * table by table inside transactions, then compares row counts and the findings of the lending
 * rules on both sides. Errors travel as DbError and a stopped copy as Cancelled; the public
 * functions turn both into a Result after rolling the server back. The snapshot transactions have
 * to begin before the first count, or rows and counts could come from different moments.
 */
#include "LibraryTransfer.h"

#include "AppEnvironment.h"
#include "Database.h"
#include "DbError.h"
#include "LendingRules.h"
#include "LibraryBackup.h"
#include "LibraryFileCheck.h"
#include "Messages.h"
#include "OptionalTables.h"
#include "SchemaVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

namespace LibraryTransfer {
namespace {

// ---- The library's tables ---------------------------------------------------
//
// Every table and column of the schema (data/schema.sql and its server form),
// with the kind of value it holds. All SQL below is made from these names
// only; nothing of a file's or a server's own naming reaches a statement.

enum class Kind { Integer, Real, Text, Date };

// The kind says how a value is converted on its way, not what the file really holds: SQLite lets a
// single row store another type, which appendValue() sorts out value by value.
struct Column
{
    const char* name; // as the file's schema spells it
    Kind kind;
};

// Describes one table for both databases. It owns nothing: names and columns point into storage
// that has to live as long as the entry, which is why the lists below are constants or statics.
struct Table
{
    const char* name;
    // Columns are addressed by position as well as by name: field i of a selected row belongs to
    // columns[i].
    std::span<const Column> columns; // the key first, where there is one
    bool hasKey;                     // columns[0] is the integer key
    // Where this is set, the copy also carries over the key counter. A table with a key but
    // without this flag, such as "Genre", only gets its keys copied as they are.
    bool identity;                   // the server hands out its keys
    // An optional table (OptionalTables): made where the copy goes.
    const char* sqliteCreate = nullptr;
    // Both create statements stay null for the fixed tables, which come from the library's schema
    // script; a statement that is set makes the copy create the table itself.
    const char* serverCreate = nullptr;
};

// The key has to stand first in a table that has one: sorting, key counters and error messages all
// take columns[0] for it.
constexpr Column GenreColumns[] = {{"ID", Kind::Integer}, {"GenreText", Kind::Text}};
constexpr Column BuchtypColumns[] = {{"BuchTypID", Kind::Integer}, {"Buchqualität", Kind::Text}};
constexpr Column AusleihtypColumns[] = {{"AusleihID", Kind::Integer},
                                        {"Ausleihbezeichnung", Kind::Text}};
constexpr Column ObjekteColumns[] = {{"ObjektID", Kind::Integer},
                                     {"Buchnummer", Kind::Text},
                                     {"Titel", Kind::Text},
                                     {"Untertitel", Kind::Text},
                                     {"Verfasser", Kind::Text},
                                     {"Verlag", Kind::Text},
                                     {"Erscheinungsjahr", Kind::Text},
                                     {"Auflage", Kind::Text},
                                     {"Genre", Kind::Integer},
                                     {"Zustand", Kind::Integer},
                                     {"Inhaltskurzinfo", Kind::Text},
                                     {"Erfassungsdatum", Kind::Date},
                                     {"Ausleihstatus", Kind::Integer},
                                     {"ISBNnr", Kind::Text}};
constexpr Column PersonenColumns[] = {
    {"PersonenID", Kind::Integer},   {"PersonenNr", Kind::Real}, {"Vorname", Kind::Text},
    {"Nachname", Kind::Text},        {"Strasse", Kind::Text},    {"HausNr", Kind::Text},
    {"Postleitzahl", Kind::Text},    {"Ort", Kind::Text},        {"TelefonVorwahl", Kind::Text},
    {"TelefonNachwahl", Kind::Text}, {"Email", Kind::Text},      {"Aenderungsdatum", Kind::Date},
    {"Bemerkungen", Kind::Text}};
constexpr Column TransaktionenColumns[] = {{"TransaktID", Kind::Integer},
                                           {"ObjektID", Kind::Integer},
                                           {"PersonenID", Kind::Integer},
                                           {"TransaktDatum", Kind::Date},
                                           {"RueckgabeDatum", Kind::Date}};
// No key here, so the rows are neither sorted nor named by a number in error messages.
constexpr Column InfoColumns[] = {{"Version", Kind::Text}};

// The copy runs through the tables in this order, so "Transaktionen", whose rows name an ObjektID
// and a PersonenID, comes after "Objekte" and "Personen". Optional tables are appended behind
// these.
const Table LibraryTables[] = {
    {"Genre", GenreColumns, true, false},
    {"Buchtyp", BuchtypColumns, true, false},
    {"Ausleihtyp", AusleihtypColumns, true, false},
    {"Objekte", ObjekteColumns, true, true},
    {"Personen", PersonenColumns, true, true},
    {"Transaktionen", TransaktionenColumns, true, true},
    {"Info", InfoColumns, false, false},
};

// The optional tables of the program (OptionalTables), as entries of the
// same kind; their keys are handed out by the database on both sides.
const std::vector<Table>& optionalTables()
{
    // Built once, on the first call. The spans in the entries point into the inner vectors of
    // `columns`, so that is static too and must not be changed once the entries exist.
    static const std::vector<Table> entries = [] {
        static std::vector<std::vector<Column>> columns;
        std::vector<Table> out;
        for (const OptionalTables::Table& o : OptionalTables::all()) {
            std::vector<Column> cs;
            // Only Integer and Date are told apart here; whatever other kind an optional column
            // has is carried as text.
            for (const OptionalTables::Column& c : o.columns)
                cs.push_back({c.name, c.kind == OptionalTables::Kind::Integer ? Kind::Integer
                                      : c.kind == OptionalTables::Kind::Date  ? Kind::Date
                                                                              : Kind::Text});
            columns.push_back(std::move(cs));
        }
        int i = 0;
        for (const OptionalTables::Table& o : OptionalTables::all()) {
            // Both flags are set for every optional table, so its first column must be an integer
            // key that has a sequence on the server; the key counters are carried over on that
            // assumption.
            out.push_back({o.name, std::span<const Column>(columns[i]), true, true, o.sqliteCreate,
                           o.serverCreate});
            ++i;
        }
        return out;
    }();
    return entries;
}

// The server folds unquoted names to lower case; its schema quotes only
// names outside ASCII ("Buchqualität"), which keep their spelling.
QByteArray serverName(const char* name)
{
    // "ObjektID" becomes objektid, while "Buchqualität" is returned unchanged, because its ä is
    // stored as two UTF-8 bytes of 0x80 or above. The result is always quoted afterwards, so it
    // has to match the server's spelling exactly.
    const QByteArray n(name);
    for (char c : n)
        if (static_cast<unsigned char>(c) >= 0x80)
            return n;
    return n.toLower();
}

// Puts the quotes around without looking at the name itself, so it is for the names of the table
// list, which contain no double quote, and not for names read from a database.
QByteArray quoted(const QByteArray& name)
{
    return '"' + name + '"';
}

// Reading and writing both take their column list from here, in the same order, so the fields line
// up without being matched by name. For "Genre" the file's form is "ID", "GenreText" and the
// server's is "id", "genretext".
QByteArray columnList(const Table& t, bool server)
{
    QByteArray list;
    for (const Column& c : t.columns) {
        if (!list.isEmpty())
            list += ", ";
        list += quoted(server ? serverName(c.name) : QByteArray(c.name));
    }
    return list;
}

// Sorting by the key makes the rows arrive in a fixed order. The result begins with a space, so
// callers can append it straight to the table name, and it is empty for a table without a key.
QByteArray orderBy(const Table& t, bool server)
{
    if (!t.hasKey)
        return {};
    const QByteArray key = server ? serverName(t.columns[0].name) : QByteArray(t.columns[0].name);
    return " ORDER BY " + quoted(key);
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// For messages only: 12345 becomes "12.345", with the German thousands separator.
QString number(qint64 n)
{
    return QLocale(QLocale::German).toString(n);
}

// ---- SQLite -----------------------------------------------------------------

class SqliteFile
{
public:
    // Holds one SQLite connection and closes it at the end of its life. Copying is ruled out
    // because two objects would close the same handle.
    SqliteFile() = default;
    ~SqliteFile()
    {
        // Also needed after a failed opening: SQLite usually hands out a handle even then, which
        // carries the error text and still has to be closed.
        if (m_db)
            sqlite3_close_v2(m_db);
    }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Read-only through a URI, so that SQLite never writes the file, not
    // even to roll back a journal it finds beside it.
    int openReadOnly(const QString& path)
    {
        // Going through QUrl encodes characters that have a meaning of their own in a URI. A
        // folder named "Buch #2" would otherwise end the path at the '#', and SQLite would look
        // for a different file.
        QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        uri.setQuery(QStringLiteral("mode=ro"));
        // The handle is overwritten without closing an earlier one, so an object that is already
        // open needs close() first.
        const int rc = sqlite3_open_v2(uri.toString(QUrl::FullyEncoded).toUtf8().constData(), &m_db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        // Waits up to three seconds for another connection's lock before a statement fails as
        // busy.
        if (rc == SQLITE_OK)
            sqlite3_busy_timeout(m_db, 3000);
        return rc;
    }
    // Opens for writing and creates what is not there. The name ":memory:" gives a database
    // without a file, which lasts only as long as this connection.
    int openNew(const QString& path)
    {
        return sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    void close()
    {
        if (m_db)
            sqlite3_close_v2(m_db);
        // Keeps the destructor from closing the handle a second time and lets the object be opened
        // again.
        m_db = nullptr;
    }
    sqlite3* get() const { return m_db; }
    QString error() const { return m_db ? text(sqlite3_errmsg(m_db)) : QString(); }

    // Runs one or several statements separated by semicolons and drops any rows they return. It
    // stops at the first that fails; what ran before it stays in effect unless a transaction
    // surrounds it.
    void exec(const char* sql)
    {
        char* msg = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            // The text is copied into a QString before the message is freed; the connection's own
            // message stands in when SQLite could not allocate one.
            const QString why = text(msg ? msg : sqlite3_errmsg(m_db));
            sqlite3_free(msg);
            throw DbError(why);
        }
    }

private:
    sqlite3* m_db = nullptr;
};

// A prepared statement that is finalized at the end of its scope. It has to end before its
// connection is closed for good: sqlite3_close_v2 keeps the file open as long as a statement is
// left.
class Statement
{
public:
    Statement(sqlite3* db, const QByteArray& sql)
    {
        // Throwing here leaks nothing, although the destructor does not run for a half-built
        // object: SQLite sets the handle to null when preparing fails. Only the first statement in
        // `sql` is compiled.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &m_st, nullptr) != SQLITE_OK)
            throw DbError(text(sqlite3_errmsg(db)));
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_st; }
    // True means a row is ready, false that there are no more. Everything else, a busy database
    // included, throws, so a loop over step() cannot mistake an error for the end of the rows.
    // Text pointers taken from a row are void after the next call.
    bool step()
    {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw DbError(text(sqlite3_errmsg(sqlite3_db_handle(m_st))));
    }

private:
    sqlite3_stmt* m_st = nullptr;
};

// Gives the first column of the first row, and 0 when the query yields no row.
qint64 sqliteCount(sqlite3* db, const QByteArray& sql)
{
    Statement st(db, sql);
    return st.step() ? sqlite3_column_int64(st.get(), 0) : 0;
}

bool fileHasTable(sqlite3* db, const char* name)
{
    Statement st(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ? "
                     "COLLATE NOCASE;");
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, so the name has to outlive
    // the statement; the names passed in come from the table lists.
    sqlite3_bind_text(st.get(), 1, name, -1, SQLITE_STATIC);
    return st.step() && sqlite3_column_int64(st.get(), 0) > 0;
}

// The library's tables and the optional ones the file holds.
std::vector<Table> tablesOfFile(sqlite3* db)
{
    // The fixed tables are listed without asking whether the file has them. One that is absent
    // makes the count of its rows throw, so it cannot be skipped unnoticed.
    std::vector<Table> tables(std::begin(LibraryTables), std::end(LibraryTables));
    for (const Table& t : optionalTables())
        if (fileHasTable(db, t.name))
            tables.push_back(t);
    return tables;
}

// The next key the file would have handed out: past its highest key, and
// past every key it ever gave (AUTOINCREMENT keeps those in sqlite_sequence,
// so that the key of a deleted book is never given to another).
qint64 nextFileKey(sqlite3* db, const Table& t)
{
    // With a highest key of 40 and a recorded sequence of 57 the result is 58. An empty table
    // without a recorded sequence gives 1, since max() over no rows is NULL and leaves the start
    // value.
    qint64 next = 1;
    {
        Statement st(db,
                     "SELECT max(" + quoted(t.columns[0].name) + ") FROM " + quoted(t.name) + ";");
        if (st.step() && sqlite3_column_type(st.get(), 0) != SQLITE_NULL)
            next = sqlite3_column_int64(st.get(), 0) + 1;
    }
    sqlite3_stmt* raw = nullptr;
    // Prepared by hand and not with Statement, which would throw: sqlite_sequence exists only in a
    // file that has an AUTOINCREMENT table, and its absence just means there is nothing to add.
    // Finalizing the null handle is then harmless.
    if (sqlite3_prepare_v2(db, "SELECT seq FROM sqlite_sequence WHERE name = ? COLLATE NOCASE;", -1,
                           &raw, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(raw, 1, t.name, -1, SQLITE_STATIC);
        if (sqlite3_step(raw) == SQLITE_ROW)
            next = std::max(next, sqlite3_column_int64(raw, 0) + 1);
    }
    sqlite3_finalize(raw);
    return next;
}

// ---- PostgreSQL -------------------------------------------------------------

struct PgFinish
{
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConnection = std::unique_ptr<PGconn, PgFinish>;

// Lets a result be freed on every way out, including a thrown DbError; libpq leaves that to its
// caller.
struct PgClear
{
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgClear>;

// Puts together the server's message and, in brackets, its context, which for a COPY names the
// line and column that failed. Falls back to the connection's message when the result has none, as
// after a lost connection.
QString pgError(const PGresult* r, PGconn* c)
{
    QString msg = text(r ? PQresultErrorMessage(r) : PQerrorMessage(c)).trimmed();
    if (r) {
        if (const char* ctx = PQresultErrorField(r, PG_DIAG_CONTEXT); ctx && *ctx)
            msg += QStringLiteral(" (") + text(ctx).trimmed() + QLatin1Char(')');
    }
    if (msg.isEmpty())
        msg = text(PQerrorMessage(c)).trimmed();
    return msg;
}

// Without parameters the simple protocol is used, which takes several statements in one string;
// the installation script relies on that. With parameters only one statement is allowed. Throws on
// every outcome except a finished command or a set of rows, so it cannot start a COPY.
PgResult pgExec(PGconn* c, const QByteArray& sql, const QList<QByteArray>& params = {})
{
    std::vector<const char*> values;
    // A null QByteArray is sent as SQL NULL, an empty one as the empty string. The pointers lead
    // into `params`, which lives until the call is done.
    for (const QByteArray& p : params)
        values.push_back(p.isNull() ? nullptr : p.constData());
    PgResult r(params.isEmpty() ? PQexec(c, sql.constData())
                                : PQexecParams(c, sql.constData(), int(values.size()), nullptr,
                                               values.data(), nullptr, nullptr, 0));
    const auto status = PQresultStatus(r.get());
    // A null result, as when memory runs out, reports PGRES_FATAL_ERROR and so ends up here too.
    // The last argument records whether the connection itself is gone, as opposed to a refused
    // statement.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw DbError(pgError(r.get(), c), 0, PQstatus(c) == CONNECTION_BAD);
    return r;
}

// Counts arrive as text and are parsed here; no row gives 0.
qint64 pgCount(PGconn* c, const QByteArray& sql)
{
    PgResult r = pgExec(c, sql);
    return PQntuples(r.get()) > 0 ? QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong() : 0;
}

constexpr char TextUnreachable[] =
    "Die Verbindung zum Datenbankserver konnte nicht hergestellt werden (%1):\r\r%2";
constexpr char TextNotUtf8[] =
    "Die %1 speichert Text nicht als UTF-8 (sondern als %2); die Lesarie braucht UTF-8.";

// Looks only in the schema where unqualified names are created, and only for ordinary and
// partitioned tables: a view of the same name does not count. The name is compared as a value, so
// it has to be in the server's spelling already.
bool serverHasTable(PGconn* c, const char* name)
{
    PgResult r = pgExec(c,
                        "SELECT count(*) FROM pg_catalog.pg_class c "
                        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                        "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
                        "AND c.relname = $1;",
                        {serverName(name)});
    return PQntuples(r.get()) > 0 && QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong() > 0;
}

// The library's tables and the optional ones the server library holds.
std::vector<Table> tablesOfServer(PGconn* c)
{
    // As with a file, the fixed tables are taken for granted and the optional ones are looked up.
    // The order matches the file's, so both copies treat the tables in the same sequence.
    std::vector<Table> tables(std::begin(LibraryTables), std::end(LibraryTables));
    for (const Table& t : optionalTables())
        if (serverHasTable(c, t.name))
            tables.push_back(t);
    return tables;
}

// A connection of its own to the server database of `s`. Empty settings
// take libpq's defaults, as the program's own connection does.
PgConnection connectServer(const ServerSettings& s)
{
    // Checked before anything is handed to libpq, so a bad service name ends with its own message
    // and no attempt to connect.
    if (!s.service.isEmpty() && !DatabaseServer::isValidServiceName(s.service))
        throw DbError(QStringLiteral("Der Dienstname '%1' ist ungültig.").arg(s.service));
    QList<QByteArray> keys, values;
    // Leaves out an empty setting altogether, so that libpq can take it from the service entry,
    // the environment or its own default. A port of 0 counts as empty.
    auto add = [&](const char* k, const QString& v) {
        if (!v.isEmpty()) {
            keys << k;
            values << v.toUtf8();
        }
    };
    add("host", s.host);
    add("port", s.port > 0 ? QString::number(s.port) : QString());
    add("dbname", s.name);
    add("user", s.user);
    add("service", s.service);
    add("connect_timeout", QStringLiteral("5"));
    add("application_name", QStringLiteral("Lesarie"));
    add("client_encoding", QStringLiteral("UTF8"));
    // libpq wants two parallel arrays of C strings, each ended by a null pointer. They point into
    // `keys` and `values`, which must not change until the connection is made.
    std::vector<const char*> k, v;
    for (int i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    // The final 0 makes libpq take dbname as a plain name and not expand it as a connection
    // string. The object is usually there even when connecting fails, since it carries the error;
    // it is null only when memory ran out.
    PgConnection c(PQconnectdbParams(k.data(), v.data(), 0));
    if (!c || PQstatus(c.get()) != CONNECTION_OK)
        throw DbError(text(TextUnreachable)
                          .arg(s.describe(), c ? text(PQerrorMessage(c.get())).trimmed()
                                               : QStringLiteral("kein Speicher")));
    // The client encoding set above only governs the text in transit. A database that stores
    // LATIN1, for example, has no place for many characters a file may contain, so this is settled
    // before the first row is sent.
    PgResult enc = pgExec(c.get(), "SELECT current_setting('server_encoding');");
    const QString encoding = text(PQgetvalue(enc.get(), 0, 0));
    if (encoding != QLatin1String("UTF8"))
        throw DbError(text(TextNotUtf8).arg(s.describe(), encoding));
    // Dates travel as 'yyyy-mm-dd'.
    pgExec(c.get(), "SET DateStyle = 'ISO, YMD';");
    return c;
}

// ---- Values ---------------------------------------------------------------

int digitsOf(const QByteArray& s, int from, int count)
{
    // Reads exactly `count` digits and gives -1 for any other character or when the text ends too
    // soon. From "2024-03-05", start 5 and count 2 give 3. Signs and blanks are refused, unlike
    // with a general number parser.
    int v = 0;
    for (int i = from; i < from + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// A date as the program reads it from a file: 'yyyy-mm-dd', perhaps with a
// time of day after it, or 'd.M.yyyy' as the editors take it. Empty when
// the text is no date.
QByteArray isoDate(const QByteArray& s)
{
    // The time of day is cut off: "2024-03-05 14:30" gives "2024-03-05". The character after the
    // day must be a blank or a T, so "2024-03-051" is not taken for a date.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-' &&
        (s.size() == 10 || s[10] == ' ' || s[10] == 'T')) {
        const int y = digitsOf(s, 0, 4), m = digitsOf(s, 5, 2), d = digitsOf(s, 8, 2);
        // The calendar is checked as well as the digits: "2023-02-29" fails here and, having no
        // dots, fails below too.
        if (y >= 0 && m >= 0 && d >= 0 && QDate::isValid(y, m, d))
            return s.left(10);
    }
    // "5.3.2024" splits into 5, 3 and 2024 and becomes "2024-03-05". The year needs four digits,
    // so "5.3.24" is no date here and no century is guessed.
    const QList<QByteArray> parts = s.split('.');
    if (parts.size() == 3 && !parts[0].isEmpty() && parts[0].size() <= 2 && !parts[1].isEmpty() &&
        parts[1].size() <= 2 && parts[2].size() == 4) {
        const int d = digitsOf(parts[0], 0, int(parts[0].size()));
        const int m = digitsOf(parts[1], 0, int(parts[1].size()));
        const int y = digitsOf(parts[2], 0, 4);
        if (y >= 0 && m >= 0 && d >= 0 && QDate::isValid(y, m, d))
            return QDate(y, m, d).toString(Qt::ISODate).toLatin1();
    }
    return {};
}

// One value of COPY's text format: backslash, tab and line breaks escaped.
void appendCopyText(QByteArray& out, const char* p, int n)
{
    // Works byte by byte, which is sound for UTF-8 because the bytes of a multi-byte character
    // never equal an ASCII character. Doubling the backslash also keeps a text of \N apart from
    // the NULL mark: it goes out as \\N.
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

// Names the place of a bad value for the librarian, for instance „Objekte.Genre“ (ObjektID 17), so
// that the row can be found. Without a key only table and column are named.
QString where(const Table& t, const Column& c, const QByteArray& key)
{
    return key.isEmpty() ? QStringLiteral("„%1.%2“").arg(text(t.name), text(c.name))
                         : QStringLiteral("„%1.%2“ (%3 %4)")
                               .arg(text(t.name), text(c.name), text(t.columns[0].name),
                                    QString::fromUtf8(key));
}

// Appends column `i` of the current row of `st` to `out` in COPY's text
// form, as the server's type of the column takes it. Throws DbError for a
// value that has no faithful form there.
void appendValue(QByteArray& out, sqlite3_stmt* st, int i, const Table& t, const Column& c,
                 const QByteArray& key)
{
    // The type of the stored value decides, since an SQLite column may hold different types in
    // different rows; the column's kind then says which of them can be converted.
    const int type = sqlite3_column_type(st, i);
    // Written without escaping, because this backslash belongs to COPY's syntax. An empty text
    // adds nothing to the field and so stays an empty string, not NULL.
    if (type == SQLITE_NULL) {
        out += "\\N";
        return;
    }
    // In a text column a blob passes as its bytes and is escaped like text; the server refuses it
    // if the bytes are not valid UTF-8.
    if (type == SQLITE_BLOB && c.kind != Kind::Text)
        throw DbError(
            QStringLiteral("%1 enthält Binärdaten statt eines Wertes.").arg(where(t, c, key)));
    switch (c.kind) {
    case Kind::Integer:
        if (type == SQLITE_FLOAT) {
            const double d = sqlite3_column_double(st, i);
            // A whole number stored as a float is accepted: 12.0 goes out as 12, while 12.5 is
            // refused and not rounded. The bound is the largest signed 32-bit integer.
            if (d != std::floor(d) || std::fabs(d) > 2147483647.0)
                throw DbError(QStringLiteral("%1 enthält %2, keine ganze Zahl.")
                                  .arg(where(t, c, key), QString::number(d, 'g', 17)));
            out += QByteArray::number(qint64(d));
            return;
        }
        if (type == SQLITE_INTEGER) {
            out += QByteArray::number(sqlite3_column_int64(st, i));
            return;
        }
        break; // text: the server parses it, or says what is wrong
    case Kind::Real:
        if (type == SQLITE_FLOAT) {
            // Seventeen significant digits are enough to get the same double back when the text is
            // parsed.
            out += QByteArray::number(sqlite3_column_double(st, i), 'g', 17);
            return;
        }
        if (type == SQLITE_INTEGER) {
            out += QByteArray::number(sqlite3_column_int64(st, i));
            return;
        }
        break;
    case Kind::Date: {
        // The raw text is taken for any type, so that the message can show what was there. A
        // number in a date column is refused, even one like 20240305, because its meaning would be
        // a guess.
        const QByteArray raw(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                             sqlite3_column_bytes(st, i));
        const QByteArray iso = type == SQLITE_TEXT ? isoDate(raw.trimmed()) : QByteArray();
        // An empty or blank text ends here too; only NULL passes as a missing date.
        if (iso.isEmpty())
            throw DbError(QStringLiteral("%1 enthält '%2', kein Datum.")
                              .arg(where(t, c, key), QString::fromUtf8(raw)));
        out += iso;
        return;
    }
    case Kind::Text:
        break;
    }
    // Reached by text in any column but a date, and by numbers in a text column, which SQLite
    // turns into digits. The text is fetched before its length, so that the length belongs to the
    // converted UTF-8 form.
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    appendCopyText(out, p, sqlite3_column_bytes(st, i));
}

// ---- The copy, file to server -------------------------------------------

struct Cancelled
{
};

// Counts the rows done across all tables and passes them to the caller's function. That function
// stops the copy by returning false, which leaves here as an exception, so every call has to sit
// where unwinding is allowed.
class Reporter
{
public:
    Reporter(const Progress& p, qint64 total) : m_progress(p), m_total(total) {}
    // Changes the text only. The caller is asked at once, so a copy can also be stopped between
    // two tables or before the final checks.
    void step(const QString& what)
    {
        m_step = what;
        report();
    }
    // Takes the number of rows since the last report, not the running total.
    void rows(qint64 n)
    {
        m_done += n;
        report();
    }

private:
    void report()
    {
        // Without a function there is nobody to ask, and the copy cannot be cancelled.
        if (m_progress && !m_progress(m_step, m_done, m_total))
            throw Cancelled{};
    }
    // Only a reference, so the caller's function has to outlive the reporter.
    const Progress& m_progress;
    qint64 m_total;
    qint64 m_done = 0;
    QString m_step;
};

// Columns of the file's table that the program's schema does not know: the
// server library would not keep them.
QStringList unknownColumns(sqlite3* db, const Table& t)
{
    // Gives entries like "Objekte.Regal" for a column outside the table list. A table the file
    // lacks has no columns to list and adds nothing.
    QStringList unknown;
    Statement st(db,
                 "SELECT name FROM pragma_table_info(" + ("'" + QByteArray(t.name) + "'") + ");");
    while (st.step()) {
        const QString name = text(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
        bool known = false;
        // Compared without regard to case, since SQLite treats column names that way: "titel" and
        // "Titel" are the same column.
        for (const Column& c : t.columns)
            known = known || name.compare(text(c.name), Qt::CaseInsensitive) == 0;
        if (!known)
            unknown << QStringLiteral("%1.%2").arg(text(t.name), name);
    }
    return unknown;
}

// Rows are gathered to about 256 KiB before they go to libpq. The limit is tested after a whole
// row, so a buffer may be larger by one row.
constexpr int CopyChunk = 256 * 1024;
// Rows between two reports, and so also the longest a wish to cancel waits within one table's
// rows.
constexpr int ReportEvery = 2000;

// Streams one table: rows are read from SQLite, written as COPY lines into a buffer, and sent in
// pieces, so memory use does not grow with the table. A table of 4500 rows reports 2000, 2000 and
// finally 500.
void copyTable(sqlite3* src, PGconn* dst, const Table& t, Reporter& reporter)
{
    const QByteArray select =
        "SELECT " + columnList(t, false) + " FROM " + quoted(t.name) + orderBy(t, false) + ";";
    // Prepared before the COPY begins, so that a missing table or column fails while the
    // connection still takes ordinary commands.
    Statement st(src, select);
    {
        const QByteArray copy =
            "COPY " + quoted(serverName(t.name)) + " (" + columnList(t, true) + ") FROM STDIN;";
        // Called directly because pgExec() would take the COPY_IN status for an error. The result
        // is cleared before the data follows; the connection keeps the mode.
        PgResult r(PQexec(dst, copy.constData()));
        if (PQresultStatus(r.get()) != PGRES_COPY_IN)
            throw DbError(pgError(r.get(), dst), 0, PQstatus(dst) == CONNECTION_BAD);
    }
    // From here on the connection is in COPY mode until the end is sent.
    QByteArray buffer;
    buffer.reserve(CopyChunk + 4096);
    qint64 sinceReport = 0;
    // Success means only that libpq took the data. What the server thinks of the rows is known at
    // the end, when the results are read.
    auto flush = [&] {
        if (!buffer.isEmpty() && PQputCopyData(dst, buffer.constData(), int(buffer.size())) != 1)
            throw DbError(text(PQerrorMessage(dst)).trimmed(), 0, PQstatus(dst) == CONNECTION_BAD);
        buffer.clear();
    };
    try {
        const int n = int(t.columns.size());
        while (st.step()) {
            QByteArray key;
            // The key is kept as text, solely for the message about a value that cannot be
            // converted.
            if (t.hasKey)
                key = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)),
                                 sqlite3_column_bytes(st.get(), 0));
            for (int i = 0; i < n; ++i) {
                if (i > 0)
                    buffer += '\t';
                appendValue(buffer, st.get(), i, t, t.columns[i], key);
            }
            buffer += '\n';
            if (buffer.size() >= CopyChunk)
                flush();
            if (++sinceReport == ReportEvery) {
                reporter.rows(sinceReport);
                sinceReport = 0;
            }
        }
        flush();
    } catch (...) {
        // Ends the COPY with an error, so the server discards it; the
        // transaction is rolled back by the caller.
        PQputCopyEnd(dst, "abgebrochen");
        // The first result is the expected failure of the COPY and is dropped. Reading on until
        // null takes the connection out of COPY mode; without it the ROLLBACK that follows could
        // not be carried out normally.
        PQclear(PQgetResult(dst));
        while (PGresult* r = PQgetResult(dst))
            PQclear(r);
        // Passes on the original exception, Cancelled as well as DbError, so the caller learns the
        // cause and not the aborted COPY.
        throw;
    }
    if (PQputCopyEnd(dst, nullptr) != 1)
        throw DbError(text(PQerrorMessage(dst)).trimmed(), 0, PQstatus(dst) == CONNECTION_BAD);
    // Here the server reports on the rows: a value it cannot parse or a broken constraint shows up
    // only now. The first error is kept and reading goes on to null, so that the connection is
    // free for the next command.
    QString error;
    while (PGresult* r = PQgetResult(dst)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && error.isEmpty())
            error = pgError(r, dst);
        PQclear(r);
    }
    if (!error.isEmpty())
        throw DbError(error, 0, PQstatus(dst) == CONNECTION_BAD);
    // Outside the try block on purpose: the COPY is already finished, and a cancellation at this
    // point must not send its end a second time. A remainder of 0 still reports.
    reporter.rows(sinceReport);
}

// The target count starts at 0 and is filled in after the copy. Entry i belongs to tables[i],
// which the later check relies on.
QList<TableCount> fileCounts(sqlite3* src, const std::vector<Table>& tables)
{
    QList<TableCount> counts;
    for (const Table& t : tables)
        counts.append(
            {text(t.name), sqliteCount(src, "SELECT count(*) FROM " + quoted(t.name) + ";"), 0});
    return counts;
}

// Copies every table of the open file `src` into the library tables of
// `dst`, which the open transaction there holds empty, sets the server's
// next keys, and checks the copy. Throws DbError (or Cancelled).
void copyIntoServer(sqlite3* src, PGconn* dst, Result& result, const Progress& progress)
{
    // One list serves counting, copying and checking, so the indexes agree throughout.
    const std::vector<Table> tables = tablesOfFile(src);
    result.counts = fileCounts(src, tables);
    qint64 total = 0;
    for (const TableCount& c : result.counts)
        total += c.source;
    Reporter reporter(progress, total);

    for (const Table& t : tables) {
        reporter.step(QStringLiteral("Übertrage „%1“ …").arg(text(t.name)));
        // Runs in the open transaction, so a table made here vanishes again if the copy is rolled
        // back. On a restore the server may have it already.
        if (t.serverCreate && !serverHasTable(dst, t.name))
            pgExec(dst, t.serverCreate);
        copyTable(src, dst, t, reporter);
    }

    // The keys the server gives next follow those the file gave.
    for (const Table& t : tables) {
        if (!t.identity)
            continue;
        // The false means the value has not been used yet: with 58 the next new row gets 58, not
        // 59. Without this step the sequence would not know the copied keys and could hand one of
        // them out again.
        pgExec(dst, "SELECT setval(pg_get_serial_sequence($1, $2), $3, false);",
               {serverName(t.name), serverName(t.columns[0].name),
                QByteArray::number(nextFileKey(src, t))});
    }

    reporter.step(QStringLiteral("Prüfe die Übertragung …"));
    QStringList differ;
    for (int i = 0; i < result.counts.size(); ++i) {
        TableCount& c = result.counts[i];
        // Counted in the same transaction, which sees its own rows before they are committed; a
        // difference can therefore still undo everything.
        c.target = pgCount(dst, "SELECT count(*) FROM " + quoted(serverName(tables[i].name)) + ";");
        if (c.target != c.source)
            differ << QStringLiteral("„%1“: %2 in der Datei, %3 auf dem Server")
                          .arg(c.table, number(c.source), number(c.target));
    }
    if (!differ.isEmpty())
        throw DbError(QStringLiteral("Die Zahl der Zeilen stimmt nicht überein: ") +
                      differ.join(QStringLiteral("; ")) + QLatin1Char('.'));

    // Loans that already break a rule in the file do not stop the copy. What counts is that both
    // sides break each rule equally often: 2 and 2 passes, 0 and 1 does not. Both lists follow the
    // order of LendingRules::All, so they can be compared by index.
    result.findings = lendingFindings(src);
    const QList<Finding> onServer = lendingFindings(dst);
    QStringList broken;
    for (int i = 0; i < onServer.size(); ++i) {
        if (onServer[i].rows != result.findings[i].rows)
            broken << QStringLiteral("%1: %2 in der Datei, %3 auf dem Server")
                          .arg(onServer[i].rule, number(result.findings[i].rows),
                               number(onServer[i].rows));
    }
    if (!broken.isEmpty())
        throw DbError(QStringLiteral("Die Ausleihdaten auf dem Server weichen von der Datei ab: ") +
                      broken.join(QStringLiteral("; ")) + QLatin1Char('.'));
}

// Uses the counts taken at the destination, so the message tells what arrived. A table not in the
// list counts as 0.
QString countsText(const QList<TableCount>& counts)
{
    auto of = [&](const char* table) {
        for (const TableCount& c : counts)
            if (c.table == QLatin1String(table))
                return c.target;
        return qint64(0);
    };
    return QStringLiteral("%1 Bücher, %2 Personen, %3 Ausleihen")
        .arg(number(of("Objekte")), number(of("Personen")), number(of("Transaktionen")));
}

// Answers the upgrade's question with yes and keeps its error boxes, for
// the upgrade of a copy that nobody else sees.
class UpgradeMessages : public Messages
{
public:
    // Becomes the reason given to the librarian when the upgrade does not go through.
    QStringList errors;
    // Plain messages are kept next to the errors, since either may explain why the upgrade
    // stopped.
    void show(const QString& text) override { errors << text; }
    void error(const QString& text, const QString& caption) override
    {
        errors << caption.trimmed() + QStringLiteral(": ") + text;
    }
    void information(const QString&, const QString&) override {}
    bool confirm(const QString&) override { return true; }
    bool askYesNo(const QString&, const QString&) override { return true; }
    bool askYesNoCancel(const QString&, const QString&) override { return true; }
    QString openFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString folderName(const QString&, const QString&) override { return {}; }
};

// The stored schema version of an open library file: the last row of
// "Info", as start-up reads it; "" for a file from before that table.
QString storedVersion(sqlite3* db)
{
    // Checked first, because a SELECT from a table that does not exist would throw. The result is
    // also empty when "Info" has no rows, so a caller who needs to tell the cases apart has to
    // look for the table itself.
    if (sqliteCount(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                        "name = 'Info' COLLATE NOCASE;") == 0)
        return {};
    QString version;
    Statement st(db, "SELECT Version FROM Info;");
    // Each row overwrites the one before, so the last one read remains.
    while (st.step())
        version = text(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
    return version;
}

// Four steps in a fixed order, each of which reports a problem as a non-empty text. An interrupted
// change has to be dealt with before the opening, because the read-only connection could not roll
// back the journal itself.
void openChecked(SqliteFile& file, const QString& path)
{
    if (const QString problem = LibraryFileCheck::beforeOpening(path); !problem.isEmpty())
        throw DbError(problem);
    if (const QString problem = LibraryFileCheck::rollBackInterruptedChange(path);
        !problem.isEmpty())
        throw DbError(problem);
    const int rc = file.openReadOnly(path);
    if (rc != SQLITE_OK)
        throw DbError(LibraryFileCheck::openingFailed(path, rc, file.error()));
    if (const QString problem = LibraryFileCheck::afterOpening(file.get(), path);
        !problem.isEmpty())
        throw DbError(problem);
}

// Opens the library file `path` read-only and checks that it is a library of
// the program's schema version. A file of an older version is not changed:
// a consistent copy of it in `work` is brought up to date by the program's
// own upgrade steps, and the copy is read instead; `upgradedFrom` then gets
// the file's version. Throws DbError.
void openSource(SqliteFile& file, const QString& path, const QString& programVersion,
                QTemporaryDir& work, QString* upgradedFrom)
{
    // On return `file` is open on the original or on the upgraded copy in `work`. That folder
    // therefore has to outlive `file`.
    openChecked(file, path);
    // Messages name the librarian's own file even when a problem turns up in the copy.
    const QString shown = QDir::toNativeSeparators(path);
    // Keeps two cases apart that both give an empty version: a file without "Info" is simply old
    // and gets upgraded, while one with "Info" but no version is refused.
    const bool hasInfo = sqliteCount(file.get(), "SELECT count(*) FROM sqlite_master WHERE "
                                                 "type = 'table' AND name = 'Info' COLLATE "
                                                 "NOCASE;") > 0;
    QString version = storedVersion(file.get());
    if (hasInfo && version.isEmpty())
        throw DbError(QStringLiteral("Die Version der Datenbank in der Datei '%1' kann nicht "
                                     "festgestellt werden.")
                          .arg(shown));
    if (hasInfo && SchemaVersion::compareVersions(version, programVersion) > 0)
        throw DbError(QStringLiteral("Die Datei '%1' wurde von einer neueren Programmversion "
                                     "verändert (Datenbankversion %2, dieses Programm: %3). "
                                     "Bitte benutzen Sie die aktuelle Version.")
                          .arg(shown, version, programVersion));
    // An equal version skips this block, and the original file is read directly.
    if (!hasInfo || SchemaVersion::compareVersions(version, programVersion) < 0) {
        const QString older = hasInfo ? version : QStringLiteral("vor 1600");
        // Only builds the exception; each place below throws it, which keeps the control flow
        // visible there.
        auto refuse = [&](const QString& why) {
            return DbError(QStringLiteral("Die Datei '%1' hat die ältere Datenbankversion %2, und "
                                          "eine Kopie davon konnte nicht auf den Stand %3 "
                                          "gebracht werden: %4")
                               .arg(shown, older, programVersion, why));
        };
        if (!work.isValid())
            throw refuse(QStringLiteral("kein Platz für die Kopie"));
        // The name is not free to choose: the connection string below is made from the folder
        // alone, so the copy has to bear the name the program gives its library file.
        const QString copy = work.filePath(QLatin1String(Database::FileName));
        const LibraryBackup::Result copied = LibraryBackup::snapshotDatabase(file.get(), copy);
        if (!copied.ok)
            throw refuse(copied.reason);
        {
            // The temporary folder's name is part of the connection's name, which keeps it
            // different from run to run. The inner scope ends this connection before the copy is
            // opened for reading.
            Database db(QStringLiteral("transfer-upgrade-") + QFileInfo(work.path()).fileName());
            db.setConnectionString(Database::connectionString(work.path() + QLatin1Char('/')));
            UpgradeMessages messages;
            // Starts as a failure, so that an exception from open() or from the upgrade leads to
            // the refusal below without a flag of its own.
            SchemaVersion::Outcome outcome = SchemaVersion::Outcome::StartupEnded;
            try {
                db.open();
                outcome = SchemaVersion::checkAndUpgrade(db, programVersion, messages);
            } catch (const DbError& e) {
                messages.errors << e.message();
            }
            db.close();
            if (outcome != SchemaVersion::Outcome::Continue)
                throw refuse(messages.errors.join(QStringLiteral("; ")));
        }
        // Lets go of the original first; opening again over a live handle would lose it.
        file.close();
        openChecked(file, copy);
        version = storedVersion(file.get());
        // Trusts the stored version and not the upgrade's own answer: the copy is read by the
        // current table list and has to match it exactly.
        if (version != programVersion)
            throw refuse(QStringLiteral("die Kopie hat danach die Version '%1'").arg(version));
        if (upgradedFrom)
            *upgradedFrom = older;
    }
    // Examined on the file that will really be read, so after an upgrade it is the copy's columns
    // that count. A single unknown column stops the whole transfer.
    QStringList unknown;
    for (const Table& t : tablesOfFile(file.get()))
        unknown << unknownColumns(file.get(), t);
    if (!unknown.isEmpty())
        throw DbError(QStringLiteral("Die Datei '%1' hat Spalten, die die Bibliothek auf dem "
                                     "Server nicht hätte: %2. Es wird nichts übertragen, damit "
                                     "nichts verloren geht.")
                          .arg(shown, unknown.join(QStringLiteral(", "))));
}

// Names of tables, views and the like in the server database's schema.
QStringList serverRelations(PGconn* c)
{
    // Covers tables, partitioned tables, views, materialized views and foreign tables. Indexes and
    // sequences are left out, so they alone do not make a database count as occupied.
    PgResult r = pgExec(c, "SELECT c.relname FROM pg_catalog.pg_class c "
                           "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                           "WHERE n.nspname = current_schema() "
                           "AND c.relkind IN ('r', 'p', 'v', 'm', 'f') ORDER BY c.relname;");
    QStringList names;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        names << text(PQgetvalue(r.get(), i, 0));
    return names;
}

// Decides by name alone, in the server's spelling: a relation called "genre" is enough, whatever
// its columns are.
bool isLibraryTable(const QString& serverRelation)
{
    for (const Table& t : LibraryTables)
        if (serverRelation == QString::fromUtf8(serverName(t.name)))
            return true;
    for (const Table& t : optionalTables())
        if (serverRelation == QString::fromUtf8(serverName(t.name)))
            return true;
    return false;
}

// Can be called in any state: it does nothing without a connection, on a broken one or outside a
// transaction. A transaction that has already failed still needs the ROLLBACK and gets it. With a
// broken connection the server ends the transaction by itself.
void rollback(PGconn* c)
{
    if (c && PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) != PQTRANS_IDLE)
        PQclear(PQexec(c, "ROLLBACK;"));
}

// In the server transaction `dst` has open: the rows of every library table
// replaced by those of the file `src` (in its read transaction), checked,
// and both transactions committed.
void replaceServerRows(SqliteFile& src, PGconn* dst, Result& result, const Progress& progress)
{
    // The optional tables the server holds lose their rows too: the
    // backup's come in their place, or none where it has none.
    for (const Table& t : tablesOfServer(dst))
        pgExec(dst, "DELETE FROM " + quoted(serverName(t.name)) + ";");
    // Counts, keys and lending rules are compared in here as well, so an exception still finds the
    // old rows recoverable: the deletions are not committed yet.
    copyIntoServer(src.get(), dst, result, progress);
    // Makes the new rows visible to others in one step. The file's transaction only held a
    // snapshot for reading, so its COMMIT afterwards saves nothing and merely ends it.
    pgExec(dst, "COMMIT;");
    src.exec("COMMIT;");
    // The server plans every statement by the statistics of its tables,
    // which it gathers on its own only a while after rows came in: until
    // then it takes new tables for small and reads them whole for a look-up
    // of a few hundred books. Gathered here, the library works at its speed
    // from the first statement on. Nothing depends on it, so a failure (a
    // role that may not analyze) changes nothing.
    PQclear(PQexec(dst, "ANALYZE;"));
}

// A copy into the server that failed or was cancelled: rolled back, and the
// result says why after `failed`. A cancelled copy reports no counts.
Result notCopied(Result& result, PGconn* dst, const QString& failed, const QString& reason,
                 bool cancelled)
{
    // Comes first, so that the statement that the server is unchanged holds by the time the
    // message is put together.
    rollback(dst);
    if (cancelled)
        result.counts.clear();
    // `reason` is the bare cause, `message` the full text with the introduction for this
    // operation.
    result.reason = reason;
    result.message = failed + reason;
    return result;
}

// The rows of every table of the server library, read with text results one
// row at a time, into the empty library file `dst`.
void copyIntoFile(PGconn* src, sqlite3* dst, Result& result, const Progress& progress)
{
    // Relies on the caller's transaction: with its single snapshot, the list of tables, these
    // counts and the rows read later all belong to the same moment.
    const std::vector<Table> tables = tablesOfServer(src);
    for (const Table& t : tables)
        result.counts.append(
            {text(t.name), pgCount(src, "SELECT count(*) FROM " + quoted(serverName(t.name)) + ";"),
             0});
    qint64 total = 0;
    for (const TableCount& c : result.counts)
        total += c.source;
    Reporter reporter(progress, total);

    for (const Table& t : tables) {
        reporter.step(QStringLiteral("Sichere „%1“ …").arg(text(t.name)));
        // The fixed tables are already there from the schema script; an optional one is made only
        // when the server holds it.
        if (t.sqliteCreate) {
            char* msg = nullptr;
            if (sqlite3_exec(dst, t.sqliteCreate, nullptr, nullptr, &msg) != SQLITE_OK) {
                const QString why = text(msg ? msg : sqlite3_errmsg(dst));
                sqlite3_free(msg);
                throw DbError(why);
            }
        }
        // One placeholder for each column; for "Genre" the statement ends in ("ID", "GenreText")
        // VALUES (?, ?).
        QByteArray insert =
            "INSERT INTO " + quoted(t.name) + " (" + columnList(t, false) + ") VALUES (";
        for (size_t i = 0; i < t.columns.size(); ++i)
            insert += i == 0 ? "?" : ", ?";
        insert += ");";
        // Compiled once for the table and reset for each row, which saves parsing the same
        // statement thousands of times.
        Statement ins(dst, insert);
        const QByteArray select = "SELECT " + columnList(t, true) + " FROM " +
                                  quoted(serverName(t.name)) + orderBy(t, true) + ";";
        // Single-row mode has to be switched on right after sending, before the first result is
        // fetched. Without it libpq would gather the entire table in memory before giving out a
        // row.
        if (PQsendQuery(src, select.constData()) != 1 || PQsetSingleRowMode(src) != 1)
            throw DbError(text(PQerrorMessage(src)).trimmed(), 0, PQstatus(src) == CONNECTION_BAD);
        QString error;
        qint64 sinceReport = 0;
        // Runs until null even after an error, because the connection accepts no further command
        // while results are waiting. Errors are therefore noted and thrown only after the loop.
        while (PGresult* r = PQgetResult(src)) {
            PgResult row(r);
            const auto status = PQresultStatus(r);
            if (status == PGRES_TUPLES_OK)
                continue; // the end of the rows
            if (status != PGRES_SINGLE_TUPLE) {
                if (error.isEmpty())
                    error = pgError(r, src);
                continue;
            }
            // After a failed insert the remaining rows are fetched and dropped.
            if (!error.isEmpty())
                continue;
            sqlite3_stmt* st = ins.get();
            // A reset leaves the old bindings in place; that does no harm because every column is
            // bound again below, NULL included.
            sqlite3_reset(st);
            for (int i = 0; i < int(t.columns.size()); ++i) {
                if (PQgetisnull(r, 0, i)) {
                    sqlite3_bind_null(st, i + 1);
                    continue;
                }
                // Points into the row's result, which is freed at the end of this turn of the
                // loop.
                const char* v = PQgetvalue(r, 0, i);
                switch (t.columns[i].kind) {
                case Kind::Integer:
                    sqlite3_bind_int64(st, i + 1, QByteArray(v).toLongLong());
                    break;
                case Kind::Real:
                    sqlite3_bind_double(st, i + 1, QByteArray(v).toDouble());
                    break;
                case Kind::Text:
                case Kind::Date:
                    // SQLITE_TRANSIENT has SQLite make its own copy. Dates go in as the server
                    // writes them, 'yyyy-mm-dd', thanks to the DateStyle set when connecting.
                    sqlite3_bind_text(st, i + 1, v, PQgetlength(r, 0, i), SQLITE_TRANSIENT);
                    break;
                }
            }
            if (sqlite3_step(st) != SQLITE_DONE)
                error = text(sqlite3_errmsg(dst));
            if (++sinceReport == ReportEvery) {
                // Cancelling at this point leaves rows unread. PQexec in rollback() discards such
                // leftovers before it sends its own command.
                reporter.rows(sinceReport);
                sinceReport = 0;
            }
        }
        if (!error.isEmpty())
            throw DbError(error, 0, PQstatus(src) == CONNECTION_BAD);
        reporter.rows(sinceReport);
    }
    reporter.step(QStringLiteral("Prüfe die Sicherung …"));
    QStringList differ;
    // Counted from the tables themselves and not from the inserts done, so a row that was already
    // there or went missing shows as a difference.
    for (int i = 0; i < result.counts.size(); ++i) {
        TableCount& c = result.counts[i];
        c.target = sqliteCount(dst, "SELECT count(*) FROM " + quoted(tables[i].name) + ";");
        if (c.target != c.source)
            differ << QStringLiteral("„%1“: %2 auf dem Server, %3 in der Datei")
                          .arg(c.table, number(c.source), number(c.target));
    }
    if (!differ.isEmpty())
        throw DbError(QStringLiteral("Die Zahl der Zeilen stimmt nicht überein: ") +
                      differ.join(QStringLiteral("; ")) + QLatin1Char('.'));
    // Here the server is the original, so its findings are the ones reported; the file only has to
    // show the same numbers.
    result.findings = lendingFindings(src);
    const QList<Finding> inFile = lendingFindings(dst);
    for (int i = 0; i < inFile.size(); ++i)
        if (inFile[i].rows != result.findings[i].rows)
            throw DbError(
                QStringLiteral("Die Ausleihdaten der Sicherung weichen vom Server ab (%1).")
                    .arg(inFile[i].rule));
}

} // namespace

// Names the fixed tables only; optional ones are not in this list.
QStringList tables()
{
    QStringList names;
    for (const Table& t : LibraryTables)
        names << text(t.name);
    return names;
}

// The same SQL text runs here and on the server, so a rule has to be written in a form both
// databases understand.
QList<Finding> lendingFindings(sqlite3* db)
{
    QList<Finding> out;
    for (const LendingRules::Rule& r : LendingRules::All)
        out.append({text(r.description), sqliteCount(db, r.sql)});
    return out;
}

// Has to return the rules in the same order as the form for a file, since the copies compare the
// two lists by position.
QList<Finding> lendingFindings(pg_conn* db)
{
    QList<Finding> out;
    for (const LendingRules::Rule& r : LendingRules::All)
        out.append({text(r.description), pgCount(db, r.sql)});
    return out;
}

// Rules without a breach are left out, so an empty text means that every rule holds. Several are
// joined with semicolons, the number before the rule.
QString describeFindings(const QList<Finding>& findings)
{
    QStringList parts;
    for (const Finding& f : findings)
        if (f.rows > 0)
            parts << QStringLiteral("%1 %2").arg(number(f.rows), f.rule);
    return parts.join(QStringLiteral("; "));
}

// Everything that can fail without touching the server comes first: the file is opened and, if
// need be, upgraded as a copy, then the server is reached and found empty. Writing begins only
// after that, in a single transaction that is committed once all checks have passed.
Result moveToServer(const QString& sourceFile, const ServerSettings& server,
                    const QString& programVersionNumber, const Progress& progress)
{
    Result result;
    const QString shownFile = QDir::toNativeSeparators(sourceFile);
    const QString failed =
        QStringLiteral("Die Bibliothek wurde nicht auf den Server übertragen; die %1 und die "
                       "Datei '%2' sind unverändert.\r\r")
            .arg(server.describe(), shownFile);
    QString upgradedFrom;
    // Declared outside the try block, because the handlers still need the connection to roll back;
    // the file and its temporary copy are gone by then.
    PgConnection dst;
    try {
        QTemporaryDir work; // outlives the copy's connection
        SqliteFile src;
        openSource(src, sourceFile, programVersionNumber, work, &upgradedFrom);
        dst = connectServer(server);

        const QStringList present = serverRelations(dst.get());
        // A library and other contents are both refused, but told apart, so the message can say
        // which of the two is in the way.
        bool library = false;
        for (const QString& r : present)
            library = library || isLibraryTable(r);
        if (library) {
            result.message =
                QStringLiteral("Die %1 enthält schon eine Bibliothek. Eine Bibliothek wird nur in "
                               "eine leere Datenbank übertragen; es wurde nichts verändert.")
                    .arg(server.describe());
            result.reason = result.message;
            return result;
        }
        if (!present.isEmpty()) {
            result.message =
                QStringLiteral("Die %1 ist nicht leer (sie enthält schon: %2). Eine Bibliothek "
                               "wird nur in eine leere Datenbank übertragen; es wurde nichts "
                               "verändert.")
                    .arg(server.describe(), present.join(QStringLiteral(", ")));
            result.reason = result.message;
            return result;
        }

        // One snapshot of the file for the counts, the rows and the checks.
        src.exec("BEGIN;");
        // The last question before the server is touched; no transaction is open there yet, so a
        // cancellation has nothing to undo. There is no total at this stage, hence 0 and 0.
        if (progress && !progress(QStringLiteral("Lege die Bibliothek auf dem Server an …"), 0, 0))
            throw Cancelled{};
        pgExec(dst.get(), "BEGIN;");
        // PostgreSQL can roll back the creation of tables, so a later failure leaves the database
        // as empty as it was. That holds only as long as the script contains no COMMIT of its own.
        pgExec(dst.get(), DatabaseServer::installScript().toUtf8());
        // The new library's own rows make way for the file's.
        replaceServerRows(src, dst.get(), result, progress);
    } catch (const Cancelled&) {
        return notCopied(result, dst.get(), failed,
                         QStringLiteral("Die Übertragung wurde abgebrochen."), true);
    } catch (const DbError& e) {
        return notCopied(result, dst.get(), failed, e.message(), false);
    }
    result.ok = true;
    result.message = QStringLiteral("Die Bibliothek aus der Datei '%1' ist jetzt in der %2: %3 "
                                    "übertragen und geprüft. Die Datei ist unverändert.")
                         .arg(shownFile, server.describe(), countsText(result.counts));
    if (!upgradedFrom.isEmpty())
        result.message += QStringLiteral(" Sie hatte die ältere Datenbankversion %1; übertragen "
                                         "wurde eine auf den Stand %2 gebrachte Kopie.")
                              .arg(upgradedFrom, programVersionNumber);
    // Reaching this point means the server shows the same deviations as the file, so they are
    // passed on as a remark and not as a failure.
    if (const QString f = describeFindings(result.findings); !f.isEmpty())
        result.message += QStringLiteral("\r\rSchon in der Datei weichen die Ausleihdaten von "
                                         "ihren Regeln ab, und sie wurden so übertragen, wie sie "
                                         "sind: ") +
                          f + QLatin1Char('.');
    return result;
}

// For callers without a version of their own: derives the schema version from that of the running
// program.
Result moveToServer(const QString& sourceFile, const ServerSettings& server,
                    const Progress& progress)
{
    return moveToServer(sourceFile, server,
                        SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion()),
                        progress);
}

// Goes by way of a database in memory: rows are copied and checked there, and only then is the
// target written. A failure while reading from the server therefore never reaches the target file.
// The whole library has to fit into memory for this.
Result backupServerToFile(const ServerSettings& server, const QString& targetFile,
                          const Progress& progress)
{
    Result result;
    const QString failed = QStringLiteral("Die Sicherung der Bibliothek der %1 ist nicht "
                                          "gelungen.\r\r")
                               .arg(server.describe());
    PgConnection src;
    try {
        src = connectServer(server);
        // A consistent snapshot: every table as of one moment, while desks
        // go on working.
        pgExec(src.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;");
        // Settled before anything is read, since counting the rows of a table that is not there
        // would only give a bare SQL error.
        bool library = false;
        for (const QString& r : serverRelations(src.get()))
            library = library || isLibraryTable(r);
        if (!library)
            throw DbError(
                QStringLiteral("Die %1 enthält keine Bibliothek.").arg(server.describe()));
        // The snapshot is built in memory and then written out as the
        // backup of a file is (LibraryBackup): under a temporary name,
        // checked, flushed, renamed; a full or vanished medium is named.
        SqliteFile dst;
        {
            if (dst.openNew(QStringLiteral(":memory:")) != SQLITE_OK)
                throw DbError(dst.error());
            QFile schema(QStringLiteral(":/library/schema.sql"));
            if (!schema.open(QIODevice::ReadOnly))
                throw DbError(QStringLiteral("Das Schema der Bibliothek fehlt im Programm."));
            // The script must leave the library tables empty: a row of its own would make the
            // counts differ from the server's and fail the backup.
            dst.exec(schema.readAll().constData());
            // One transaction around all inserts and the key counters; otherwise SQLite would
            // commit after every single row.
            dst.exec("BEGIN;");
            copyIntoFile(src.get(), dst.get(), result, progress);
            // The file hands out keys after the server's highest.
            for (const Table& t : tablesOfServer(src.get())) {
                if (!t.identity)
                    continue;
                // An identity column's sequence is named after its table
                // and column.
                PgResult r = pgExec(src.get(), "SELECT CASE WHEN is_called THEN last_value "
                                               "ELSE last_value - 1 END FROM " +
                                                   quoted(serverName(t.name) + '_' +
                                                          serverName(t.columns[0].name) + "_seq") +
                                                   ";");
                // A sequence that was never used reads as last_value 1 with is_called false and
                // gives 0, no key handed out. One set to 58 as the next key gives 57, and the file
                // then continues with 58 as the server would.
                if (PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0)) {
                    const qint64 last = QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong();
                    // Inserting the rows has already raised the counter to the highest copied key;
                    // max() lifts it further if the server had gone beyond. With 40 as the highest
                    // key and 57 from the server it becomes 57, so the keys of deleted rows are
                    // not given out again.
                    Statement update(dst.get(), "UPDATE sqlite_sequence SET seq = max(seq, ?) "
                                                "WHERE name = ?;");
                    sqlite3_bind_int64(update.get(), 1, last);
                    sqlite3_bind_text(update.get(), 2, t.name, -1, SQLITE_STATIC);
                    update.step();
                    // A table that received no rows has no entry in sqlite_sequence, so the update
                    // finds nothing and the entry is added. The number of changes refers to the
                    // last write on the connection and has to be read before any other.
                    if (sqlite3_changes(dst.get()) == 0 && last > 0) {
                        Statement insert(dst.get(),
                                         "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?);");
                        sqlite3_bind_text(insert.get(), 1, t.name, -1, SQLITE_STATIC);
                        sqlite3_bind_int64(insert.get(), 2, last);
                        insert.step();
                    }
                }
            }
            dst.exec("COMMIT;");
            if (const QString problem = LibraryFileCheck::afterOpening(dst.get(), targetFile);
                !problem.isEmpty())
                throw DbError(problem);
        }
        // The rows are complete in memory by now, so the server's snapshot is given up before the
        // writing, which may take long on a slow medium.
        pgExec(src.get(), "COMMIT;");
        // This callback returns nothing, so the answer of `progress` is dropped and the writing
        // cannot be cancelled. While the finished copy is checked, 0 and 0 are passed on.
        const LibraryBackup::Result written = LibraryBackup::snapshotDatabase(
            dst.get(), targetFile, [&progress](int done, int total) {
                if (progress)
                    progress(QStringLiteral("Schreibe die Sicherung …"), done, total);
            });
        if (!written.ok)
            throw DbError(written.reason);
    } catch (const Cancelled&) {
        // Does nothing when the transaction has already ended or the connection was never made, so
        // both handlers can call it without asking.
        rollback(src.get());
        result.reason = QStringLiteral("Die Sicherung wurde abgebrochen.");
        result.message = failed + result.reason;
        return result;
    } catch (const DbError& e) {
        rollback(src.get());
        result.reason = e.message();
        result.message = failed + result.reason;
        return result;
    }
    result.ok = true;
    result.message = QStringLiteral("Die Bibliothek der %1 ist in die Datei '%2' gesichert: %3.")
                         .arg(server.describe(), QDir::toNativeSeparators(targetFile),
                              countsText(result.counts));
    return result;
}

// The opposite condition to the move: the server must already hold a library, whose tables stay
// while their rows are exchanged. An older backup is upgraded as a temporary copy first, so the
// backup file keeps its version.
Result restoreFileToServer(const QString& backupFile, const ServerSettings& server,
                           const QString& programVersionNumber, const Progress& progress)
{
    Result result;
    const QString failed =
        QStringLiteral("Die Datensicherung wurde nicht zurückgespielt; die Bibliothek der %1 "
                       "ist unverändert.\r\r")
            .arg(server.describe());
    QString upgradedFrom;
    PgConnection dst;
    try {
        QTemporaryDir work; // outlives the copy's connection
        SqliteFile src;
        openSource(src, backupFile, programVersionNumber, work, &upgradedFrom);
        dst = connectServer(server);
        // One known table is enough to pass here. If another fixed table is absent, clearing the
        // old rows fails and the transaction is rolled back.
        bool library = false;
        for (const QString& r : serverRelations(dst.get()))
            library = library || isLibraryTable(r);
        if (!library)
            throw DbError(
                QStringLiteral("Die %1 enthält keine Bibliothek.").arg(server.describe()));
        // Fixes the state of the backup for counting, copying and checking, as in the move to a
        // server.
        src.exec("BEGIN;");
        // The library's write lock, as every desk's change takes it: no
        // booking runs between the old rows going and the backup's coming.
        pgExec(dst.get(), "BEGIN;");
        pgExec(dst.get(), Database::ServerWriteLock);
        replaceServerRows(src, dst.get(), result, progress);
    } catch (const Cancelled&) {
        return notCopied(result, dst.get(), failed,
                         QStringLiteral("Das Zurückspielen wurde abgebrochen."), true);
    } catch (const DbError& e) {
        return notCopied(result, dst.get(), failed, e.message(), false);
    }
    // Reached only after the server has committed; until then every way out leads through
    // notCopied().
    result.ok = true;
    result.message =
        QStringLiteral("Die Datensicherung '%1' ist in die Bibliothek der %2 zurückgespielt: %3.")
            .arg(QDir::toNativeSeparators(backupFile), server.describe(),
                 countsText(result.counts));
    if (!upgradedFrom.isEmpty())
        result.message += QStringLiteral(" Sie hatte die ältere Datenbankversion %1 und wurde "
                                         "dabei auf den Stand %2 gebracht.")
                              .arg(upgradedFrom, programVersionNumber);
    return result;
}

} // namespace LibraryTransfer

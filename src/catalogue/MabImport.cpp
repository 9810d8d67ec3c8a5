#include "MabImport.h"

#include "BookNumbers.h"
#include "Database.h"
#include "DbError.h"
#include "IdentifierChecks.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <QSqlQuery>

#include <array>
#include <tuple>

namespace {

constexpr char SqlBegin[] = "BEGIN IMMEDIATE;";
constexpr char SqlCommit[] = "COMMIT;";
constexpr char SqlRollback[] = "ROLLBACK;";
// The number is bound as text: "0123" and "123" are different numbers.
constexpr Database::Dialect SqlFindBook{"SELECT ObjektID, Buchnummer, ISBNnr FROM Objekte "
                                        "WHERE Buchnummer = ? ORDER BY ObjektID LIMIT 1;",
                                        "SELECT ObjektID, Buchnummer, ISBNnr FROM Objekte "
                                        "WHERE Buchnummer = $1 ORDER BY ObjektID LIMIT 1;"};
// Every book number of the library, read once: a number that is not among
// them needs no look-up.
constexpr char SqlAllNumbers[] = "SELECT Buchnummer FROM Objekte WHERE Buchnummer IS NOT NULL;";
constexpr Database::Dialect SqlSetIsbn{"UPDATE Objekte SET ISBNnr = ? WHERE ObjektID = ?;",
                                       "UPDATE Objekte SET ISBNnr = $1 WHERE ObjektID = $2;"};
// Genre 9999, condition 0, status 0 (available).
constexpr Database::Dialect SqlInsertBook{
    "INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Verlag, Erscheinungsjahr, Auflage, "
    "Genre, Zustand, Inhaltskurzinfo, Erfassungsdatum, Ausleihstatus, Untertitel, ISBNnr) "
    "VALUES (?, ?, ?, ?, ?, ?, 9999, 0, ?, ?, 0, ?, ?);",
    "INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Verlag, Erscheinungsjahr, Auflage, "
    "Genre, Zustand, Inhaltskurzinfo, Erfassungsdatum, Ausleihstatus, Untertitel, ISBNnr) "
    "VALUES ($1, $2, $3, $4, $5, $6, 9999, 0, $7, $8, 0, $9, $10);"};
// The page cache of the connection while the import runs. The indexes of
// title and ISBN take new books at scattered places; with SQLite's default
// cache of 2 MB a large import writes and rereads the same pages a hundred
// thousand times. The cache grows only as far as pages are used.
constexpr char SqlReadCacheSize[] = "PRAGMA cache_size;";
constexpr char SqlSetCacheSize[] = "PRAGMA cache_size = %1;";
constexpr int ImportCacheSize = -131072; // KiB, negative as SQLite counts them
constexpr char SqlHasImportGenre[] = "SELECT count(*) FROM Genre WHERE ID = 9999;";
constexpr char SqlAddImportGenre[] =
    "INSERT INTO Genre (ID, GenreText) VALUES (9999, 'Importiert (MAB)');";
constexpr char SqlHasImportCondition[] = "SELECT count(*) FROM Buchtyp WHERE BuchTypID = 0;";
constexpr char SqlAddImportCondition[] =
    "INSERT INTO Buchtyp (BuchTypID, \"Buchqualität\") VALUES (0, 'unbekannt');";

constexpr char TextStarted[] = "Der Import in die Datenbank wird gestartet ";
constexpr char TextInvalidIsbn[] = "++ ISBNNr. %1 ist ungültig (Prüfziffer!)";
constexpr char TextNoTitle[] = ">> Kein Titel bei BuchNr. %1 gefunden. Satz wird ignoriert";
constexpr char TextNoNumber[] =
    ">> Keine BuchNr. für Buch mit Titel %1 gefunden. Satz-Nr. %2 wird ignoriert";
constexpr char TextFreeNumber[] = "++ Satz-Nr. %1 hat keine BuchNr.: freie BuchNr. %2 vergeben";
constexpr char TextExistsIgnored[] = ">> BuchNr : %1 existiert schon!  Wird ignoriert";
constexpr char TextExistsIsbnAdded[] = ">> BuchNr : %1 existiert schon!  ISBN-Nr nachgetragen";
constexpr char TextIsbnFailed[] = ">> Datenbankfehler beim Setzen der ISBN-Nr.";
constexpr char TextAdded[] = "++ BuchNr. %1 hinzugefügt.";
constexpr char TextAddedUnknownAuthor[] = "++ BuchNr. %1 hinzugefügt (Verfasser unbekannt).";
constexpr char TextUnknownAuthor[] = "unbekannt";
constexpr char TextDatabaseError[] = "Datenbankfehler: ";
constexpr char TextCancelled[] = "Import abgebrochen nach Satz-Nr. %1 von %2. Die bis dahin "
                                 "übernommenen Bücher bleiben gespeichert.";
constexpr char TextStoppedByDatabase[] =
    "Import nach Satz-Nr. %1 von %2 beendet: die Datenbank nimmt keine Bücher mehr an. Die bis "
    "dahin übernommenen Bücher bleiben gespeichert.";
constexpr char TextGenreAdded[] = "Genre 9999 \"Importiert (MAB)\" fehlte in der Datenbank und "
                                  "wurde angelegt.";
constexpr char TextConditionAdded[] = "Zustand 0 \"unbekannt\" fehlte in der Datenbank und wurde "
                                      "angelegt.";

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Errors that belong to one record; after any other the database refuses
// every further record in the same way.
bool belongsToRecord(int code)
{
    switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        return true;
    default:
        return false;
    }
}

// The result code of SQLite that a server's SQLSTATE corresponds to, as far as
// the import tells them apart: a refused value or row belongs to its record,
// and so does a row a trigger refuses (RAISE, as SQLite's RAISE(ABORT)).
int codeOfState(const char* state)
{
    if (state && (qstrncmp(state, "23", 2) == 0 || qstrncmp(state, "P0", 2) == 0))
        return SQLITE_CONSTRAINT;
    if (state && qstrncmp(state, "22", 2) == 0)
        return SQLITE_MISMATCH;
    return SQLITE_ERROR;
}

// Decimal texts without leading zeros, compared as numbers.
bool greaterNumber(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() > b.size();
    return a > b;
}

} // namespace

// The import's statements, prepared once on the program's connection: SQLite's
// own on a file, libpq's on a server. Both answer in SQLite's result codes
// (SQLITE_ROW, SQLITE_DONE or the error).
struct MabImport::Statements
{
    struct Statement
    {
        sqlite3_stmt* stmt = nullptr;
        // On a server: the prepared statement's name and its last result.
        PGconn* pg = nullptr;
        QByteArray name;
        int params = 0;
        PGresult* result = nullptr;
        // The UTF-8 of the bound texts, kept until the statement is reset,
        // so SQLite need not copy them.
        std::array<QByteArray, 12> bound;
        ~Statement()
        {
            reset();
            sqlite3_finalize(stmt);
            if (pg && !name.isEmpty() && PQstatus(pg) == CONNECTION_OK)
                PQclear(PQexec(pg, QByteArray("DEALLOCATE " + name + ';').constData()));
        }
        void text(int i, const QString& v)
        {
            QByteArray& u = bound[std::size_t(i)];
            u = v.toUtf8();
            if (stmt)
                sqlite3_bind_text(stmt, i, u.constData(), int(u.size()), SQLITE_STATIC);
        }
        void integer(int i, qint64 v)
        {
            if (stmt)
                sqlite3_bind_int64(stmt, i, v);
            else
                bound[std::size_t(i)] = QByteArray::number(v);
        }
        // Runs the statement; on an error `error` holds the database's text.
        int step(sqlite3* db, QString* error)
        {
            if (stmt) {
                const int rc = sqlite3_step(stmt);
                if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                    *error = QString::fromUtf8(sqlite3_errmsg(db));
                return rc;
            }
            const char* values[12];
            int lengths[12];
            for (int i = 0; i < params; ++i) {
                values[i] = bound[std::size_t(i + 1)].constData();
                lengths[i] = int(bound[std::size_t(i + 1)].size());
            }
            if (result)
                PQclear(result);
            result = PQexecPrepared(pg, name.constData(), params, values, lengths, nullptr, 0);
            switch (PQresultStatus(result)) {
            case PGRES_TUPLES_OK:
                return PQntuples(result) > 0 ? SQLITE_ROW : SQLITE_DONE;
            case PGRES_COMMAND_OK:
                return SQLITE_DONE;
            default:
                break;
            }
            const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
            *error = QString::fromUtf8(primary ? primary : PQerrorMessage(pg)).trimmed();
            if (PQstatus(pg) == CONNECTION_BAD)
                return SQLITE_IOERR;
            return codeOfState(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        }
        bool isNull(int column) const
        {
            return stmt ? sqlite3_column_type(stmt, column) == SQLITE_NULL
                        : PQgetisnull(result, 0, column) != 0;
        }
        QString columnText(int column) const
        {
            if (stmt)
                return QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                    sqlite3_column_bytes(stmt, column));
            return QString::fromUtf8(PQgetvalue(result, 0, column), PQgetlength(result, 0, column));
        }
        qint64 columnInteger(int column) const
        {
            return stmt ? sqlite3_column_int64(stmt, column)
                        : QByteArray(PQgetvalue(result, 0, column)).toLongLong();
        }
        void reset()
        {
            if (stmt) {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
            }
            if (result) {
                PQclear(result);
                result = nullptr;
            }
        }
    };

    Database* database = nullptr;
    sqlite3* db = nullptr;
    PGconn* pg = nullptr;
    int serverProcess = 0;
    Statement begin, commit, rollback, find, setIsbn, insert;
    // On a server the batch is a transaction of the program's connection,
    // holding the library's write lock as every change there does.
    std::unique_ptr<Database::Transaction> transaction;

    ~Statements()
    {
        transaction.reset();
        // A connection opened again after it broke holds none of the
        // statements, and the one that held them is gone.
        if (connectionRenewed())
            forgetServerStatements();
    }

    // The server connection the statements were prepared on is not the
    // program's connection any more. A new connection may take the place of
    // the old one in memory: its server process tells them apart.
    bool connectionRenewed() const
    {
        if (!pg)
            return false;
        PGconn* now = database->pgHandle();
        return now != pg || PQstatus(now) != CONNECTION_OK || PQbackendPID(now) != serverProcess;
    }

    void forgetServerStatements()
    {
        for (Statement* s : {&find, &setIsbn, &insert}) {
            s->reset();
            s->pg = nullptr;
            s->name.clear();
        }
    }

    // The error text of the database, or empty when all were prepared.
    QString prepare(Database& database)
    {
        this->database = &database;
        if (database.onServer())
            return prepareOnServer(database);
        db = database.handle();
        if (!db)
            return QStringLiteral("Die Datenbankverbindung ist nicht geöffnet.");
        const std::pair<Statement*, QString> all[] = {{&begin, QString::fromLatin1(SqlBegin)},
                                                      {&commit, QString::fromLatin1(SqlCommit)},
                                                      {&rollback, QString::fromLatin1(SqlRollback)},
                                                      {&find, database.sql(SqlFindBook)},
                                                      {&setIsbn, database.sql(SqlSetIsbn)},
                                                      {&insert, database.sql(SqlInsertBook)}};
        for (const auto& [s, sql] : all)
            if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s->stmt, nullptr) !=
                SQLITE_OK)
                return QString::fromUtf8(sqlite3_errmsg(db));
        return {};
    }

    QString prepareOnServer(Database& database)
    {
        forgetServerStatements();
        try {
            pg = database.serverConnection();
            serverProcess = PQbackendPID(pg);
        } catch (const DbError& e) {
            return e.message();
        }
        // Names of their own: another import on the same connection may
        // still hold its statements.
        static int imports = 0;
        const QByteArray suffix = QByteArray::number(++imports);
        const std::tuple<Statement*, const char*, const char*, int> all[] = {
            {&find, "lesarie_mab_find_", SqlFindBook.postgresql, 1},
            {&setIsbn, "lesarie_mab_isbn_", SqlSetIsbn.postgresql, 2},
            {&insert, "lesarie_mab_insert_", SqlInsertBook.postgresql, 10}};
        for (const auto& [s, name, sql, params] : all) {
            PGresult* r =
                PQprepare(pg, QByteArray(name + suffix).constData(), sql, params, nullptr);
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            const QString error = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
            PQclear(r);
            if (!ok)
                return database.serverError(error).message();
            s->pg = pg;
            s->name = name + suffix;
            s->params = params;
        }
        return {};
    }
};

MabImport::MabImport(Database& db, const QList<MabRecord>& records, const Options& options)
    : m_db(db), m_records(records), m_options(options), m_st(std::make_unique<Statements>())
{
}

MabImport::~MabImport()
{
    if (m_inTransaction)
        commit();
    restoreCache();
}

QStringList MabImport::takeLines()
{
    QStringList out;
    out.swap(m_released);
    return out;
}

void MabImport::line(const QString& t)
{
    (m_inTransaction ? m_pending : m_released).append(t);
}

void MabImport::start()
{
    m_started = true;
    line(QString(40, QLatin1Char('-')));
    line(text(TextStarted) + m_options.now.toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    line(QString());

    const QString error = m_st->prepare(m_db);
    if (!error.isEmpty()) {
        databaseStop(error);
        return;
    }
    try {
        // A server keeps its cache for all its connections.
        if (!m_db.onServer())
            m_cacheSize = m_db.scalar(QString::fromLatin1(SqlReadCacheSize));
        if (m_cacheSize.isValid())
            m_db.exec(QString::fromLatin1(SqlSetCacheSize).arg(ImportCacheSize));
    } catch (const DbError&) {
        // A smaller cache only makes the import slower.
        m_cacheSize = QVariant();
    }
    m_today = m_options.now.date().toString(Qt::ISODate);
    if (!ensureLookupRows() || !readKnownNumbers())
        return;
    if (m_options.autoNumbers && !prepareFreeNumbers())
        return;
    if (m_records.isEmpty())
        finish();
}

bool MabImport::ensureLookupRows()
{
    // Asked first, so a read-only library that has both rows imports its
    // books without a write here.
    try {
        if (m_db.scalar(QString::fromLatin1(SqlHasImportGenre)).toInt() == 0) {
            m_db.exec(QString::fromLatin1(SqlAddImportGenre));
            line(text(TextGenreAdded));
        }
        if (m_db.scalar(QString::fromUtf8(SqlHasImportCondition)).toInt() == 0) {
            m_db.exec(QString::fromUtf8(SqlAddImportCondition));
            line(text(TextConditionAdded));
        }
    } catch (const DbError& e) {
        databaseStop(e.message());
        return false;
    }
    return true;
}

bool MabImport::readKnownNumbers()
{
    if (m_st->pg) {
        try {
            QSqlQuery q = m_db.query(QString::fromLatin1(SqlAllNumbers));
            while (q.next())
                m_known.insert(q.value(0).toString());
        } catch (const DbError& e) {
            databaseStop(e.message());
            return false;
        }
        return true;
    }
    sqlite3_stmt* all = nullptr;
    if (sqlite3_prepare_v2(m_st->db, SqlAllNumbers, -1, &all, nullptr) != SQLITE_OK) {
        databaseStop(QString::fromUtf8(sqlite3_errmsg(m_st->db)));
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(all, 0));
        m_known.insert(QString::fromUtf8(text, sqlite3_column_bytes(all, 0)));
    }
    sqlite3_finalize(all);
    if (rc != SQLITE_DONE) {
        databaseStop(QString::fromUtf8(sqlite3_errmsg(m_st->db)));
        return false;
    }
    return true;
}

bool MabImport::prepareFreeNumbers()
{
    // The next free number follows the highest number of the catalogue and
    // of the file alike, so a number given to a record without one is never
    // the number a later record of the file brings.
    QString highest;
    try {
        highest = BookNumbers::highestBookNumber(m_db, m_options.numberLength).digits;
    } catch (const DbError& e) {
        databaseStop(e.message());
        return false;
    }
    for (const MabRecord& r : m_records) {
        const QString number = Mab::deriveBook(r).number;
        if (number.isEmpty() || number.size() > m_options.numberLength)
            continue;
        const QString value = BookNumbers::numericValue(number);
        if (highest.isEmpty() || greaterNumber(value, highest))
            highest = value;
    }
    m_nextFree = BookNumbers::increment(highest.isEmpty() ? QStringLiteral("0") : highest);
    return true;
}

void MabImport::work(int milliseconds)
{
    if (!m_started)
        start();
    QElapsedTimer slice;
    slice.start();
    while (!m_finished && m_position < count()) {
        if (!m_inTransaction && !begin())
            return;
        processRecord(m_position);
        if (m_finished)
            return;
        if (slice.elapsed() >= milliseconds ||
            m_position - m_snapshot.position >= CommitEveryRecords)
            break;
    }
    if (m_inTransaction &&
        (m_position >= count() || m_position - m_snapshot.position >= CommitEveryRecords ||
         m_batchAge.elapsed() >= CommitEveryMs) &&
        !commit())
        return;
    if (!m_finished && m_position >= count())
        finish();
}

void MabImport::cancel()
{
    if (m_finished)
        return;
    if (m_inTransaction && !commit())
        return;
    stop(text(TextCancelled).arg(m_position).arg(count()));
}

bool MabImport::begin()
{
    if (m_st->pg) {
        try {
            m_st->transaction = std::make_unique<Database::Transaction>(m_db);
        } catch (const DbError& e) {
            databaseStop(e.message());
            return false;
        }
        // The connection broke between two batches and was opened again:
        // the statements are prepared on it anew.
        if (m_st->connectionRenewed()) {
            const QString error = m_st->prepareOnServer(m_db);
            if (!error.isEmpty()) {
                m_st->transaction.reset();
                databaseStop(error);
                return false;
            }
        }
        return begun();
    }
    sqlite3_stmt* s = m_st->begin.stmt;
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        databaseStop(QString::fromUtf8(sqlite3_errmsg(m_st->db)));
        return false;
    }
    return begun();
}

bool MabImport::begun()
{
    m_inTransaction = true;
    m_snapshot = {m_position, m_totals, m_nextFree};
    m_addedInBatch.clear();
    m_batchAge.start();
    return true;
}

bool MabImport::commit()
{
    if (m_st->pg)
        return commitOnServer();
    sqlite3_stmt* s = m_st->commit.stmt;
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE)
        return committed();
    // Nothing of the batch is stored: the records go back to where it began.
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_st->db));
    if (!sqlite3_get_autocommit(m_st->db)) {
        sqlite3_step(m_st->rollback.stmt);
        sqlite3_reset(m_st->rollback.stmt);
    }
    m_inTransaction = false;
    restoreSnapshot();
    databaseStop(message);
    return false;
}

bool MabImport::commitOnServer()
{
    try {
        m_st->transaction->commit();
        m_st->transaction.reset();
        return committed();
    } catch (const DbError& e) {
        // Nothing of the batch is stored (the transaction rolls back as it
        // ends): the records go back to where it began.
        m_st->transaction.reset();
        m_inTransaction = false;
        restoreSnapshot();
        databaseStop(e.message());
        return false;
    }
}

bool MabImport::committed()
{
    m_inTransaction = false;
    m_released.append(m_pending);
    m_pending.clear();
    m_addedInBatch.clear();
    return true;
}

void MabImport::restoreSnapshot()
{
    m_pending.clear();
    for (const QString& n : std::as_const(m_addedInBatch))
        m_known.remove(n);
    m_addedInBatch.clear();
    m_position = m_snapshot.position;
    m_totals = m_snapshot.totals;
    m_nextFree = m_snapshot.nextFree;
}

int MabImport::run(void* statement, int index)
{
    auto* s = static_cast<Statements::Statement*>(statement);
    if (index == m_lostAt && statement == m_lostStatement) {
        // The statement that made the database drop the batch before: it is
        // not tried again; it failed.
        m_lostAt = -1;
        m_lastError = m_lostMessage;
        s->reset();
        return m_lostCode;
    }
    const int rc = s->step(m_st->db, &m_lastError);
    // A broken server connection is named as such.
    if (rc == SQLITE_IOERR && m_st->pg)
        m_lastError = m_db.serverError(m_lastError).message();
    return rc;
}

bool MabImport::transactionLost(int index, void* statement, int code)
{
    if (!m_inTransaction)
        return false;
    if (m_st->pg) {
        // A server takes no further statement in a transaction after one
        // failed: the batch is given up and done again, as on a file.
        if (PQtransactionStatus(m_st->pg) != PQTRANS_INERROR)
            return false;
        m_st->transaction.reset();
    } else if (!sqlite3_get_autocommit(m_st->db)) {
        return false;
    }
    // SQLite dropped the batch: run it again from its first record, and
    // let this statement fail without running it.
    m_inTransaction = false;
    restoreSnapshot();
    m_lostAt = index;
    m_lostStatement = statement;
    m_lostCode = code;
    m_lostMessage = m_lastError;
    return true;
}

int MabImport::find(int index, const QString& number, Found* found)
{
    *found = {};
    // A number no book had at the start and no record of this import was
    // given: certainly new. (The look-up below decides for the others.)
    if (!m_known.contains(number) && !(index == m_lostAt && m_lostStatement == &m_st->find))
        return SQLITE_DONE;
    Statements::Statement& s = m_st->find;
    s.text(1, number);
    const int rc = run(&s, index);
    *found = {};
    if (rc == SQLITE_ROW) {
        // Only a book with exactly this number counts.
        if (!s.isNull(1) && s.columnText(1) == number) {
            found->exists = true;
            found->id = s.columnInteger(0);
            found->hasIsbn = !s.isNull(2) && !Mab::trimmed(s.columnText(2)).isEmpty();
        }
    }
    s.reset();
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

void MabImport::processRecord(int index)
{
    const int n = index + 1;
    Mab::BookValues v = Mab::deriveBook(m_records.at(index));
    if (!v.isbn.isEmpty() && !CheckISBN(v.isbn)) {
        line(text(TextInvalidIsbn).arg(v.isbn));
        v.isbn.clear();
    }
    if (v.title.isEmpty()) {
        line(text(TextNoTitle).arg(v.number));
        ++m_totals.rejected;
        ++m_position;
        return;
    }
    const bool giveNumber = v.number.isEmpty();
    if (giveNumber && !m_options.autoNumbers) {
        line(text(TextNoNumber).arg(v.title, QString::number(n)));
        ++m_totals.rejected;
        ++m_position;
        return;
    }
    if (v.author.isEmpty())
        v.author = text(TextUnknownAuthor);

    Found found;
    if (giveNumber) {
        // The next number no book carries.
        QString candidate = m_nextFree;
        for (;;) {
            const int rc = find(index, candidate, &found);
            if (rc != SQLITE_DONE) {
                v.number = candidate;
                if (!transactionLost(index, &m_st->find, rc))
                    recordFailed(v, rc);
                return;
            }
            if (!found.exists)
                break;
            candidate = BookNumbers::increment(candidate);
        }
        v.number = candidate;
        m_nextFree = BookNumbers::increment(candidate);
        line(text(TextFreeNumber).arg(QString::number(n), v.number));
    } else {
        const int rc = find(index, v.number, &found);
        if (rc != SQLITE_DONE) {
            if (!transactionLost(index, &m_st->find, rc))
                recordFailed(v, rc);
            return;
        }
        if (found.exists) {
            if (found.hasIsbn || v.isbn.isEmpty()) {
                line(text(TextExistsIgnored).arg(v.number));
            } else {
                Statements::Statement& s = m_st->setIsbn;
                s.text(1, v.isbn);
                s.integer(2, found.id);
                const int rc = run(&s, index);
                s.reset();
                if (rc == SQLITE_DONE) {
                    line(text(TextExistsIsbnAdded).arg(v.number));
                } else {
                    if (transactionLost(index, &s, rc))
                        return;
                    line(text(TextIsbnFailed));
                    line(QStringLiteral("--->") + m_lastError);
                }
            }
            ++m_totals.duplicates;
            ++m_position;
            return;
        }
    }

    Statements::Statement& s = m_st->insert;
    s.text(1, v.number);
    s.text(2, v.title);
    s.text(3, v.author);
    s.text(4, v.publisher);
    s.integer(5, v.year);
    s.integer(6, v.edition);
    s.text(7, v.description);
    s.text(8, m_today);
    s.text(9, v.subtitle);
    s.text(10, v.isbn);
    const int rc = run(&s, index);
    s.reset();
    if (rc != SQLITE_DONE) {
        if (!transactionLost(index, &s, rc))
            recordFailed(v, rc);
        return;
    }
    m_known.insert(v.number);
    m_addedInBatch.append(v.number);
    ++m_totals.inserted;
    ++m_position;
    line(text(v.author == text(TextUnknownAuthor) ? TextAddedUnknownAuthor : TextAdded)
             .arg(v.number));
}

void MabImport::recordFailed(const Mab::BookValues& v, int code)
{
    const QStringList details{QStringLiteral("impBuchNr. = ") + v.number,
                              QStringLiteral("impTitel   = ") + v.title,
                              QStringLiteral("impVerfasser  = ") + v.author,
                              QStringLiteral("impVerlag. = ") + v.publisher,
                              QStringLiteral("impErscheinungsjahr. = ") + QString::number(v.year),
                              QStringLiteral("impAuflage. = ") + QString::number(v.edition),
                              QString(24, QLatin1Char('-'))};
    const QString message = m_lastError;
    line(QStringLiteral(">> ") + text(TextDatabaseError) + message);
    for (const QString& d : details)
        line(d);
    ++m_totals.databaseErrors;
    ++m_position;
    // What is done is stored before the box waits for the librarian.
    if (m_inTransaction && !commit())
        return;
    if (showError)
        showError(text(TextDatabaseError) + message + QLatin1Char('\r') +
                  details.join(QLatin1Char('\r')));
    if (!belongsToRecord(code))
        stop(text(TextStoppedByDatabase).arg(m_position).arg(count()));
}

void MabImport::databaseStop(const QString& message)
{
    line(QStringLiteral(">> ") + text(TextDatabaseError) + message);
    if (showError)
        showError(text(TextDatabaseError) + message);
    stop(text(TextStoppedByDatabase).arg(m_position).arg(count()));
}

void MabImport::stop(const QString& why)
{
    if (m_finished)
        return;
    line(why);
    finish();
}

void MabImport::restoreCache()
{
    if (!m_cacheSize.isValid())
        return;
    try {
        m_db.exec(QString::fromLatin1(SqlSetCacheSize).arg(m_cacheSize.toLongLong()));
    } catch (const DbError&) {
        // The connection keeps the larger cache; nothing is lost.
    }
    m_cacheSize = QVariant();
}

void MabImport::finish()
{
    m_finished = true;
    restoreCache();
    line(QString(35, QLatin1Char('=')));
    line(QStringLiteral("Abgewiesen              ") + QString::number(m_totals.rejected));
    line(QStringLiteral("Doppelt                 ") + QString::number(m_totals.duplicates));
    line(QStringLiteral("Datenbankfehler         ") + QString::number(m_totals.databaseErrors));
    line(QStringLiteral("OK !                    ") + QString::number(m_totals.inserted));
}

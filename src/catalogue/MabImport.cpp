#include "MabImport.h"

#include "BookNumbers.h"
#include "Database.h"
#include "DbError.h"
#include "IdentifierChecks.h"

#include <sqlite3.h>

#include <array>

namespace {

constexpr char SqlBegin[] = "BEGIN IMMEDIATE;";
constexpr char SqlCommit[] = "COMMIT;";
constexpr char SqlRollback[] = "ROLLBACK;";
// The number is bound as text: "0123" and "123" are different numbers.
constexpr char SqlFindBook[] = "SELECT ObjektID, Buchnummer, ISBNnr FROM Objekte "
                               "WHERE Buchnummer = ? ORDER BY ObjektID LIMIT 1;";
// Every book number of the library, read once: a number that is not among
// them needs no look-up.
constexpr char SqlAllNumbers[] = "SELECT Buchnummer FROM Objekte WHERE Buchnummer IS NOT NULL;";
constexpr char SqlSetIsbn[] = "UPDATE Objekte SET ISBNnr = ? WHERE ObjektID = ?;";
// Genre 9999, condition 0, status 0 (available).
constexpr char SqlInsertBook[] =
    "INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Verlag, Erscheinungsjahr, Auflage, "
    "Genre, Zustand, Inhaltskurzinfo, Erfassungsdatum, Ausleihstatus, Untertitel, ISBNnr) "
    "VALUES (?, ?, ?, ?, ?, ?, 9999, 0, ?, ?, 0, ?, ?);";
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

// Decimal texts without leading zeros, compared as numbers.
bool greaterNumber(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() > b.size();
    return a > b;
}

} // namespace

// SQLite's own statements on the program's connection.
struct MabImport::Statements
{
    struct Statement
    {
        sqlite3_stmt* stmt = nullptr;
        // The UTF-8 of the bound texts, kept until the statement is reset,
        // so SQLite need not copy them.
        std::array<QByteArray, 12> bound;
        ~Statement() { sqlite3_finalize(stmt); }
        void text(int i, const QString& v)
        {
            QByteArray& u = bound[std::size_t(i)];
            u = v.toUtf8();
            sqlite3_bind_text(stmt, i, u.constData(), int(u.size()), SQLITE_STATIC);
        }
        void integer(int i, qint64 v) { sqlite3_bind_int64(stmt, i, v); }
    };

    sqlite3* db = nullptr;
    Statement begin, commit, rollback, find, setIsbn, insert;

    // The error text of the database, or empty when all were prepared.
    QString prepare(sqlite3* handle)
    {
        db = handle;
        if (!db)
            return QStringLiteral("Die Datenbankverbindung ist nicht geöffnet.");
        const std::pair<Statement*, const char*> all[] = {
            {&begin, SqlBegin},   {&commit, SqlCommit},   {&rollback, SqlRollback},
            {&find, SqlFindBook}, {&setIsbn, SqlSetIsbn}, {&insert, SqlInsertBook}};
        for (const auto& [s, sql] : all)
            if (sqlite3_prepare_v2(db, sql, -1, &s->stmt, nullptr) != SQLITE_OK)
                return QString::fromUtf8(sqlite3_errmsg(db));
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

    const QString error = m_st->prepare(m_db.handle());
    if (!error.isEmpty()) {
        databaseStop(error);
        return;
    }
    try {
        m_cacheSize = m_db.scalar(QString::fromLatin1(SqlReadCacheSize));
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
    sqlite3_stmt* s = m_st->begin.stmt;
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        databaseStop(QString::fromUtf8(sqlite3_errmsg(m_st->db)));
        return false;
    }
    m_inTransaction = true;
    m_snapshot = {m_position, m_totals, m_nextFree};
    m_addedInBatch.clear();
    m_batchAge.start();
    return true;
}

bool MabImport::commit()
{
    sqlite3_stmt* s = m_st->commit.stmt;
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) {
        m_inTransaction = false;
        m_released.append(m_pending);
        m_pending.clear();
        m_addedInBatch.clear();
        return true;
    }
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
    auto* s = static_cast<sqlite3_stmt*>(statement);
    if (index == m_lostAt && statement == m_lostStatement) {
        // The statement that made SQLite drop the batch before: it is not
        // tried again; it failed.
        m_lostAt = -1;
        m_lastError = m_lostMessage;
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return m_lostCode;
    }
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        m_lastError = QString::fromUtf8(sqlite3_errmsg(m_st->db));
    return rc;
}

bool MabImport::transactionLost(int index, void* statement, int code)
{
    if (!m_inTransaction || !sqlite3_get_autocommit(m_st->db))
        return false;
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
    if (!m_known.contains(number) && !(index == m_lostAt && m_lostStatement == m_st->find.stmt))
        return SQLITE_DONE;
    Statements::Statement& s = m_st->find;
    s.text(1, number);
    const int rc = run(s.stmt, index);
    *found = {};
    if (rc == SQLITE_ROW) {
        // Only a book with exactly this number counts.
        const auto* stored = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 1));
        if (stored && QString::fromUtf8(stored) == number) {
            found->exists = true;
            found->id = sqlite3_column_int64(s.stmt, 0);
            const auto* isbn = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 2));
            found->hasIsbn = isbn && !Mab::trimmed(QString::fromUtf8(isbn)).isEmpty();
        }
    }
    sqlite3_reset(s.stmt);
    sqlite3_clear_bindings(s.stmt);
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
                if (!transactionLost(index, m_st->find.stmt, rc))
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
            if (!transactionLost(index, m_st->find.stmt, rc))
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
                const int rc = run(s.stmt, index);
                sqlite3_reset(s.stmt);
                sqlite3_clear_bindings(s.stmt);
                if (rc == SQLITE_DONE) {
                    line(text(TextExistsIsbnAdded).arg(v.number));
                } else {
                    if (transactionLost(index, s.stmt, rc))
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
    const int rc = run(s.stmt, index);
    sqlite3_reset(s.stmt);
    sqlite3_clear_bindings(s.stmt);
    if (rc != SQLITE_DONE) {
        if (!transactionLost(index, s.stmt, rc))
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

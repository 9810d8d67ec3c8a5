#include "MabImport.h"

#include "BookNumbers.h"
#include "Database.h"
#include "DbError.h"
#include "IdentifierChecks.h"

#include "RowStore.h"
#include "SqlBackend.h"

#include <vector>

namespace {

// The number is bound as text: "0123" and "123" are different numbers.
constexpr char SqlFindBook[] = "SELECT ObjektID, Buchnummer, ISBNnr FROM Objekte "
                               "WHERE Buchnummer = ? ORDER BY ObjektID LIMIT 1;";
// The books of many numbers at once, the first of each number by its key;
// the marks are made for the count of numbers asked for.
constexpr char SqlFindBooksStart[] = "SELECT ObjektID, Buchnummer, ISBNnr FROM Objekte "
                                     "WHERE Buchnummer IN (";
constexpr char SqlFindBooksEnd[] = ") ORDER BY ObjektID;";
// How many records ahead the books of their numbers are looked up at once.
constexpr int LookAhead = 500;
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

// Decimal texts without leading zeros, compared as numbers.
bool greaterNumber(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() > b.size();
    return a > b;
}

} // namespace

// The import's statements, prepared once on the program's connection. The
// new books go out in batches: on a server one round trip carries some
// hundred of them, and their answers are read when the batch is sent.
struct MabImport::Statements
{
    std::unique_ptr<SqlBackend::Statement> find, setIsbn, insert;
    // The batch is a transaction of the program's connection, holding the
    // library's write lock as every change does.
    std::unique_ptr<Database::Transaction> transaction;

    // The error text of the database, or empty when all were prepared.
    QString prepare(Database& database)
    {
        try {
            SqlBackend& backend = database.sqlBackend();
            find = backend.prepare(QString::fromLatin1(SqlFindBook));
            setIsbn = backend.prepare(QString::fromLatin1(SqlSetIsbn));
            insert = backend.prepare(QString::fromLatin1(SqlInsertBook));
        } catch (const DbError& e) {
            return e.message();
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
    // On a file a look-up costs no round trip: each record makes its own.
    m_noLookAhead = !m_db.sqlBackend().costsRoundTrip();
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
    try {
        RowStore numbers;
        std::vector<SqlBackend::Column> columns;
        m_db.sqlBackend().fetch(QString::fromLatin1(SqlAllNumbers), {}, columns, numbers);
        m_known.reserve(qsizetype(numbers.size()));
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const RowStore::View v = numbers.view(numbers.at(i), 0);
            m_known.insert(
                QString::fromUtf8(reinterpret_cast<const char*>(v.data), qsizetype(v.size)));
        }
    } catch (const DbError& e) {
        databaseStop(e.message());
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
    try {
        m_st->transaction = std::make_unique<Database::Transaction>(m_db);
    } catch (const DbError& e) {
        databaseStop(e.message());
        return false;
    }
    m_inTransaction = true;
    // What was looked up before the batch may have changed since: other
    // desks write between two batches, never during one.
    m_lookedUp.clear();
    m_lookedUpUntil = -1;
    m_snapshot = {m_position, m_totals, m_nextFree};
    m_addedInBatch.clear();
    m_batchAge.start();
    return true;
}

bool MabImport::commit()
{
    // The books still on their way are stored first; one that the database
    // refused there takes the batch with it, which then runs again.
    if (!flushBatch())
        return true;
    try {
        m_st->transaction->commit();
        m_st->transaction.reset();
    } catch (const DbError& e) {
        // Nothing of the batch is stored (the transaction rolls back as it
        // ends): the records go back to where it began.
        m_st->transaction.reset();
        m_inTransaction = false;
        restoreSnapshot();
        databaseStop(e.message());
        return false;
    }
    m_inTransaction = false;
    m_released.append(m_pending);
    m_pending.clear();
    m_addedInBatch.clear();
    return true;
}

void MabImport::restoreSnapshot()
{
    m_lookedUp.clear();
    m_lookedUpUntil = -1;
    m_pending.clear();
    for (const QString& n : std::as_const(m_addedInBatch))
        m_known.remove(n);
    m_addedInBatch.clear();
    m_position = m_snapshot.position;
    m_totals = m_snapshot.totals;
    m_nextFree = m_snapshot.nextFree;
}

bool MabImport::flushBatch()
{
    if (!m_inTransaction || !m_st->insert)
        return true;
    const SqlBackend::Statement::Flushed f = m_st->insert->flush();
    if (f.ok)
        return true;
    loseBatch(int(f.failedTag), f.statement);
    return false;
}

// The values of a record's book, derived once for the look-up ahead and the
// import alike.
const Mab::BookValues& MabImport::derived(int index)
{
    if (index < m_derivedFrom || index >= m_derivedFrom + int(m_derived.size())) {
        m_derivedFrom = index;
        const int end = std::min(index + LookAhead, count());
        m_derived.clear();
        m_derived.reserve(std::size_t(end - index));
        for (int i = index; i < end; ++i)
            m_derived.push_back(Mab::deriveBook(m_records.at(i)));
    }
    return m_derived[std::size_t(index - m_derivedFrom)];
}

MabImport::Outcome MabImport::queue(int index, SqlBackend::Statement& s)
{
    if (s.queue(index))
        return Outcome::Done;
    const SqlBackend::Statement::Flushed f = s.flush();
    if (f.ok || !f.statement)
        return failed(index, index, s);
    return failed(index, int(f.failedTag), *f.statement);
}

bool MabImport::replaysFailure(int index, const void* statement)
{
    if (index != m_lostAt || statement != m_lostStatement)
        return false;
    // The statement that made the database drop the batch before: it is
    // not tried again; it failed.
    m_lostAt = -1;
    m_lastError = m_lostFailure.message;
    m_lastRefused = m_lostFailure.refusedValue;
    return true;
}

MabImport::Outcome MabImport::failed(int index, int failedAt, SqlBackend::Statement& s)
{
    m_lastError = s.failure().message;
    m_lastRefused = s.failure().refusedValue;
    if (failedAt == index && !m_db.sqlBackend().transactionBroken())
        return Outcome::RecordFailed;
    loseBatch(failedAt, &s);
    return Outcome::BatchLost;
}

void MabImport::loseBatch(int index, const void* statement)
{
    // The database dropped the batch (a server takes no further statement
    // in a transaction after one failed, and SQLite ends it after some
    // errors): it runs again from its first record, and the statement that
    // failed counts as failed then without running.
    const SqlBackend::Statement* s = static_cast<const SqlBackend::Statement*>(statement);
    m_lostFailure = s->failure();
    m_st->insert->flush();
    m_st->transaction.reset();
    m_inTransaction = false;
    restoreSnapshot();
    m_lostAt = index;
    m_lostStatement = statement;
}

MabImport::Outcome MabImport::find(int index, const QString& number, Found* found)
{
    *found = {};
    // A number no book had at the start and no record of this import was
    // given: certainly new. (The look-up below decides for the others.)
    if (!m_known.contains(number) && !(index == m_lostAt && m_lostStatement == m_st->find.get()))
        return Outcome::Done;
    SqlBackend::Statement& s = *m_st->find;
    if (replaysFailure(index, &s))
        return Outcome::RecordFailed;
    if (index >= m_lookedUpUntil && !m_noLookAhead && !lookAhead(index))
        return Outcome::BatchLost;
    if (const auto it = m_lookedUp.constFind(number); it != m_lookedUp.cend()) {
        *found = *it;
        return Outcome::Done;
    }
    // The look-up sees the books of the batch still on their way.
    if (!flushBatch())
        return Outcome::BatchLost;
    s.bindText(1, number);
    const SqlBackend::Statement::Step step = s.step();
    if (step == SqlBackend::Statement::Step::Row) {
        // Only a book with exactly this number counts.
        if (!s.isNull(1) && s.text(1) == number) {
            found->exists = true;
            found->id = s.integer(0);
            found->hasIsbn = !s.isNull(2) && !Mab::trimmed(s.text(2)).isEmpty();
        }
    }
    s.reset();
    return step != SqlBackend::Statement::Step::Failed ? Outcome::Done : failed(index, index, s);
}

// The books of the numbers of the next records, in one statement: a number
// that the library may hold costs one round trip per some hundred records
// instead of one each. Within a batch only this import changes the library
// (it holds the write lock), and it keeps the answers up to date itself.
bool MabImport::lookAhead(int index)
{
    if (!flushBatch())
        return false;
    m_lookedUpUntil = std::min(index + LookAhead, count());
    QVariantList numbers;
    QSet<QString> asked;
    for (int i = index; i < m_lookedUpUntil; ++i) {
        const QString& number = derived(i).number;
        if (!number.isEmpty() && m_known.contains(number) && !m_lookedUp.contains(number) &&
            !asked.contains(number)) {
            asked.insert(number);
            numbers << number;
        }
    }
    if (numbers.isEmpty())
        return true;
    QStringList marks;
    marks.reserve(numbers.size());
    for (qsizetype i = 0; i < numbers.size(); ++i)
        marks << QStringLiteral("?");
    try {
        RowStore books;
        std::vector<SqlBackend::Column> columns;
        m_db.sqlBackend().fetch(QString::fromLatin1(SqlFindBooksStart) +
                                    marks.join(QLatin1Char(',')) +
                                    QString::fromLatin1(SqlFindBooksEnd),
                                numbers, columns, books);
        for (const QVariant& n : std::as_const(numbers))
            m_lookedUp.insert(n.toString(), Found{});
        QSet<QString> seen;
        for (std::size_t i = 0; i < books.size(); ++i) {
            const QString number = books.value(books.at(i), 1).toString();
            if (seen.contains(number))
                continue; // the first book of the number counts, as for one
            seen.insert(number);
            const QVariant isbn = books.value(books.at(i), 2);
            m_lookedUp.insert(number,
                              Found{true, books.value(books.at(i), 0).toLongLong(),
                                    isbn.isValid() && !Mab::trimmed(isbn.toString()).isEmpty()});
        }
    } catch (const DbError&) {
        // Each record looks its number up on its own from now on, and meets
        // the error there if it lasts.
        m_lookedUp.clear();
        m_noLookAhead = true;
        if (m_db.sqlBackend().transactionBroken()) {
            loseBatch(index, m_st->find.get());
            m_lostAt = -1; // nothing of a record failed
            return false;
        }
    }
    return true;
}

void MabImport::processRecord(int index)
{
    const int n = index + 1;
    Mab::BookValues v = derived(index);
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
            const Outcome o = find(index, candidate, &found);
            if (o != Outcome::Done) {
                v.number = candidate;
                if (o == Outcome::RecordFailed)
                    recordFailed(v);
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
        const Outcome o = find(index, v.number, &found);
        if (o != Outcome::Done) {
            if (o == Outcome::RecordFailed)
                recordFailed(v);
            return;
        }
        if (found.exists) {
            if (found.hasIsbn || v.isbn.isEmpty()) {
                line(text(TextExistsIgnored).arg(v.number));
            } else {
                SqlBackend::Statement& s = *m_st->setIsbn;
                Outcome o = Outcome::RecordFailed;
                if (!replaysFailure(index, &s)) {
                    // Sent with the batch, as the new books are.
                    s.bindText(1, v.isbn);
                    s.bindInteger(2, found.id);
                    o = queue(index, s);
                }
                if (o == Outcome::BatchLost)
                    return;
                if (o == Outcome::Done) {
                    if (const auto it = m_lookedUp.find(v.number); it != m_lookedUp.end())
                        it->hasIsbn = !Mab::trimmed(v.isbn).isEmpty();
                    line(text(TextExistsIsbnAdded).arg(v.number));
                } else {
                    line(text(TextIsbnFailed));
                    line(QStringLiteral("--->") + m_lastError);
                }
            }
            ++m_totals.duplicates;
            ++m_position;
            return;
        }
    }

    SqlBackend::Statement& s = *m_st->insert;
    if (replaysFailure(index, &s)) {
        recordFailed(v);
        return;
    }
    s.bindText(1, v.number);
    s.bindText(2, v.title);
    s.bindText(3, v.author);
    s.bindText(4, v.publisher);
    s.bindInteger(5, v.year);
    s.bindInteger(6, v.edition);
    s.bindText(7, v.description);
    s.bindText(8, m_today);
    s.bindText(9, v.subtitle);
    s.bindText(10, v.isbn);
    // Sent with the batch; a refusal of an earlier book of the batch may
    // come back with it.
    if (const Outcome o = queue(index, s); o != Outcome::Done) {
        if (o == Outcome::RecordFailed)
            recordFailed(v);
        return;
    }
    m_known.insert(v.number);
    m_lookedUp.remove(v.number);
    m_addedInBatch.append(v.number);
    ++m_totals.inserted;
    ++m_position;
    line(text(v.author == text(TextUnknownAuthor) ? TextAddedUnknownAuthor : TextAdded)
             .arg(v.number));
}

void MabImport::recordFailed(const Mab::BookValues& v)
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
    if (!m_lastRefused)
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

#include "CountStatement.h"

#include "CsvFormat.h"
#include "ResultGrid.h"
#include "SqlDialect.h"

#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Item 3: every book with at least one loan row and the number of its loan
// rows, in the order of its key. Loan rows of a deleted book count for no
// book.
constexpr Database::Dialect SqlTimesLent{
    // The loans counted along their index, in the order of the book key,
    // each group joined to its book: no sorting of a million rows. The
    // rows come in that order; the run checks it.
    "SELECT O.ObjektID, O.Buchnummer, O.Titel, O.Untertitel, O.Verfasser, T.Anzahl "
    "FROM (SELECT ObjektID, Count(*) AS Anzahl FROM Transaktionen "
    "GROUP BY ObjektID ORDER BY ObjektID) AS T "
    "CROSS JOIN Objekte AS O ON O.ObjektID = T.ObjektID;",
    "SELECT O.ObjektID, O.Buchnummer, O.Titel, O.Untertitel, O.Verfasser, T.Anzahl AS \"Anzahl\" "
    "FROM Objekte AS O INNER JOIN (SELECT ObjektID, Count(*) AS Anzahl FROM Transaktionen "
    "GROUP BY ObjektID) AS T ON O.ObjektID = T.ObjektID "
    "ORDER BY O.ObjektID;"};

// Item 4: every pair of title and subtitle as the program compares text
// (letter case, umlauts), and the number of books with the pair's title,
// whatever their subtitle. A book without a title counts as the empty
// title: its row shows the number of books titled "" (none, mostly).
constexpr Database::Dialect SqlSeveralCopies{
    "SELECT P.Titel, P.Untertitel, CASE WHEN P.Titel IS NULL THEN (SELECT Count(*) FROM Objekte "
    "WHERE Titel = '' COLLATE NOCASE_DE) ELSE sum(P.Anzahl) OVER (PARTITION BY P.Titel COLLATE "
    "NOCASE_DE) END AS Anzahl FROM (SELECT Titel COLLATE NOCASE_DE AS Titel, Untertitel COLLATE "
    "NOCASE_DE AS Untertitel, Count(*) AS Anzahl FROM Objekte GROUP BY 1, 2) AS P "
    "ORDER BY P.Titel COLLATE NOCASE_DE, P.Untertitel COLLATE NOCASE_DE;",
    // The server picks one of the spellings of equal titles as the pair's
    // text; the pairs are made exactly as the list was made before the
    // counts came into the statement, so that it picks the same one.
    "WITH Paare AS MATERIALIZED (SELECT DISTINCT Titel COLLATE nocase_de AS Titel, Untertitel "
    "COLLATE nocase_de AS Untertitel FROM Objekte ORDER BY 1 NULLS FIRST, 2 NULLS FIRST), "
    "Zahlen AS (SELECT Titel COLLATE nocase_de AS Titel, Count(*) AS Anzahl FROM Objekte "
    "GROUP BY 1) "
    "SELECT P.Titel AS \"Titel\", P.Untertitel AS \"Untertitel\", CASE WHEN P.Titel IS NULL "
    "THEN (SELECT Count(*) FROM Objekte WHERE Titel = '' COLLATE nocase_de) "
    "ELSE coalesce(Z.Anzahl, 0) END AS \"Anzahl\" "
    "FROM Paare AS P LEFT JOIN Zahlen AS Z ON Z.Titel = P.Titel "
    "ORDER BY P.Titel NULLS FIRST, P.Untertitel NULLS FIRST;"};

// The range of the book keys (item 3 comes in their order), and the number
// of books (item 4 has at most one row per book), for the progress bar.
constexpr char SqlKeyRange[] = "SELECT min(ObjektID), max(ObjektID) FROM Objekte;";
constexpr char SqlBooks[] = "SELECT count(*) FROM Objekte;";

constexpr char SqlServerPid[] = "SELECT pg_backend_pid();";
constexpr char SqlCancelServer[] = "SELECT pg_cancel_backend(?);";

// A cell as the result grid shows a value of a list (numbers with a decimal
// comma, no group separator) and as the CSV text would bring it back.
QString shownText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    QString text;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        static const QLocale locale = [] {
            QLocale l(QLocale::German, QLocale::Germany);
            l.setNumberOptions(QLocale::OmitGroupSeparator);
            return l;
        }();
        text = locale.toString(value.toDouble(), 'g', 15);
        break;
    }
    case QMetaType::QByteArray:
        text = QStringLiteral("(BLOB)");
        break;
    default:
        text = value.toString();
        break;
    }
    return CsvFormat::readBack(text);
}

// A failed statement of the run's connection; on a server whose connection
// is gone, the message says so.
DbError failure(Database& db, const QSqlError& e)
{
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    if (!db.onServer())
        return DbError(text);
    // The server ended the session (it was stopped, or the connection was
    // ended by hand): the connection is gone, though the client may not
    // have noticed it yet.
    const QString code = e.nativeErrorCode();
    if (code.startsWith(QLatin1String("57P")) || code.startsWith(QLatin1String("08")))
        db.close();
    return db.serverError(text);
}

// Reads the rows of `sql` into grid rows, from first to last once, nothing
// kept twice. `started` becomes true once the statement runs; `position`
// follows the first column (item 3) or the rows read. Throws DbError.
void readRows(Database& db, const QString& sql, const QVariantList& binds,
              const std::atomic<bool>& cancel, bool byKey, QList<QStringList>& rows,
              std::atomic<qlonglong>& position, bool& started,
              const std::function<void()>& tick = {})
{
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw failure(db, q.lastError());
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i));
    if (!q.exec())
        throw failure(db, q.lastError());
    started = true;
    const int fields = q.record().count();
    const qlonglong first = position.load();
    while (!cancel.load() && q.next()) {
        QStringList row;
        row.reserve(fields + 1);
        row << QString();
        for (int f = 0; f < fields; ++f)
            row << shownText(q.value(f));
        rows << row;
        position = byKey ? q.value(0).toLongLong() : first + rows.size();
        if (tick && (rows.size() & 1023) == 0)
            tick();
    }
    if (q.lastError().isValid() && !cancel.load())
        throw failure(db, q.lastError());
}

// The run's own read-only connection on the library.
void openReadOnly(Database& db, Database::Backend backend, const QString& connectionString,
                  const ServerSettings& server)
{
    if (backend == Database::Backend::PostgreSQL)
        db.setServer(server);
    else
        db.setConnectionString(connectionString);
    db.open();
    // Read-only; on a file SQLite also sorts a large result (the pairs of
    // titles of a million books) on several threads.
    for (const QString& statement : SqlDialect::of(db).readOnlySession())
        db.exec(statement);
}

// Largest count first, equal counts in the order of the list: as the grid
// sorts by a column of numbers, without parsing every count twice.
void sortByCount(QList<QStringList>& cells, int column)
{
    std::vector<std::pair<qlonglong, qsizetype>> keys;
    keys.reserve(std::size_t(cells.size()));
    for (qsizetype r = 1; r < cells.size(); ++r) {
        bool number = false;
        const qlonglong n = cells.at(r).at(column).toLongLong(&number);
        if (!number) {
            PlainGridModel grid;
            grid.setCells(std::move(cells));
            grid.sortRowsNumerically(column, Qt::DescendingOrder);
            cells = grid.cells();
            return;
        }
        keys.emplace_back(n, r);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<QStringList> sorted;
    sorted.reserve(cells.size());
    sorted << std::move(cells[0]);
    for (const auto& k : keys)
        sorted << std::move(cells[k.second]);
    cells = std::move(sorted);
}

// Item 3 in the order of the book key, as a list of every lent book.
void sortByKey(QList<QStringList>& cells)
{
    auto key = [](const QStringList& row) { return row.at(1).toLongLong(); };
    bool ordered = true;
    for (qsizetype r = 2; ordered && r < cells.size(); ++r)
        ordered = key(cells.at(r - 1)) <= key(cells.at(r));
    if (!ordered)
        std::stable_sort(
            cells.begin() + 1, cells.end(),
            [&](const QStringList& a, const QStringList& b) { return key(a) < key(b); });
}

int connectionSerial()
{
    static std::atomic<int> serial{0};
    return ++serial;
}

} // namespace

namespace CountStatement {

QString statement(const Database& db, Report report)
{
    return db.sql(report == Report::TimesLent ? SqlTimesLent : SqlSeveralCopies);
}

int countColumn(Report report)
{
    return report == Report::TimesLent ? 6 : 3;
}

QStringList titles(Report report)
{
    if (report == Report::TimesLent)
        return {QString(),
                QStringLiteral("ObjektID"),
                QStringLiteral("Buchnummer"),
                QStringLiteral("Titel"),
                QStringLiteral("Untertitel"),
                QStringLiteral("Verfasser"),
                QStringLiteral("Ausgeliehen")};
    return {QString(), QStringLiteral("Titel"), QStringLiteral("Untertitel"),
            QStringLiteral("Anzahl")};
}

} // namespace CountStatement

CountRun::CountRun(const Database& library, CountStatement::Report report, QObject* parent)
    : QObject(parent), m_report(report), m_backend(library.backend()),
      m_connectionString(library.connectionString()), m_server(library.server())
{
}

CountRun::~CountRun()
{
    if (m_thread) {
        m_cancel = true;
        m_gate.release();
        m_thread->wait();
        delete m_thread;
    }
}

void CountRun::start()
{
    m_thread = QThread::create([this] { work(); });
    connect(m_thread, &QThread::finished, this, &CountRun::finished);
    m_thread->start();
}

void CountRun::cancel(Database& library)
{
    m_cancel = true;
    if (m_hold)
        m_gate.release();
    const qlonglong pid = m_serverPid.load();
    if (pid > 0 && library.onServer() && !m_done.load()) {
        try {
            library.scalar(QLatin1String(SqlCancelServer), {pid});
        } catch (const DbError&) {
            // The statement ends with the run's connection at the latest.
        }
    }
}

void CountRun::work()
{
    using CountStatement::Report;
    const bool timesLent = m_report == Report::TimesLent;
    Outcome out;
    out.cells << CountStatement::titles(m_report);
    out.failedAtStart = true;
    const QString name = QStringLiteral("Auswertung_%1").arg(connectionSerial());
    {
        Database db(name);
        try {
            openReadOnly(db, m_backend, m_connectionString, m_server);
            if (db.onServer())
                m_serverPid = db.scalar(QLatin1String(SqlServerPid)).toLongLong();
            // The progress: item 3 comes in the order of the book key, item 4
            // has at most one row per book.
            qlonglong low = 0;
            qlonglong total = 0;
            if (timesLent) {
                QSqlQuery range = db.query(QLatin1String(SqlKeyRange));
                if (range.next() && !range.value(0).isNull()) {
                    low = range.value(0).toLongLong();
                    total = range.value(1).toLongLong() - low + 1;
                }
            } else {
                total = db.scalar(QLatin1String(SqlBooks)).toLongLong();
            }
            if (m_hold) {
                QMetaObject::invokeMethod(this, &CountRun::underWay, Qt::QueuedConnection);
                m_gate.acquire();
            }
            if (m_cancel.load())
                throw DbError(QString());
            std::atomic<qlonglong> position{timesLent ? low - 1 : 0};
            const qlonglong before = position.load();
            m_rowsTotal = int(std::clamp<qlonglong>(total, 1, std::numeric_limits<int>::max()));
            bool started = false;
            QList<QStringList> rows;
            try {
                readRows(db, CountStatement::statement(db, m_report), {}, m_cancel, timesLent, rows,
                         position, started, [&] {
                             m_rowsDone = int(std::clamp<qlonglong>(position.load() - before, 0,
                                                                    m_rowsTotal.load()));
                         });
            } catch (const DbError&) {
                out.failedAtStart = !started;
                out.cells.append(std::move(rows));
                throw;
            }
            out.failedAtStart = false;
            out.cells.append(std::move(rows));
        } catch (const DbError& e) {
            out.error = e.message();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    out.cancelled = m_cancel.load();
    out.empty = out.cells.size() < 2;
    if (!out.empty && !out.cancelled) {
        if (timesLent)
            sortByKey(out.cells);
        sortByCount(out.cells, CountStatement::countColumn(m_report));
    }
    if (out.cells.size() < 2)
        out.cells << QStringList(CountStatement::titles(m_report).size(), QString());
    m_rowsDone = m_rowsTotal.load();
    m_outcome = std::move(out);
    m_done = true;
}

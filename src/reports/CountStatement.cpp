#include "CountStatement.h"

#include "CsvFormat.h"
#include "ResultGrid.h"

#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

namespace {

// Item 3: every book with at least one loan row and the number of its loan
// rows, in the order of its key. Loan rows of a deleted book count for no
// book.
constexpr Database::Dialect SqlTimesLent{
    "SELECT O.ObjektID, O.Buchnummer, O.Titel, O.Untertitel, O.Verfasser, T.Anzahl "
    "FROM Objekte AS O INNER JOIN (SELECT ObjektID, Count(*) AS Anzahl FROM Transaktionen "
    "GROUP BY ObjektID) AS T ON O.ObjektID = T.ObjektID ORDER BY O.ObjektID;",
    "SELECT O.ObjektID, O.Buchnummer, O.Titel, O.Untertitel, O.Verfasser, T.Anzahl AS \"Anzahl\" "
    "FROM Objekte AS O INNER JOIN (SELECT ObjektID, Count(*) AS Anzahl FROM Transaktionen "
    "GROUP BY ObjektID) AS T ON O.ObjektID = T.ObjektID ORDER BY O.ObjektID;"};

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

// For the progress bar: the largest book key (item 3 comes in its order),
// and the number of books (item 4 has at most one row per book).
constexpr char SqlLargestKey[] = "SELECT max(ObjektID) FROM Objekte;";
constexpr char SqlBooks[] = "SELECT count(*) FROM Objekte;";

constexpr Database::Dialect SqlReadOnly{"PRAGMA query_only = ON;",
                                        "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY;"};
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
    Outcome out;
    const QString name = QStringLiteral("Auswertung_%1").arg(connectionSerial());
    {
        Database db(name);
        if (m_backend == Database::Backend::PostgreSQL)
            db.setServer(m_server);
        else
            db.setConnectionString(m_connectionString);
        out.failedAtStart = true;
        try {
            db.open();
            db.exec(SqlReadOnly);
            if (db.onServer())
                m_serverPid = db.scalar(QLatin1String(SqlServerPid)).toLongLong();
            const int total =
                db.scalar(QLatin1String(m_report == Report::TimesLent ? SqlLargestKey : SqlBooks))
                    .toInt();
            if (m_hold) {
                QMetaObject::invokeMethod(this, &CountRun::underWay, Qt::QueuedConnection);
                m_gate.acquire();
            }
            if (m_cancel.load())
                throw DbError(QString());
            QSqlQuery q = db.query(CountStatement::statement(db, m_report));
            out.failedAtStart = false;
            m_rowsTotal = std::max(1, total);
            const int fields = q.record().count();
            out.cells << CountStatement::titles(m_report);
            while (!m_cancel.load() && q.next()) {
                QStringList row;
                row.reserve(fields + 1);
                row << QString();
                for (int f = 0; f < fields; ++f)
                    row << shownText(q.value(f));
                out.cells << row;
                m_rowsDone =
                    m_report == Report::TimesLent ? q.value(0).toInt() : int(out.cells.size() - 1);
            }
            if (q.lastError().isValid() && !m_cancel.load())
                throw DbError(q.lastError().databaseText().isEmpty()
                                  ? q.lastError().text()
                                  : q.lastError().databaseText());
            q.finish();
        } catch (const DbError& e) {
            out.error = e.message();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    out.cancelled = m_cancel.load();
    out.empty = out.cells.size() < 2;
    if (out.cells.isEmpty())
        out.cells << CountStatement::titles(m_report);
    if (!out.empty && !out.cancelled) {
        // Largest count first, equal counts in the order of the list.
        PlainGridModel grid;
        grid.setCells(std::move(out.cells));
        grid.sortRowsNumerically(CountStatement::countColumn(m_report), Qt::DescendingOrder);
        out.cells = grid.cells();
    }
    if (out.cells.size() < 2)
        out.cells << QStringList(CountStatement::titles(m_report).size(), QString());
    m_rowsDone = m_rowsTotal.load();
    m_outcome = std::move(out);
    m_done = true;
}

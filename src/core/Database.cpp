#include "Database.h"

#include "DatabaseHandles.h"
#include "LibraryFileCheck.h"
#include "SqlBackend.h"
#include "TextCompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>
#include <QTimeZone>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <unistd.h>

namespace {

constexpr char DataSourceKey[] = "Data Source=";
// How long opening waits while another copy of the program compacts the library.
constexpr int LockWaitMs = 10000;
// How long opening waits for a server that does not answer, in seconds.
constexpr int ServerConnectTimeoutS = 5;
// Debian's package of Qt's PostgreSQL driver; the program's package only
// recommends it, as most libraries live in a file.
constexpr char QpsqlDriverPackage[] = "libqt6sql6-psql";
// A desk that died or hangs frees what it holds by itself: the server
// notices a connection gone quiet (TCP keepalives) and ends a transaction
// left idle.
constexpr char ServerKeepalives[] =
    "keepalives=1;keepalives_idle=20;keepalives_interval=5;keepalives_count=3";
constexpr char SqlSessionTimeouts[] =
    "SELECT set_config('lock_timeout', CAST(? AS text), false), "
    "set_config('idle_in_transaction_session_timeout', CAST(? AS text), false);";
constexpr int LockPollMs = 100;

constexpr char TextLibraryBusy[] =
    "Ein anderer Arbeitsplatz bucht gerade in dieser Bibliothek und hält sie belegt.";
constexpr char TextWaitingForLibrary[] =
    "Ein anderer Arbeitsplatz bucht gerade in dieser Bibliothek. Bitte warten …";

constexpr char TextServerUnreachable[] =
    "Die Verbindung zum Datenbankserver konnte nicht hergestellt werden (%1):\r\r%2";
constexpr char TextConnectionLost[] =
    "Die Verbindung zum Datenbankserver ist unterbrochen. Der letzte Vorgang wurde nicht "
    "bestätigt und ist womöglich nicht gespeichert; bitte prüfen Sie ihn, sobald die "
    "Verbindung wieder besteht.\r\r%1";
constexpr char TextNoLibraryOnServer[] =
    "Die %1 enthält keine Bibliothek der Lesarie. Eine Bibliothek wird mit „Bibliothek auf "
    "den Server übertragen …“ (Menü „Datei“) oder mit „Lesarie --auf-server“ dorthin "
    "gebracht.";
constexpr char TextServerNotUtf8[] =
    "Die %1 speichert Text nicht als UTF-8 (sondern als %2); die Lesarie braucht UTF-8.";
constexpr char TextServerReadOnly[] =
    "Der Benutzer '%1' darf die Bibliothek auf dem Server nicht ändern.";
// The desk's day: CURRENT_DATE and the dates of the statements follow the
// desk's own time zone on a server, as 'localtime' does on a file.
constexpr char SqlDeskTimeZone[] = "SELECT set_config('TimeZone', CAST(? AS text), false);";
constexpr char SqlServerTables[] =
    "SELECT table_name FROM information_schema.tables "
    "WHERE table_schema = current_schema() AND table_type = 'BASE TABLE' ORDER BY table_name;";
constexpr char SqlServerFacts[] = "SELECT current_setting('server_encoding'), current_user, "
                                  "has_table_privilege('objekte', 'INSERT');";

int collate(void*, int na, const void* a, int nb, const void* b)
{
    return TextCompare::compareUtf8(static_cast<const char*>(a), na, static_cast<const char*>(b),
                                    nb);
}

QString errorText(const QSqlError& e)
{
    QString text = e.databaseText();
    if (text.isEmpty())
        text = e.text();
    return text;
}

// SQLite's result code of the error (the driver gives it as text).
int sqliteCode(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? code : 0;
}

void bindAll(QSqlQuery& q, const QVariantList& binds)
{
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i));
}

} // namespace

void registerCollation(sqlite3* db)
{
    if (db)
        sqlite3_create_collation_v2(db, TextCompare::CollationName, SQLITE_UTF8, nullptr, collate,
                                    nullptr);
}

QSqlDatabase openSqliteFile(const QString& connectionName, const QString& path, bool create)
{
    QSqlDatabase db = QSqlDatabase::contains(connectionName)
                          ? QSqlDatabase::database(connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    // A URI with mode=rw makes SQLite refuse a missing file instead of quietly
    // creating an empty library.
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    uri.setQuery(create ? QStringLiteral("mode=rwc") : QStringLiteral("mode=rw"));
    db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=3000"));
    if (!db.open())
        throw DbError(errorText(db.lastError()), sqliteCode(db.lastError()));
    QVariant h = db.driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
        registerCollation(*static_cast<sqlite3**>(h.data()));
    // Opening is lazy in SQLite: touch the schema so a file that is not a
    // database is refused here, not at the first list.
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master;"))) {
        const QString msg = errorText(probe.lastError());
        const int code = sqliteCode(probe.lastError());
        probe.finish();
        db.close();
        throw DbError(msg, code);
    }
    return db;
}

QString Database::connectionString(const QString& folder, const QString& fileName)
{
    return QString::fromLatin1(DataSourceKey) + folder + fileName;
}

QString Database::dataSourceOf(const QString& cs)
{
    const int at = cs.indexOf(QLatin1String(DataSourceKey), 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const int start = at + int(qstrlen(DataSourceKey));
    const int end = cs.indexOf(QLatin1Char(';'), start);
    return cs.mid(start, end < 0 ? -1 : end - start);
}

Database::Database(const QString& connectionName) : m_connectionName(connectionName) {}

Database::~Database()
{
    close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString Database::describe() const
{
    return onServer() ? m_server.describe()
                      : QStringLiteral("Datei '%1'").arg(QDir::toNativeSeparators(filePath()));
}

void Database::open()
{
    close();
    if (onServer())
        openServer();
    else
        openFile();
}

void Database::openServer()
{
    if (!m_server.service.isEmpty() && !DatabaseServer::isValidServiceName(m_server.service))
        throw DbError(QStringLiteral("Der Dienstname '%1' ist ungültig.").arg(m_server.service));
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    if (!db.isValid())
        throw DbError(QStringLiteral("Der PostgreSQL-Treiber von Qt (QPSQL) ist nicht installiert. "
                                     "Unter Debian und Ubuntu bringt ihn das Paket %1 mit.")
                          .arg(QLatin1String(QpsqlDriverPackage)));
    // Empty fields stay unset, so libpq takes its defaults for them.
    db.setHostName(m_server.host);
    db.setPort(m_server.port > 0 ? m_server.port : -1);
    db.setDatabaseName(m_server.name);
    db.setUserName(m_server.user);
    db.setPassword(QString());
    QStringList options{QStringLiteral("connect_timeout=%1").arg(ServerConnectTimeoutS),
                        QStringLiteral("application_name=Lesarie"),
                        QString::fromLatin1(ServerKeepalives)};
    if (!m_server.service.isEmpty())
        options << QStringLiteral("service=") + m_server.service;
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open())
        throw DbError(QString::fromUtf8(TextServerUnreachable)
                          .arg(m_server.describe(), errorText(db.lastError()).trimmed()));

    try {
        if (!DatabaseServer::holdsLibrary(*this))
            throw DbError(QString::fromUtf8(TextNoLibraryOnServer).arg(m_server.describe()));
        QSqlQuery facts = query(QLatin1String(SqlServerFacts));
        facts.next();
        if (facts.value(0).toString() != QLatin1String("UTF8"))
            throw DbError(QString::fromUtf8(TextServerNotUtf8)
                              .arg(m_server.describe(), facts.value(0).toString()));
        if (!facts.value(2).toBool())
            m_readOnlyReason = QString::fromUtf8(TextServerReadOnly).arg(facts.value(1).toString());
        exec(QLatin1String(SqlSessionTimeouts), {QStringLiteral("%1ms").arg(m_lockWaitMs),
                                                 QStringLiteral("%1ms").arg(m_idleTransactionMs)});
        if (const QByteArray zone = QTimeZone::systemTimeZoneId(); !zone.isEmpty()) {
            try {
                exec(QLatin1String(SqlDeskTimeZone), {QString::fromUtf8(zone)});
            } catch (const DbError&) {
                // A zone the server does not know: its own stays.
            }
        }
    } catch (const DbError&) {
        close();
        throw;
    }
    m_serverOpened = true;
}

void Database::openFile()
{
    const QString path = filePath();
    if (path.isEmpty())
        throw DbError(QStringLiteral("Keine Datenquelle angegeben"));
    // Refused before SQLite sees it, which would take an empty file for a new
    // database and write into it.
    if (const QString problem = LibraryFileCheck::beforeOpening(path); !problem.isEmpty())
        throw DbError(problem);

    auto lock = std::make_unique<LibraryLock>(path);
    QString lockError;
    switch (lock->lockShared(LockWaitMs, &lockError)) {
    case LibraryLock::Result::Locked:
        m_lock = std::move(lock);
        break;
    case LibraryLock::Result::Busy:
    case LibraryLock::Result::Refused:
        throw DbError(lockError);
    case LibraryLock::Result::Unavailable:
        // No lock file can be had, as in a folder this user may not write:
        // the library opens without it (read-only, below, in that case), and
        // nobody who may not write the folder compacts it either.
        break;
    }
    try {
        openSqliteFile(m_connectionName, path, false);
    } catch (const DbError& e) {
        m_lock.reset();
        throw DbError(LibraryFileCheck::openingFailed(path, e.sqliteCode(), e.message()),
                      e.sqliteCode());
    }

    // SQLite falls back to reading a file it may not write, without a word;
    // every change would then fail on its own. A folder it may not write
    // fails every change too, since the journal lies beside the file.
    sqlite3* h = DatabaseHandles::file(*this);
    const QString folder = QFileInfo(path).absolutePath();
    if (h && sqlite3_db_readonly(h, "main") == 1)
        m_readOnlyReason = QStringLiteral("Die Datei '%1' darf nicht beschrieben werden.")
                               .arg(QDir::toNativeSeparators(path));
    else if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        m_readOnlyReason = QStringLiteral("Der Ordner '%1' darf nicht beschrieben werden.")
                               .arg(QDir::toNativeSeparators(folder));
}

void Database::close()
{
    m_readOnlyReason.clear();
    m_serverOpened = false;
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    m_lock.reset();
}

bool Database::isOpen() const
{
    return QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

SqlBackend& Database::sqlBackend()
{
    if (!m_sqlBackend || m_sqlBackendOnServer != onServer()) {
        m_sqlBackend = onServer() ? SqlBackend::forServer(*this) : SqlBackend::forFile(*this);
        m_sqlBackendOnServer = onServer();
    }
    return *m_sqlBackend;
}

pg_conn* DatabaseHandles::server(const Database& db)
{
    if (!db.isOpen())
        return nullptr;
    QVariant h = db.connection().driver()->handle();
    if (h.isValid() &&
        (qstrcmp(h.typeName(), "pg_conn*") == 0 || qstrcmp(h.typeName(), "PGconn*") == 0))
        return *static_cast<PGconn**>(h.data());
    return nullptr;
}

QString Database::sql(const Dialect& d) const
{
    return QString::fromUtf8(onServer() ? d.postgresql : d.sqlite);
}

sqlite3* DatabaseHandles::file(const Database& db)
{
    if (!db.isOpen())
        return nullptr;
    QVariant h = db.connection().driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3**>(h.data());
    return nullptr;
}

QStringList Database::userTables() const
{
    if (!onServer())
        return connection().tables(QSql::Tables);
    // The tables of the library's schema only, spelled as the schema spells them.
    QStringList tables;
    QSqlQuery q(connection());
    if (q.exec(QLatin1String(SqlServerTables))) {
        while (q.next())
            tables << fieldName(q.value(0).toString());
    }
    return tables;
}

void Database::exec(const QString& sql, const QVariantList& binds)
{
    QSqlQuery q = query(sql, binds);
    q.finish();
}

DbError Database::errorOf(const QSqlError& e) const
{
    // A lock of the server held longer than the session's lock_timeout.
    if (onServer() && e.nativeErrorCode() == QLatin1String("55P03"))
        return DbError(QString::fromUtf8(TextLibraryBusy), 0, false, true);
    if (onServer())
        return serverError(errorText(e));
    return DbError(errorText(e), sqliteCode(e));
}

DbError Database::serverError(const QString& message) const
{
    PGconn* conn = DatabaseHandles::server(*this);
    if (!conn || PQstatus(conn) == CONNECTION_BAD)
        return DbError(QString::fromUtf8(TextConnectionLost).arg(message.trimmed()), 0, true);
    return DbError(message.trimmed());
}

pg_conn* DatabaseHandles::serverConnection(Database& db)
{
    if (db.onServer() && db.m_serverOpened)
        db.reconnectIfLost();
    PGconn* conn = server(db);
    if (!conn)
        throw DbError(QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."));
    return conn;
}

void Database::checkServerConnection()
{
    if (!onServer())
        return;
    const QString holds = QStringLiteral("SELECT 1;");
    try {
        scalar(holds);
    } catch (const DbError& e) {
        if (!e.connectionLost())
            throw;
        // The failed statement found the connection broken: this one opens
        // a new one, or says why it cannot.
        scalar(holds);
    }
}

// A server connection that broke between two statements is opened again
// for the next one, but never inside a transaction: its earlier statements
// died with the old connection, so the rest must not run on their own.
void Database::reconnectIfLost()
{
    if (!onServer())
        return;
    PGconn* conn = DatabaseHandles::server(*this);
    if (conn && PQstatus(conn) != CONNECTION_BAD)
        return;
    if (inTransaction())
        throw DbError(QString::fromUtf8(TextConnectionLost).arg(QString()), 0, true);
    try {
        open();
    } catch (const DbError& e) {
        m_serverOpened = true; // the next statement tries again
        throw DbError(e.message(), 0, true);
    }
}

QSqlQuery Database::query(const QString& sql, const QVariantList& binds)
{
    if (onServer() && m_serverOpened)
        reconnectIfLost();
    else if (!isOpen())
        throw DbError(QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."));
    QSqlQuery q(connection());
    // The server prepares only statements that read or change rows, not
    // BEGIN, CREATE, VACUUM and the like: a statement without values runs as
    // it is there.
    if (onServer() && binds.isEmpty()) {
        if (!q.exec(sql))
            throw errorOf(q.lastError());
        return q;
    }
    if (!q.prepare(sql))
        throw errorOf(q.lastError());
    bindAll(q, binds);
    if (!q.exec())
        throw errorOf(q.lastError());
    return q;
}

QVariant Database::scalar(const QString& sql, const QVariantList& binds)
{
    QSqlQuery q = query(sql, binds);
    return q.next() ? q.value(0) : QVariant();
}

Database::Transaction::Transaction(Database& db) : m_db(db)
{
    if (!m_db.onServer()) {
        // SQLite waits for the write lock (the busy timeout), then gives up.
        try {
            m_db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        } catch (const DbError& e) {
            if (e.sqliteCode() == SQLITE_BUSY)
                throw DbError(QString::fromUtf8(TextLibraryBusy), e.sqliteCode(), false, true);
            throw;
        }
        ++m_db.m_transactionDepth;
        return;
    }
    // On a server the desk asks for the write lock until it is free, or
    // until the wait is over; the window is painted meanwhile and says
    // what it waits for.
    m_db.exec(QStringLiteral("BEGIN;"));
    ++m_db.m_transactionDepth;
    QElapsedTimer waited;
    waited.start();
    bool noticed = false;
    const auto endNotice = [&] {
        if (noticed && m_db.m_waitNotice)
            m_db.m_waitNotice(QString());
    };
    try {
        while (!m_db.scalar(QLatin1String(ServerTryWriteLock)).toBool()) {
            if (waited.elapsed() >= m_db.m_lockWaitMs)
                throw DbError(QString::fromUtf8(TextLibraryBusy), 0, false, true);
            if (!noticed && m_db.m_waitNotice)
                m_db.m_waitNotice(QString::fromUtf8(TextWaitingForLibrary));
            noticed = true;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, LockPollMs);
            QThread::msleep(LockPollMs);
        }
    } catch (const DbError&) {
        endNotice();
        // The transaction ends here, as no Transaction object was made.
        --m_db.m_transactionDepth;
        pg_conn* c = DatabaseHandles::server(m_db);
        if (c && PQstatus(c) != CONNECTION_BAD && PQtransactionStatus(c) != PQTRANS_IDLE) {
            try {
                m_db.exec(QStringLiteral("ROLLBACK;"));
            } catch (const DbError&) {
                // The connection broke: the server ends the transaction.
            }
        }
        throw;
    }
    endNotice();
}

Database::Transaction::~Transaction()
{
    if (!m_done) {
        --m_db.m_transactionDepth;
        if (m_db.onServer()) {
            // A transaction the server has ended already (its connection
            // broke, or a failed COMMIT ended it) needs no ROLLBACK, and a
            // broken connection is not opened again for one.
            pg_conn* c = DatabaseHandles::server(m_db);
            if (!c || PQstatus(c) == CONNECTION_BAD || PQtransactionStatus(c) == PQTRANS_IDLE)
                return;
        }
        try {
            m_db.exec(QStringLiteral("ROLLBACK;"));
        } catch (const DbError&) {
            // The statement that failed already ended the transaction.
        }
    }
}

void Database::Transaction::commit()
{
    // A commit that found the file held by a reader for longer than the
    // busy timeout leaves the transaction open; it is rolled back.
    try {
        m_db.exec(QStringLiteral("COMMIT;"));
    } catch (const DbError& e) {
        if (!m_db.onServer() && e.sqliteCode() == SQLITE_BUSY)
            throw DbError(QString::fromUtf8(TextLibraryBusy), e.sqliteCode(), false, true);
        throw;
    }
    m_done = true;
    --m_db.m_transactionDepth;
}

#include "Database.h"

#include "TextCompare.h"

#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>

#include <sqlite3.h>

namespace {

constexpr char DataSourceKey[] = "Data Source=";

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
        throw DbError(errorText(db.lastError()));
    QVariant h = db.driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
        registerCollation(*static_cast<sqlite3**>(h.data()));
    // Opening is lazy in SQLite: touch the schema so a file that is not a
    // database is refused here, not at the first list.
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master;"))) {
        const QString msg = errorText(probe.lastError());
        probe.finish();
        db.close();
        throw DbError(msg);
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

void Database::open()
{
    close();
    const QString path = filePath();
    if (path.isEmpty())
        throw DbError(QStringLiteral("Keine Datenquelle angegeben"));
    if (!QFileInfo::exists(path))
        throw DbError(QStringLiteral("Die Datei '%1' wurde nicht gefunden.").arg(path));
    openSqliteFile(m_connectionName, path, false);
}

void Database::close()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (db.isOpen())
        db.close();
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

sqlite3* Database::handle() const
{
    if (!isOpen())
        return nullptr;
    QVariant h = connection().driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3**>(h.data());
    return nullptr;
}

QStringList Database::userTables() const
{
    return connection().tables(QSql::Tables);
}

void Database::exec(const QString& sql, const QVariantList& binds)
{
    QSqlQuery q = query(sql, binds);
    q.finish();
}

QSqlQuery Database::query(const QString& sql, const QVariantList& binds)
{
    if (!isOpen())
        throw DbError(QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."));
    QSqlQuery q(connection());
    if (!q.prepare(sql))
        throw DbError(errorText(q.lastError()));
    bindAll(q, binds);
    if (!q.exec())
        throw DbError(errorText(q.lastError()));
    return q;
}

QVariant Database::scalar(const QString& sql, const QVariantList& binds)
{
    QSqlQuery q = query(sql, binds);
    return q.next() ? q.value(0) : QVariant();
}

Database::Transaction::Transaction(Database& db) : m_db(db)
{
    m_db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
}

Database::Transaction::~Transaction()
{
    if (!m_done) {
        try {
            m_db.exec(QStringLiteral("ROLLBACK;"));
        } catch (const DbError&) {
            // The statement that failed already ended the transaction.
        }
    }
}

void Database::Transaction::commit()
{
    m_db.exec(QStringLiteral("COMMIT;"));
    m_done = true;
}

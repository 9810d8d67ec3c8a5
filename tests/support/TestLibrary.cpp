/*
 * Creates a throwaway library for each test and removes its server database afterwards. The
 * constructor builds a SQLite library in a temporary folder and points APPDATA there; in a server
 * run it also copies a PostgreSQL database from a shared template, which the first program to need
 * it installs. An advisory lock on the server keeps parallel test programs apart during that step.
 * database() opens the connection on first use, and the destructor drops the server copy and
 * restores APPDATA.
 */
#include "TestLibrary.h"

#include "ShippedDatabase.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <sqlite3.h>

namespace {

// The template every test library on the server is copied from. Its name
// carries a hash of the install script, so a server that outlives a change
// of the schema never hands out a library of the old one.
QString templateName()
{
    // Worked out once per process. The 16 hex digits are the first 8 bytes of the hash. The whole
    // name is lower case because the statements use it unquoted, which PostgreSQL folds to lower
    // case, while SqlTemplateExists compares it exactly.
    static const QString name =
        QStringLiteral("lesarie_vorlage_") +
        QString::fromLatin1(QCryptographicHash::hash(DatabaseServer::installScript().toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16));
    return name;
}
// Held while the template is made and copied, so parallel test programs
// neither make it twice nor copy it half made.
constexpr char SqlLockTemplate[] = "SELECT pg_advisory_lock(4711);";
// The lock belongs to the server session, so it has to be released on the connection that took it,
// with the same key.
constexpr char SqlUnlockTemplate[] = "SELECT pg_advisory_unlock(4711);";
constexpr char SqlTemplateExists[] = "SELECT count(*) FROM pg_database WHERE datname = ?;";

// Unset variables give an empty host or user and port 0. The connections here turn port 0 into -1,
// the driver's default, and databaseKeys() leaves such entries out.
ServerSettings testServer(const QString& name)
{
    ServerSettings s;
    s.host = qEnvironmentVariable("PGHOST");
    s.port = qEnvironmentVariableIntValue("PGPORT");
    s.user = qEnvironmentVariable("PGUSER");
    s.name = name;
    return s;
}

// A connection to the server's maintenance database for one use.
class AdminConnection
{
public:
    // The random name lets several of these connections exist side by side in Qt's list of
    // connections.
    AdminConnection()
        : m_name(QStringLiteral("test-admin-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        const ServerSettings s = testServer(QStringLiteral("postgres"));
        db.setHostName(s.host);
        db.setPort(s.port > 0 ? s.port : -1);
        db.setUserName(s.user);
        db.setDatabaseName(s.name);
        if (!db.open())
            throw DbError(QStringLiteral("Test server: ") + db.lastError().text());
    }
    ~AdminConnection()
    {
        // The false keeps Qt from opening the connection again. The temporary handle is gone after
        // this statement, as removeDatabase() expects no handle to be in use.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Returns the first column of the first row, or an invalid QVariant when the statement yields
    // no rows. Throws DbError with the server's text and the SQL on failure.
    QVariant exec(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        bool ok;
        if (binds.isEmpty()) {
            ok = q.exec(sql); // CREATE and DROP DATABASE cannot be prepared
        } else {
            q.prepare(sql);
            for (int i = 0; i < binds.size(); ++i)
                q.bindValue(i, binds.at(i));
            ok = q.exec();
        }
        if (!ok)
            throw DbError(QStringLiteral("Test server: ") + q.lastError().text() +
                          QStringLiteral(" (") + sql + QLatin1Char(')'));
        return q.next() ? q.value(0) : QVariant();
    }

private:
    QString m_name;
};

// The caller must hold the template lock. Without it two programs could both find the template
// missing and work on the same unfinished database.
void makeTemplate(AdminConnection& admin)
{
    if (admin.exec(QLatin1String(SqlTemplateExists), {templateName()}).toInt() > 0)
        return;
    // Made under another name and renamed when complete, so a template that
    // failed half-way is never copied.
    const QString making = templateName() + QStringLiteral("_neu");
    // Clears what an interrupted attempt may have left under this name.
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(making));
    admin.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0;").arg(making));
    const ServerSettings s = testServer(making);
    {
        // The library's tables are not there yet, and Database::open()
        // refuses such a database: the connection is opened by hand.
        QSqlDatabase c =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("test-template"));
        c.setHostName(s.host);
        c.setPort(s.port > 0 ? s.port : -1);
        c.setUserName(s.user);
        c.setDatabaseName(s.name);
        if (!c.open())
            throw DbError(QStringLiteral("Test server: ") + c.lastError().text());
    }
    {
        // Picks up the connection opened above by its name, so the tables are installed through
        // it.
        Database db(QStringLiteral("test-template"));
        db.setServer(s);
        DatabaseServer::installLibrary(db);
    }
    // PostgreSQL refuses to rename a database that still has connections, so the handles above are
    // confined to their blocks and end before this step.
    admin.exec(QStringLiteral("ALTER DATABASE %1 RENAME TO %2;")
                   .arg(making, templateName()));
}

} // namespace

bool TestLibrary::serverRun()
{
    return qEnvironmentVariable("LESARIE_TEST_BACKEND") == QLatin1String("postgresql");
}

// Uses a fresh connection for the one statement and throws DbError if connecting or running it
// fails.
void execOnTestServer(const QString& sql)
{
    AdminConnection admin;
    admin.exec(sql);
}

// For SQLite this is one line, "Pfad=" and the folder. For a server it starts with Art and Name,
// and the other keys follow only if they are set: with PGPORT unset there is no Port line.
QString TestLibrary::databaseKeys() const
{
    if (!m_onServer)
        return QStringLiteral("Pfad=") + folder() + QLatin1Char('\n');
    QString keys = QStringLiteral("Art=PostgreSQL\nName=") + m_server.name + QLatin1Char('\n');
    if (!m_server.host.isEmpty())
        keys += QStringLiteral("Server=") + m_server.host + QLatin1Char('\n');
    if (m_server.port > 0)
        keys += QStringLiteral("Port=%1\n").arg(m_server.port);
    if (!m_server.user.isEmpty())
        keys += QStringLiteral("Benutzer=") + m_server.user + QLatin1Char('\n');
    return keys;
}

QString TestLibrary::dataDir()
{
    // Set by OtherUser::run() for a child process that may be unable to read the checkout. An
    // empty value counts as unset.
    const QString copy = qEnvironmentVariable("LESARIE_TEST_DATA_DIR");
    return copy.isEmpty() ? QStringLiteral(LESARIE_DATA_DIR) : copy;
}

TestLibrary::TestLibrary()
{
    // Saved before the early return, because the destructor restores APPDATA in every case.
    // Libraries that exist at the same time must be destroyed in reverse order, or an older one's
    // folder comes back as the value.
    m_hadAppData = qEnvironmentVariableIsSet("APPDATA");
    m_oldAppData = qgetenv("APPDATA");
    if (!m_dir.isValid())
        return;
    QDir(m_dir.path()).mkpath(QStringLiteral("appdata"));
    QString error;
    m_ok = createLibraryDatabase(dbPath(), dataDir(), &error);
    if (!m_ok)
        qWarning("TestLibrary: %s", qPrintable(error));
    qputenv("APPDATA", QFile::encodeName(appDataFolder()));
    if (m_ok && serverRun()) {
        m_onServer = true;
        // Database names of the test run's own making, never outside text.
        const QString name = QStringLiteral("lesarie_t_") +
                             QUuid::createUuid().toString(QUuid::Id128);
        try {
            AdminConnection admin;
            // Waits here while another test program makes or copies the template.
            admin.exec(QLatin1String(SqlLockTemplate));
            try {
                makeTemplate(admin);
                // Copies the installed tables along with the database, so the install script does
                // not run again for each test.
                admin.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2;")
                               .arg(name, templateName()));
            } catch (const DbError&) {
                // Releases the lock for the other programs, then passes the error on to the outer
                // handler, which marks the library as not ok.
                admin.exec(QLatin1String(SqlUnlockTemplate));
                throw;
            }
            admin.exec(QLatin1String(SqlUnlockTemplate));
            // Set last, so after a failed attempt the name is still empty and the destructor sends
            // no DROP.
            m_server = testServer(name);
        } catch (const DbError& e) {
            m_ok = false;
            qWarning("TestLibrary: %s", qPrintable(e.message()));
        }
    }
}

TestLibrary::~TestLibrary()
{
    // The test's own connection goes before its database is dropped. FORCE ends sessions that
    // others still hold, which would otherwise make the server refuse.
    m_db.reset();
    if (m_onServer && !m_server.name.isEmpty()) {
        try {
            execOnTestServer(
                QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE);").arg(m_server.name));
        } catch (const DbError& e) {
            // An exception must not leave a destructor, so a failed drop is only logged.
            qWarning("TestLibrary: %s", qPrintable(e.message()));
        }
    }
    if (m_hadAppData)
        qputenv("APPDATA", m_oldAppData);
    else
        qunsetenv("APPDATA");
}

QString TestLibrary::folder() const
{
    // Ends in a slash, which dbPath() and path() rely on when they append a name.
    return m_dir.path() + QLatin1Char('/');
}

QString TestLibrary::dbPath() const
{
    return folder() + QLatin1String(Database::FileName);
}

QString TestLibrary::appDataFolder() const
{
    return m_dir.path() + QStringLiteral("/appdata");
}

QString TestLibrary::iniPath() const
{
    // Named after the running test executable, with its suffix kept: tst_a gives tst_a.ini.
    return appDataFolder() + QStringLiteral("/DieLesarie/") +
           QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".ini");
}

QString TestLibrary::path(const QString& name) const
{
    return folder() + name;
}

Database& TestLibrary::database()
{
    if (!m_db) {
        // Each library gets its own connection name, so two libraries in one test do not share a
        // connection.
        m_db = std::make_unique<Database>(QStringLiteral("test-") +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (m_onServer)
            m_db->setServer(m_server);
        else
            m_db->setConnectionString(Database::connectionString(folder()));
        m_db->open();
    }
    return *m_db;
}

// Runs the SQL directly through SQLite, without the Database class. Several statements may be
// given; the first error stops the rest, and earlier ones stay in effect unless the SQL opens a
// transaction itself. A missing file is created.
bool writeDatabase(const QString& path, const QString& sql, QString* error)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    char* msg = nullptr;
    if (ok)
        ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg) == SQLITE_OK;
    // msg is null if opening already failed, and the text then comes from the handle, so it must
    // be read before the close below. SQLite wants the handle closed even after a failed open.
    if (!ok && error)
        *error = QString::fromUtf8(msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    sqlite3_close(db);
    return ok;
}

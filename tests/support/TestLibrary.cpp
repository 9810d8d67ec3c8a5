#include "TestLibrary.h"

#include "ShippedDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QUuid>

#include <sqlite3.h>

TestLibrary::TestLibrary()
{
    m_hadAppData = qEnvironmentVariableIsSet("APPDATA");
    m_oldAppData = qgetenv("APPDATA");
    if (!m_dir.isValid())
        return;
    QDir(m_dir.path()).mkpath(QStringLiteral("appdata"));
    QString error;
    m_ok = createLibraryDatabase(dbPath(), QStringLiteral(LESARIE_DATA_DIR), &error);
    if (!m_ok)
        qWarning("TestLibrary: %s", qPrintable(error));
    qputenv("APPDATA", QFile::encodeName(appDataFolder()));
}

TestLibrary::~TestLibrary()
{
    m_db.reset();
    if (m_hadAppData)
        qputenv("APPDATA", m_oldAppData);
    else
        qunsetenv("APPDATA");
}

QString TestLibrary::folder() const
{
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
        m_db = std::make_unique<Database>(QStringLiteral("test-") +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
        m_db->setConnectionString(Database::connectionString(folder()));
        m_db->open();
    }
    return *m_db;
}

bool writeDatabase(const QString& path, const QString& sql, QString* error)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    char* msg = nullptr;
    if (ok)
        ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg) == SQLITE_OK;
    if (!ok && error)
        *error = QString::fromUtf8(msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    sqlite3_close(db);
    return ok;
}

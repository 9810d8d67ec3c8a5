/*
 * Builds the new library in a temporary file by running both scripts as one transaction, and
 * renames it to its final name once that has succeeded.
 */
#include "ShippedDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

bool readScript(const QString& path, QByteArray* out, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    *out = f.readAll();
    return true;
}

} // namespace

bool createLibraryDatabase(const QString& path, const QString& dataDir, QString* error)
{
    // Lets the steps below write `*error` without testing for null.
    QString dummy;
    if (!error)
        error = &dummy;
    if (QFileInfo::exists(path)) {
        *error = QStringLiteral("%1 exists already").arg(path);
        return false;
    }
    QByteArray sql;
    for (const char* name : {"schema.sql", "seed.sql"}) {
        QByteArray part;
        if (!readScript(QDir(dataDir).filePath(QLatin1String(name)), &part, error))
            return false;
        // The line break keeps a comment on a script's last line from swallowing the start of the
        // next script.
        sql += part + '\n';
    }
    const QString tmp = path + QStringLiteral(".new");
    // Clears what an interrupted run may have left; the scripts expect an empty database.
    QFile::remove(tmp);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(tmp).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    char* msg = nullptr;
    if (ok)
        ok = sqlite3_exec(db, QByteArray("BEGIN;\n" + sql + "\nCOMMIT;").constData(), nullptr, nullptr,
                          &msg) == SQLITE_OK;
    if (!ok)
        *error = QString::fromUtf8(msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    // Closed before the rename, since Windows does not rename a file that SQLite holds open.
    sqlite3_close(db);
    if (ok && !QFile::rename(tmp, path)) {
        *error = QStringLiteral("cannot rename %1 to %2").arg(tmp, path);
        ok = false;
    }
    if (!ok)
        QFile::remove(tmp);
    return ok;
}

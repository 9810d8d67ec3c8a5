/*
 * Builds a new database file by running two scripts, joined into one transaction, on a temporary
 * file that takes the target name only after the commit succeeded.
 */
#include "ShippedDatabase.h"

#include "FileConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
        // The line break keeps a script that ends in a `--` comment from swallowing the start of
        // the next text.
        sql += part + '\n';
    }
    const QString tmp = path + QStringLiteral(".new");
    // A leftover from an interrupted run would otherwise be opened with its old content.
    QFile::remove(tmp);
    bool ok = false;
    {
        // The connection lives only in this block, so it is gone before the file is renamed or
        // removed.
        FileConnection db(tmp, FileConnection::Mode::Create);
        ok = db.isOpen();
        if (ok)
            ok = db.run(QString::fromUtf8("BEGIN;\n" + sql + "\nCOMMIT;")) == 0;
        if (!ok)
            *error = db.errorMessage();
    }
    if (ok && !QFile::rename(tmp, path)) {
        *error = QStringLiteral("cannot rename %1 to %2").arg(tmp, path);
        ok = false;
    }
    if (!ok)
        QFile::remove(tmp);
    return ok;
}

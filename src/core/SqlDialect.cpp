/*
 * Keeps one constant dialect per database kind and picks between them by where the database lives.
 */
#include "SqlDialect.h"

#include "Database.h"

const SqlDialect& SqlDialect::file()
{
    // Built once on first use, even with several threads calling, so the returned reference stays
    // valid.
    static const SqlDialect d(false);
    return d;
}

const SqlDialect& SqlDialect::server()
{
    static const SqlDialect d(true);
    return d;
}

const SqlDialect& SqlDialect::of(const Database& db)
{
    return db.onServer() ? server() : file();
}

QStringList SqlDialect::readOnlySession() const
{
    // Takes effect from the next transaction; one already open keeps its mode.
    if (m_server)
        return {QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY;")};
    return {QStringLiteral("PRAGMA query_only = ON;"), QStringLiteral("PRAGMA threads = 4;")};
}

#pragma once

#include <QString>
#include <QStringList>

class Database;

// What really differs between the SQL of a library file (SQLite) and of a
// server library (PostgreSQL), each difference written once. Everything else
// is one statement text for both: both accept NULLS FIRST/LAST, IS DISTINCT
// FROM, quoted result names and `?` for a value (the server's backend numbers
// them).
//
// Every piece is the program's own text: no value of the user goes through
// here.
class SqlDialect
{
public:
    static const SqlDialect& of(const Database& db);
    static const SqlDialect& file();
    static const SqlDialect& server();

    // `column` in a condition or an order, kept away from its index: on a
    // file the unary plus tells SQLite to use another index (or none); the
    // server's planner weighs its indexes itself.
    QString withoutIndex(const QString& column) const
    {
        return m_server ? column : QLatin1Char('+') + column;
    }
    // The collation clause of a text column that compares by code point, as
    // a file's columns do (a server's default follows the server's locale).
    QString byteCollation() const
    {
        return m_server ? QStringLiteral(" COLLATE \"C\"") : QString();
    }
    // The month (1 to 12) of a date column, as an integer.
    QString monthOf(const QString& column) const
    {
        return m_server ? QStringLiteral("CAST(EXTRACT(MONTH FROM %1) AS integer)").arg(column)
                        : QStringLiteral("CAST(substr(%1, 6, 2) AS INTEGER)").arg(column);
    }
    // The statements that make a connection of its own read-only for its
    // life (on a file, it also sorts large results on several threads).
    QStringList readOnlySession() const;

private:
    explicit SqlDialect(bool server) : m_server(server) {}
    bool m_server;
};

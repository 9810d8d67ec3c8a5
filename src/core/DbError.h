#pragma once

#include <QString>

#include <exception>

// A failed database statement. Handlers catch it around their statements and
// show message() after their own fixed text ("Datenbankfehler :" ...).
class DbError : public std::exception
{
public:
    explicit DbError(QString message, int sqliteCode = 0, bool connectionLost = false,
                     bool libraryBusy = false)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_code(sqliteCode),
          m_connectionLost(connectionLost), m_libraryBusy(libraryBusy)
    {
    }
    const QString& message() const { return m_message; }
    // SQLite's result code where SQLite raised the error, else 0.
    int sqliteCode() const { return m_code; }
    // The connection to the database server broke: what the statement was
    // to do may or may not have happened, and was not confirmed.
    bool connectionLost() const { return m_connectionLost; }
    // Another desk held the library's write lock for longer than a change
    // waits for it: nothing of the change was done, and it may be tried again.
    bool libraryBusy() const { return m_libraryBusy; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    int m_code = 0;
    bool m_connectionLost = false;
    bool m_libraryBusy = false;
};

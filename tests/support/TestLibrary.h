#pragma once

#include "Database.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A library of its own for one test: a temporary folder holding a fresh copy
// of the shipped database (made from data/schema.sql and data/seed.sql) and
// an application-data folder, which APPDATA points at while the object lives.
//
// In a run on PostgreSQL (LESARIE_TEST_BACKEND=postgresql, the server named
// by libpq's PG* variables) the library is a fresh database on that server
// instead, made from a template database that holds a new library; it is
// dropped again at the end. The folder and its file exist in both runs.
class TestLibrary
{
public:
    TestLibrary();
    ~TestLibrary();

    // This run's libraries are on the PostgreSQL server.
    static bool serverRun();
    // The folder of the library's SQL scripts: the source tree's data/, or
    // the copy a test gave a child of another user in LESARIE_TEST_DATA_DIR
    // (the checkout may lie where that user cannot read).
    static QString dataDir();

    bool isValid() const { return m_ok; }
    bool onServer() const { return m_onServer; }
    // The server database of this library (onServer() only).
    const ServerSettings& server() const { return m_server; }
    // The lines of [Datenbank] that open this library in the program
    // ("Pfad=..." on a file; "Art=PostgreSQL" and the server keys otherwise),
    // each ending in a line break.
    QString databaseKeys() const;
    // Ends in "/": the folder that holds Lesarie_DB.mdb.
    QString folder() const;
    QString dbPath() const;
    QString appDataFolder() const;
    // The INI file the program uses with this APPDATA: named after the
    // running executable, in the folder "DieLesarie".
    QString iniPath() const;
    QString path(const QString& name) const;

    // A connection of its own on the database, opened on first use.
    Database& database();

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
    QByteArray m_oldAppData;
    bool m_hadAppData = false;
    std::unique_ptr<Database> m_db;
    bool m_onServer = false;
    ServerSettings m_server;
};

// Statements on the maintenance database "postgres" of the test server, on a
// connection of their own. Throws DbError.
void execOnTestServer(const QString& sql);

// Makes a database from the given statements (for files of older versions).
bool writeDatabase(const QString& path, const QString& sql, QString* error = nullptr);

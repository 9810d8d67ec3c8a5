#pragma once

#include "Database.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A library of its own for one test: a temporary folder holding a fresh copy
// of the shipped database (made from data/schema.sql and data/seed.sql) and
// an application-data folder, which APPDATA points at while the object lives.
class TestLibrary
{
public:
    TestLibrary();
    ~TestLibrary();

    bool isValid() const { return m_ok; }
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
};

// Makes a database from the given statements (for files of older versions).
bool writeDatabase(const QString& path, const QString& sql, QString* error = nullptr);

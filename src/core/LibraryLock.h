#pragma once

#include <QString>

// Tells running copies of the program, and the work that must have a library
// to itself, apart.
//
// Every copy of the program that has a library open holds a shared lock on
// the lock file beside the database ("Lesarie_DB.mdb.lock"). Work that
// replaces the database file (compaction, a restore) asks for the lock
// exclusively and without waiting: it gets it only while no other copy has the
// library open, and such a copy cannot open it until the work is done.
//
// The lock is a flock() on a file of its own, never on the database file,
// where it would meet SQLite's own locks (on network file systems flock and
// POSIX locks may be the same thing). It belongs to the open file: it ends
// with release(), the object or the process, and a program started from this
// one does not inherit it.
class LibraryLock
{
public:
    explicit LibraryLock(QString databasePath);
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    static QString lockFilePathFor(const QString& databasePath);
    QString lockFilePath() const { return lockFilePathFor(m_databasePath); }

    enum class Result {
        Locked,     // the lock is held
        Busy,       // another holder keeps it
        Unavailable, // the lock file cannot be opened (a folder the user may not write)
        Refused      // the lock file's name is a symbolic link, which is never followed
    };

    // Takes the shared lock; while work holds the library exclusively, waits
    // up to `waitMs` for it. With another result, `error` says why in German.
    Result lockShared(int waitMs, QString* error);
    // Takes the exclusive lock if no other holder has the library open,
    // waiting up to `waitMs` for holders that are about to let it go (a copy
    // of the program that is closing while it starts its successor).
    Result tryLockExclusive(QString* error, int waitMs = 0);
    void release();

    bool isShared() const { return m_fd >= 0 && !m_exclusive; }
    bool isExclusive() const { return m_fd >= 0 && m_exclusive; }

private:
    Result openFile(QString* error);

    QString m_databasePath;
    int m_fd = -1;
    bool m_exclusive = false;
};

#pragma once

#include "BookRecords.h"
#include "RowStore.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

class Database;
class QTimer;

// The author and publisher lists of the book editor, at any size of the
// catalogue.
//
// They hold what distinctNames() reads: every distinct, non-empty author
// (publisher), each spelling once without regard to case, in German order.
// Reading them takes a second at a million books, so they are not read each
// time the editors open. Each exact spelling is kept with the number of
// books that carry it; the changes of the books tab (a save, a deletion)
// are counted in, so the lists stay what a new reading would give. A new
// reading (after the book list was opened anew: start-up, a sort, a
// contingent deleted; and after each save, for what other desks or other
// windows changed) runs in slices of the book keys between the window's
// other work; until it is through the lists held are offered. A change counted while it runs is
// counted into it too where its slice was read already, so nothing is
// counted twice or lost.
//
// Like distinctNames(), a reading that finds no book at all leaves the lists
// as they were.
class BookNameLists : public QObject
{
    Q_OBJECT
public:
    explicit BookNameLists(Database& db, QObject* parent = nullptr);
    ~BookNameLists() override;

    // A book's author and publisher, as stored (Null and "" alike: none).
    struct Names
    {
        QString verfasser;
        QString verlag;
    };
    // The stored names of the book `key`; none for a book that is not there.
    // Throws DbError.
    static Names storedNames(Database& db, qlonglong key);

    // Starts a new reading, in slices; the lists held stay offered.
    void reload();
    // Whether the lists were read through at least once.
    bool ready() const { return m_ready; }
    // Whether a reading runs.
    bool reading() const { return m_reading.running; }
    // Reads what is left of the running reading now (or a whole reading,
    // when none runs and the lists were never read). Throws DbError; the
    // lists held then stay, and a later call reads again.
    void finish();
    // Bumped whenever the lists change.
    quint64 generation() const { return m_generation; }
    const QStringList& names(NameColumn column) const { return m_columns[index(column)].shown; }

    // The books tab saved a new book, changed the names of a book from
    // `before` to `after`, or deleted a book.
    void bookAdded(qlonglong key, const Names& names);
    void bookChanged(qlonglong key, const Names& before, const Names& after);
    void bookDeleted(qlonglong key, const Names& names);

    // Reads the next slice of the reading under way now (the window's
    // timer does so between its other work). Throws DbError.
    void readSlice();

    // Book keys per slice of a reading, so that a keystroke meanwhile is not
    // held up noticeably: a file's slice takes some 5 ms at a million books;
    // a server's, which counts the names itself and sends each once, some
    // 30 ms, most of it for what crosses the connection once per slice.
    static constexpr qint64 FileKeysPerSlice = 10000;
    static constexpr qint64 ServerKeysPerSlice = 50000;
    // Another count (0: the backend's own).
    void setKeysPerSlice(qint64 keys) { m_keysPerSlice = keys; }

private:
    struct Column
    {
        QHash<QString, qint64> counts; // exact spelling -> books
        QStringList shown;             // one spelling per group, in order
    };
    struct Reading
    {
        bool running = false;
        qint64 first = 0, last = -1; // the keys the reading covers
        qint64 readUpTo = 0;         // slices read: keys first..readUpTo-1
        qint64 books = 0;
        std::array<QHash<QString, qint64>, 2> counts;
    };
    static int index(NameColumn c) { return c == NameColumn::Verfasser ? 0 : 1; }

    void apply(qlonglong key, const Names& before, const Names& after, int books);
    void begin();
    void readKeys(qint64 keys);
    void complete();
    static void count(QHash<QString, qint64>& counts, const QString& name, qint64 delta);
    // The spelling `name` is now carried by `books` books (was `was`).
    void setCount(Column& c, const QString& name, qint64 was, qint64 books);
    void followCounts();
    static QStringList shownOf(const QHash<QString, qint64>& counts);

    Database& m_db;
    QTimer* m_timer = nullptr;
    std::array<Column, 2> m_columns;
    qint64 m_books = 0; // books of the catalogue, as counted
    // The lists shown were kept from before while the catalogue was empty;
    // they follow the counts again once it holds a book.
    bool m_kept = false;
    bool m_ready = false;
    Reading m_reading;
    RowStore m_rows; // one slice's rows
    qint64 m_keysPerSlice = 0;
    quint64 m_generation = 0;
};

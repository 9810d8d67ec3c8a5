// The child of the reliability tests: runs one operation of the program on a
// library and, when asked, stops dead (SIGKILL, as a switch at the wall would)
// at a chosen moment.
//
//   lesarie-killpoint fill <database folder>
//       puts the sample library every operation starts from into the file.
//       Where a library is named, "postgresql:<database>" names one on the
//       test server instead (fill, desk, and the operations without desk).
//   lesarie-killpoint run <operation> <database folder> [statement <k> | write <w> [torn]]
//       runs the operation as the program's own code does it. With
//       "statement k" the process is killed when its k-th SQL statement is
//       about to run (counted over every connection it opens); with
//       "write w" when it is about to make its w-th change to a file through
//       SQLite (a page written, or a journal deleted, which commits), and
//       with "torn" after writing only half of that page. The restore takes
//       the backup in the folder "Sicherung" of the library's folder. A run that is not
//       killed prints "statements <n> writes <m>" and "result <text>".
//       "import-large" imports 4,000 records under a memory limit that
//       their batch outgrows, so SQLite's page cache spills changed pages
//       into the file before the commit.
//       The operation "upgrade" is the start-up's version check, agreed to,
//       on a library the test has given an older shape; "upgrade-declined"
//       the same, declined.
//   lesarie-killpoint hold <library> <idle ms>
//       a desk that takes the library's write lock, prints "holding" and
//       waits for a line on standard input (a desk frozen halfway); the
//       server ends its transaction when it stays idle for <idle ms>.
//   lesarie-killpoint readonly-desks <database folder>
//       starts the real main window on a library it may only read (as
//       another user), shows a lent book at the book-number desk, and prints
//       "enabled <booking buttons that are enabled>", "messages <texts shown>"
//       after a loan was asked for at the person-first desk too.
//   lesarie-killpoint desk <database folder> <book key> <person key>
//       a second lending desk: reads the book's status as a desk's view
//       does, prints "ready <status>", waits for a line on standard input,
//       then books the loan through the booking frame and prints
//       "outcome ok" or "outcome message <text>".
//
// The hooks sit in this tool only: an SQLite auto-extension puts a statement
// trace on every connection, and a VFS placed in front of the system's one
// counts the writes. The program itself carries nothing of them.

#include "AppEnvironment.h"
#include "AppState.h"
#include "BackupRestore.h"
#include "BookNumberDesk.h"
#include "BookRecords.h"
#include "Compaction.h"
#include "Contingents.h"
#include "DataProtection.h"
#include "DataSet.h"
#include "Database.h"
#include "DbError.h"
#include "FormRun.h"
#include "GenreList.h"
#include "LendingOperations.h"
#include "ListStatements.h"
#include "MabImport.h"
#include "PersonDesk.h"
#include "PersonRules.h"
#include "SchemaVersion.h"
#include "ScriptedServices.h"
#include "TLesarieDatensicherungDlg.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Counting starts when the operation does: a desk arms it just before its
// button is pressed, after the start-up's own statements.
bool g_armed = true;
long g_statements = 0;
long g_killAtStatement = 0;
long g_writes = 0;
long g_killAtWrite = 0;
bool g_torn = false;

[[noreturn]] void die()
{
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

int onStatement(unsigned, void*, void*, void*)
{
    if (g_armed && ++g_statements == g_killAtStatement)
        die();
    return 0;
}

int hookConnection(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    return SQLITE_OK;
}

// The VFS in front of the system's: every file it opens is the real one,
// followed in memory by this wrapper.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_shim;

struct ShimFile
{
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* f)
{
    return reinterpret_cast<ShimFile*>(f)->real;
}

// Counts one change to a file; kills at the chosen one.
bool countWrite()
{
    return g_armed && ++g_writes == g_killAtWrite;
}

int shimClose(sqlite3_file* f)
{
    sqlite3_file* r = realOf(f);
    const int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
    return rc;
}
int shimRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off)
{
    return realOf(f)->pMethods->xRead(realOf(f), buf, n, off);
}
int shimWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off)
{
    if (countWrite()) {
        if (g_torn && n > 1)
            realOf(f)->pMethods->xWrite(realOf(f), buf, n / 2, off);
        die();
    }
    return realOf(f)->pMethods->xWrite(realOf(f), buf, n, off);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    if (countWrite())
        die();
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int shimSync(sqlite3_file* f, int flags)
{
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int shimFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int shimLock(sqlite3_file* f, int level)
{
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int shimUnlock(sqlite3_file* f, int level)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int shimCheckReservedLock(sqlite3_file* f, int* out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int shimSectorSize(sqlite3_file* f)
{
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int shimDeviceCharacteristics(sqlite3_file* f)
{
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}

// Version 1: no shared memory (the library keeps its rollback journal) and
// no memory mapping, so every page goes through xWrite.
const sqlite3_io_methods ShimMethods = {1,
                                        shimClose,
                                        shimRead,
                                        shimWrite,
                                        shimTruncate,
                                        shimSync,
                                        shimFileSize,
                                        shimLock,
                                        shimUnlock,
                                        shimCheckReservedLock,
                                        shimFileControl,
                                        shimSectorSize,
                                        shimDeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    auto* shim = reinterpret_cast<ShimFile*>(f);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->real->pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, shim->real, flags, outFlags);
    shim->base.pMethods = shim->real->pMethods ? &ShimMethods : nullptr;
    return rc;
}

// Deleting the journal is the moment a transaction commits.
int shimDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    if (countWrite())
        die();
    return g_real->xDelete(g_real, name, syncDir);
}

void installHooks()
{
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(hookConnection));
    g_real = sqlite3_vfs_find(nullptr);
    g_shim = *g_real;
    g_shim.iVersion = 1;
    g_shim.zName = "killpoint";
    g_shim.pAppData = nullptr;
    g_shim.szOsFile = int(sizeof(ShimFile)) + g_real->szOsFile;
    g_shim.xOpen = shimOpen;
    g_shim.xDelete = shimDelete;
    sqlite3_vfs_register(&g_shim, 1);
}

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// The sample library: books 1 (available), 2 (lent to person 2), 3
// (available, with a closed loan), 4 and 5 a contingent recorded on
// 2012-05-04 (5 lent to person 1); persons 1 to 3, person 3 without open
// loans but with history.
constexpr char FillSql[] = R"(
INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Verfasser, Genre, Zustand, Erfassungsdatum, Ausleihstatus) VALUES
  (1, 'A1', 'Der Garten', 'Ada Blum', 1, 1, '2010-01-02', 0),
  (2, 'B2', 'Die Brücke', 'Bert Hahn', 2, 1, '2010-01-02', 1),
  (3, 'C3', 'Das Feuer', 'Cora Wald', 1, 1, '2010-01-03', 0),
  (4, 'FK000001', 'Fremd eins', 'Dora Berg', 5, 2, '2012-05-04', 0),
  (5, 'FK000002', 'Fremd zwei', 'Emil Tal', 5, 2, '2012-05-04', 1);
INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, Ort) VALUES
  (1, 1, 'Ida', 'Jäger', 'Bonn'),
  (2, 2, 'Max', 'Roth', 'Köln'),
  (3, 3, 'Eva', 'Lang', 'Bonn');
INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) VALUES
  (3, 3, '2011-02-01', '2011-02-20'),
  (1, 3, '2011-03-01', '2011-03-15'),
  (2, 2, '2012-06-01', NULL),
  (4, 3, '2012-06-02', '2012-06-10'),
  (5, 1, '2012-06-03', NULL);
)";
// On a server the keys given above do not move the numbering of new rows on.
constexpr char FillServerKeys[] = R"(
SELECT setval(pg_get_serial_sequence('objekte', 'objektid'), (SELECT max(ObjektID) FROM Objekte));
SELECT setval(pg_get_serial_sequence('personen', 'personenid'), (SELECT max(PersonenID) FROM Personen));
)";

// `count` records; `large` gives each a long description, so that one batch
// changes a few megabytes of pages.
QList<MabRecord> importRecords(int count = 12, bool large = false)
{
    QList<MabRecord> records;
    for (int i = 1; i <= count; ++i) {
        MabRecord r;
        r.slot[MabRecord::BookNumber] = QString::number(9000 + i);
        r.slot[MabRecord::Title] = QStringLiteral("Eingelesen %1").arg(i);
        r.slot[MabRecord::Author] = QStringLiteral("Verfasser %1").arg(i);
        if (large)
            r.slot[MabRecord::Description] =
                QStringLiteral("Inhalt %1: ").arg(i) + QString(1000, QLatin1Char('x'));
        records << r;
    }
    // A number the file holds twice: the second time only its missing ISBN
    // is filled in.
    MabRecord again = records.first();
    again.slot[MabRecord::Isbn] = QStringLiteral("ISBN 3-442-41158-0");
    records << again;
    return records;
}

// A library is named by its folder, or as "postgresql:<database>" on the
// test server that libpq's PG* variables name.
constexpr char ServerPrefix[] = "postgresql:";

bool onServer(const QString& library)
{
    return library.startsWith(QLatin1String(ServerPrefix));
}

Database& openLibrary(Database& db, const QString& library)
{
    if (onServer(library)) {
        ServerSettings s;
        s.host = qEnvironmentVariable("PGHOST");
        s.port = qEnvironmentVariableIntValue("PGPORT");
        s.user = qEnvironmentVariable("PGUSER");
        s.name = library.mid(int(qstrlen(ServerPrefix)));
        db.setServer(s);
    } else {
        db.setConnectionString(Database::connectionString(library));
    }
    db.open();
    return db;
}

struct DeskRun : FormRun
{
    PersonDesk* personDesk = new PersonDesk(*form);
    BookNumberDesk* bookDesk = new BookNumberDesk(*form);
};

void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, mods);
}

void type(const QString& text)
{
    typeText(QApplication::focusWidget(), text);
}

bool tabTo(const char* name)
{
    for (int i = 0; i < 25; ++i) {
        QWidget* w = QApplication::focusWidget();
        if (w && w->objectName() == QLatin1String(name))
            return true;
        press(Qt::Key_Tab);
    }
    return false;
}

// The settings of the main window this tool starts: the library in
// `folder`, the desk of `bookingMode`, and an update host that is not there.
bool writeDeskIni(const QString& folder, int bookingMode)
{
    const QString ini =
        QDir(qEnvironmentVariable("APPDATA"))
            .filePath(QStringLiteral("DieLesarie/") +
                      QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                      QStringLiteral(".ini"));
    QDir().mkpath(QFileInfo(ini).absolutePath());
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(QStringLiteral("[Datenbank]\nPfad=%1\n[Einstellungen]\nBuchungsmodus=%2\n"
                           "[Update]\nSteuerdatei=http://127.0.0.1:9/lesarie-update.ini\n")
                .arg(folder)
                .arg(bookingMode)
                .toUtf8());
    f.close();
    return f.error() == QFileDevice::NoError;
}

// A booking at one of the desks of the real main window, driven by keyboard
// and mouse as a librarian does it; counting starts just before the booking.
QString runAtDesk(const QString& op, const QString& folder)
{
    const bool bookDesk = op.startsWith(QLatin1String("book-desk"));
    if (!writeDeskIni(folder, bookDesk ? 1 : 0))
        return QStringLiteral("not started: no INI file");
    g_armed = false;
    DeskRun run;
    if (!run.start())
        return QStringLiteral("not started");
    if (op == QLatin1String("person-desk-loan")) {
        type(QString::fromUtf8("Jäger"));
        press(Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("A1"));
        press(Qt::Key_Return);
        g_armed = true;
        run.click("btnBetriebAktionBuchen");
    } else if (op == QLatin1String("person-desk-extension") ||
               op == QLatin1String("person-desk-return")) {
        type(QStringLiteral("Roth"));
        if (!tabTo("dbgridBetriebPersonen"))
            return QStringLiteral("not found: person grid");
        press(op.endsWith(QLatin1String("extension")) ? Qt::Key_G : Qt::Key_R, Qt::ControlModifier);
        g_armed = true;
        run.click("btnBetriebAktionBuchen");
    } else if (op == QLatin1String("book-desk-loan")) {
        type(QStringLiteral("A1"));
        press(Qt::Key_Return);
        type(QString::fromUtf8("Jäger"));
        g_armed = true;
        run.click("btnAutoAktionAusleiheBuchen");
    } else if (op == QLatin1String("book-desk-return") ||
               op == QLatin1String("book-desk-extension")) {
        type(QStringLiteral("B2"));
        press(Qt::Key_Return);
        g_armed = true;
        run.click(op.endsWith(QLatin1String("return")) ? "btnAutoAktionRueckgabeBuchen"
                                                       : "btnAutoAktionVerlaengerungBuchen");
    }
    return QStringLiteral("desk ") + run.messages.texts().join(QLatin1Char('|'));
}

// Runs the operation; answers what came of it in one line.
QString runOperation(const QString& op, const QString& folder)
{
    if (op.contains(QLatin1String("-desk-")))
        return runAtDesk(op, folder);
    const QDate today = QDate::currentDate();
    ScriptedMessages messages;
    ScriptedShell shell;
    if (op == QLatin1String("compact"))
        return CompactLibraryDatabase(folder, QString::fromLatin1(Database::FileName), messages)
                   ? QStringLiteral("compacted")
                   : QStringLiteral("not compacted: ") + messages.texts().join(QLatin1Char('|'));

    Database db;
    openLibrary(db, folder);
    auto lending = [](const LendingResult& r) {
        return r.ok ? QStringLiteral("ok")
                    : QStringLiteral("failed %1 %2").arg(int(r.conflict)).arg(r.error);
    };
    if (op == QLatin1String("upgrade") || op == QLatin1String("upgrade-declined")) {
        // The start-up's version check on an older file, the upgrade agreed
        // to or declined.
        messages.answer(op == QLatin1String("upgrade"));
        const SchemaVersion::Outcome outcome = SchemaVersion::checkAndUpgrade(
            db, SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion()),
            messages);
        return QStringLiteral("upgrade %1 %2")
            .arg(outcome == SchemaVersion::Outcome::Continue ? QStringLiteral("done")
                                                             : QStringLiteral("not done"))
            .arg(messages.shown().size());
    }
    if (op == QLatin1String("loan"))
        return lending(lendBook(db, QStringLiteral("1"), QStringLiteral("1"), today));
    if (op == QLatin1String("return"))
        return lending(returnBook(db, QStringLiteral("2"), today));
    if (op == QLatin1String("extension"))
        return lending(extendLoan(db, QStringLiteral("2"), QStringLiteral("2"), today));
    if (op == QLatin1String("book-new") || op == QLatin1String("book-change")) {
        DataSet books(db, QStringLiteral("ADODataSet_Objekte"));
        books.setStatement(QString::fromUtf8(ListStatements::Objekte));
        books.open();
        if (op == QLatin1String("book-new")) {
            books.insert();
            books.setFieldValue(QStringLiteral("Buchnummer"), QStringLiteral("N9"));
            books.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Neu im Regal"));
            books.setFieldValue(QStringLiteral("Genre"), 1);
            books.setFieldValue(QStringLiteral("Zustand"), 1);
            books.setFieldValue(QStringLiteral("Ausleihstatus"), 0);
        } else {
            books.locate(QStringLiteral("ObjektID"), 3);
            books.edit();
            books.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Das Feuer, neu"));
            books.setFieldValue(QStringLiteral("Verlag"), QStringLiteral("Hausverlag"));
        }
        return books.post() ? QStringLiteral("saved") : QStringLiteral("not saved");
    }
    if (op == QLatin1String("book-delete")) {
        QString error;
        return QStringLiteral("deleted %1 %2")
            .arg(int(deleteAvailableBook(db, 3, &error)))
            .arg(error);
    }
    if (op == QLatin1String("person-new") || op == QLatin1String("person-change")) {
        DataSet persons(db, QStringLiteral("ADODataSet_Personen"));
        persons.setStatement(QString::fromUtf8(ListStatements::Personen));
        persons.open();
        if (op == QLatin1String("person-new")) {
            persons.insert();
            persons.setFieldValue(QStringLiteral("PersonenNr"), nextFreePersonNumber(db).number);
            persons.setFieldValue(QStringLiteral("Nachname"), QStringLiteral("Neumann"));
            persons.setFieldValue(QStringLiteral("Vorname"), QStringLiteral("Nora"));
        } else {
            persons.locate(QStringLiteral("PersonenID"), 2);
            persons.edit();
            persons.setFieldValue(QStringLiteral("Ort"), QStringLiteral("Düren"));
        }
        return persons.post() ? QStringLiteral("saved") : QStringLiteral("not saved");
    }
    if (op == QLatin1String("person-delete")) {
        const PersonDeletion d = deletePersonWithHistory(db, 3);
        return QStringLiteral("deleted %1 %2").arg(int(d.outcome)).arg(d.error);
    }
    // Data protection: every returned loan loses its person, and the
    // persons without loans for three years are deleted (persons 1 and 2
    // hold books and stay).
    if (op == QLatin1String("anonymise")) {
        const DataProtection::Outcome o =
            DataProtection::anonymiseReturnedLoans(db, DataProtection::anonymiseBefore(today, 0));
        return QStringLiteral("anonymised %1 %2").arg(o.loans).arg(o.error);
    }
    if (op == QLatin1String("delete-inactive")) {
        const DataProtection::Outcome o = DataProtection::deleteInactivePersons(
            db, {1, 2, 3}, DataProtection::inactiveBefore(today, 3));
        return QStringLiteral("deleted %1 %2 %3").arg(o.persons).arg(o.loans).arg(o.error);
    }
    if (op == QLatin1String("genre"))
        return GenreList::rename(db, 2, QStringLiteral("Bilderbuch")) ? QStringLiteral("renamed")
                                                                      : QStringLiteral("none");
    if (op == QLatin1String("contingent")) {
        const Contingents::Removal r = Contingents::remove(db, QStringLiteral("2012-05-04"));
        return r.ok ? QStringLiteral("removed") : QStringLiteral("failed ") + r.error;
    }
    if (op == QLatin1String("import") || op == QLatin1String("import-large")) {
        MabImport::Options options;
        options.now = QDateTime(today, QTime(10, 0));
        // the import keeps a reference
        const QList<MabRecord> records =
            op == QLatin1String("import") ? importRecords() : importRecords(4000, true);
        // A library far larger than this one fills the import's page cache
        // with its index pages; a memory limit stands in for that here, so
        // the cache spills changed pages into the file inside the batch.
        if (op == QLatin1String("import-large"))
            sqlite3_soft_heap_limit64(2 * 1024 * 1024);
        MabImport importer(db, records, options);
        QStringList errors;
        importer.showError = [&](const QString& e) { errors << e; };
        importer.start();
        while (!importer.finished())
            importer.work(100);
        return QStringLiteral("imported %1 %2")
            .arg(importer.totals().inserted)
            .arg(errors.join(QLatin1Char('|')));
    }
    if (op == QLatin1String("backup")) {
        // The dialog's own copy, into the folder "Sicherung" beside the library.
        TLesarieDatensicherungDlg dialog(Services{messages, shell}, db);
        dialog.btnEdtDatensicherungsPfad()->setText(folder + QStringLiteral("Sicherung/"));
        dialog.runBackup();
        return QStringLiteral("backup ") + dialog.memoDatensicherung()->toPlainText().replace(
                                               QLatin1Char('\n'), QLatin1Char('|'));
    }
    if (op == QLatin1String("restore")) {
        // The backup the test left in the folder "Sicherung" beside the library.
        messages.answerFile(folder + QStringLiteral("Sicherung"));
        messages.answer(true);
        const bool restored = BackupRestore::run(messages, db, AppState::iniFilePath());
        return (restored ? QStringLiteral("restored ") : QStringLiteral("not restored ")) +
               messages.texts().join(QLatin1Char('|'));
    }
    return QStringLiteral("unknown operation");
}

int readOnlyDesks(const QString& folder)
{
    if (!writeDeskIni(folder, 1))
        return 2;
    DeskRun run;
    if (!run.start())
        return 3;
    run.messages.clear();
    type(QStringLiteral("B2"));
    press(Qt::Key_Return);
    QStringList enabled;
    for (const char* name :
         {"btnAutoAktionAusleiheBuchen", "btnAutoAktionRueckgabeBuchen",
          "btnAutoAktionVerlaengerungBuchen", "btnAutoBuchnrISBNadd", "btnBetriebAktionBuchen"})
        if (run.button(name)->isEnabled())
            enabled << QString::fromLatin1(name);
    // A booking asked for all the same (a key that slipped through).
    BookingFrame frame(run.form->database(), run.messages);
    frame.run({LendingOperation::Return,
               nullptr,
               [] {
                   return BookingFrame::Keys{QStringLiteral("2"), QString()};
               },
               {},
               {},
               {}});
    say(QString(QStringLiteral("enabled ") + enabled.join(QLatin1Char(' '))).trimmed());
    say(QString(QStringLiteral("messages ") + oneLine(run.messages.texts().join(QLatin1Char('|'))))
            .trimmed());
    return 0;
}

int desk(const QString& folder, const QString& book, const QString& person)
{
    Database db;
    openLibrary(db, folder);
    // The desk's view: the book is offered while it is available.
    const int status =
        db.scalar(QStringLiteral("SELECT Ausleihstatus FROM Objekte WHERE ObjektID=?;"),
                  {book.toLongLong()})
            .toInt();
    say(QStringLiteral("ready %1").arg(status));
    std::string go;
    std::getline(std::cin, go);
    ScriptedMessages messages;
    BookingFrame frame(db, messages);
    bool succeeded = false;
    frame.run({LendingOperation::Loan,
               nullptr,
               [&] {
                   return BookingFrame::Keys{book, person};
               },
               [&](bool ok) { succeeded = ok; },
               {},
               {}});
    say(succeeded ? QStringLiteral("outcome ok")
                  : QStringLiteral("outcome message ") +
                        oneLine(messages.texts().join(QLatin1Char('|'))));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    installHooks();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 3 && args[1] == QLatin1String("fill")) {
            Database db;
            openLibrary(db, args[2]);
            Database::Transaction t(db);
            QString fill = QString::fromUtf8(FillSql);
            if (db.onServer())
                fill += QString::fromUtf8(FillServerKeys);
            for (const QString& s : fill.split(QLatin1Char(';')))
                if (!s.trimmed().isEmpty())
                    db.exec(s);
            t.commit();
            say(QStringLiteral("filled"));
            return 0;
        }
        if (args.size() == 4 && args[1] == QLatin1String("hold")) {
            Database db;
            db.setIdleTransactionMs(args[3].toInt());
            openLibrary(db, args[2]);
            Database::Transaction t(db);
            say(QStringLiteral("holding"));
            std::string go;
            std::getline(std::cin, go);
            return 0;
        }
        if (args.size() == 3 && args[1] == QLatin1String("readonly-desks"))
            return readOnlyDesks(args[2]);
        if (args.size() == 5 && args[1] == QLatin1String("desk"))
            return desk(args[2], args[3], args[4]);
        if (args.size() >= 4 && args[1] == QLatin1String("run")) {
            AppState::setIniFilePath(QDir(qEnvironmentVariable("APPDATA"))
                                         .filePath(QStringLiteral("DieLesarie/Lesarie.ini")));
            if (args.size() >= 6 && args[4] == QLatin1String("statement"))
                g_killAtStatement = args[5].toLong();
            if (args.size() >= 6 && args[4] == QLatin1String("write")) {
                g_killAtWrite = args[5].toLong();
                g_torn = args.size() >= 7 && args[6] == QLatin1String("torn");
            }
            const QString result = runOperation(args[2], args[3]);
            // Counted before the output, which runs no statement.
            const long statements = g_statements, writes = g_writes;
            say(QStringLiteral("statements %1 writes %2").arg(statements).arg(writes));
            say(QStringLiteral("result ") + oneLine(result));
            return 0;
        }
    } catch (const DbError& e) {
        say(QStringLiteral("error ") + oneLine(e.message()));
        return 1;
    }
    std::fputs("usage: lesarie-killpoint fill|run|desk ...\n", stderr);
    return 2;
}

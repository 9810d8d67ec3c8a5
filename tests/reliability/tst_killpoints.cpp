// The program stopped dead in the middle of an operation (the desk computer
// switched off at the wall) loses nothing: each operation runs in a child
// process (lesarie-killpoint) that is killed at each of its SQL statements in
// turn, and at some of its writes to the files, some of them torn halfway.
// After every kill the library must be sound, the operation must have
// happened completely or not at all, and the next start must open the lists.

#include "DataSet.h"
#include "Database.h"
#include "FormRun.h"
#include "LibraryTransfer.h"
#include "TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <set>

namespace {

const QString Tool = QStringLiteral(KILLPOINT_FILE);

struct ToolRun
{
    bool killed = false;
    QString out;
};

ToolRun runTool(const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(Tool, arguments);
    ToolRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.out = QStringLiteral("<hung>");
        return r;
    }
    r.killed = p.exitStatus() == QProcess::CrashExit;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

// Every row of every table of the library, one text line each, per table.
using Dump = QMap<QString, QStringList>;

const QStringList Tables = {"Objekte", "Personen",   "Transaktionen", "Genre",
                            "Buchtyp", "Ausleihtyp", "Info",          "Abgaenge"};

// A library file as the next start meets it: opened on a connection of its
// own (which rolls a hot journal back), then checked.
struct Inspection
{
    QString problem; // empty when the library is sound
    Dump dump;
};

constexpr char SqlStatusDisagrees[] =
    "SELECT count(*) FROM Objekte o WHERE o.Ausleihstatus IN (0, 1) AND "
    "(o.Ausleihstatus = 1) <> EXISTS (SELECT 1 FROM Transaktionen t "
    "WHERE t.ObjektID = o.ObjektID AND t.RueckgabeDatum IS NULL);";
constexpr char SqlTwoOpenLoans[] =
    "SELECT count(*) FROM (SELECT ObjektID FROM Transaktionen WHERE RueckgabeDatum IS NULL "
    "GROUP BY ObjektID HAVING count(*) > 1) AS x;";
constexpr char SqlOrphanLoans[] =
    "SELECT count(*) FROM Transaktionen t WHERE NOT EXISTS (SELECT 1 FROM Objekte o "
    "WHERE o.ObjektID = t.ObjektID) OR (t.PersonenID IS NOT NULL AND NOT EXISTS (SELECT 1 "
    "FROM Personen p WHERE p.PersonenID = t.PersonenID));";

Inspection inspect(const QString& dbFile)
{
    Inspection in;
    const QString name = QStringLiteral("inspection");
    {
        QSqlDatabase c;
        try {
            c = openSqliteFile(name, dbFile, false);
        } catch (const DbError& e) {
            in.problem = QStringLiteral("does not open: ") + e.message();
        }
        if (c.isOpen()) {
            QSqlQuery q(c);
            auto one = [&](const char* sql) -> QString {
                if (!q.exec(QString::fromLatin1(sql)) || !q.next())
                    return QStringLiteral("query failed: ") + QString::fromLatin1(sql);
                return q.value(0).toString();
            };
            QString integrity = one("PRAGMA integrity_check;");
            if (integrity != QLatin1String("ok"))
                in.problem = QStringLiteral("integrity_check: ") + integrity;
            else if (one(SqlStatusDisagrees) != QLatin1String("0"))
                in.problem = QStringLiteral("a status disagrees with the open loans");
            else if (one(SqlTwoOpenLoans) != QLatin1String("0"))
                in.problem = QStringLiteral("a book has two open loans");
            else if (one(SqlOrphanLoans) != QLatin1String("0"))
                in.problem = QStringLiteral("a loan row lacks its book or person");
            for (const QString& table : Tables) {
                // An older library has no version table yet.
                QSqlQuery exists(c);
                if (!exists.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                                "AND name = '%1';")
                                     .arg(table)) ||
                    !exists.next())
                    continue;
                QSqlQuery rows(c);
                if (!rows.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1;").arg(table))) {
                    in.problem = QStringLiteral("cannot read ") + table;
                    break;
                }
                QStringList& lines = in.dump[table];
                while (rows.next()) {
                    QStringList cells;
                    for (int i = 0; i < rows.record().count(); ++i)
                        cells << (rows.isNull(i) ? QStringLiteral("<null>")
                                                 : rows.value(i).toString());
                    lines << cells.join(QLatin1Char('|'));
                }
            }
            q.finish();
            c.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return in;
}

// Whether every row is one of the rows before or after, and no row that
// stays through the whole operation is lost: for work done record by record.
bool recordsWhole(const Dump& now, const Dump& before, const Dump& after)
{
    for (const QString& table : Tables) {
        const QSet<QString> b(before[table].cbegin(), before[table].cend());
        const QSet<QString> a(after[table].cbegin(), after[table].cend());
        const QSet<QString> n(now[table].cbegin(), now[table].cend());
        for (const QString& row : n)
            if (!b.contains(row) && !a.contains(row))
                return false;
        for (const QString& row : b)
            if (a.contains(row) && !n.contains(row))
                return false;
    }
    return true;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// The program's INI file of this test, pointing at the library in `folder`.
void writeIniFor(const TestLibrary& lib, const QString& folder)
{
    QDir().mkpath(QFileInfo(lib.iniPath()).absolutePath());
    QFile f(lib.iniPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(lib.iniPath()));
    f.write(QStringLiteral("[Datenbank]\nPfad=%1\n[Update]\n"
                           "Steuerdatei=http://127.0.0.1:9/lesarie-update.ini\n")
                .arg(folder)
                .toUtf8());
}

// The kill points of one operation with `total` of them: every one up to
// `all`, else an even spread of `all` of them, the first and the last
// among them.
QList<long> points(long total, long all)
{
    QList<long> out;
    if (total <= all) {
        for (long k = 1; k <= total; ++k)
            out << k;
        return out;
    }
    for (long i = 0; i < all; ++i)
        out << 1 + (total - 1) * i / (all - 1);
    return out;
}

} // namespace

class TstKillPoints : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedAtAnyPoint_data();
    void killedAtAnyPoint();
    void hotJournalMeetsTheNextStart_data();
    void hotJournalMeetsTheNextStart();
};

void TstKillPoints::killedAtAnyPoint_data()
{
    QTest::addColumn<QString>("operation");
    // Work done record by record may stop between two records.
    QTest::addColumn<bool>("perRecord");
    // A copy of the library outside it, checked after every kill.
    QTest::addColumn<bool>("makesBackup");
    // Statements that give the library an older shape first.
    QTest::addColumn<QString>("shape");

    // The bookings at both desks of the real main window, and the operations
    // the other tabs and dialogs call.
    for (const char* op :
         {"person-desk-loan", "person-desk-return", "person-desk-extension", "book-desk-loan",
          "book-desk-return", "book-desk-extension", "loan", "return", "extension", "book-new",
          "book-change", "book-delete", "person-new", "person-change", "person-delete", "genre",
          "contingent", "compact"})
        QTest::newRow(op) << QString::fromLatin1(op) << false << false << QString();
    // Data protection: anonymising returned loans, deleting inactive persons.
    QTest::newRow("anonymise") << QStringLiteral("anonymise") << false << false << QString();
    QTest::newRow("delete-inactive")
        << QStringLiteral("delete-inactive") << false << false << QString();
    QTest::newRow("import") << QStringLiteral("import") << true << false << QString();
    // A batch larger than the page cache: pages reach the file before the
    // commit, and only the journal can take them back.
    QTest::newRow("import spilling its batch")
        << QStringLiteral("import-large") << true << false << QString();
    QTest::newRow("backup") << QStringLiteral("backup") << false << true << QString();
    QTest::newRow("restore") << QStringLiteral("restore") << false << false << QString();
    // The start-up's upgrade of older libraries: one from before the version
    // table (whose book numbers were numbers), one of 1600 and one of 1620.
    const QString withoutIsbn = QStringLiteral(
        "DROP INDEX IF EXISTS Objekte_ISBNnr; ALTER TABLE Objekte DROP COLUMN ISBNnr;");
    const QString numbers =
        QStringLiteral("UPDATE Objekte SET Buchnummer = CAST(ObjektID AS TEXT);");
    QTest::newRow("upgrade without Info")
        << QStringLiteral("upgrade") << false << false
        << numbers + withoutIsbn + QStringLiteral("DROP TABLE Info;");
    QTest::newRow("upgrade from 1620")
        << QStringLiteral("upgrade") << false << false
        << numbers + withoutIsbn + QStringLiteral("UPDATE Info SET Version = '1600';");
    QTest::newRow("upgrade from 1630")
        << QStringLiteral("upgrade") << false << false
        << withoutIsbn + QStringLiteral("UPDATE Info SET Version = '1620';");
}

void TstKillPoints::killedAtAnyPoint()
{
    QFETCH(QString, operation);
    QFETCH(bool, perRecord);
    QFETCH(bool, makesBackup);
    QFETCH(QString, shape);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QCOMPARE(runTool({"fill", lib.folder()}).out, QStringLiteral("filled\n"));
    if (!shape.isEmpty()) {
        {
            QSqlDatabase c = openSqliteFile(QStringLiteral("shape"), lib.dbPath(), false);
            QSqlQuery q(c);
            for (const QString& s : shape.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                QVERIFY2(q.exec(s), qPrintable(s + QStringLiteral(": ") + q.lastError().text()));
            q.finish();
            c.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("shape"));
    }
    const bool upgrading = operation == QLatin1String("upgrade");
    // The settings file the backup copies beside the library.
    QDir().mkpath(lib.appDataFolder() + QStringLiteral("/DieLesarie"));
    {
        QFile ini(lib.appDataFolder() + QStringLiteral("/DieLesarie/Lesarie.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Datenbank]\nPfad=/irgendwo/\n");
    }
    // The backup a restore puts back: the library with one title changed.
    const bool restoring = operation == QLatin1String("restore");
    const QString backup = lib.folder() + QStringLiteral("backup.mdb");
    if (restoring) {
        QVERIFY(copyFile(lib.dbPath(), backup));
        {
            QSqlDatabase c = openSqliteFile(QStringLiteral("backup"), backup, false);
            QSqlQuery q(c);
            QVERIFY(
                q.exec("UPDATE Objekte SET Titel = 'Der Garten, gesichert' WHERE ObjektID = 1;"));
            q.finish();
            c.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("backup"));
    }
    // A folder with the library and, for a restore, its backup.
    auto prepare = [&](const QString& folder) {
        if (!copyFile(lib.dbPath(), folder + Database::FileName))
            return false;
        if (!restoring)
            return true;
        QDir().mkpath(folder + QStringLiteral("Sicherung"));
        return copyFile(backup, folder + QStringLiteral("Sicherung/") + Database::FileName);
    };
    const Inspection before = inspect(lib.dbPath());
    QVERIFY2(before.problem.isEmpty(), qPrintable(before.problem));

    // The whole operation, uninterrupted: what "completely" means.
    QTemporaryDir whole;
    const QString wholeFolder = whole.path() + QLatin1Char('/');
    QVERIFY(prepare(wholeFolder));
    const ToolRun full = runTool({"run", operation, wholeFolder});
    QVERIFY2(!full.killed && !full.out.contains(QLatin1String("not ")), qPrintable(full.out));
    const QStringList counts = full.out.section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
    QCOMPARE(counts.value(0), QStringLiteral("statements"));
    const long statements = counts.value(1).toLong();
    const long writes = counts.value(3).toLong();
    QVERIFY(statements > 0);
    const Inspection after = inspect(wholeFolder + Database::FileName);
    QVERIFY2(after.problem.isEmpty(), qPrintable(after.problem));
    if (operation != QLatin1String("compact") && operation != QLatin1String("backup"))
        QVERIFY2(after.dump != before.dump, qPrintable(full.out));
    // An upgrade of a file from before the version table passes one whole
    // state between the two: the file of 1600, as declining the upgrade leaves it.
    Dump between = before.dump;
    if (upgrading) {
        QTemporaryDir declinedDir;
        const QString declined = declinedDir.path() + QLatin1Char('/');
        QVERIFY(prepare(declined));
        const ToolRun r = runTool({"run", "upgrade-declined", declined});
        QVERIFY2(!r.killed && r.out.contains(QLatin1String("upgrade not done")), qPrintable(r.out));
        const Inspection in = inspect(declined + Database::FileName);
        QVERIFY2(in.problem.isEmpty(), qPrintable(in.problem));
        between = in.dump;
    }

    // Every statement of the short operations; of the long ones an even
    // spread. Writes: a spread, every other one torn halfway, and three
    // drawn at random (the message of a failure names the point).
    struct Kill
    {
        QString how;
        long at;
        bool torn;
    };
    QList<Kill> kills;
    for (long k : points(statements, 60))
        kills << Kill{QStringLiteral("statement"), k, false};
    // The long run outside CI (LESARIE_KILL_EVERY_WRITE=1): every write,
    // whole and torn.
    if (qEnvironmentVariableIntValue("LESARIE_KILL_EVERY_WRITE") == 1) {
        for (long w = 1; w <= writes; ++w)
            kills << Kill{QStringLiteral("write"), w, false}
                  << Kill{QStringLiteral("write"), w, true};
    } else {
        for (long w : points(writes, 12))
            kills << Kill{QStringLiteral("write"), w, w % 2 == 0};
    }
    for (int i = 0; i < 3; ++i)
        kills << Kill{QStringLiteral("write"),
                      1 + long(QRandomGenerator::global()->bounded(int(writes))), true};

    int spilled = 0;
    for (const Kill& kill : kills) {
        const QString where = QStringLiteral("%1 killed at %2 %3%4 of %5/%6")
                                  .arg(operation, kill.how)
                                  .arg(kill.at)
                                  .arg(kill.torn ? QStringLiteral(" (torn)") : QString())
                                  .arg(statements)
                                  .arg(writes);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        const QString file = folder + Database::FileName;
        QVERIFY(prepare(folder));
        QStringList args{"run", operation, folder, kill.how, QString::number(kill.at)};
        if (kill.torn)
            args << QStringLiteral("torn");
        const ToolRun r = runTool(args);
        QVERIFY2(r.killed, qPrintable(where + QStringLiteral(": not killed: ") + r.out));
        // Between two statements, pages of a transaction not yet committed
        // already in the file (a commit writes the file only inside its own
        // statement): the journal beside it takes them back as the file is
        // opened.
        const QByteArray killedBytes = kill.how == QLatin1String("statement") &&
                                               QFile::exists(file + QStringLiteral("-journal"))
                                           ? fileBytes(file)
                                           : QByteArray();

        const Inspection now = inspect(file);
        if (!killedBytes.isEmpty() && fileBytes(file) != killedBytes)
            ++spilled;
        QVERIFY2(now.problem.isEmpty(), qPrintable(where + QStringLiteral(": ") + now.problem));
        const bool whole =
            perRecord ? recordsWhole(now.dump, before.dump, after.dump)
                      : (now.dump == before.dump || now.dump == after.dump || now.dump == between);
        QVERIFY2(whole, qPrintable(where + QStringLiteral(": half done")));

        if (restoring) {
            // The library kept before the restore is a whole copy of it.
            const QStringList kept =
                QDir(folder).entryList({QStringLiteral("Lesarie_DB_vor_Ruecksicherung_*.mdb")});
            for (const QString& name : kept) {
                const Inspection saved = inspect(folder + name);
                QVERIFY2(saved.problem.isEmpty() && saved.dump == before.dump,
                         qPrintable(where + QStringLiteral(": kept copy: ") + saved.problem));
            }
        }
        if (restoring) {
            // The next restore takes away what this one left unfinished.
            const ToolRun again = runTool({"run", operation, folder});
            QVERIFY2(!again.killed && again.out.contains(QLatin1String("result restored")),
                     qPrintable(where + QStringLiteral(": next run: ") + again.out));
            QVERIFY2(QDir(folder).entryList({QStringLiteral("*.unfertig")}).isEmpty(),
                     qPrintable(where + QStringLiteral(": left unfinished: ") +
                                QDir(folder).entryList({QStringLiteral("*.unfertig")}).join(' ')));
        }
        if (makesBackup) {
            // A copy under the real name is a whole one.
            const QString copy = folder + QStringLiteral("Sicherung/") + Database::FileName;
            if (QFile::exists(copy)) {
                const Inspection saved = inspect(copy);
                QVERIFY2(saved.problem.isEmpty(),
                         qPrintable(where + QStringLiteral(": backup: ") + saved.problem));
                QVERIFY2(saved.dump == before.dump,
                         qPrintable(where + QStringLiteral(": backup differs")));
            }
        }
        if (operation == QLatin1String("compact") || makesBackup) {
            // What the kill left behind does not stop the same work next time.
            const ToolRun again = runTool({"run", operation, folder});
            QVERIFY2(!again.killed && !again.out.contains(QLatin1String("not compacted")) &&
                         !again.out.contains(QLatin1String("F e h l e r")),
                     qPrintable(where + QStringLiteral(": next run: ") + again.out));
            const Inspection later = inspect(file);
            QVERIFY2(later.problem.isEmpty() && later.dump == before.dump,
                     qPrintable(where + QStringLiteral(": after the next run: ") + later.problem));
        }

        // The next start of the program opens the lists, without a word
        // (but the question whether to upgrade a library not yet upgraded).
        writeIniFor(lib, folder);
        {
            FormRun run;
            const bool asks = upgrading && now.dump != after.dump;
            if (asks)
                run.messages.answer(true);
            QVERIFY2(run.start(), qPrintable(where + QStringLiteral(": start-up ") +
                                             run.messages.texts().join(QLatin1Char('|'))));
            QVERIFY2(run.lists().ADODataSet_Objekte->isOpen(), qPrintable(where));
            QVERIFY2(run.messages.allAnswersUsed(), qPrintable(where));
            if (asks)
                QVERIFY(run.messages.texts().value(0).startsWith(QLatin1String("ACHTUNG")));
            QVERIFY2(run.messages.shown().size() == (asks ? 1 : 0),
                     qPrintable(where + QStringLiteral(": ") +
                                run.messages.texts().join(QLatin1Char('|'))));
        }
    }
    if (operation == QLatin1String("import-large"))
        QVERIFY2(spilled > 0, "no kill met a batch spilled into the file before its commit");
    qInfo("%s: %lld statements, %lld writes; %lld kill points tried", qPrintable(operation),
          qlonglong(statements), qlonglong(writes), qlonglong(kills.size()));
}

void TstKillPoints::hotJournalMeetsTheNextStart_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("compaction asked for") << QStringLiteral("compaction");
    QTest::newRow("move to a server") << QStringLiteral("move");
}

// A loan killed halfway leaves its journal beside the library ("hot": a
// read-only connection cannot use the file). The compaction asked for at
// the next start, and the move to a server, roll it back first and go on.
void TstKillPoints::hotJournalMeetsTheNextStart()
{
    QFETCH(QString, path);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QCOMPARE(runTool({"fill", lib.folder()}).out, QStringLiteral("filled\n"));
    const Inspection before = inspect(lib.dbPath());
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    const QString file = folder + Database::FileName;
    // The first write of the loan whose kill leaves a hot journal.
    bool hot = false;
    for (int w = 1; w < 40 && !hot; ++w) {
        QVERIFY(copyFile(lib.dbPath(), file));
        QFile::remove(file + QStringLiteral("-journal"));
        QVERIFY(runTool({"run", "loan", folder, "write", QString::number(w)}).killed);
        sqlite3* ro = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &ro, SQLITE_OPEN_READONLY, nullptr);
        hot = QFileInfo(file + QStringLiteral("-journal")).size() > 0 &&
              sqlite3_exec(ro, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
                  SQLITE_OK;
        sqlite3_close(ro);
    }
    QVERIFY2(hot, "no kill left a hot journal");

    if (path == QLatin1String("compaction")) {
        writeIniFor(lib, folder);
        {
            QFile ini(lib.iniPath());
            QVERIFY(ini.open(QIODevice::Append));
            ini.write("[Einstellungen]\nDBcompress=1\n");
        }
        const auto inodeOf = [](const QString& p) {
            struct stat st
            {
            };
            return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? qulonglong(st.st_ino) : 0;
        };
        const qulonglong inode = inodeOf(file);
        FormRun run;
        QVERIFY2(run.start(), qPrintable(run.messages.texts().join('|')));
        QVERIFY2(run.messages.shown().isEmpty(), qPrintable(run.messages.texts().join('|')));
        // The compacted file replaced the old one.
        QVERIFY(inodeOf(file) != inode);
    } else {
        ServerSettings nowhere;
        nowhere.host = QStringLiteral("127.0.0.1");
        nowhere.port = 9;
        nowhere.name = QStringLiteral("lesarie");
        const LibraryTransfer::Result r = LibraryTransfer::moveToServer(file, nowhere);
        QVERIFY(!r.ok);
        // The file was read; what stops the move is the server.
        QVERIFY2(!r.reason.contains(QLatin1String("readonly")) &&
                     r.reason.contains(QLatin1String("127.0.0.1")),
                 qPrintable(r.reason));
    }
    QVERIFY(!QFileInfo::exists(file + QStringLiteral("-journal")) ||
            QFileInfo(file + QStringLiteral("-journal")).size() == 0);
    const Inspection now = inspect(file);
    QVERIFY2(now.problem.isEmpty(), qPrintable(now.problem));
    QCOMPARE(now.dump, before.dump);
}

QTEST_MAIN(TstKillPoints)
#include "tst_killpoints.moc"

// Two lending desks on one library (a file on a shared folder, or a database
// on a server): the same book lent at both at the same moment is lent once;
// the other desk is told so, and its views show the book as it is now.

#include "BookNumberDesk.h"
#include "DataSet.h"
#include "Database.h"
#include "FormRun.h"
#include "LendingOperations.h"
#include "OtherUser.h"
#include "PersonDesk.h"
#include "PersonRules.h"
#include "TestLibrary.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Tool = QStringLiteral(KILLPOINT_FILE);

const QString TextBookTaken = QString::fromUtf8(
    "Das Buch ist nicht mehr verfügbar: es wurde inzwischen an einem anderen Arbeitsplatz "
    "ausgeliehen oder gelöscht.\r\rDie Ausleihe wurde nicht gebucht. Die Anzeige wird "
    "aktualisiert.");

// The open loan rows of the book, as "person".
QStringList openLoans(Database& db, int book)
{
    QStringList out;
    QSqlQuery q = db.query("SELECT PersonenID FROM Transaktionen WHERE ObjektID = ? "
                           "AND RueckgabeDatum IS NULL ORDER BY TransaktID;",
                           {book});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

int statusOf(Database& db, int book)
{
    return db.scalar("SELECT Ausleihstatus FROM Objekte WHERE ObjektID = ?;", {book}).toInt();
}

QString readLine(QProcess& p)
{
    while (!p.canReadLine())
        if (!p.waitForReadyRead(30000))
            return QStringLiteral("<no answer>");
    return QString::fromUtf8(p.readLine()).trimmed();
}

// The library as the reliability tool is told of it.
QString library(const TestLibrary& lib)
{
    return lib.onServer() ? QStringLiteral("postgresql:") + lib.server().name : lib.folder();
}

// The sample library of the reliability tool (books 1, 3 and 4 available).
bool fill(const TestLibrary& lib)
{
    QProcess p;
    p.start(Tool, {"fill", library(lib)});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// Another desk takes book 2 back from person 2 while this one looks.
bool returnElsewhere(const TestLibrary& lib)
{
    QProcess p;
    p.start(Tool, {"run", "return", library(lib)});
    return p.waitForFinished(30000) && p.exitCode() == 0 &&
           p.readAllStandardOutput().contains("result ok");
}

// Another desk lends book 1 to person 1 while this one looks.
bool lendElsewhere(const TestLibrary& lib)
{
    QProcess p;
    p.start(Tool, {"run", "loan", library(lib)});
    return p.waitForFinished(30000) && p.exitCode() == 0 &&
           p.readAllStandardOutput().contains("result ok");
}

struct Run : FormRun
{
    PersonDesk* personDesk = new PersonDesk(*form);
    BookNumberDesk* bookDesk = new BookNumberDesk(*form);
};

QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QString();
}

void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, mods);
}

bool tabTo(const char* name)
{
    for (int i = 0; i < 25 && focusName() != QLatin1String(name); ++i)
        press(Qt::Key_Tab);
    return focusName() == QLatin1String(name);
}

QStringList column(DataSet* list, const char* field)
{
    QStringList out;
    const int f = list->fieldIndex(QString::fromLatin1(field));
    for (int r = 0; r < list->recordCount(); ++r)
        out << list->displayText(r, f);
    return out;
}

} // namespace

class TstTwoDesks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameBookAtTheSameMoment_data();
    void sameBookAtTheSameMoment();
    void sameBookWhileBothWait();
    void deskDiesInsideBooking();
    void personDeskBookedElsewhere();
    void bookNumberDeskBookedElsewhere();
    void personDeskReturnedElsewhere_data();
    void personDeskReturnedElsewhere();
    void personDeletedWhileLentElsewhere();
    void frozenDeskHoldsTheLibrary();
    void serverRowLockHeldElsewhere();
    void readOnlyLibraryBooksNothing();
};

void TstTwoDesks::sameBookAtTheSameMoment_data()
{
    QTest::addColumn<int>("book");
    QTest::newRow("A1") << 1;
    QTest::newRow("C3") << 3;
    QTest::newRow("FK000001") << 4;
}

// Two programs, each with the book shown as available, book it at once.
void TstTwoDesks::sameBookAtTheSameMoment()
{
    QFETCH(int, book);
    TestLibrary lib;
    QVERIFY(fill(lib));
    QProcess first, second;
    first.start(Tool, {"desk", library(lib), QString::number(book), "2"});
    second.start(Tool, {"desk", library(lib), QString::number(book), "3"});
    // Both have read the book as available before either books.
    QCOMPARE(readLine(first), QStringLiteral("ready 0"));
    QCOMPARE(readLine(second), QStringLiteral("ready 0"));
    first.write("go\n");
    second.write("go\n");
    const QStringList outcomes{readLine(first), readLine(second)};
    QVERIFY(first.waitForFinished(30000) && second.waitForFinished(30000));

    QCOMPARE(outcomes.count(QStringLiteral("outcome ok")), 1);
    const QString refused = outcomes.at(outcomes.indexOf(QStringLiteral("outcome ok")) == 0);
    QCOMPARE(refused, QStringLiteral("outcome message ") +
                          QString(TextBookTaken).replace(QLatin1Char('\r'), QLatin1String("\\r")));
    Database& db = lib.database();
    const QString winner = outcomes.at(0) == QLatin1String("outcome ok") ? "2" : "3";
    QCOMPARE(openLoans(db, book), QStringList{winner});
    QCOMPARE(statusOf(db, book), 1);
}

// On a server: while a third connection holds the library's write lock, both
// desks book the same book and wait for their turn; when it is given back,
// exactly one loan is stored and the other desk is told.
void TstTwoDesks::sameBookWhileBothWait()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about the write lock of a library on a server");
    QVERIFY(fill(lib));
    Database& db = lib.database();
    QProcess first, second;
    first.start(Tool, {"desk", library(lib), "1", "2"});
    second.start(Tool, {"desk", library(lib), "1", "3"});
    QCOMPARE(readLine(first), QStringLiteral("ready 0"));
    QCOMPARE(readLine(second), QStringLiteral("ready 0"));
    // A desk waits for its turn by asking for the write lock again and again.
    const QString waiting = QStringLiteral(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
        "AND pid <> pg_backend_pid() AND query LIKE '%pg_try_advisory_xact_lock%';");
    {
        Database::Transaction turn(db);
        first.write("go\n");
        second.write("go\n");
        // (The server's activity view is read afresh each time.)
        const auto waitingDesks = [&] {
            db.scalar("SELECT pg_stat_clear_snapshot();");
            return db.scalar(waiting).toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(waitingDesks(), 2, 30000);
        turn.commit();
    }
    const QStringList outcomes{readLine(first), readLine(second)};
    QVERIFY(first.waitForFinished(30000) && second.waitForFinished(30000));

    QCOMPARE(outcomes.count(QStringLiteral("outcome ok")), 1);
    QCOMPARE(outcomes.at(outcomes.indexOf(QStringLiteral("outcome ok")) == 0),
             QStringLiteral("outcome message ") +
                 QString(TextBookTaken).replace(QLatin1Char('\r'), QLatin1String("\\r")));
    const QString winner = outcomes.at(0) == QLatin1String("outcome ok") ? "2" : "3";
    QCOMPARE(openLoans(db, 1), QStringList{winner});
    QCOMPARE(statusOf(db, 1), 1);
}

// On a server: a desk that dies in the middle of a loan (its book's status
// already set, its loan row not yet written) leaves no half loan behind, nor
// the library's write lock: the server drops the booking with the desk's
// connection, and the next desk lends the book.
void TstTwoDesks::deskDiesInsideBooking()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a desk's connection to a database server");
    QVERIFY(fill(lib));
    Database& db = lib.database();
    // The loan row waits for a lock this test holds.
    db.exec("CREATE FUNCTION warten() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "PERFORM pg_advisory_lock(4242); PERFORM pg_advisory_unlock(4242); RETURN NEW; "
            "END $$;");
    db.exec("CREATE TRIGGER warten BEFORE INSERT ON Transaktionen FOR EACH ROW "
            "EXECUTE FUNCTION warten();");
    db.scalar("SELECT pg_advisory_lock(4242);");

    QProcess desk;
    desk.start(Tool, {"desk", library(lib), "1", "2"});
    QCOMPARE(readLine(desk), QStringLiteral("ready 0"));
    desk.write("go\n");
    const QString waiting = QStringLiteral(
        "SELECT coalesce(max(pid), 0) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
        "AND objid = 4242 AND database = (SELECT oid FROM pg_database "
        "WHERE datname = current_database());");
    QTRY_VERIFY_WITH_TIMEOUT(db.scalar(waiting).toInt() != 0, 30000);
    const int pid = db.scalar(waiting).toInt();
    QCOMPARE(statusOf(db, 1), 0); // its change is its own until it commits
    desk.kill();
    QVERIFY(desk.waitForFinished(30000));
    db.scalar("SELECT pg_advisory_unlock(4242);");
    // The server notices the desk is gone once the statement goes on.
    QTRY_COMPARE_WITH_TIMEOUT(
        db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = ?;", {pid}).toInt(), 0, 30000);

    QCOMPARE(statusOf(db, 1), 0);
    QVERIFY(openLoans(db, 1).isEmpty());
    QVERIFY(lendBook(db, "1", "3", QDate::currentDate()).ok);
    QCOMPARE(openLoans(db, 1), QStringList{"3"});
    QCOMPARE(statusOf(db, 1), 1);
}

// The person-first desk shows book A1 as available; another desk lends it;
// the booking here is refused, and the desk's list no longer offers it.
void TstTwoDesks::personDeskBookedElsewhere()
{
    TestLibrary lib;
    QVERIFY(fill(lib));
    writeIni(lib, QStringLiteral("[Einstellungen]\nBuchungsmodus=0\n"));
    Run run;
    QVERIFY(run.start());
    typeText(QApplication::focusWidget(), QStringLiteral("Roth"));
    press(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(focusName(), QStringLiteral("edtBetriebAusleihenSucheBuchnr"));
    typeText(QApplication::focusWidget(), QStringLiteral("A1"));
    press(Qt::Key_Return);
    DataSet* available = run.lists().ADODataSet_ObjekteAnzeigen;
    QCOMPARE(column(available, "Buchnummer"), QStringList{"A1"});

    QVERIFY(lendElsewhere(lib));
    run.click("btnBetriebAktionBuchen");

    QCOMPARE(run.messages.texts(), QStringList{TextBookTaken});
    Database& db = lib.database();
    QCOMPARE(openLoans(db, 1), QStringList{"1"});
    QCOMPARE(statusOf(db, 1), 1);
    QVERIFY(!column(available, "Buchnummer").contains("A1"));
    DataSet* books = run.lists().ADODataSet_Objekte;
    QVERIFY(books->locate("Buchnummer", "A1"));
    QCOMPARE(books->fieldText("Ausleihbezeichnung"), QStringLiteral("ausgeliehen"));
}

// The book-number desk found A1 available and waits for the borrower;
// meanwhile another desk lends it.
void TstTwoDesks::bookNumberDeskBookedElsewhere()
{
    TestLibrary lib;
    QVERIFY(fill(lib));
    writeIni(lib, QStringLiteral("[Einstellungen]\nBuchungsmodus=1\n"));
    Run run;
    QVERIFY(run.start());
    QCOMPARE(focusName(), QStringLiteral("edtAutoBuchNrEingeben"));
    typeText(QApplication::focusWidget(), QStringLiteral("A1"));
    press(Qt::Key_Return);
    QCOMPARE(run.find<QLabel>("lblShowAusleihstatus")->text(), QStringLiteral("vorhanden"));
    QCOMPARE(focusName(), QStringLiteral("edtAutoPersonenSucheName"));
    typeText(QApplication::focusWidget(), QStringLiteral("Roth"));

    QVERIFY(lendElsewhere(lib));
    QVERIFY(tabTo("btnAutoAktionAusleiheBuchen"));
    press(Qt::Key_Return);

    QCOMPARE(run.messages.texts(), QStringList{TextBookTaken});
    Database& db = lib.database();
    QCOMPARE(openLoans(db, 1), QStringList{"1"});
    QCOMPARE(statusOf(db, 1), 1);
    // The desk is ready for the next book; the book, looked up again, is out.
    QCOMPARE(focusName(), QStringLiteral("edtAutoBuchNrEingeben"));
    typeText(QApplication::focusWidget(), QStringLiteral("A1"));
    press(Qt::Key_Return);
    QCOMPARE(run.find<QLabel>("lblShowAusleihstatus")->text(), QStringLiteral("ausgeliehen"));
}

void TstTwoDesks::personDeskReturnedElsewhere_data()
{
    QTest::addColumn<int>("actionKey");
    QTest::addColumn<QString>("message");
    QTest::newRow("extension") << int(Qt::Key_G)
                               << QString::fromUtf8(
                                      "Diese Ausleihe besteht nicht mehr: das Buch wurde "
                                      "inzwischen an einem anderen Arbeitsplatz zurückgegeben."
                                      "\r\rDie Verlängerung wurde nicht gebucht. Die Anzeige "
                                      "wird aktualisiert.");
    QTest::newRow("return") << int(Qt::Key_R)
                            << QString::fromUtf8(
                                   "Das Buch wurde inzwischen an einem anderen Arbeitsplatz "
                                   "zurückgegeben.\r\rDie Rückgabe wurde nicht gebucht. Die "
                                   "Anzeige wird aktualisiert.");
}

// The person-first desk shows Max Roth's loan of B2; another desk takes the
// book back; the extension or return here is refused and the loans list
// shows that he holds nothing.
void TstTwoDesks::personDeskReturnedElsewhere()
{
    QFETCH(int, actionKey);
    QFETCH(QString, message);
    TestLibrary lib;
    QVERIFY(fill(lib));
    writeIni(lib, QStringLiteral("[Einstellungen]\nBuchungsmodus=0\n"));
    Run run;
    QVERIFY(run.start());
    typeText(QApplication::focusWidget(), QStringLiteral("Roth"));
    QVERIFY(tabTo("dbgridBetriebPersonen"));
    press(Qt::Key(actionKey), Qt::ControlModifier);
    DataSet* loans = run.lists().ADODataSet_ObjekteRueck;
    QCOMPARE(column(loans, "Buchnummer"), QStringList{"B2"});

    QVERIFY(returnElsewhere(lib));
    const QString returned =
        lib.database()
            .scalar("SELECT RueckgabeDatum FROM Transaktionen WHERE ObjektID = 2;")
            .toString();
    QVERIFY(tabTo("btnBetriebAktionBuchen"));
    press(Qt::Key_Return);

    QCOMPARE(run.messages.texts(), QStringList{message});
    QVERIFY(column(loans, "Buchnummer").isEmpty());
    Database& db = lib.database();
    QCOMPARE(statusOf(db, 2), 0);
    QVERIFY(openLoans(db, 2).isEmpty());
    // The loan row stays as the other desk closed it.
    QCOMPARE(db.scalar("SELECT RueckgabeDatum FROM Transaktionen WHERE ObjektID = 2;").toString(),
             returned);
}

// One desk deletes a person it found without books while another lends them
// one: the open loan is not deleted with the person's history.
void TstTwoDesks::personDeletedWhileLentElsewhere()
{
    TestLibrary lib;
    QVERIFY(fill(lib));
    Database& here = lib.database();
    QVERIFY(!PersonHatBuecherOffen(here, 3));

    Database elsewhere(QStringLiteral("elsewhere"));
    if (lib.onServer())
        elsewhere.setServer(lib.server());
    else
        elsewhere.setConnectionString(Database::connectionString(lib.folder()));
    elsewhere.open();
    QVERIFY(lendBook(elsewhere, "1", "3", QDate::currentDate()).ok);
    elsewhere.close();

    const PersonDeletion d = deletePersonWithHistory(here, 3);
    QCOMPARE(int(d.outcome), int(PersonDeletion::Outcome::HoldsBooks));
    QCOMPARE(openLoans(here, 1), QStringList{"3"});
    QCOMPARE(statusOf(here, 1), 1);
    QCOMPARE(here.scalar("SELECT Nachname FROM Personen WHERE PersonenID = 3;").toString(),
             QStringLiteral("Lang"));
}

const QString TextLibraryBusy = QString::fromUtf8(
    "Ein anderer Arbeitsplatz bucht gerade in dieser Bibliothek und hält sie belegt. Es wurde "
    "nichts gebucht.\r\rNoch einmal versuchen?");

// A loan at this desk through the booking frame; answers what it showed.
QStringList lendHere(Database& desk, ScriptedMessages& messages)
{
    BookingFrame frame(desk, messages);
    frame.run({LendingOperation::Loan,
               nullptr,
               [] {
                   return BookingFrame::Keys{"1", "3"};
               },
               [](bool) {},
               {},
               {}});
    return messages.texts();
}

// Another desk took the library's write lock and froze (SIGSTOP). A loan
// here waits a bounded time, saying what for, and is then refused with a
// German message that offers to try again; nothing is booked. On a server
// the frozen desk's transaction is ended by the server, and the loan books.
void TstTwoDesks::frozenDeskHoldsTheLibrary()
{
    TestLibrary lib;
    QVERIFY(fill(lib));
    Database& db = lib.database();
    QProcess frozen;
    frozen.start(Tool, {"hold", library(lib), "2000"});
    QCOMPARE(readLine(frozen), QStringLiteral("holding"));
    ::kill(pid_t(frozen.processId()), SIGSTOP);

    Database desk(QStringLiteral("desk"));
    desk.setLockWaitMs(300);
    if (lib.onServer())
        desk.setServer(lib.server());
    else
        desk.setConnectionString(Database::connectionString(lib.folder()));
    desk.open();
    QStringList notices;
    desk.setWaitNotice([&](const QString& n) { notices << n; });
    ScriptedMessages messages;
    messages.answer(false);
    const QStringList shown = lendHere(desk, messages);
    QVERIFY2(shown == QStringList{TextLibraryBusy}, qPrintable(shown.join('|')));
    QVERIFY(messages.allAnswersUsed());
    QCOMPARE(statusOf(db, 1), 0);
    QVERIFY(openLoans(db, 1).isEmpty());
    if (lib.onServer()) {
        QCOMPARE(notices.size(), 2);
        QVERIFY2(notices.first().startsWith(QString::fromUtf8("Ein anderer Arbeitsplatz bucht "
                                                              "gerade")),
                 qPrintable(notices.first()));
        QVERIFY(notices.last().isEmpty());
        // The server ends the frozen desk's idle transaction by itself.
        QTRY_COMPARE_WITH_TIMEOUT(
            db.scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND database = "
                      "(SELECT oid FROM pg_database WHERE datname = current_database());")
                .toInt(),
            0, 60000);
    } else {
        ::kill(pid_t(frozen.processId()), SIGCONT);
        frozen.write("go\n");
        QVERIFY(frozen.waitForFinished(30000));
    }
    messages.clear();
    QVERIFY(lendHere(desk, messages).isEmpty());
    QCOMPARE(openLoans(db, 1), QStringList{"3"});
    if (frozen.state() != QProcess::NotRunning) {
        ::kill(pid_t(frozen.processId()), SIGCONT);
        frozen.kill();
        frozen.waitForFinished(30000);
    }
}

// A session of the server's own client holds a lock on the book's row:
// the loan gives up after the desk's lock timeout, with the same message.
void TstTwoDesks::serverRowLockHeldElsewhere()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about locks of a database server");
    QVERIFY(fill(lib));
    Database& db = lib.database();
    db.exec("BEGIN;");
    db.scalar("SELECT ObjektID FROM Objekte WHERE ObjektID = 1 FOR UPDATE;");
    Database desk(QStringLiteral("desk"));
    desk.setLockWaitMs(300);
    desk.setServer(lib.server());
    desk.open();
    ScriptedMessages messages;
    messages.answer(false);
    QCOMPARE(lendHere(desk, messages), QStringList{TextLibraryBusy});
    db.exec("ROLLBACK;");
    QCOMPARE(statusOf(db, 1), 0);
    messages.clear();
    QVERIFY(lendHere(desk, messages).isEmpty());
    QCOMPARE(openLoans(db, 1), QStringList{"3"});
}

// A library the librarian may only read: the desks' booking buttons are
// disabled, and a booking asked for all the same is not run and shows no
// text of the database's own.
void TstTwoDesks::readOnlyLibraryBooksNothing()
{
    if (!OtherUser::available())
        QSKIP("needs root and setpriv to run the program as another user");
    TestLibrary lib;
    if (lib.onServer())
        QSKIP("about the rights on the library's file");
    QVERIFY(fill(lib));
    QTemporaryDir dir;
    const QString appData = dir.filePath("appdata");
    QDir().mkpath(appData + "/DieLesarie");
    for (const QString& p : QStringList{appData, appData + "/DieLesarie"})
        QCOMPARE(::chown(QFile::encodeName(p).constData(), OtherUser::Uid, OtherUser::Gid), 0);
    OtherUser::openUpTo(lib.dbPath());
    QCOMPARE(::chmod(QFile::encodeName(lib.dbPath()).constData(), 0644), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", appData);
    env.insert("HOME", appData);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const OtherUser::Result r =
        OtherUser::run(Tool, {"readonly-desks", lib.folder()}, env, dir.filePath("bin"));
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
    QCOMPARE(r.out.trimmed().split('\n'), (QStringList{"enabled", "messages"}));
    QCOMPARE(statusOf(lib.database(), 2), 1);
    QCOMPARE(openLoans(lib.database(), 2), QStringList{"2"});
}

QTEST_MAIN(TstTwoDesks)
#include "tst_twodesks.moc"

// Loans, returns and extensions on a real library database, and the frame
// every booking button runs them in.

#include "Database.h"
#include "LendingOperations.h"
#include "ScriptedServices.h"
#include "TestLibrary.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPushButton>
#include <QSqlQuery>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The tests' data columns carry these values as int, a type QtTest can store without registration,
// and the test bodies turn them back with Op(op).
enum Op { Loan, Return, Extension };

// The fixed "today" for lending. Most prepared loans are older, so a date written by the code
// under test stands out in loanRows(); one extension case uses this same day on purpose.
const QDate Day(2013, 3, 5);

// Book 1 ('A1') and persons 1 and 2; the loan rows the case starts with.
void setUp(Database& db, int status, const QString& rows)
{
    // The status is bound as a parameter because each case starts from its own: 0 for a book that
    // can be lent, 1 for a lent one, 2 for one set aside.
    db.exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Genre, Zustand, Ausleihstatus) "
            "VALUES (1, 'A1', 'Der Garten', 1, 1, ?);",
            {status});
    db.exec("INSERT INTO Personen (PersonenID, PersonenNr, Nachname, Vorname) VALUES "
            "(1, 1, 'Jäger', 'Ida'), (2, 2, 'Roth', 'Max');");
    // `rows` is pasted in as finished VALUES tuples, for example "(1, 2, '2013-02-01', NULL)".
    // Without a tuple the statement would end after VALUES and be a syntax error, so an empty text
    // skips it.
    if (!rows.isEmpty())
        db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
                "VALUES " +
                rows + ";");
}

// Every loan row as "book/person/loan date/return date or -".
QStringList loanRows(Database& db)
{
    QStringList out;
    // A NULL return date marks an open loan and comes out as '-'. The cast gives both arguments of
    // coalesce the type text, so '-' is never read as a date. Ordering by TransaktID keeps the
    // list stable, which the tests need because they compare whole lists.
    QSqlQuery q = db.query("SELECT ObjektID, PersonenID, TransaktDatum, "
                           "coalesce(CAST(RueckgabeDatum AS text), '-') FROM Transaktionen "
                           "ORDER BY TransaktID;");
    while (q.next())
        out << QStringLiteral("%1/%2/%3/%4")
                   .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                        q.value(3).toString());
    return out;
}

// A trigger that makes the database refuse the change `when` names ("BEFORE
// UPDATE ON Objekte") with the message 'gesperrt'; the trigger languages
// differ.
void refuse(Database& db, const QString& when)
{
    // SQLite takes the refusal directly in the trigger body. RAISE(ABORT) undoes only the failing
    // statement and leaves the transaction open, so earlier steps of a booking vanish only if the
    // lending code rolls back itself.
    if (!db.onServer()) {
        db.exec("CREATE TRIGGER gesperrt " + when + " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
        return;
    }
    // PostgreSQL triggers can only call a function. OR REPLACE is needed for a repeated call,
    // since allow() drops the trigger but leaves the function in place.
    db.exec("CREATE OR REPLACE FUNCTION gesperrt() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN RAISE EXCEPTION 'gesperrt'; END $$;");
    db.exec("CREATE TRIGGER gesperrt " + when + " FOR EACH ROW EXECUTE FUNCTION gesperrt();");
}

void allow(Database& db, const QString& when)
{
    // PostgreSQL names a trigger per table, so the drop must name the table too: section(' ', 3)
    // of "BEFORE UPDATE ON Objekte" skips three words and gives "Objekte". In SQLite the trigger
    // name alone is enough.
    db.exec(db.onServer() ? "DROP TRIGGER gesperrt ON " + when.section(' ', 3) + ";"
                          : QStringLiteral("DROP TRIGGER gesperrt;"));
}

int status(Database& db)
{
    return db.scalar("SELECT Ausleihstatus FROM Objekte WHERE ObjektID = 1;").toInt();
}

// Calls the lending functions directly, without BookingFrame, so the caller sees the bare
// LendingResult and no message. A return ignores `person`, as a book is given back whoever
// borrowed it.
LendingResult run(Database& db, Op op, const QString& person)
{
    switch (op) {
    case Loan:
        return lendBook(db, "1", person, Day);
    case Return:
        return returnBook(db, "1", Day);
    case Extension:
        return extendLoan(db, "1", person, Day);
    }
    return {};
}

// The frame takes its own enum, so tests that go through BookingFrame translate here, while run()
// covers the direct calls.
LendingOperation operation(Op op)
{
    return op == Loan     ? LendingOperation::Loan
           : op == Return ? LendingOperation::Return
                          : LendingOperation::Extension;
}

// Expected whenever the desk knows that nothing was stored. A break during the commit whose
// outcome stays unknown has a different text, see commitBreaksAndServerUnreachable().
const QString TextConnectionLost = QString::fromUtf8(
    "Die Verbindung zum Datenbankserver ist unterbrochen.\r\rDie Buchung wurde nicht "
    "gespeichert. Bitte buchen Sie noch einmal, sobald die Verbindung wieder besteht.");

// A desk's own connection to the test library on the server.
struct Desk
{
    // The connection name differs from the one the test library works on. Checks made through the
    // library's connection therefore see only what this desk has really committed, and they keep
    // working after the desk's connection is ended.
    Database db{QStringLiteral("desk")};
    explicit Desk(const TestLibrary& lib)
    {
        // The server settings must be in place before open(), which connects with them.
        db.setServer(lib.server());
        db.open();
    }
    // The server ends the desk's connection (as when it restarts, or an
    // administrator ends it); the desk notices at its next statement.
    void endConnection()
    {
        // The process number has to be asked for on the desk's own connection, because
        // pg_backend_pid() names the backend that answers.
        const qlonglong pid = db.scalar("SELECT pg_backend_pid();").toLongLong();
        // Sent over another connection. The second argument makes the server wait up to 10000 ms
        // for the backend to be gone, so the desk's next statement meets a dead connection and not
        // one still shutting down.
        execOnTestServer(QStringLiteral("SELECT pg_terminate_backend(%1, 10000);").arg(pid));
    }
};

// The server ends the connection of whoever changes Transaktionen or
// Objekte as `when` says, the first `times` times.
void breakConnection(Database& db, const QString& when, int times)
{
    // A sequence does the counting because nextval() is not undone by a rollback. A counter in a
    // table would fall back with each broken transaction, and every new try would break again.
    // With `times` = 1 the first try draws 1 and is cut off, the second draws 2 and goes through.
    db.exec("CREATE SEQUENCE abbrueche;");
    // The trigger ends the very backend it runs in, so the client loses its connection in the
    // middle of the statement or commit. RETURN NEW lets the row pass unchanged once the count is
    // used up; a BEFORE trigger returning NULL would silently drop the change.
    db.exec(QStringLiteral("CREATE FUNCTION abbrechen() RETURNS trigger LANGUAGE plpgsql AS $$ "
                           "BEGIN IF nextval('abbrueche') <= %1 THEN "
                           "PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
                           "RETURN NEW; END $$;")
                .arg(times));
    // `when` is the whole head of the CREATE TRIGGER statement, so a caller can also pass a
    // deferred constraint trigger. The count goes up per changed row, which equals one per try
    // here because each booking touches one row of the table.
    db.exec(when + " FOR EACH ROW EXECUTE FUNCTION abbrechen();");
}

// A relay on 127.0.0.1 between a desk and the test server. Once, it passes
// a COMMIT on to the server, takes the server's answer, runs `afterCommit`
// (in its own thread) and then ends the desk's connection: the booking is
// stored, but the desk never hears so.
class CommitCutter
{
public:
    // `afterCommit` runs on a relay thread while the test thread still waits inside its booking.
    // It must therefore bring its own database connection and may not use one opened by the test.
    CommitCutter(int serverPort, std::function<void()> afterCommit)
        : m_serverPort(serverPort), m_afterCommit(std::move(afterCommit))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the system pick a free one at
        // bind(). getsockname() then reads back which port that was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_listen, 8) ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            qFatal("relay: no socket");
        m_port = ntohs(a.sin_port);
        // Started last, when the socket listens and the port is known, because the new thread uses
        // these members at once.
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ~CommitCutter()
    {
        // The order matters: the flag is set first, then shutting the socket down wakes the thread
        // blocked in accept(), which sees the flag and leaves its loop.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        // The accepting thread is joined before m_relays is walked, since it is the one that
        // appends to that vector. After this join the list can no longer grow or move.
        m_thread.join();
        for (std::thread& t : m_relays)
            t.join();
    }
    int port() const { return m_port; }
    bool cut() const { return m_cut; }

private:
    void acceptLoop()
    {
        for (;;) {
            // Blocks until a desk connects or the destructor shuts the listening socket down; the
            // latter yields an error and ends the loop.
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0 || m_stop)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The server side is reached on the loopback address as well, so the relay needs a
            // test server running on this machine.
            a.sin_port = htons(quint16(m_serverPort));
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                // A failed connection to the server costs only this client, which sees its socket
                // closed. The relay goes on accepting.
                continue;
            }
            // Each connection gets its own thread, so the loop is free to accept the next one. The
            // desk needs that: after the cut it connects again through the same relay to ask about
            // its transaction.
            m_relays.emplace_back([this, client, server] { relay(client, server); });
        }
    }
    void relay(int client, int server)
    {
        char buf[65536];
        // Index 0 is the desk, index 1 the server, so fds[1 - i] is the opposite side of whichever
        // one has data.
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        // The timeout of 200 ms is there for m_stop: without it an idle connection would hold the
        // thread in poll() and the destructor would wait in join().
        while (!m_stop && ::poll(fds, 2, 200) >= 0) {
            for (int i = 0; i < 2; ++i) {
                // POLLHUP counts as readable too, so that a closed peer reaches read() and its
                // result of 0 ends the relay.
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0)
                    goto done;
                ::write(fds[1 - i].fd, buf, size_t(n));
                // Checked after the bytes were passed on, so the server already has the COMMIT.
                // Only the desk's direction counts, and only the first hit: the desk's next
                // connection must get through untouched. The search works on plain bytes, so the
                // desk's statements have to cross the relay unencrypted.
                if (i == 0 && !m_cut && QByteArray(buf, int(n)).contains("COMMIT")) {
                    // The server's answer is read and dropped.
                    pollfd answer{server, POLLIN, 0};
                    // The server's answer shows that the commit has been carried out. Hanging up
                    // before it came would leave open whether the loan is stored, and
                    // `afterCommit` might not find the book lent.
                    if (::poll(&answer, 1, 10000) > 0)
                        (void)::read(server, buf, sizeof buf);
                    m_cut = true;
                    // Runs while the desk is still waiting for its answer. By the time the desk
                    // notices the break, the other desk's booking is already in the library.
                    m_afterCommit();
                    goto done;
                }
            }
        }
    // Reached from the nested loops at end of stream, on an error and after the cut. Both sockets
    // are closed together, so neither side is left talking to half a relay.
    done:
        ::close(client);
        ::close(server);
    }

    int m_serverPort;
    std::function<void()> m_afterCommit;
    int m_listen = -1;
    int m_port = 0;
    // Written by the destructor and read by the accepting and relaying threads; m_cut below is set
    // by a relay and read by the test, so both are atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
    std::vector<std::thread> m_relays;
};

} // namespace

// QtTest runs the private slots as tests and calls a slot ending in _data first to fill the table
// for its namesake. Each test builds its own TestLibrary, so bookings, triggers and ended
// connections do not carry over to the next one.
class TstLending : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stateTable_data();
    void stateTable();
    void dateIgnoresRegionalSettings_data();
    void dateIgnoresRegionalSettings();
    void failingStep_data();
    void failingStep();
    void frameSuccess();
    void frameConflict();
    void busyGuardIgnoresSecondRequest();
    void missingKeyEndsSilently();
    void connectionEndedWhileIdle_data();
    void connectionEndedWhileIdle();
    void connectionBreaksDuringBooking_data();
    void connectionBreaksDuringBooking();
    void serverUnreachableAfterBreak();
    void commitBreaksAndServerUnreachable();
    void commitStoredAnswerLost();
};

void TstLending::stateTable_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("person");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("statusAfter");
    // LendingConflict; with one, nothing is written.
    QTest::addColumn<int>("conflict");
    const int none = int(LendingConflict::None);

    // The cases check two things at once, the loan rows and the book's status, because a booking
    // changes both tables and one without the other would be half done.
    QTest::newRow("loan") << 0 << "" << int(Loan) << "2" << QStringList{"1/2/2013-03-05/-"} << 1
                          << none;
    QTest::newRow("loan keeps the history")
        << 0 << "(1, 1, '2013-01-02', '2013-01-20')" << int(Loan) << "2"
        << QStringList{"1/1/2013-01-02/2013-01-20", "1/2/2013-03-05/-"} << 1 << none;
    // An extension moves the loan date of the open row and adds none: 1/2/2013-02-01/- becomes
    // 1/2/2013-03-05/-. The closed row of person 1 has to stay as it is.
    QTest::newRow("extension by the borrower")
        << 1 << "(1, 1, '2013-01-02', '2013-01-20'), (1, 2, '2013-02-01', NULL)" << int(Extension)
        << "2" << QStringList{"1/1/2013-01-02/2013-01-20", "1/2/2013-03-05/-"} << 1 << none;
    // The new date equals the old one here. This must still count as a success, so the code cannot
    // tell a closed loan by whether the date has changed.
    QTest::newRow("extension on the day of the loan")
        << 1 << "(1, 2, '2013-03-05', NULL)" << int(Extension) << "2"
        << QStringList{"1/2/2013-03-05/-"} << 1 << none;
    // The person's loan of the book was closed since the desk showed it.
    QTest::newRow("extension without the person's open row")
        << 1 << "(1, 1, '2013-01-02', '2013-01-20'), (1, 2, '2013-02-01', NULL)" << int(Extension)
        << "1" << QStringList{"1/1/2013-01-02/2013-01-20", "1/2/2013-02-01/-"} << 1
        << int(LendingConflict::LoanClosed);
    // Only the row without a return date gets one; the earlier 2013-01-20 must not be overwritten.
    QTest::newRow("return of one open row")
        << 1 << "(1, 1, '2013-01-02', '2013-01-20'), (1, 2, '2013-02-01', NULL)" << int(Return)
        << "" << QStringList{"1/1/2013-01-02/2013-01-20", "1/2/2013-02-01/2013-03-05"} << 0 << none;
    // The book counts as lent although no loan is open. The return still succeeds and sets the
    // status back to 0, otherwise the book could never be lent again.
    QTest::newRow("return without open row")
        << 1 << "(1, 1, '2013-01-02', '2013-01-20')" << int(Return) << ""
        << QStringList{"1/1/2013-01-02/2013-01-20"} << 0 << none;
    // Its status was set back by hand and it was lent again.
    QTest::newRow("return of two open rows")
        << 1 << "(1, 1, '2013-01-02', NULL), (1, 2, '2013-02-01', NULL)" << int(Return) << ""
        << QStringList{"1/1/2013-01-02/2013-03-05", "1/2/2013-02-01/2013-03-05"} << 0 << none;
    // Another desk on the same library booked first.
    QTest::newRow("loan of a lent book")
        << 1 << "(1, 1, '2013-02-01', NULL)" << int(Loan) << "2" << QStringList{"1/1/2013-02-01/-"}
        << 1 << int(LendingConflict::BookNotAvailable);
    // A loan needs status 0. Testing merely for "not lent" would let this book with status 2
    // through.
    QTest::newRow("loan of a book set aside by hand")
        << 2 << "" << int(Loan) << "2" << QStringList{} << 2
        << int(LendingConflict::BookNotAvailable);
    // setUp() creates persons 1 and 2, so 9 does not exist. The book itself is free, and its
    // status must still be 0 afterwards.
    QTest::newRow("loan to a deleted person")
        << 0 << "" << int(Loan) << "9" << QStringList{} << 0 << int(LendingConflict::PersonGone);
    // Has the same closed row as "return without open row" but status 0 instead of 1. The status,
    // not the rows, decides whether a book counts as returned.
    QTest::newRow("return of a returned book")
        << 0 << "(1, 1, '2013-01-02', '2013-01-20')" << int(Return) << ""
        << QStringList{"1/1/2013-01-02/2013-01-20"} << 0 << int(LendingConflict::AlreadyReturned);
}

void TstLending::stateTable()
{
    QFETCH(int, before);
    QFETCH(QString, rows);
    QFETCH(int, op);
    QFETCH(QString, person);
    QFETCH(QStringList, after);
    QFETCH(int, statusAfter);
    QFETCH(int, conflict);
    TestLibrary lib;
    Database& db = lib.database();
    setUp(db, before, rows);

    const LendingResult r = run(db, Op(op), person);
    QCOMPARE(int(r.conflict), conflict);
    // `ok` and a conflict exclude each other, and a conflict is no database error: `error` stays
    // empty for both outcomes in this table.
    QCOMPARE(r.ok, conflict == int(LendingConflict::None));
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(loanRows(db), after);
    QCOMPARE(status(db), statusAfter);
}

void TstLending::dateIgnoresRegionalSettings_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("en_US, slashes") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_CH") << QLocale(QLocale::German, QLocale::Switzerland);
    QTest::newRow("sv_SE, dashes first") << QLocale(QLocale::Swedish, QLocale::Sweden);
}

void TstLending::dateIgnoresRegionalSettings()
{
    QFETCH(QLocale, locale);
    // A default-constructed QLocale is a copy of the current default, kept here to be put back.
    const QLocale old;
    QLocale::setDefault(locale);
    TestLibrary lib;
    Database& db = lib.database();
    setUp(db, 0, {});
    ScriptedMessages messages;
    // No setToday() here, so the frame takes the real current date, and the path from the clock to
    // the stored text is what gets tested.
    BookingFrame frame(db, messages);
    frame.run({LendingOperation::Loan,
               nullptr,
               [] {
                   return BookingFrame::Keys{"1", "1"};
               },
               [](bool) {},
               {},
               {}});
    // Put back before the first check, because a failing QVERIFY leaves the function at once and
    // later tests would run under the foreign locale.
    QLocale::setDefault(old);

    QVERIFY(messages.shown().isEmpty());
    // Today's local date without time of day, as the lists and reports read it.
    QCOMPARE(db.scalar("SELECT TransaktDatum FROM Transaktionen;").toString(),
             QDate::currentDate().toString(Qt::ISODate));
    // Month and day are padded to two digits. That keeps the text order equal to the date order.
    QCOMPARE(lendingDateText(Day), QStringLiteral("2013-03-05"));
}

void TstLending::failingStep_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("step");

    // Loan and return each have one case per table. Whichever of the two statements runs first,
    // one case fails after it and shows whether the finished half is undone.
    const QString onStatus = "BEFORE UPDATE ON Objekte";
    QTest::newRow("loan: status") << onStatus << int(Loan) << "Ausleihstatus";
    QTest::newRow("loan: row") << "BEFORE INSERT ON Transaktionen" << int(Loan) << "Transaktion";
    QTest::newRow("return: status") << onStatus << int(Return) << "Ausleihstatus-Rückgabe";
    QTest::newRow("return: rows") << "BEFORE UPDATE ON Transaktionen" << int(Return)
                                  << "Transaktion-Rückgabe";
    QTest::newRow("extension") << "BEFORE UPDATE ON Transaktionen" << int(Extension)
                               << "Transaktion-Verlängerung";
}

// A failing statement is named in the message; a loan or a return never
// leaves half a booking behind, and no success follows.
void TstLending::failingStep()
{
    QFETCH(QString, trigger);
    QFETCH(int, op);
    QFETCH(QString, step);
    TestLibrary lib;
    Database& db = lib.database();
    const int before = op == Loan ? 0 : 1;
    setUp(db, before, op == Loan ? QString() : "(1, 2, '2013-02-01', NULL)");
    // Taken before the booking and compared afterwards: unchanged rows together with an unchanged
    // status prove that the failed booking left no trace.
    const QStringList rowsBefore = loanRows(db);
    refuse(db, trigger);

    ScriptedMessages messages;
    BookingFrame frame(db, messages);
    QPushButton button;
    QList<bool> followUps;
    QStringList traced;
    const bool ran = frame.run({operation(Op(op)),
                                &button,
                                [] {
                                    return BookingFrame::Keys{"1", "2"};
                                },
                                [&](bool ok) {
                                    // Recorded before the check below, since a failing QCOMPARE
                                    // returns only from this lambda and not from the test.
                                    followUps << ok;
                                    // The failure is shown before the desk refreshes.
                                    QCOMPARE(messages.shown().size(), 1);
                                },
                                [&](const QString& t) { traced << t; },
                                {}});
    QVERIFY(ran);
    const QString expected =
        "Exception: Transaktion \"Buchen\" fehlgeschlagen (" + step + ")\r\rDatenbankfehler :\r";
    QCOMPARE(messages.texts().size(), 1);
    if (db.onServer()) {
        // The server's message around the trigger's text.
        QVERIFY2(messages.texts().first().startsWith(expected),
                 qPrintable(messages.texts().first()));
        QVERIFY(messages.texts().first().contains("gesperrt"));
    } else {
        // SQLite passes the trigger's text on unaltered, so the whole message can be compared.
        // PostgreSQL's text has additions, hence the looser check above.
        QCOMPARE(messages.texts().first(), expected + "gesperrt");
    }
    // Exactly one follow-up, with false: the desk refreshes after a failure too, but must not
    // report a success.
    QCOMPARE(followUps, QList<bool>{false});
    QCOMPARE(loanRows(db), rowsBefore);
    QCOMPARE(status(db), before);
    QVERIFY(button.isEnabled());
    // No override cursor may be left, otherwise the hourglass would stay and the frame would take
    // itself for busy and ignore further bookings.
    QVERIFY(!QGuiApplication::overrideCursor());
    // The order is part of the check: the freeing of the command is traced before the exception,
    // so the clean-up comes before the failure is reported.
    if (op == Extension)
        QCOMPARE(traced, (QStringList{"GetLocaleFormatSettings", "TADOCommand.Create",
                                      "ADOConnection_zurMDB",
                                      "ADOCommandText setzen mit PersonenID", "AdoCommand.Execute",
                                      "AdoCommand finally free", "AdoCommand exception"}));

    // Without the fault the same request books.
    allow(db, trigger);
    // The second booking reuses the same frame and button, which shows that the failure left
    // neither blocked. It runs with the real date, so the status is compared and not the rows.
    messages.clear();
    frame.run({operation(Op(op)),
               &button,
               [] {
                   return BookingFrame::Keys{"1", "2"};
               },
               [](bool) {},
               {},
               {}});
    QVERIFY(messages.shown().isEmpty());
    QCOMPARE(status(db), op == Return ? 0 : 1);
}

void TstLending::frameSuccess()
{
    TestLibrary lib;
    Database& db = lib.database();
    setUp(db, 0, {});
    ScriptedMessages messages;
    BookingFrame frame(db, messages);
    // Replaces the clock, so the expected row can name a fixed date.
    frame.setToday([] { return Day; });
    QPushButton button;
    bool disabledMeanwhile = false;
    bool hourglassMeanwhile = false;
    QList<bool> followUps;
    frame.run({LendingOperation::Loan,
               &button,
               [] {
                   return BookingFrame::Keys{"1", "2"};
               },
               [&](bool ok) {
                   // Button and hourglass are sampled inside the follow-up, because both are back
                   // to normal when run() returns. The desk's refresh thus still belongs to the
                   // guarded time.
                   followUps << ok;
                   disabledMeanwhile = !button.isEnabled();
                   hourglassMeanwhile = BookingFrame::busy();
               },
               {},
               {}});
    QVERIFY(disabledMeanwhile);
    QVERIFY(hourglassMeanwhile);
    QCOMPARE(followUps, QList<bool>{true});
    // The success text is the desk's to show, after its refresh.
    QVERIFY(messages.shown().isEmpty());
    QCOMPARE(loanRows(db), QStringList{"1/2/2013-03-05/-"});
    QVERIFY(button.isEnabled());
    QVERIFY(!BookingFrame::busy());
    QCOMPARE(lendingSuccessText(LendingOperation::Loan),
             QStringLiteral("Buch erfolgreich zur Ausleihe eingetragen"));
    QCOMPARE(lendingSuccessText(LendingOperation::Return),
             QStringLiteral("Buch erfolgreich zurückgegeben"));
    QCOMPARE(lendingSuccessText(LendingOperation::Extension),
             QStringLiteral("Verlängerung erfolgreich (Ausleihdatum auf HEUTE gesetzt)"));
}

// A booking that finds the book booked elsewhere says so, writes nothing and
// lets the desk refresh its views, without a success text.
void TstLending::frameConflict()
{
    TestLibrary lib;
    Database& db = lib.database();
    setUp(db, 1, "(1, 1, '2013-02-01', NULL)");
    ScriptedMessages messages;
    BookingFrame frame(db, messages);
    QPushButton button;
    QList<bool> followUps;
    frame.run({LendingOperation::Loan,
               &button,
               [] {
                   return BookingFrame::Keys{"1", "2"};
               },
               [&](bool ok) { followUps << ok; },
               {},
               {}});
    // The book was lent to person 1 before this loan to person 2 was tried. The conflict reaches
    // the user as this one message, and the follow-up gets false just as after an error.
    QCOMPARE(messages.texts(),
             QStringList{QString::fromUtf8(
                 "Das Buch ist nicht mehr verfügbar: es wurde inzwischen an einem anderen "
                 "Arbeitsplatz ausgeliehen oder gelöscht.\r\rDie Ausleihe wurde nicht gebucht. "
                 "Die Anzeige wird aktualisiert.")});
    QCOMPARE(followUps, QList<bool>{false});
    QCOMPARE(loanRows(db), QStringList{"1/1/2013-02-01/-"});
    QVERIFY(button.isEnabled());
    QVERIFY(!BookingFrame::busy());
}

// While one booking is under way (its follow-up lets window messages run), a
// second request does nothing; so does one while a desk shows the hourglass.
void TstLending::busyGuardIgnoresSecondRequest()
{
    TestLibrary lib;
    Database& db = lib.database();
    setUp(db, 0, {});
    ScriptedMessages messages;
    BookingFrame frame(db, messages);
    frame.setToday([] { return Day; });
    QPushButton first, second;
    // Asks for the same book for another person through another button. If it got past the guard
    // it would find the book lent and show a conflict, so the empty message list at the end counts
    // as evidence too.
    BookingFrame::Request again{LendingOperation::Loan,
                                &second,
                                [] { return BookingFrame::Keys{"1", "1"}; },
                                [](bool) {},
                                {},
                                {}};
    // Starts as true so that the test also fails if the follow-up, and with it the nested call,
    // never runs.
    bool secondRan = true;
    frame.run({LendingOperation::Loan,
               &first,
               [] {
                   return BookingFrame::Keys{"1", "2"};
               },
               [&](bool) { secondRan = frame.run(again); },
               {},
               {}});
    QVERIFY(!secondRan);
    QCOMPARE(loanRows(db), QStringList{"1/2/2013-03-05/-"});
    QVERIFY(second.isEnabled());

    bool keysRead = false;
    {
        // Shows the hourglass for the length of this block, as a desk does during its own work.
        // The frame must give up before it asks for the keys, hence `keysRead`.
        const WaitCursor deskChoice;
        QVERIFY(!frame.run({LendingOperation::Return,
                            &first,
                            [&] {
                                keysRead = true;
                                return BookingFrame::Keys{"1", {}};
                            },
                            [](bool) {},
                            {},
                            {}}));
    }
    QVERIFY(!keysRead);
    // A return that slipped through would have set the status to 0.
    QCOMPARE(status(db), 1);
    QVERIFY(first.isEnabled());
    QVERIFY(messages.shown().isEmpty());
}

void TstLending::missingKeyEndsSilently()
{
    TestLibrary lib;
    Database& db = lib.database();
    setUp(db, 0, {});
    ScriptedMessages messages;
    BookingFrame frame(db, messages);
    QPushButton button;
    // The last callback of a request takes the place of the follow-up when a key is missing: it
    // runs once per request here, while the follow-up does not run at all.
    int followUps = 0, missing = 0;
    // No person for a loan, no book for a return.
    frame.run({LendingOperation::Loan,
               &button,
               [] {
                   return BookingFrame::Keys{"1", {}};
               },
               [&](bool) { ++followUps; },
               {},
               [&] { ++missing; }});
    frame.run({LendingOperation::Return,
               &button,
               [] {
                   // The book comes first in Keys, the person second. A person alone is not enough
                   // for a return.
                   return BookingFrame::Keys{{}, "1"};
               },
               [&](bool) { ++followUps; },
               {},
               [&] { ++missing; }});
    QCOMPARE(followUps, 0);
    QCOMPARE(missing, 2);
    QVERIFY(messages.shown().isEmpty());
    QVERIFY(loanRows(db).isEmpty());
    QVERIFY(button.isEnabled());
    QVERIFY(!BookingFrame::busy());
}

void TstLending::connectionEndedWhileIdle_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("loan") << int(Loan) << QStringList{"1/2/2013-03-05/-"};
    QTest::newRow("return") << int(Return) << QStringList{"1/2/2013-02-01/2013-03-05"};
    QTest::newRow("extension") << int(Extension) << QStringList{"1/2/2013-03-05/-"};
}

// The server ended the desk's connection while it waited for the next
// booking: the booking is made on a new connection, once.
void TstLending::connectionEndedWhileIdle()
{
    QFETCH(int, op);
    QFETCH(QStringList, after);
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = lib.database();
    setUp(db, op == Loan ? 0 : 1, op == Loan ? QString() : "(1, 2, '2013-02-01', NULL)");
    Desk desk(lib);
    // Ended after opening and before the booking, so the first statement of the booking is the one
    // that fails.
    desk.endConnection();

    // Called without BookingFrame, so the new connection has to come from the lending functions or
    // Database and not from the frame.
    const LendingResult r = run(desk.db, Op(op), "2");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(loanRows(db), after);
    QCOMPARE(status(db), op == Return ? 0 : 1);
}

void TstLending::connectionBreaksDuringBooking_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("times");
    // Whether the booking is stored in the end (on the second try).
    QTest::addColumn<bool>("stored");

    // A deferred constraint trigger fires at COMMIT, when the booking's statements have already
    // succeeded. That puts the break into the commit itself, whereas the BEFORE triggers break a
    // single statement.
    const QString atCommit = "CREATE CONSTRAINT TRIGGER abbrechen AFTER INSERT OR UPDATE ON "
                             "Transaktionen DEFERRABLE INITIALLY DEFERRED";
    const QString onStatus = "CREATE TRIGGER abbrechen BEFORE UPDATE ON Objekte";
    const QString onRows = "CREATE TRIGGER abbrechen BEFORE UPDATE ON Transaktionen";
    QTest::newRow("loan: status, once") << int(Loan) << onStatus << 1 << true;
    QTest::newRow("loan: row, once")
        << int(Loan) << "CREATE TRIGGER abbrechen BEFORE INSERT ON Transaktionen" << 1 << true;
    // Two breaks use up the first try and its one repetition, so nothing is stored. With one break
    // the repetition draws the number 2 and succeeds.
    QTest::newRow("loan: status, twice") << int(Loan) << onStatus << 2 << false;
    QTest::newRow("return: rows, once") << int(Return) << onRows << 1 << true;
    QTest::newRow("return: status, twice") << int(Return) << onStatus << 2 << false;
    QTest::newRow("extension, once") << int(Extension) << onRows << 1 << true;
    QTest::newRow("extension, twice") << int(Extension) << onRows << 2 << false;
    // Broken while committing, the booking is not run again: the desk asks
    // the library whether it is stored.
    QTest::newRow("loan: commit") << int(Loan) << atCommit << 1 << false;
    QTest::newRow("return: commit") << int(Return) << atCommit << 1 << false;
    QTest::newRow("extension: commit") << int(Extension) << atCommit << 1 << false;
}

// The connection breaks in the middle of a booking. The server drops what
// was not committed; the booking is made once more on a new connection, and
// when that breaks too, the desk is told that nothing was booked. Nothing
// is ever stored half, or twice, or reported as done without being stored.
void TstLending::connectionBreaksDuringBooking()
{
    QFETCH(int, op);
    QFETCH(QString, when);
    QFETCH(int, times);
    QFETCH(bool, stored);
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = lib.database();
    const int before = op == Loan ? 0 : 1;
    setUp(db, before, op == Loan ? QString() : "(1, 2, '2013-02-01', NULL)");
    const QStringList rowsBefore = loanRows(db);
    // Must come after setUp(): the commit trigger also fires on inserts, and preparing the loan
    // row would otherwise end the library's own connection and use up the count.
    breakConnection(db, when, times);
    const QStringList bookedRows = op == Loan     ? QStringList{"1/2/2013-03-05/-"}
                                   : op == Return ? QStringList{"1/2/2013-02-01/2013-03-05"}
                                                  : QStringList{"1/2/2013-03-05/-"};
    Desk desk(lib);
    ScriptedMessages messages;
    BookingFrame frame(desk.db, messages);
    frame.setToday([] { return Day; });
    QList<bool> followUps;
    frame.run({operation(Op(op)),
               nullptr,
               [] {
                   return BookingFrame::Keys{"1", "2"};
               },
               [&](bool ok) { followUps << ok; },
               {},
               {}});

    // One follow-up even if the booking took two tries; the repetition stays hidden from the desk.
    QCOMPARE(followUps, QList<bool>{stored});
    QCOMPARE(messages.texts(), stored ? QStringList{} : QStringList{TextConnectionLost});
    QCOMPARE(loanRows(db), stored ? bookedRows : rowsBefore);
    QCOMPARE(status(db), stored ? (op == Return ? 0 : 1) : before);

    // Once the connection holds, the same request books.
    if (!stored) {
        messages.clear();
        // PostgreSQL wants the trigger's table. Among the triggers of the data table only the one
        // on the status mentions Objekte; the others sit on Transaktionen.
        db.exec("DROP TRIGGER abbrechen ON " +
                QString(when.contains("Objekte") ? "Objekte" : "Transaktionen") + ";");
        frame.run({operation(Op(op)),
                   nullptr,
                   [] {
                       return BookingFrame::Keys{"1", "2"};
                   },
                   [](bool) {},
                   {},
                   {}});
        QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join('|')));
        QCOMPARE(loanRows(db), bookedRows);
    }
}

// The connection broke, and the server takes no new one: the booking is
// refused with a clear message and nothing is stored. Once the server takes
// connections again, the desk books as before.
void TstLending::serverUnreachableAfterBreak()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = lib.database();
    setUp(db, 0, {});
    Desk desk(lib);
    ScriptedMessages messages;
    BookingFrame frame(desk.db, messages);
    frame.setToday([] { return Day; });
    QPushButton button;
    const BookingFrame::Request loan{LendingOperation::Loan,
                                     &button,
                                     [] { return BookingFrame::Keys{"1", "2"}; },
                                     [](bool) {},
                                     {},
                                     {}};
    const QString name = lib.server().name;
    // Bars new connections to this database and leaves existing ones alone, so the checks through
    // `db` go on working. It has to come before the desk's connection is ended, or the desk could
    // simply reconnect.
    execOnTestServer(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false;").arg(name));
    desk.endConnection();
    frame.run(loan);
    // Lifted before the first check, because a failing one leaves the test at once and the
    // database would stay closed.
    execOnTestServer(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true;").arg(name));

    QCOMPARE(messages.texts(), QStringList{TextConnectionLost});
    QVERIFY(loanRows(db).isEmpty());
    QCOMPARE(status(db), 0);
    QVERIFY(button.isEnabled());
    QVERIFY(!BookingFrame::busy());

    messages.clear();
    // The same desk and frame are used without another open(), so the desk has to find its way
    // back to the server by itself.
    frame.run(loan);
    QVERIFY(messages.texts().isEmpty());
    QCOMPARE(loanRows(db), QStringList{"1/2/2013-03-05/-"});
    QCOMPARE(status(db), 1);
}

// The connection breaks while the loan is committed, and the server takes
// no new one to ask whether the loan is stored: the desk is told that this
// is not known, and to look before booking again.
void TstLending::commitBreaksAndServerUnreachable()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = lib.database();
    setUp(db, 0, {});
    // Set up after the book and persons exist. It fires on the insert of the loan row, but only
    // when that transaction commits.
    breakConnection(db,
                    "CREATE CONSTRAINT TRIGGER abbrechen AFTER INSERT ON Transaktionen "
                    "DEFERRABLE INITIALLY DEFERRED",
                    1);
    Desk desk(lib);
    ScriptedMessages messages;
    BookingFrame frame(desk.db, messages);
    frame.setToday([] { return Day; });
    QList<bool> followUps;
    const QString name = lib.server().name;
    // The desk is already connected and may go on. Its connection breaks by the trigger during the
    // commit, and only the reconnection that would settle the outcome is refused.
    execOnTestServer(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false;").arg(name));
    frame.run({LendingOperation::Loan,
               nullptr,
               [] {
                   return BookingFrame::Keys{"1", "2"};
               },
               [&](bool ok) { followUps << ok; },
               {},
               {}});
    execOnTestServer(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true;").arg(name));

    // Differs from TextConnectionLost, which states that nothing was booked. Here the desk cannot
    // know that, so it must neither claim it nor repeat the loan by itself, which could store it
    // twice.
    QCOMPARE(messages.texts(),
             QStringList{QString::fromUtf8(
                 "Die Verbindung zum Datenbankserver ist abgebrochen, während die Buchung "
                 "gespeichert wurde. Ob sie gespeichert ist, ließ sich nicht feststellen.\r\r"
                 "Bitte prüfen Sie das Buch, sobald die Verbindung wieder besteht, und buchen "
                 "Sie nur dann noch einmal, wenn die Buchung fehlt.")});
    QCOMPARE(followUps, QList<bool>{false});
    // The server ended the connection before the commit was through.
    QVERIFY(loanRows(db).isEmpty());
    QCOMPARE(status(db), 0);
}

// The connection breaks after the server committed the loan, and before
// another desk returns the same book: the desk learns from the server that
// its transaction committed and reports the loan as done.
void TstLending::commitStoredAnswerLost()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = lib.database();
    setUp(db, 0, {});
    const ServerSettings server = lib.server();
    // The settings are captured by value because the function runs on a relay thread. It connects
    // straight to the server's port, so its own COMMIT does not pass the relay.
    CommitCutter cutter(server.port, [server] {
        // The other desk, on a connection of its own thread.
        {
            // Qt allows a database connection only in the thread that created it, so it is opened,
            // used and closed in here. The inner block destroys it before removeDatabase(), which
            // must not be called while the connection is still in use.
            Database other(QStringLiteral("other-desk"));
            other.setServer(server);
            other.open();
            // One day after the loan, so the expected row 1/2/2013-03-05/2013-03-06 tells the two
            // desks' bookings apart.
            if (!returnBook(other, "1", Day.addDays(1)).ok)
                qFatal("the other desk could not return the book");
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other-desk"));
    });
    ServerSettings relayed = server;
    relayed.host = QStringLiteral("127.0.0.1");
    relayed.port = cutter.port();
    // The server's password for the relay's port too.
    QTemporaryDir passDir;
    // The PostgreSQL client library looks passwords up by host, port, database and user, and the
    // relay's port has no entry yet. The lines are therefore doubled with the port replaced: with
    // ports 5432 and 40001, ":5432:" becomes ":40001:".
    const QByteArray oldPassFile = qgetenv("PGPASSFILE");
    {
        QFile in(QString::fromLocal8Bit(oldPassFile));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray lines = in.readAll();
        QByteArray relayLines = lines;
        relayLines.replace(QByteArray(":" + QByteArray::number(server.port) + ":"),
                           QByteArray(":" + QByteArray::number(relayed.port) + ":"));
        // `out` is closed at the end of this block, which writes the buffered lines to disk before
        // the desk connects and the file is read.
        QFile out(passDir.filePath("pgpass"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(lines + relayLines);
        // On Unix the client library ignores a password file that group or others may read.
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    qputenv("PGPASSFILE", passDir.filePath("pgpass").toLocal8Bit());
    // Puts the variable back however the test ends, a failed check included. It is declared after
    // `passDir` and so destroyed before it, and the variable never names a deleted file.
    struct PassFileBack
    {
        QByteArray old;
        ~PassFileBack() { qputenv("PGPASSFILE", old); }
    } passFileBack{oldPassFile};
    // Declared after the relay, so it closes its connection first and the relay's threads find the
    // end of their streams when they are joined.
    Database desk(QStringLiteral("desk"));
    desk.setServer(relayed);
    desk.open();
    ScriptedMessages messages;
    BookingFrame frame(desk, messages);
    frame.setToday([] { return Day; });
    QList<bool> followUps;
    frame.run({LendingOperation::Loan,
               nullptr,
               [] {
                   return BookingFrame::Keys{"1", "2"};
               },
               [&](bool ok) { followUps << ok; },
               {},
               {}});

    // Checked first, because without the cut the desk would have got its answer and the checks
    // below would say nothing about a lost one.
    QVERIFY(cutter.cut());
    QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join('|')));
    QCOMPARE(followUps, QList<bool>{true});
    // Judged by the book alone, the loan would look as if it had never happened: status 0 and no
    // open row. A desk going by that would report a failure or lend the book again, so the single
    // closed row together with the reported success shows that it asked about its transaction.
    QCOMPARE(loanRows(db), QStringList{"1/2/2013-03-05/2013-03-06"});
    QCOMPARE(status(db), 0);
}

// Creates the application object that the buttons and the override cursor need. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstLending)
#include "tst_lending.moc"

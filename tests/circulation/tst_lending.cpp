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
#include <QTest>

namespace {

enum Op { Loan, Return, Extension };

const QDate Day(2013, 3, 5);

// Book 1 ('A1') and persons 1 and 2; the loan rows the case starts with.
void setUp(Database& db, int status, const QString& rows)
{
    db.exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Genre, Zustand, Ausleihstatus) "
            "VALUES (1, 'A1', 'Der Garten', 1, 1, ?);",
            {status});
    db.exec("INSERT INTO Personen (PersonenID, PersonenNr, Nachname, Vorname) VALUES "
            "(1, 1, 'Jäger', 'Ida'), (2, 2, 'Roth', 'Max');");
    if (!rows.isEmpty())
        db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
                "VALUES " +
                rows + ";");
}

// Every loan row as "book/person/loan date/return date or -".
QStringList loanRows(Database& db)
{
    QStringList out;
    QSqlQuery q = db.query("SELECT ObjektID, PersonenID, TransaktDatum, "
                           "ifnull(RueckgabeDatum, '-') FROM Transaktionen ORDER BY TransaktID;");
    while (q.next())
        out << QStringLiteral("%1/%2/%3/%4")
                   .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                        q.value(3).toString());
    return out;
}

int status(Database& db)
{
    return db.scalar("SELECT Ausleihstatus FROM Objekte WHERE ObjektID = 1;").toInt();
}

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

LendingOperation operation(Op op)
{
    return op == Loan     ? LendingOperation::Loan
           : op == Return ? LendingOperation::Return
                          : LendingOperation::Extension;
}

} // namespace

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

    QTest::newRow("loan") << 0 << "" << int(Loan) << "2" << QStringList{"1/2/2013-03-05/-"} << 1
                          << none;
    QTest::newRow("loan keeps the history")
        << 0 << "(1, 1, '2013-01-02', '2013-01-20')" << int(Loan) << "2"
        << QStringList{"1/1/2013-01-02/2013-01-20", "1/2/2013-03-05/-"} << 1 << none;
    QTest::newRow("extension by the borrower")
        << 1 << "(1, 1, '2013-01-02', '2013-01-20'), (1, 2, '2013-02-01', NULL)" << int(Extension)
        << "2" << QStringList{"1/1/2013-01-02/2013-01-20", "1/2/2013-03-05/-"} << 1 << none;
    QTest::newRow("extension on the day of the loan")
        << 1 << "(1, 2, '2013-03-05', NULL)" << int(Extension) << "2"
        << QStringList{"1/2/2013-03-05/-"} << 1 << none;
    // The person's loan of the book was closed since the desk showed it.
    QTest::newRow("extension without the person's open row")
        << 1 << "(1, 1, '2013-01-02', '2013-01-20'), (1, 2, '2013-02-01', NULL)" << int(Extension)
        << "1" << QStringList{"1/1/2013-01-02/2013-01-20", "1/2/2013-02-01/-"} << 1
        << int(LendingConflict::LoanClosed);
    QTest::newRow("return of one open row")
        << 1 << "(1, 1, '2013-01-02', '2013-01-20'), (1, 2, '2013-02-01', NULL)" << int(Return)
        << "" << QStringList{"1/1/2013-01-02/2013-01-20", "1/2/2013-02-01/2013-03-05"} << 0 << none;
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
    QTest::newRow("loan of a book set aside by hand")
        << 2 << "" << int(Loan) << "2" << QStringList{} << 2
        << int(LendingConflict::BookNotAvailable);
    QTest::newRow("loan to a deleted person")
        << 0 << "" << int(Loan) << "9" << QStringList{} << 0 << int(LendingConflict::PersonGone);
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
    const QLocale old;
    QLocale::setDefault(locale);
    TestLibrary lib;
    Database& db = lib.database();
    setUp(db, 0, {});
    ScriptedMessages messages;
    BookingFrame frame(db, messages);
    frame.run({LendingOperation::Loan,
               nullptr,
               [] {
                   return BookingFrame::Keys{"1", "1"};
               },
               [](bool) {},
               {},
               {}});
    QLocale::setDefault(old);

    QVERIFY(messages.shown().isEmpty());
    // Today's local date without time of day, as the lists and reports read it.
    QCOMPARE(db.scalar("SELECT TransaktDatum FROM Transaktionen;").toString(),
             QDate::currentDate().toString(Qt::ISODate));
    QCOMPARE(lendingDateText(Day), QStringLiteral("2013-03-05"));
}

void TstLending::failingStep_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("step");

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
    const QStringList rowsBefore = loanRows(db);
    db.exec("CREATE TRIGGER gesperrt " + trigger + " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");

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
                                    followUps << ok;
                                    // The failure is shown before the desk refreshes.
                                    QCOMPARE(messages.shown().size(), 1);
                                },
                                [&](const QString& t) { traced << t; },
                                {}});
    QVERIFY(ran);
    QCOMPARE(messages.texts(), QStringList{"Exception: Transaktion \"Buchen\" fehlgeschlagen (" +
                                           step + ")\r\rDatenbankfehler :\rgesperrt"});
    QCOMPARE(followUps, QList<bool>{false});
    QCOMPARE(loanRows(db), rowsBefore);
    QCOMPARE(status(db), before);
    QVERIFY(button.isEnabled());
    QVERIFY(!QGuiApplication::overrideCursor());
    if (op == Extension)
        QCOMPARE(traced, (QStringList{"GetLocaleFormatSettings", "TADOCommand.Create",
                                      "ADOConnection_zurMDB",
                                      "ADOCommandText setzen mit PersonenID", "AdoCommand.Execute",
                                      "AdoCommand finally free", "AdoCommand exception"}));

    // Without the fault the same request books.
    db.exec("DROP TRIGGER gesperrt;");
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
    BookingFrame::Request again{LendingOperation::Loan,
                                &second,
                                [] { return BookingFrame::Keys{"1", "1"}; },
                                [](bool) {},
                                {},
                                {}};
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

QTEST_MAIN(TstLending)
#include "tst_lending.moc"

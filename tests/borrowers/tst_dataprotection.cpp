// The data protection duties: anonymising returned loans after the time the
// settings give, the inactive persons and their deletion (never one who
// holds a book), the information file about one person, the settings in the
// INI file, and the dialog over them. Each run is checked against the rows
// the test expects it to touch, and a refused statement leaves everything
// as it was.

#include "../catalogue/TestRows.h"
#include "DataProtection.h"
#include "DataSet.h"
#include "FormRun.h"
#include "IniFile.h"
#include "LendingRules.h"
#include "LibraryLists.h"
#include "ProgramWindows.h"
#include "ScriptedServices.h"
#include "TLesarieForm.h"
#include "TdlgDatenschutz.h"
#include "TdlgJahresstatistik.h"
#include "TestLibrary.h"
#include "ValueLabel.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using KeyList = QList<qlonglong>;

namespace {

// Each test that needs rows builds its own temporary library, puts the Fill rows into it, calls
// the DataProtection functions or works the dialog, and then compares the tables with keys worked
// out by hand. Today replaces the real date wherever an age is reckoned, so the expected keys do
// not shift as time passes. The expectations hang together: a changed date, person or loan in Fill
// moves the results of several tests at once. The last two tests reach the same functions through
// the windows, with scripted answers in place of a user.
const QDate Today(2026, 6, 15);

// Anna (returned in 2020), Bert (holds a book since 2021, full address),
// Cora (returned today and in March), Dora (never borrowed, changed 2018),
// Emil (never borrowed, registered this year), Fritz (lent 2021, returned
// 2025), Gerd (returned 2022, never changed). Loan 7 is anonymised already.
constexpr const char* Fill[] = {
    "INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Verfasser, Genre, Zustand, "
    "Ausleihstatus) VALUES (1, 'A1', 'Der Garten', 'Ada Blum', 1, 1, 0), "
    "(2, 'B2', 'Die Brücke', 'Bert Hahn', 1, 1, 1), (3, 'C3', 'Das Feuer', 'Cora Wald', 1, 1, 0), "
    "(4, 'D4', 'Die Sterne', 'Dora Berg', 1, 1, 0);",
    "INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, Strasse, HausNr, "
    "Postleitzahl, Ort, TelefonVorwahl, TelefonNachwahl, Email, Aenderungsdatum, Bemerkungen) "
    "VALUES "
    "(1, 1, 'Anna', 'Albrecht', NULL, NULL, NULL, 'Bonn', NULL, NULL, NULL, '2019-01-01', NULL), "
    "(2, 2, 'Bert', 'Baum', 'Ringweg', '5', '53111', 'Bonn', '0228', '123456', "
    "'bert@example.org', '2021-01-01', 'liest gern'), "
    "(3, 3, 'Cora', 'Clemens', NULL, NULL, NULL, 'Köln', NULL, NULL, NULL, '2026-01-01', NULL), "
    "(4, 4, 'Dora', 'Dorn', NULL, NULL, NULL, 'Bonn', NULL, NULL, NULL, '2018-02-02', NULL), "
    "(5, 5, 'Emil', 'Ernst', NULL, NULL, NULL, 'Bonn', NULL, NULL, NULL, '2026-01-10', NULL), "
    "(6, 6, 'Fritz', 'Fuchs', NULL, NULL, NULL, 'Bonn', NULL, NULL, NULL, '2021-01-01', NULL), "
    "(7, 7, 'Gerd', 'Graf', NULL, NULL, NULL, 'Bonn', NULL, NULL, NULL, NULL, NULL);",
    "INSERT INTO Transaktionen (TransaktID, ObjektID, PersonenID, TransaktDatum, "
    "RueckgabeDatum) VALUES "
    "(1, 1, 1, '2020-04-01', '2020-05-01'), (2, 2, 2, '2021-01-01', NULL), "
    "(3, 3, 3, '2026-06-01', '2026-06-15'), (4, 4, 6, '2021-01-01', '2025-09-01'), "
    "(5, 1, 7, '2022-01-10', '2022-02-01'), (6, 3, 3, '2026-02-01', '2026-03-01'), "
    "(7, 4, NULL, '2019-01-01', '2019-02-01');",
};

// The reminders table as the program makes it where reminders are written.
constexpr char CreateReminders[] =
    "CREATE TABLE Mahnungen (MahnungID integer PRIMARY KEY, TransaktID integer NOT NULL, "
    "Stufe integer, Mahndatum DATE, Versandart VARCHAR(10));";

// Sets up the shared starting state in an empty library: four books, seven persons and seven
// loans, of which loan 2 is open and loan 7 already has no person. The order of Fill matters to a
// reader of the keys, as books and persons go in before the loans that name them.
void fill(Database& db)
{
    // The texts hold umlauts ("Die Brücke", "Köln"), so they are decoded as UTF-8; Latin-1
    // decoding would store garbled titles and the report tests would no longer find their lines.
    for (const char* sql : Fill)
        db.exec(QString::fromUtf8(sql));
    TestRows::keysFollowRows(db);
}

// The loans without a person, by key.
KeyList anonymised(Database& db)
{
    // Sorted by key in the statement, because the callers compare the list as a whole and a
    // different order would count as a difference. After fill() alone the result is {7}.
    KeyList out;
    QSqlQuery q = db.query(QStringLiteral(
        "SELECT TransaktID FROM Transaktionen WHERE PersonenID IS NULL ORDER BY TransaktID;"));
    while (q.next())
        out << q.value(0).toLongLong();
    return out;
}

// Returns the first value of the statement as a number, so it serves for a single key as well as
// for a count. The statement is decoded as Latin-1 and should therefore stay plain ASCII.
qlonglong count(Database& db, const char* sql)
{
    return db.scalar(QString::fromLatin1(sql)).toLongLong();
}

// Every lending rule holds: the move to a server would find nothing wrong.
void lendingRulesHold(Database& db)
{
    // Each rule's statement counts the rows that break it, so zero means the rule holds. A failing
    // QVERIFY2 leaves only this helper: the test is marked as failed, but the calling function
    // goes on.
    for (const LendingRules::Rule& r : LendingRules::All)
        QVERIFY2(db.scalar(QString::fromLatin1(r.sql)).toLongLong() == 0, r.description);
}

// The whole library, one text per row, to see that a failed run changed nothing.
QStringList rows(Database& db)
{
    // Takes every column of a loan but only key and surname of a person, so a change to a person's
    // address would not show in the comparison.
    QStringList out;
    for (const char* sql :
         {"SELECT TransaktID, ObjektID, PersonenID, TransaktDatum, RueckgabeDatum FROM "
          "Transaktionen ORDER BY 1;",
          "SELECT PersonenID, Nachname FROM Personen ORDER BY 1;"}) {
        QSqlQuery q = db.query(QString::fromLatin1(sql));
        while (q.next()) {
            // One loop serves both statements: it stops at the first column that does not exist,
            // after two cells for a person and five for a loan. NULL becomes "-", which keeps a
            // missing person or return date apart from an empty text; loan 2 reads
            // "2|2|2|2021-01-01|-".
            QStringList cells;
            for (int i = 0; i < 5 && q.value(i).isValid(); ++i)
                cells << (q.isNull(i) ? QStringLiteral("-") : q.value(i).toString());
            out << cells.join(QLatin1Char('|'));
        }
    }
    return out;
}

// Keeps the order of the list it is given, so comparing the names also checks how the persons are
// sorted.
QStringList names(const QList<DataProtection::InactivePerson>& persons)
{
    QStringList out;
    for (const auto& p : persons)
        out << p.name;
    return out;
}

} // namespace

// Qt Test calls a slot once for each row that its _data partner adds, and runs the slots without a
// partner once. No members are kept between the runs: every run makes a new library, so no test
// depends on the one before it.
class TstDataProtection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void anonymise_data();
    void anonymise();
    void inactivePersons_data();
    void inactivePersons();
    void deletion_data();
    void deletion();
    void refusedRunChangesNothing_data();
    void refusedRunChangesNothing();
    void informationAboutAPerson_data();
    void informationAboutAPerson();
    void historyNote_data();
    void historyNote();
    void settingsInTheIniFile();
    void dialog();
    void fromTheProgramsTabs();
};

// The expected keys follow from the return dates in Fill, counted back from Today. After 3 months
// the limit is 15 March 2026, so loan 6 (returned 1 March) loses its person and loan 3 (returned
// 15 June) keeps it. Loan 7 is in every row because it has no person from the start, and loan 2 is
// in none because it is still open.
void TstDataProtection::anonymise_data()
{
    QTest::addColumn<int>("months");
    QTest::addColumn<KeyList>("expected"); // loans without a person afterwards

    // With 0 months even loan 3, returned on Today itself, is due.
    QTest::newRow("nach Rückgabe sofort") << 0 << KeyList{1, 3, 4, 5, 6, 7};
    QTest::newRow("nach 3 Monaten") << 3 << KeyList{1, 4, 5, 6, 7};
    // The limit is 15 June 2025: loan 4, returned on 1 September 2025, is still too recent, while
    // loan 5 from 2022 is past it.
    QTest::newRow("nach 1 Jahr") << 12 << KeyList{1, 5, 7};
    QTest::newRow("nach 2 Jahren") << 24 << KeyList{1, 5, 7};
    // The limit is 15 June 2021, which lies between the return of loan 1 in May 2020 and that of
    // loan 5 in February 2022.
    QTest::newRow("nach 5 Jahren") << 60 << KeyList{1, 7};
    // Never must make no loan due at all, so the one key left is that of loan 7.
    QTest::newRow("nie") << DataProtection::Never << KeyList{7};
}

// Counts first, then runs, with the same limit for both: the number announced beforehand has to be
// the number of rows changed.
void TstDataProtection::anonymise()
{
    QFETCH(int, months);
    QFETCH(KeyList, expected);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    const QDate before = DataProtection::anonymiseBefore(Today, months);
    const qlonglong due = DataProtection::countDue(db, before);
    // One less than the expected keys, since loan 7 was anonymised before and must not be counted
    // as due again. For 12 months that is 3 - 1 = 2, loans 1 and 5.
    QCOMPARE(due, qlonglong(expected.size() - 1));
    const DataProtection::Outcome o = DataProtection::anonymiseReturnedLoans(db, before);
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.loans, due);
    QCOMPARE(o.summary(), QStringLiteral("Anonymisierte Ausleihen: %1.").arg(due));
    QCOMPARE(anonymised(db), expected);
    // The rows stay for the counts; the open loan keeps its borrower.
    QCOMPARE(count(db, "SELECT count(*) FROM Transaktionen;"), 7LL);
    // This reads a key and not a count: loan 2 is the one row without a return date, so the value
    // has to be Bert's key 2.
    QCOMPARE(count(db, "SELECT PersonenID FROM Transaktionen WHERE RueckgabeDatum IS NULL;"), 2LL);
    lendingRulesHold(db);
    // A second run finds nothing left to do.
    QCOMPARE(DataProtection::anonymiseReturnedLoans(db, before).loans, 0LL);
}

// The limits lie in mid-June of 2023, 2025, 2021 and 2016 for the four rows. A person is listed
// when the latest trace of them, be it a loan, a return or a change of their data, is older than
// that.
void TstDataProtection::inactivePersons_data()
{
    QTest::addColumn<int>("years");
    QTest::addColumn<QStringList>("expected");

    // Bert holds a book; Cora, Emil and Fritz borrowed or were registered lately.
    QTest::newRow("3 Jahre") << 3 << QStringList{"Albrecht, Anna", "Dorn, Dora", "Graf, Gerd"};
    // Same list as for three years: Fritz was lent his book long ago, but its return in September
    // 2025 is less than a year before Today and keeps him active.
    QTest::newRow("1 Jahr") << 1 << QStringList{"Albrecht, Anna", "Dorn, Dora", "Graf, Gerd"};
    // Gerd borrowed in 2022; Fritz was lent a book in 2021 and returned it in 2025.
    QTest::newRow("5 Jahre") << 5 << QStringList{"Albrecht, Anna", "Dorn, Dora"};
    // The oldest trace in Fill is Dora's change in February 2018, eight years back, so nobody is
    // inactive for ten.
    QTest::newRow("10 Jahre") << 10 << QStringList{};
}

void TstDataProtection::inactivePersons()
{
    QFETCH(int, years);
    QFETCH(QStringList, expected);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    fill(lib.database());
    const auto persons = DataProtection::inactivePersons(
        lib.database(), DataProtection::inactiveBefore(Today, years));
    QCOMPARE(names(persons), expected);
    // The row for 10 years gives an empty list, on which first() must not be called. In the other
    // rows the first person is Anna.
    if (!persons.isEmpty()) {
        QCOMPARE(persons.first().number, QStringLiteral("1"));
        // Anna's loan began on 1 April 2020 and ended on 1 May 2020; the later of the two dates
        // counts as her last activity.
        QCOMPARE(persons.first().lastActivity, QDate(2020, 5, 1));
        QCOMPARE(persons.first().changed, QDate(2019, 1, 1));
    }
}

// The numbers of deleted and kept persons add up to the number of keys passed in, and the loans
// are those that lose their person through the deletion. Loan 7 appears in each last column
// without being counted, as it had no person before.
void TstDataProtection::deletion_data()
{
    QTest::addColumn<KeyList>("keys");
    QTest::addColumn<qlonglong>("deleted");
    QTest::addColumn<qlonglong>("loans");
    QTest::addColumn<qlonglong>("kept");
    QTest::addColumn<KeyList>("anonymisedAfter");

    // Anna and Gerd have one returned loan each (1 and 5) and Dora has none, which makes three
    // persons but two loans.
    QTest::newRow("the listed ones") << KeyList{1, 4, 7} << 3LL << 2LL << 0LL << KeyList{1, 5, 7};
    // Bert holds a book and Cora borrowed this month: whatever the list
    // said, they stay.
    QTest::newRow("one holding a book, one active")
        << KeyList{1, 2, 3} << 1LL << 1LL << 2LL << KeyList{1, 7};
    // An empty list of keys is a valid call: it succeeds and changes nothing.
    QTest::newRow("none") << KeyList{} << 0LL << 0LL << 0LL << KeyList{7};
}

// Hands over the keys directly, without asking for the list of inactive persons first, so that the
// function's own check of each person is what is tested. The limit is three years in every row.
void TstDataProtection::deletion()
{
    QFETCH(KeyList, keys);
    QFETCH(qlonglong, deleted);
    QFETCH(qlonglong, loans);
    QFETCH(qlonglong, kept);
    QFETCH(KeyList, anonymisedAfter);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    const DataProtection::Outcome o =
        DataProtection::deleteInactivePersons(db, keys, DataProtection::inactiveBefore(Today, 3));
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.persons, deleted);
    QCOMPARE(o.loans, loans);
    QCOMPARE(o.skipped, kept);
    // Only the beginning of the summary is compared; what may follow it, for instance when persons
    // were skipped, is left open here.
    QVERIFY(o.summary().startsWith(
        QStringLiteral("Gelöschte Personen: %1. Anonymisierte Ausleihen: %2.")
            .arg(deleted)
            .arg(loans)));
    QCOMPARE(count(db, "SELECT count(*) FROM Personen;"), 7 - deleted);
    // Deleting a person must not delete their loans: all seven rows stay, and only the reference
    // to the person goes.
    QCOMPARE(count(db, "SELECT count(*) FROM Transaktionen;"), 7LL);
    QCOMPARE(anonymised(db), anonymisedAfter);
    QCOMPARE(count(db, "SELECT count(*) FROM Personen WHERE PersonenID = 2;"), 1LL);
    lendingRulesHold(db);
}

// The event goes into the refusal set up in the test, and the flag chooses which of the two runs
// is started against it.
void TstDataProtection::refusedRunChangesNothing_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("deletion");
    QTest::newRow("anonymising") << QStringLiteral("BEFORE UPDATE ON Transaktionen") << false;
    // The second person's deletion is refused after the first went through.
    QTest::newRow("deletion") << QStringLiteral("BEFORE DELETE ON Personen") << true;
}

// Makes the database refuse a statement in the middle of a run and checks that the run is undone
// as a whole. In the deletion case Anna's part, including the change to her loan 1, has to be
// taken back when Dora is refused.
void TstDataProtection::refusedRunChangesNothing()
{
    QFETCH(QString, event);
    QFETCH(bool, deletion);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    // The condition limits the refusal to Dora (key 4), so Anna's deletion can go through first;
    // for anonymising it is empty and any update of a loan is refused. The snapshot is taken after
    // this step, just before the run.
    TestRows::refuse(db, QStringLiteral("verweigert"), event,
                     deletion ? QStringLiteral("OLD.PersonenID = 4") : QString(),
                     QStringLiteral("Nicht erlaubt"));
    const QStringList before = rows(db);
    const DataProtection::Outcome o =
        deletion
            ? DataProtection::deleteInactivePersons(db, {1, 4},
                                                    DataProtection::inactiveBefore(Today, 3))
            : DataProtection::anonymiseReturnedLoans(db, DataProtection::anonymiseBefore(Today, 0));
    QVERIFY(!o.ok);
    QVERIFY2(
        o.summary().startsWith(QStringLiteral("Es wurde nichts geändert.\r\rDatenbankfehler :\r")),
        qPrintable(o.summary()));
    QVERIFY2(o.summary().contains(QStringLiteral("Nicht erlaubt")), qPrintable(o.summary()));
    // The counts must be zero too, although one person was already deleted when the refusal came:
    // they tell what lasts, not what was tried.
    QCOMPARE(o.persons, 0LL);
    QCOMPARE(o.loans, 0LL);
    QCOMPARE(rows(db), before);
}

// Each row gives lines the report must hold and words it must not hold. The words come from other
// persons' data, so they show that nothing of another borrower slips into the report.
void TstDataProtection::informationAboutAPerson_data()
{
    QTest::addColumn<qlonglong>("person");
    QTest::addColumn<bool>("reminders");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("absent");

    const QStringList bert{
        "  Personen-Nr: 2",
        "  Vorname: Bert",
        "  Nachname: Baum",
        "  Straße: Ringweg",
        "  Hausnummer: 5",
        "  Postleitzahl: 53111",
        "  Ort: Bonn",
        "  Telefon-Vorwahl: 0228",
        "  Telefon-Nummer: 123456",
        "  E-Mail: bert@example.org",
        "  Letzte Änderung: 01.01.2021",
        "  Bemerkungen: liest gern",
        "Offene Ausleihen: 1",
        "  Buch-Nr B2: Die Brücke – Bert Hahn, ausgeliehen am 01.01.2021",
        "Zurückgegebene Ausleihen: 0",
    };
    // Without a table Mahnungen the report says that the library keeps no reminders, while an
    // existing table without a reminder for the person gives "Mahnungen: 0", as in the row for
    // Cora.
    QTest::newRow("without reminders")
        << 2LL << false
        << (bert + QStringList{"Mahnungen: keine (die Bibliothek führt keine Mahnungen)"})
        << QStringList{"Cora", "Das Feuer"};
    QTest::newRow("with reminders")
        << 2LL << true
        << (bert + QStringList{"Mahnungen: 2",
                               "  1. Mahnung vom 01.03.2021 (Brief) zu Buch-Nr "
                               "B2: Die Brücke",
                               "  2. Mahnung vom 01.04.2021 (E-Mail) zu Buch-Nr B2: Die Brücke"})
        << QStringList{"Cora"};
    // The loan of another person that has a reminder is not hers.
    QTest::newRow("returned loans")
        << 3LL << true
        << QStringList{"  Nachname: Clemens",
                       "Offene Ausleihen: 0",
                       "Zurückgegebene Ausleihen: 2",
                       "  Buch-Nr C3: Das Feuer – Cora Wald, ausgeliehen am 01.02.2026, "
                       "zurückgegeben am 01.03.2026",
                       "  Buch-Nr C3: Das Feuer – Cora Wald, ausgeliehen am 01.06.2026, "
                       "zurückgegeben am 15.06.2026",
                       "Mahnungen: 0"}
        << QStringList{"Baum", "Brücke"};
}

// Asks for the report at a fixed day and time, so the line "Erstellt am" can be compared as well.
void TstDataProtection::informationAboutAPerson()
{
    QFETCH(qlonglong, person);
    QFETCH(bool, reminders);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    // The table is made only for the rows that ask for it, since fill() does not create it. Both
    // reminders belong to loan 2 and reach Bert through that loan, as a reminder row holds no
    // person of its own.
    if (reminders) {
        db.exec(QString::fromLatin1(CreateReminders));
        db.exec(QStringLiteral("INSERT INTO Mahnungen (MahnungID, TransaktID, Stufe, Mahndatum, "
                               "Versandart) VALUES (1, 2, 1, '2021-03-01', 'Brief'), "
                               "(2, 2, 2, '2021-04-01', 'E-Mail');"));
    }
    const QString report = DataProtection::personReport(db, person, QDateTime(Today, QTime(9, 30)));
    // Split into lines so that each expected text has to match a whole line, leading blanks
    // included. The order of the lines after the first two is not checked, whereas the forbidden
    // words are searched for in the whole text.
    const QStringList got = report.split(QLatin1Char('\n'));
    QCOMPARE(got.value(0), QStringLiteral("Auskunft über die gespeicherten Daten einer Person"));
    QCOMPARE(got.value(1), QStringLiteral("Erstellt am 15.06.2026 um 09:30 Uhr"));
    for (const QString& line : lines)
        QVERIFY2(got.contains(line), qPrintable(line + QStringLiteral("\n---\n") + report));
    for (const QString& word : absent)
        QVERIFY2(!report.contains(word), qPrintable(word));
    // There is no person 99 in Fill; an unknown key gives an empty text and not a report with
    // empty fields.
    QCOMPARE(DataProtection::personReport(db, 99, QDateTime(Today, QTime(9, 30))), QString());
}

// The note depends on two things: whether any loan without a person exists, and the present
// setting. With "nie" it still appears when earlier runs have left such loans, but names no
// period, as the setting no longer tells one.
void TstDataProtection::historyNote_data()
{
    QTest::addColumn<int>("months");
    QTest::addColumn<bool>("anyAnonymised");
    QTest::addColumn<QString>("note");
    QTest::newRow("none anonymised") << 12 << false << QString();
    QTest::newRow("nach 1 Jahr")
        << 12 << true
        << QStringLiteral("Ausleihen, die vor mehr als einem Jahr zurückgegeben wurden, sind "
                          "anonymisiert und hier nicht aufgeführt.");
    QTest::newRow("nach 6 Monaten")
        << 6 << true
        << QStringLiteral("Ausleihen, die vor mehr als 6 Monaten zurückgegeben wurden, sind "
                          "anonymisiert und hier nicht aufgeführt.");
    QTest::newRow("sofort") << 0 << true
                            << QStringLiteral("Zurückgegebene Ausleihen werden anonymisiert und "
                                              "sind hier nicht aufgeführt.");
    QTest::newRow("nie, after earlier runs")
        << -1 << true
        << QStringLiteral("Frühere Ausleihen wurden anonymisiert und sind hier nicht aufgeführt.");
}

void TstDataProtection::historyNote()
{
    QFETCH(int, months);
    QFETCH(bool, anyAnonymised);
    QFETCH(QString, note);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    // Loan 7 is the only loan without a person in Fill; deleting it gives a library in which
    // nothing was ever anonymised.
    if (!anyAnonymised)
        db.exec(QStringLiteral("DELETE FROM Transaktionen WHERE PersonenID IS NULL;"));
    DataProtection::Settings s;
    s.retentionMonths = months;
    QCOMPARE(DataProtection::historyNote(db, s), note);
}

// Follows the settings from a missing file through writing and reading back to damaged values. It
// needs no rows, so the library only provides the folder for the INI file.
void TstDataProtection::settingsInTheIniFile()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    const IniFile ini(lib.path(QStringLiteral("Lesarie.ini")));
    // Without the keys nothing is ever anonymised.
    QCOMPARE(DataProtection::readSettings(ini).retentionMonths, DataProtection::Never);
    QCOMPARE(DataProtection::readSettings(ini).inactiveYears, 3);
    QVERIFY(DataProtection::writeSettings(ini, {12, 5}));
    // Read past readSettings to fix the section and key names on disk. The fallback 0 differs from
    // the 12 written, so a missing key cannot pass for a right one.
    QCOMPARE(ini.readInteger(QStringLiteral("Datenschutz"),
                             QStringLiteral("AnonymisierenNachMonaten"), 0),
             12);
    QCOMPARE(DataProtection::readSettings(ini).inactiveYears, 5);
    QCOMPARE(DataProtection::retentionText(12), QStringLiteral("nach 1 Jahr"));
    // Full years are named as years, anything else in months: 12 becomes "nach 1 Jahr", 18 stays
    // "nach 18 Monaten".
    QCOMPARE(DataProtection::retentionText(18), QStringLiteral("nach 18 Monaten"));
    // A damaged value falls back to what keeps the data.
    ini.writeString(QStringLiteral("Datenschutz"), QStringLiteral("AnonymisierenNachMonaten"),
                    QStringLiteral("bald"));
    ini.writeString(QStringLiteral("Datenschutz"), QStringLiteral("InaktivNachJahren"),
                    QStringLiteral("0"));
    // The fallback is Never and not 0, because 0 would anonymise every returned loan at once. In
    // the same way 0 years falls back to 3, as it would make nearly everybody inactive.
    QCOMPARE(DataProtection::readSettings(ini).retentionMonths, DataProtection::Never);
    QCOMPARE(DataProtection::readSettings(ini).inactiveYears, 3);
}

// One session in the dialog whose steps build on each other: anonymise, delete, save the
// information file, change the setting. The order counts, since the deletion later reports 0 loans
// only because the first step has already taken the person from loans 1 and 5.
void TstDataProtection::dialog()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    const QString iniPath = lib.path(QStringLiteral("Lesarie.ini"));
    QVERIFY(DataProtection::writeSettings(IniFile(iniPath), {12, 3}));
    ScriptedMessages messages;
    // The last argument supplies the key of the person the information is about, here fixed to
    // Bert. The day is replaced before the dialog is shown, so the labels and the list read below
    // are reckoned from Today.
    TdlgDatenschutz dialog(db, messages, iniPath, [] { return qlonglong(2); });
    dialog.setToday([] { return Today; });
    QSignalSpy changed(&dialog, &TdlgDatenschutz::libraryChanged);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    auto* due = dialog.findChild<QLabel*>(QStringLiteral("lblDatenschutzFaellig"));
    QCOMPARE(
        ValueLabel::accessibleText(due),
        QStringLiteral("Fällig: 2 zurückgegebene Ausleihen, zurückgegeben vor dem 15.06.2025"));
    auto* person = dialog.findChild<QLabel*>(QStringLiteral("lblDatenschutzPerson"));
    QCOMPARE(ValueLabel::accessibleText(person),
             QStringLiteral("Person: Baum, Bert (Personen-Nr 2)"));

    // Declined: nothing changes. Agreed: the statement says what changes,
    // the answer what changed.
    messages.answer(false);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnDatenschutzAnonymisieren")),
                      Qt::LeftButton);
    // Declining leaves loan 7 as the only one without a person. It also sends no libraryChanged,
    // which the count of 1 after the second click confirms.
    QCOMPARE(anonymised(db), KeyList{7});
    messages.answer(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnDatenschutzAnonymisieren")),
                      Qt::LeftButton);
    // The extra parentheses keep the commas inside the braces from being taken as separate
    // arguments of the macro.
    QCOMPARE(anonymised(db), (KeyList{1, 5, 7}));
    QVERIFY(messages.texts().value(1).startsWith(
        QStringLiteral("2 zurückgegebene Ausleihen (zurückgegeben vor dem 15.06.2025) werden "
                       "anonymisiert")));
    QCOMPARE(messages.texts().value(2), QStringLiteral("Anonymisierte Ausleihen: 2."));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("btnDatenschutzAnonymisieren"))
                 ->isEnabled());

    // The three inactive persons, all marked; Dora unmarked stays.
    auto* grid = dialog.findChild<QTableWidget*>(QStringLiteral("gridDatenschutzInaktiv"));
    // Anna and Gerd are still listed after their loans were anonymised, although Gerd now has
    // neither a loan nor a change date to go by.
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(grid->item(1, 1)->text(), QStringLiteral("Dorn, Dora"));
    QCOMPARE(grid->item(1, 3)->text(), QStringLiteral("keine zugeordnet"));
    // The selection of the table is the mark for deletion, so every cell of Dora's row has to be
    // unselected for the row to count as unmarked.
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->item(1, c)->setSelected(false);
    messages.clear();
    messages.answer(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnDatenschutzLoeschen")),
                      Qt::LeftButton);
    QCOMPARE(messages.texts().value(0).left(42),
             QStringLiteral("2 Personen werden mit allen Angaben zur Pe"));
    QCOMPARE(messages.texts().value(1),
             QStringLiteral("Gelöschte Personen: 2. Anonymisierte Ausleihen: 0."));
    // Seven persons less Anna and Gerd; the grid below then holds Dora alone.
    QCOMPARE(count(db, "SELECT count(*) FROM Personen;"), 5LL);
    QCOMPARE(count(db, "SELECT count(*) FROM Personen WHERE PersonenID = 4;"), 1LL);
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(changed.count(), 2);

    // The information file, in UTF-8.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("auskunft.txt"));
    messages.clear();
    messages.answerFile(file);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnDatenschutzAuskunft")),
                      Qt::LeftButton);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(f.readAll());
    // The file is opened without text mode, so the line break directly after the name is checked
    // as it is stored.
    QVERIFY(written.contains(QStringLiteral("  Nachname: Baum\n")));
    QVERIFY(written.contains(QStringLiteral("Die Brücke")));
    QCOMPARE(messages.texts().last(), QStringLiteral("Die Auskunft wurde gespeichert:\r") + file);

    // The setting chosen in the dialog goes into the INI file.
    auto* retention = dialog.findChild<QComboBox*>(QStringLiteral("cbxDatenschutzAufbewahrung"));
    QCOMPARE(retention->currentText(), QStringLiteral("nach 1 Jahr"));
    // Choosing another entry is enough to save it, with no button pressed. The check reads through
    // a new IniFile object, and the label of due loans has to follow the new setting at once.
    retention->setCurrentIndex(retention->findText(QStringLiteral("nie")));
    QCOMPARE(DataProtection::readSettings(IniFile(iniPath)).retentionMonths, DataProtection::Never);
    QCOMPARE(ValueLabel::accessibleText(due),
             QStringLiteral("Fällig: keine (Einstellung \"nie\")"));
    // An answer left over would mean that a question the test counted on was never asked.
    QVERIFY(messages.allAnswersUsed());
}

// The program's own wiring: "Datenschutz …" beside the search on the persons
// tab for the person shown there, the persons lists opened again after a
// deletion; "Jahresstatistik …" on the reports tab.
void TstDataProtection::fromTheProgramsTabs()
{
    // Rows and INI file have to be in place before the program's form is started, because the form
    // then opens them as it would any library.
    TestLibrary lib;
    QVERIFY(lib.isValid());
    fill(lib.database());
    writeIni(lib, QStringLiteral("[Datenschutz]\nAnonymisierenNachMonaten=12\n"
                                 "InaktivNachJahren=3\n"));
    FormRun run;
    ProgramWindows windows(*run.form);
    QVERIFY(run.start());
    run.pages()->setCurrentIndex(TLesarieForm::PageLeser);
    DataSet* persons = run.lists().ADODataSet_Personen;
    QCOMPARE(persons->recordCount(), 7);
    // Moves the persons list to Bert; the dialog opened from the tab has to take its person from
    // this position.
    QVERIFY(persons->locate(QStringLiteral("PersonenID"), 2));

    QToolButton* command = nullptr;
    // The button is looked up by its accessible name, which must match exactly, including the
    // blank and the ellipsis.
    for (QToolButton* b : run.form->findChildren<QToolButton*>())
        if (b->accessibleName() == QStringLiteral("Datenschutz …"))
            command = b;
    QVERIFY(command);
    QVERIFY(command->isVisible());
    QTest::mouseClick(command, Qt::LeftButton);
    auto* dialog = run.form->findChild<TdlgDatenschutz*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(ValueLabel::accessibleText(
                 dialog->findChild<QLabel*>(QStringLiteral("lblDatenschutzPerson"))),
             QStringLiteral("Person: Baum, Bert (Personen-Nr 2)"));
    // On the test's day, Anna, Dora and Gerd have not borrowed for years.
    dialog->setToday([] { return Today; });
    QCOMPARE(dialog->findChild<QTableWidget*>(QStringLiteral("gridDatenschutzInaktiv"))->rowCount(),
             3);
    run.messages.answer(true);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnDatenschutzLoeschen")),
                      Qt::LeftButton);
    QVERIFY2(run.messages.texts().last().startsWith(QStringLiteral("Gelöschte Personen: 3.")),
             qPrintable(run.messages.texts().join(QLatin1Char('|'))));
    // The test does not refresh anything itself: both lists have to drop from 7 to 4 records
    // through the program's own reaction to the deletion.
    QCOMPARE(persons->recordCount(), 4);
    QCOMPARE(run.lists().ADODataSet_PersonenAnzeige->recordCount(), 4);
    dialog->close();

    run.pages()->setCurrentIndex(TLesarieForm::PageAuswertungen);
    auto* statistics = run.find<QPushButton>("btnJahresstatistik");
    QCOMPARE(statistics->accessibleName(), QStringLiteral("Jahresstatistik …"));
    QTest::mouseClick(statistics, Qt::LeftButton);
    auto* year = run.form->findChild<TdlgJahresstatistik*>();
    QVERIFY(year);
    QVERIFY(year->isVisible());
    year->setYear(2026);
    // Loans 3 and 6, lent in June and February, are the two of 2026; the deletion before this took
    // persons away but no loans.
    QCOMPARE(year->figures().loans, 2LL);
    year->close();
}

QTEST_MAIN(TstDataProtection)
#include "tst_dataprotection.moc"

// Reminders for overdue books: the grouping and levels, the texts and their
// placeholders, the settings, the loans read from a library and the history
// written to it, the letters read back with pdftotext, the e-mails sent to a
// small SMTP server of the tests on 127.0.0.1, and the dialog.

#include "FormRun.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LoopbackSmtpServer.h"
#include "OptionalTables.h"
#include "PrintTarget.h"
#include "ReminderMail.h"
#include "ReminderRecords.h"
#include "ReminderRules.h"
#include "ReminderRun.h"
#include "ReminderSettings.h"
#include "ReminderTemplates.h"
#include "ReportsTab.h"
#include "ResultGrid.h"
#include "TdlgMahnungen.h"
#include "TestLibrary.h"
#include "ValueLabel.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTreeWidget>

using ReminderRules::Borrower;
using ReminderRules::OverdueLoan;

namespace {

// The expected texts hang on this day: 31 days back is 20.12.2026 and 40 days back is 11.12.2026,
// both spelt out in the tests below. Moving it means changing those strings and the weekday in the
// message header test too.
const QDate Today(2027, 1, 20);

// Decodes the literals as UTF-8, so umlauts compare correctly only while this source is itself
// compiled with UTF-8 strings.
QString u(const char* s)
{
    return QString::fromUtf8(s);
}

// Looks along the PATH. The two letter tests are skipped without the tool, while the dialog test
// only drops its look inside the PDF and still runs the rest.
bool havePdfToText()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

// The text of each page of a PDF file, as pdftotext reads it.
QStringList pdfPages(const QString& pdf)
{
    QProcess p;
    // The last argument sends the text to standard output instead of a file, and -layout keeps
    // words near their place on the page, which pads lines with runs of blanks.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    // pdftotext ends every page with a form feed, so splitting leaves an empty piece after the
    // last one. Without dropping it, three pages would count as four. If the tool fails, its empty
    // output becomes an empty list, and the callers' check of the page count stops the test before
    // a page is indexed.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// "Name: book numbers (level)" of each borrower, '+'/'-' for included.
QString describe(const QList<Borrower>& borrowers)
{
    // Each book is written as number/level/days overdue, and " @" ends a borrower who would be
    // reached by e-mail. A borrower with B1 lent 40 days ago and 30 days allowed reads "+Meier:
    // B1/1/10 (1) @". The order of borrowers and books is kept, so comparing this string checks
    // the sorting as well.
    QStringList out;
    for (const Borrower& b : borrowers) {
        QStringList books;
        for (const ReminderRules::RemindedLoan& l : b.loans)
            books << QStringLiteral("%1/%2/%3").arg(l.bookNumber).arg(l.level).arg(l.daysOverdue);
        out << QStringLiteral("%1%2: %3 (%4)%5")
                   .arg(b.included ? u("+") : u("-"), b.lastName, books.join(QLatin1Char(' ')))
                   .arg(b.level)
                   .arg(b.byEmail() ? u(" @") : QString());
    }
    return out.join(QStringLiteral("; "));
}

// "person,book,days ago,earlier reminders,last reminder days ago (or -)"
QList<OverdueLoan> loansOf(const QStringList& rows)
{
    // "Meier,B1,50,2,3" becomes book B1, lent 50 days before Today, with two earlier reminders,
    // the last one three days ago. The fields are read by index, so a row must have all five.
    QList<OverdueLoan> loans;
    qint64 key = 1;
    for (const QString& row : rows) {
        const QStringList f = row.split(QLatin1Char(','));
        OverdueLoan l;
        l.loanId = key++;
        l.lastName = f[0];
        // The id comes from the name alone, so rows with the same surname belong to the same
        // person without the test having to number people.
        l.personId = qHash(f[0]) % 100000 + 1;
        // Names beginning with M get an address and others none. That is why Meier shows " @" in
        // the expected strings and Kunz doesn't.
        l.email = f[0].startsWith(QLatin1Char('M')) ? f[0] + u("@example.org") : QString();
        l.bookNumber = f[1];
        l.lentOn = Today.addDays(-f[2].toInt());
        l.earlierReminders = f[3].toInt();
        // With "-" the date stays as default-constructed, which stands for a loan that has had no
        // reminder yet.
        if (f[4] != QLatin1String("-"))
            l.lastReminder = Today.addDays(-f[4].toInt());
        loans << l;
    }
    return loans;
}

// A library's people and books, by number.
struct Library
{
    // Only a reference: the database must outlive this helper.
    Database& db;
    qint64 person(int number, const QString& first, const QString& last, const QString& email,
                  const QString& street = u("Hauptstraße"))
    {
        // An empty address is stored as NULL, not as an empty text. The number must be new within
        // the library, because the id is then looked up by it.
        db.exec(u("INSERT INTO Personen (PersonenNr, Vorname, Nachname, Strasse, HausNr, "
                  "Postleitzahl, Ort, Email) VALUES (?, ?, ?, ?, '3a', '48143', 'Münster', ?);"),
                {number, first, last, street, email.isEmpty() ? QVariant() : QVariant(email)});
        return db.scalar(u("SELECT PersonenID FROM Personen WHERE PersonenNr = ?;"), {number})
            .toLongLong();
    }
    qint64 book(const QString& number, const QString& title, const QString& author = {})
    {
        // The genre is taken from the table instead of being a fixed id. Because min() is an
        // aggregate, the SELECT gives exactly one row, so exactly one book is inserted.
        db.exec(u("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, "
                  "Ausleihstatus) SELECT ?, ?, ?, min(ID), 1, 1 FROM Genre;"),
                {number, title, author});
        return db.scalar(u("SELECT ObjektID FROM Objekte WHERE Buchnummer = ?;"), {number})
            .toLongLong();
    }
    // Without a day for `back` the return date is stored as NULL, which marks the book as still
    // lent.
    qint64 lend(qint64 book, qint64 person, const QDate& on, const QDate& back = {})
    {
        db.exec(u("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, "
                  "RueckgabeDatum) VALUES (?, ?, ?, ?);"),
                {book, person, on.toString(Qt::ISODate),
                 back.isValid() ? QVariant(back.toString(Qt::ISODate)) : QVariant()});
        // The highest id is the row just inserted, as long as ids grow and nothing else writes to
        // the test's library in between.
        return db.scalar(u("SELECT max(TransaktID) FROM Transaktionen;")).toLongLong();
    }
    int reminders(QString how = u(""))
    {
        // The table may not exist before the first reminder is recorded, and a SELECT on it would
        // then fail, so its absence counts as zero.
        if (!OptionalTables::exists(db, OptionalTables::Mahnungen))
            return 0;
        return db
            .scalar(u("SELECT count(*) FROM Mahnungen WHERE (? = '' OR Versandart = ?);"),
                    {how, how})
            .toInt();
    }
};

// Three borrowers with overdue books and one whose books are all in time.
struct Sample
{
    // Must stay declared before `l`: members are built in this order, and `l` takes its reference
    // from this library.
    TestLibrary lib;
    Library l{lib.database()};
    qint64 mueller = 0, schmidt = 0, aust = 0, later = 0;

    // With the 30 days the tests allow, Müller's books are 10 and 1 days overdue and Schmidt's is
    // 30. That makes four overdue loans for three people, the number of history rows expected
    // after a full run of letters.
    Sample()
    {
        mueller = l.person(1, u("Jürgen"), u("Müller"), u("jm@example.org"));
        schmidt = l.person(2, u("Anna"), u("Schmidt"), {});
        aust = l.person(3, u("Zoë"), u("Äußerst"), {}, u("Ölmühlenweg"));
        later = l.person(4, u("Paul"), u("Pünktlich"), {});
        l.lend(l.book(u("0001"), u("Die Blechtrommel"), u("Grass, Günter")), mueller,
               Today.addDays(-40));
        l.lend(l.book(u("0002"), u("Ärger im Öl-Übergang")), mueller, Today.addDays(-31));
        l.lend(l.book(u("0003"),
                      u("Ein sehr langer Titel über die Geschichte der Straßenbahn zwischen "
                        "Münster, Osnabrück und den Dörfern des Tecklenburger Landes in "
                        "drei Bänden")),
               schmidt, Today.addDays(-60));
        // Lent exactly 30 days ago, this is the edge of the period: it already counts as overdue,
        // with 0 days. The loan of 29 days below does not.
        l.lend(l.book(u("0004"), u("Émile ou de l'éducation")), aust, Today.addDays(-30));
        // In time, returned, or overdue only by a day the period allows.
        l.lend(l.book(u("0005"), u("Pünktlich zurück")), later, Today.addDays(-29));
        // Lent long enough ago to be overdue but already returned, so it must not appear beside
        // Schmidt's open loan.
        l.lend(l.book(u("0006"), u("Längst zurück")), schmidt, Today.addDays(-90),
               Today.addDays(-80));
    }
};

// The port matters only to tests that send mail; those that just compose or print leave it at 0.
// Encryption is off because the loopback server offers none, and no user is set, so no login is
// tried.
ReminderSettings settingsFor(quint16 port = 0)
{
    ReminderSettings s;
    // The list starts at index 0 while levels start at 1: text(1) reads the first entry.
    s.texts = {ReminderTemplates::defaultText(1), ReminderTemplates::defaultText(2),
               ReminderTemplates::defaultText(3)};
    s.subject = ReminderTemplates::defaultSubject();
    s.library = {u("Gemeindebücherei Sankt Mauritz"), u("Kirchplatz 1\n48155 Münster"),
                 u("Ihr Büchereiteam")};
    s.sender = u("buecherei@example.org");
    s.smtpHost = u("127.0.0.1");
    s.smtpPort = port;
    s.security = ReminderSettings::Security::None;
    return s;
}

} // namespace

// Qt Test runs the slots in the order declared and calls each one once for every row of its
// "_data" partner. Tests that need a library build their own, so none relies on what another has
// written.
class TstReminders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void levels_data();
    void levels();
    void grouping_data();
    void grouping();
    void usableAddresses_data();
    void usableAddresses();
    void placeholders_data();
    void placeholders();
    void fillTakesValuesAsTheyAre();
    void settingsKeepTheirLines();
    void overdueLoansOfTheLibrary();
    void historyRaisesTheLevel();
    void onePersonAtTheDesk();
    void lettersReadBack();
    void longLetterGoesOnOverTheNextPage();
    void mailsOnlyCountWhatTheServerTook();
    void messageHeadersAreEncoded();
    void dialogNamesMisspeltPlaceholdersFirst();
    void dialogWritesLettersAndLeavesOutTheUnchecked();
    void personHistoryShowsTheReminders();
};

// The level is one more than the earlier reminders but stops at 3, so five earlier reminders give
// 3 and not 6.
void TstReminders::levels_data()
{
    QTest::addColumn<int>("earlier");
    QTest::addColumn<int>("level");
    QTest::newRow("first") << 0 << 1;
    QTest::newRow("second") << 1 << 2;
    QTest::newRow("third") << 2 << 3;
    QTest::newRow("the third is repeated") << 5 << 3;
}

void TstReminders::levels()
{
    QFETCH(int, earlier);
    QFETCH(int, level);
    QCOMPARE(ReminderRules::levelFor(earlier), level);
}

void TstReminders::grouping_data()
{
    QTest::addColumn<QStringList>("loans");
    QTest::addColumn<int>("allowedDays");
    QTest::addColumn<QString>("expected");
    // B2 is passed in first but lent later, 35 days ago against 40, so B1 has to come out in
    // front. The days overdue are 40 - 30 = 10 and 35 - 30 = 5.
    QTest::newRow("one borrower, books by loan day")
        << QStringList{u("Meier,B2,35,0,-"), u("Meier,B1,40,0,-")} << 30
        << u("+Meier: B1/1/10 B2/1/5 (1) @");
    // Sorting by code point would put Ö after Z; here Özdemir has to stand between Albers and
    // Zander.
    QTest::newRow("borrowers by name, umlauts as the lists sort them")
        << QStringList{u("Zander,Z1,31,0,-"), u("Özdemir,O1,31,0,-"), u("Albers,A1,31,0,-")} << 30
        << u("+Albers: A1/1/1 (1); +Özdemir: O1/1/1 (1); +Zander: Z1/1/1 (1)");
    // B1 has two earlier reminders and so reaches level 3, while B2 is at 1. Each book keeps its
    // own level and the borrower takes the larger. A last reminder three days ago does not leave
    // the borrower out.
    QTest::newRow("the letter takes the highest level")
        << QStringList{u("Meier,B1,50,2,3"), u("Meier,B2,31,0,-")} << 30
        << u("+Meier: B1/3/20 B2/1/1 (3) @");
    // Meier's only book was reminded today, so Meier starts unchecked. Kunz also has a book
    // reminded today, but K2 has had no reminder yet, and one such book is enough to keep the
    // borrower in.
    QTest::newRow("reminded today: left out at first")
        << QStringList{u("Meier,B1,50,1,0"), u("Kunz,K1,50,1,0"), u("Kunz,K2,40,0,-")} << 30
        << u("+Kunz: K1/2/20 K2/1/10 (2); -Meier: B1/2/20 (2) @");
    // Nothing is subtracted from the days since the loan, and even a book lent today is listed,
    // with 0 days.
    QTest::newRow("period 0: every lent book, days since the loan")
        << QStringList{u("Kunz,K1,0,0,-"), u("Kunz,K2,3,0,-")} << 0
        << u("+Kunz: K2/1/3 K1/1/0 (1)");
}

void TstReminders::grouping()
{
    QFETCH(QStringList, loans);
    QFETCH(int, allowedDays);
    QFETCH(QString, expected);
    QCOMPARE(describe(ReminderRules::group(loansOf(loans), Today, allowedDays)), expected);
}

// The address ends up in a header and in the SMTP envelope, so anything that could add a recipient
// or begin another header line has to be turned down, not just addresses with a wrong form.
void TstReminders::usableAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("usable");
    QTest::newRow("plain") << u("anna.schmidt@example.org") << true;
    QTest::newRow("umlaut domain") << u("jm@müller.example") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("no at") << u("anna.example.org") << false;
    QTest::newRow("two at") << u("a@b@example.org") << false;
    QTest::newRow("no dot after at") << u("anna@localhost") << false;
    QTest::newRow("second recipient") << u("a@example.org,b@example.org") << false;
    QTest::newRow("header line") << u("a@example.org\r\nBcc: b@example.org") << false;
    QTest::newRow("angle bracket") << u("a@example.org>") << false;
    QTest::newRow("blank") << u("a b@example.org") << false;
}

void TstReminders::usableAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, usable);
    QCOMPARE(ReminderRules::usableEmail(address), usable);
}

// Unknown names come back with their braces, in the order of the text and each once. A brace
// without its partner is reported as that single brace, since there is no name to show.
void TstReminders::placeholders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("unknown");
    QTest::newRow("all known") << u("Guten Tag {Name},\n{Buecherliste}\n{Unterschrift}")
                               << QStringList{};
    QTest::newRow("misspelt") << u("Guten Tag {Nmae}, {Bücherliste} {Name}")
                              << QStringList{u("{Nmae}"), u("{Bücherliste}")};
    QTest::newRow("letter case counts") << u("{name}") << QStringList{u("{name}")};
    QTest::newRow("named once") << u("{Nmae} und {Nmae}") << QStringList{u("{Nmae}")};
    QTest::newRow("brace left open") << u("Guten Tag {Name,\nbis bald") << QStringList{u("{")};
    QTest::newRow("closing brace alone") << u("Name} hier") << QStringList{u("}")};
    // The first brace is followed by another before it is closed, so it is the one reported; the
    // {Name} after it is still read as a known placeholder.
    QTest::newRow("brace inside") << u("{Na{Name}") << QStringList{u("{")};
}

void TstReminders::placeholders()
{
    QFETCH(QString, text);
    QFETCH(QStringList, unknown);
    QCOMPARE(ReminderTemplates::unknownPlaceholders(text), unknown);
}

// Filling must be a single pass over the text. The surname and the title here look like
// placeholders themselves, and replacing one after the other would fill them a second time. An
// unknown name such as {Nmae} stays in the text as it is.
void TstReminders::fillTakesValuesAsTheyAre()
{
    Borrower b;
    b.firstName = u("Zoë");
    b.lastName = u("{Name}");
    b.level = 2;
    // The last two values are the days overdue and the level. Lent 31 days ago with one day
    // overdue, it also checks the singular "1 Tag".
    b.loans.append(
        {7, u("0815"), u("Titel mit {Datum}"), u("Grass, Günter"), Today.addDays(-31), 1, 2});
    const ReminderTemplates::Library library{u("Bücherei"), u("Kirchplatz 1"), u("Team")};
    QCOMPARE(ReminderTemplates::fill(u("{Stufe} für {Name} am {Datum}:\n{Buecherliste}\n{Nmae}"), b,
                                     library, Today),
             u("2. Mahnung für Zoë {Name} am 20.01.2027:\nBuch-Nr. 0815: Titel mit {Datum} "
               "(Grass, Günter), ausgeliehen am 20.12.2026, 1 Tag überfällig\n{Nmae}"));
}

void TstReminders::settingsKeepTheirLines()
{
    TestLibrary lib;
    // The folder of the settings file may not exist yet, and writing a key needs it.
    QVERIFY(QDir().mkpath(QFileInfo(lib.iniPath()).path()));
    const IniFile ini(lib.iniPath());
    // Without the section: the program's own texts and STARTTLS on 587.
    ReminderSettings s = ReminderSettings::read(ini);
    QCOMPARE(s.text(2), ReminderTemplates::defaultText(2));
    QCOMPARE(s.smtpPort, 587);
    QVERIFY(s.security == ReminderSettings::Security::StartTls);
    // With no library name among the reminder settings, reading falls back to the name kept under
    // this other key.
    QVERIFY(writeKey(ini, IniKeys::Bibliotheksname, u("Bücherei vom Etikett")));
    QCOMPARE(ReminderSettings::read(ini).library.name, u("Bücherei vom Etikett"));

    // An INI value takes up one line, so line breaks have to be escaped when written. The text
    // mixes real breaks with a typed backslash and n, and the two must not be confused on the way
    // back. A CR LF pair returns as a plain line feed, as the comparison below shows.
    s.texts[0] = u("Zeile 1\nZeile 2 mit \\n und \\\\ wörtlich\r\n\nEnde");
    s.library.address = u("Kirchplatz 1\n48155 Münster");
    s.smtpHost = u("smtp.example.org");
    s.smtpPort = 465;
    s.security = ReminderSettings::Security::Tls;
    s.smtpUser = u("buecherei");
    QString error;
    QVERIFY2(s.write(ini, &error), qPrintable(error));
    const ReminderSettings back = ReminderSettings::read(ini);
    QCOMPARE(back.text(1), u("Zeile 1\nZeile 2 mit \\n und \\\\ wörtlich\n\nEnde"));
    QCOMPARE(back.library.address, s.library.address);
    QCOMPARE(back.smtpPort, 465);
    QVERIFY(back.security == ReminderSettings::Security::Tls);
    QCOMPARE(back.smtpUser, u("buecherei"));
    // No password of any kind is written.
    QFile f(lib.iniPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    QVERIFY(content.contains("[Mahnungen]"));
    QVERIFY(!content.toLower().contains("kennwort") && !content.toLower().contains("passw"));
}

void TstReminders::overdueLoansOfTheLibrary()
{
    Sample s;
    // The result is sorted by surname with Ä treated like A, so index 0 is Äußerst, 1 Müller and 2
    // Schmidt. Other tests that index the list rely on the same order.
    const QList<Borrower> borrowers = ReminderRun::load(s.lib.database(), Today, 30);
    QCOMPARE(describe(borrowers), u("+Äußerst: 0004/1/0 (1); +Müller: 0001/1/10 0002/1/1 (1) @; "
                                    "+Schmidt: 0003/1/30 (1)"));
    QCOMPARE(borrowers[1].email, u("jm@example.org"));
    QCOMPARE(borrowers[1].postalCode, u("48143"));
    QCOMPARE(borrowers[1].personNumber, u("1"));
    // Loading creates nothing: the table comes with the first reminder.
    QVERIFY(!OptionalTables::exists(s.lib.database(), OptionalTables::Mahnungen));
}

void TstReminders::historyRaisesTheLevel()
{
    Sample s;
    Database& db = s.lib.database();
    // Read before the first reminder creates the history table, to show that creating it leaves
    // the library's version number unchanged.
    const QString version = db.scalar(u("SELECT Version FROM Info;")).toString();
    QList<Borrower> borrowers = ReminderRun::load(db, Today, 30);
    ReminderRecords::record(db, borrowers, Today, ReminderRecords::ByLetter);
    // One row for each loan and not for each borrower: Müller's letter alone adds two.
    QCOMPARE(s.l.reminders(u("Brief")), 4);
    QCOMPARE(db.scalar(u("SELECT Version FROM Info;")).toString(), version);

    // The same day: everybody was reminded, so nobody is in the run at first.
    QCOMPARE(describe(ReminderRun::load(db, Today, 30)),
             u("-Äußerst: 0004/2/0 (2); -Müller: 0001/2/10 0002/2/1 (2) @; "
               "-Schmidt: 0003/2/30 (2)"));
    // A week later, the second and then the third reminder.
    const QDate week = Today.addDays(7);
    // Seven days on, nobody was reminded on that day, so all are in the run again. Pünktlich's
    // book is now 36 days out and gets its first reminder here, which is why it shows level 2 a
    // week later, with 29 + 14 - 30 = 13 days.
    ReminderRecords::record(db, ReminderRun::load(db, week, 30), week, ReminderRecords::ByEmail);
    const QDate fortnight = Today.addDays(14);
    QCOMPARE(describe(ReminderRun::load(db, fortnight, 30)),
             u("+Äußerst: 0004/3/14 (3); +Müller: 0001/3/24 0002/3/15 (3) @; "
               "+Pünktlich: 0005/2/13 (2); +Schmidt: 0003/3/44 (3)"));

    // An extension moves the loan day past the reminders: it starts anew.
    db.exec(u("UPDATE Transaktionen SET TransaktDatum = ? WHERE ObjektID = (SELECT ObjektID "
              "FROM Objekte WHERE Buchnummer = '0003');"),
            {week.addDays(1).toString(Qt::ISODate)});
    // The loan day is now 8 days after Today and this is 47 days after it, so the book is 39 days
    // out and overdue again. Both its reminders lie before the new loan day and no longer count,
    // which gives level 1, while Müller's two still count and give level 3.
    const QDate later = week.addDays(40);
    const QList<Borrower> after = ReminderRun::load(db, later, 30);
    QCOMPARE(after[3].lastName, u("Schmidt"));
    QCOMPARE(after[3].loans[0].level, 1);
    QCOMPARE(after[1].level, 3);
}

void TstReminders::onePersonAtTheDesk()
{
    Sample s;
    QCOMPARE(describe(ReminderRun::load(s.lib.database(), Today, 30, s.mueller)),
             u("+Müller: 0001/1/10 0002/1/1 (1) @"));
    // A person with nothing overdue gives an empty list, not a borrower without loans.
    QVERIFY(ReminderRun::load(s.lib.database(), Today, 30, s.later).isEmpty());
}

void TstReminders::lettersReadBack()
{
    if (!havePdfToText())
        QSKIP("pdftotext (poppler-utils) is not installed");
    Sample s;
    Database& db = s.lib.database();
    QList<Borrower> borrowers = ReminderRun::load(db, Today, 30);
    // A person with e-mail gets a letter only when the address is gone.
    borrowers[1].email.clear();
    const QString pdf = s.lib.path(u("mahnungen.pdf"));
    {
        // The writer lives in a block of its own so that the file is finished and closed before
        // pdftotext opens it.
        QPdfWriter writer(pdf);
        QCOMPARE(ReminderRun::printLetters(db, writer, borrowers, settingsFor(), Today), QString());
    }
    const QStringList pages = pdfPages(pdf);
    QCOMPARE(pages.size(), 3);
    // Folds line breaks and the padding of -layout into single blanks, so a phrase is found even
    // where the letter wraps it.
    auto flat = [](QString t) { return t.simplified(); };
    QVERIFY2(flat(pages[0]).contains(u("Zoë Äußerst")), qPrintable(pages[0]));
    QVERIFY(flat(pages[0]).contains(u("Ölmühlenweg 3a")));
    QVERIFY(flat(pages[0]).contains(u("Émile ou de l'éducation")));
    QVERIFY(!flat(pages[0]).contains(u("Blechtrommel")));
    QVERIFY(flat(pages[1]).contains(u("Jürgen Müller")));
    QVERIFY(flat(pages[1]).contains(u("Buch-Nr. 0001: Die Blechtrommel (Grass, Günter)")));
    QVERIFY(flat(pages[1]).contains(u("Ärger im Öl-Übergang")));
    QVERIFY(flat(pages[1]).contains(u("10 Tage überfällig")));
    QVERIFY(!flat(pages[1]).contains(u("Straßenbahn")));
    // The long title is wrapped, not cut: all its words are on the page.
    QVERIFY(flat(pages[2]).contains(u("Anna Schmidt")));
    QVERIFY(flat(pages[2]).contains(u("Tecklenburger Landes in drei Bänden")));
    // Head, return line and information block.
    for (const QString& page : pages) {
        QVERIFY(flat(page).contains(u("Gemeindebücherei Sankt Mauritz")));
        // The address is set with a line break, which the return line has to replace by a dot
        // between the two parts.
        QVERIFY(flat(page).contains(u("Kirchplatz 1 · 48155 Münster")));
        QVERIFY(flat(page).contains(u("Datum: 20.01.2027")));
        QVERIFY(flat(page).contains(u("1. Mahnung")));
    }
    // Printing also writes the history, one row for each of the four loans.
    QCOMPARE(s.l.reminders(u("Brief")), 4);
}

// Composes and paints directly, without a library, so nothing is recorded. The 45 books are too
// many for one page, and the second letter must still begin on a page of its own: two pages and
// one make three.
void TstReminders::longLetterGoesOnOverTheNextPage()
{
    if (!havePdfToText())
        QSKIP("pdftotext (poppler-utils) is not installed");
    Borrower many;
    many.firstName = u("Viele");
    many.lastName = u("Bücher");
    many.level = 2;
    for (int i = 1; i <= 45; ++i)
        many.loans.append(
            {i, QString::number(i), u("Buch Nummer %1").arg(i), {}, Today.addDays(-40), 10, 2});
    Borrower one;
    one.lastName = u("Einzeln");
    one.loans.append({99, u("99"), u("Das letzte Buch"), {}, Today.addDays(-31), 1, 1});
    const ReminderSettings s = settingsFor();
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u("lang.pdf"));
    {
        QPdfWriter writer(pdf);
        const QList<ReminderLetters::Letter> letters{
            ReminderLetters::compose(many, s.text(2), s.subject, s.library, Today),
            ReminderLetters::compose(one, s.text(1), s.subject, s.library, Today)};
        QCOMPARE(ReminderLetters::paint(writer, letters, s.library, Today), QString());
    }
    const QStringList pages = pdfPages(pdf);
    QCOMPARE(pages.size(), 3);
    // The comma after the title keeps this from matching Buch Nummer 10 to 19.
    QVERIFY(pages[0].contains(u("Buch-Nr. 1: Buch Nummer 1,")));
    QVERIFY(!pages[0].contains(u("Buch Nummer 45")));
    QVERIFY2(pages[1].simplified().contains(u("Viele Bücher – 2. Mahnung, Seite 2")),
             qPrintable(pages[1]));
    QVERIFY(pages[1].contains(u("Buch-Nr. 45: Buch Nummer 45,")));
    QVERIFY(pages[1].contains(u("Ihr Büchereiteam")));
    QVERIFY(pages[2].contains(u("Das letzte Buch")));
    QVERIFY(!pages[2].contains(u("Buch Nummer")));
}

void TstReminders::mailsOnlyCountWhatTheServerTook()
{
    TestLibrary lib;
    Library l{lib.database()};
    // Sorted by surname, the run goes Abbruch, Abgelehnt, Müller, Papier, Zuletzt. Both failures
    // come first, so the later messages show that a refusal or a lost connection does not end the
    // run.
    const qint64 ok = l.person(1, u("Jürgen"), u("Müller"), u("ok@example.org"));
    const qint64 refused = l.person(2, u("Anna"), u("Abgelehnt"), u("weg@example.org"));
    const qint64 dropped = l.person(3, u("Bernd"), u("Abbruch"), u("abbruch@example.org"));
    const qint64 paper = l.person(4, u("Clara"), u("Papier"), {});
    const qint64 last = l.person(5, u("Zora"), u("Zuletzt"), u("zuletzt@example.org"));
    l.lend(l.book(u("1"), u("Die Blechtrommel")), ok, Today.addDays(-40));
    l.lend(l.book(u("2"), u("Zweites Buch")), refused, Today.addDays(-40));
    l.lend(l.book(u("3"), u("Drittes Buch")), dropped, Today.addDays(-40));
    l.lend(l.book(u("4"), u("Viertes Buch")), paper, Today.addDays(-40));
    l.lend(l.book(u("5"), u("Fünftes Buch")), last, Today.addDays(-40));

    // One recipient is refused outright; for the other the connection ends after the data. Without
    // the server's final answer a message counts as not sent, even though its text has gone over
    // the line.
    LoopbackSmtpServer server({"weg@example.org"}, {"abbruch@example.org"});
    QVERIFY(server.port() != 0);
    const QList<Borrower> borrowers = ReminderRun::load(lib.database(), Today, 30);
    QList<int> progress;
    const ReminderRun::MailReport report =
        ReminderRun::sendMails(lib.database(), borrowers, settingsFor(server.port()), QString(),
                               Today, [&](int done, int) {
                                   progress << done;
                                   return true;
                               });
    QCOMPARE(report.sent, (QStringList{u("Müller, Jürgen"), u("Zuletzt, Zora")}));
    QCOMPARE(report.failures.size(), 2);
    QVERIFY2(report.failures[0].startsWith(u("Abbruch, Bernd <abbruch@example.org>: ")),
             qPrintable(report.failures[0]));
    QVERIFY2(report.failures[1].startsWith(u("Abgelehnt, Anna <weg@example.org>: ")),
             qPrintable(report.failures[1]));
    QVERIFY2(report.failures[1].contains(u("550 5.1.1")), qPrintable(report.failures[1]));
    // Failed messages count as done too. It stops at 4 although there are five borrowers, because
    // Papier has no address and is not part of the mail run.
    QCOMPARE(progress, (QList<int>{1, 2, 3, 4}));

    // The server has exactly the two messages it accepted.
    const QList<LoopbackSmtpServer::Received> got = server.received();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].to, QByteArray("ok@example.org"));
    QCOMPARE(got[0].from, QByteArray("buecherei@example.org"));
    const QByteArray data = got[0].data;
    // The first empty line ends the headers; the body after its four bytes is base64, and the
    // decoder skips the line breaks in it.
    const qsizetype bodyAt = data.indexOf("\r\n\r\n");
    QVERIFY(bodyAt > 0);
    const QString body = QString::fromUtf8(QByteArray::fromBase64(data.mid(bodyAt + 4)));
    QVERIFY2(body.contains(u("Guten Tag Jürgen Müller")), qPrintable(body));
    QVERIFY(body.contains(u("Buch-Nr. 1: Die Blechtrommel, ausgeliehen am 11.12.2026")));
    QVERIFY(body.contains(u("Ihr Büchereiteam")));

    // History rows only for the accepted ones.
    QSqlQuery q = lib.database().query(
        u("SELECT T.PersonenID, M.Stufe, M.Versandart FROM Mahnungen AS M INNER JOIN "
          "Transaktionen AS T ON T.TransaktID = M.TransaktID ORDER BY T.PersonenID;"));
    QStringList rows;
    while (q.next())
        rows << QStringLiteral("%1 %2 %3")
                    .arg(q.value(0).toLongLong())
                    .arg(q.value(1).toInt())
                    .arg(q.value(2).toString());
    QCOMPARE(rows, (QStringList{QStringLiteral("%1 1 E-Mail").arg(ok),
                                QStringLiteral("%1 1 E-Mail").arg(last)}));

    // With STARTTLS asked for, a server that does not offer it gets nothing,
    // not even the message in the clear.
    ReminderSettings tls = settingsFor(server.port());
    tls.security = ReminderSettings::Security::StartTls;
    const ReminderRun::MailReport refusedTls =
        ReminderRun::sendMails(lib.database(), borrowers, tls, QString(), Today.addDays(1));
    QVERIFY(refusedTls.sent.isEmpty());
    // All four borrowers with an address fail this time, Müller and Zuletzt included, and the
    // counts of received messages and history rows stay at two.
    QCOMPARE(refusedTls.failures.size(), 4);
    QCOMPARE(server.received().size(), 2);
    QCOMPARE(Library{lib.database()}.reminders(), 2);

    // A server that is not there: every borrower is named, nothing recorded.
    const ReminderRun::MailReport absent = ReminderRun::sendMails(
        lib.database(), borrowers, settingsFor(1), QString(), Today.addDays(1));
    QCOMPARE(absent.failures.size(), 4);
    QVERIFY2(absent.failures[0].startsWith(u("Abbruch, Bernd <abbruch@example.org>: ")),
             qPrintable(absent.failures[0]));
    QCOMPARE(Library{lib.database()}.reminders(), 2);
}

void TstReminders::messageHeadersAreEncoded()
{
    ReminderMail::Message m;
    m.fromAddress = u("buecherei@example.org");
    m.fromName = u("Gemeindebücherei");
    m.toAddress = u("jm@example.org");
    m.toName = u("Jürgen Müller");
    m.subject = u("1. Mahnung: überfällige Bücher\r\nBcc: x@example.org");
    m.body = u(".\nZeile");
    // Time and offset are passed in so the Date header can be compared as a whole: an offset of
    // 3600 seconds is written as +0100, and the day and month names must be English whatever the
    // locale.
    const QByteArray wire =
        ReminderMail::compose(m, QDateTime(QDate(2027, 1, 20), QTime(9, 5), QTimeZone(3600)));
    const QByteArray head = wire.left(wire.indexOf("\r\n\r\n"));
    QVERIFY2(head.contains("Date: Wed, 20 Jan 2027 09:05:00 +0100"), head.constData());
    QVERIFY(head.contains("To: =?UTF-8?B?"));
    QVERIFY(head.contains("<jm@example.org>"));
    // The subject stays one header: its line break does not start another.
    QVERIFY(!head.contains("\r\nBcc:"));
    // Splitting at the line feed leaves the carriage return on the lines, so it counts towards the
    // 78.
    for (const QByteArray& line : head.split('\n'))
        QVERIFY2(line.size() <= 78, line.constData());
    // The body begins with a dot on purpose, since a line with a lone dot ends the data in SMTP.
    // Base64 has no dot in its alphabet, so none can reach the wire there. The plain line feed
    // comes back as CR LF.
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(wire.mid(wire.indexOf("\r\n\r\n") + 4))),
             u(".\r\nZeile"));
}

void TstReminders::dialogNamesMisspeltPlaceholdersFirst()
{
    Sample s;
    ScriptedMessages messages;
    // The third field is 0 here, which means no single person: with the same request the next test
    // lists all three borrowers.
    TdlgMahnungen::Request r{Today, 30, 0, u("Überfällige Bücher")};
    TdlgMahnungen dialog(s.lib.database(), messages, s.lib.iniPath(), r);
    QVERIFY(dialog.load());
    dialog.findChild<QPlainTextEdit*>(u("memoMahnungenText"))
        ->setPlainText(u("Guten Tag {Nmae},\n{Buecherliste}"));
    dialog.saveLettersAsPdf();
    // A single message means the check came before the question for the file name; had the file
    // been asked for first, there would be two.
    QCOMPARE(messages.shown().size(), 1);
    QCOMPARE(messages.shown()[0].kind, u("error"));
    QVERIFY2(messages.shown()[0].text.contains(u("Text der 1. Mahnung: {Nmae}")),
             qPrintable(messages.shown()[0].text));
    // Nothing was asked, written or recorded.
    QCOMPARE(s.l.reminders(), 0);

    messages.clear();
    dialog.sendMails(); // Müller's mail: the subject is checked too
    QCOMPARE(messages.shown()[0].kind, u("error"));
    QVERIFY(messages.shown()[0].text.contains(u("{Nmae}")));
}

void TstReminders::dialogWritesLettersAndLeavesOutTheUnchecked()
{
    Sample s;
    writeIni(s.lib);
    ScriptedMessages messages;
    TdlgMahnungen::Request r{Today, 30, 0, u("Überfällige Bücher")};
    TdlgMahnungen dialog(s.lib.database(), messages, s.lib.iniPath(), r);
    QVERIFY(dialog.load());
    auto* tree = dialog.findChild<QTreeWidget*>(u("treeMahnungen"));
    // Pünktlich is missing because 29 days are within the period. The rows follow the order of the
    // loaded borrowers, so 0 is Äußerst, 1 Müller and 2 Schmidt.
    QCOMPARE(tree->topLevelItemCount(), 3);
    QCOMPARE(tree->topLevelItem(1)->text(2), u("E-Mail: jm@example.org"));
    QCOMPARE(tree->topLevelItem(2)->childCount(), 1);
    QVERIFY(tree->topLevelItem(2)->child(0)->text(0).startsWith(u("Buch-Nr. 0003: Ein sehr")));
    // Äußerst is taken out of the run.
    tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    auto* summary = dialog.findChild<QLabel*>(u("lblMahnungenAuswahl"));
    // Müller has an address and counts as an e-mail, Schmidt has none and counts as a letter.
    QCOMPARE(ValueLabel::accessibleText(summary),
             u("Auswahl: 2 von 3 Personen, 1 Briefe, 1 E-Mails"));
    dialog.findChild<QLineEdit*>(u("edtMahnungenBibliothek"))->setText(u("Bücherei am Dom"));

    // The name is answered without an extension, and the dialog has to add ".pdf" itself.
    const QString pdf = s.lib.path(u("briefe"));
    messages.answerFile(pdf);
    dialog.saveLettersAsPdf();
    QVERIFY(messages.allAnswersUsed());
    QCOMPARE(messages.shown().size(), 2); // the file's name, then the outcome
    QCOMPARE(messages.shown().last().kind, u("show"));
    QVERIFY2(messages.shown().last().text.startsWith(u("1 Briefe sind in der Datei")),
             qPrintable(messages.shown().last().text));
    QVERIFY(QFile::exists(pdf + u(".pdf")));
    if (havePdfToText()) {
        const QStringList pages = pdfPages(pdf + u(".pdf"));
        // One page only: Äußerst is unchecked and Müller is left to the e-mails.
        QCOMPARE(pages.size(), 1);
        QVERIFY(pages[0].contains(u("Anna Schmidt")));
        QVERIFY(pages[0].simplified().contains(u("Bücherei am Dom")));
    }
    // One reminder of Schmidt's one loan; the name is kept for the next run.
    QCOMPARE(s.l.reminders(u("Brief")), 1);
    QCOMPARE(ReminderSettings::read(IniFile(s.lib.iniPath())).library.name, u("Bücherei am Dom"));

    // The mail with a login asks for the password; cancelled, nothing goes.
    dialog.findChild<QLineEdit*>(u("edtMahnungenSmtpServer"))->setText(u("127.0.0.1"));
    dialog.findChild<QLineEdit*>(u("edtMahnungenAbsender"))->setText(u("b@example.org"));
    dialog.findChild<QLineEdit*>(u("edtMahnungenSmtpBenutzer"))->setText(u("buecherei"));
    messages.clear();
    // An answer without a value stands for a cancelled password question.
    messages.answerPassword(std::nullopt);
    dialog.sendMails();
    QCOMPARE(messages.shown().size(), 1);
    QCOMPARE(messages.shown()[0].kind, u("password"));
    QCOMPARE(s.l.reminders(u("E-Mail")), 0);
    // Without encryption no password is sent, so none is asked for.
    auto* security = dialog.findChild<QComboBox*>(u("cbMahnungenSicherheit"));
    // The entry is found by its stored value, so the order of the list can change without breaking
    // the test.
    security->setCurrentIndex(security->findData(int(ReminderSettings::Security::None)));
    messages.clear();
    // The user name is still filled in, and a login cannot go out unencrypted, so the run ends
    // with a notice instead of a question.
    dialog.sendMails();
    QCOMPARE(messages.shown().size(), 1);
    QCOMPARE(messages.shown()[0].kind, u("show"));
    QVERIFY(messages.shown()[0].text.startsWith(u("Ohne Verschlüsselung wird kein Kennwort")));

    // Saves pictures for looking at, only when the variable names a folder. The folder must
    // already exist, since saving does not create it, and the results are not checked.
    if (qEnvironmentVariableIsSet("LESARIE_REMINDER_SHOTS")) {
        dialog.show();
        auto* tabs = dialog.findChild<QTabWidget*>(u("tabsMahnungen"));
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            dialog.grab().save(qEnvironmentVariable("LESARIE_REMINDER_SHOTS") +
                               QStringLiteral("/dialog%1.png").arg(i));
        }
        ReminderLetters::renderFirstPage(
            ReminderLetters::compose(dialog.borrowers()[2], ReminderTemplates::defaultText(1),
                                     ReminderTemplates::defaultSubject(), settingsFor().library,
                                     Today),
            settingsFor().library, Today, 100)
            .save(qEnvironmentVariable("LESARIE_REMINDER_SHOTS") + u("/letter.png"));
    }
}

void TstReminders::personHistoryShowsTheReminders()
{
    Sample s;
    // Writes the history directly, as if the mails had gone out, so no server is needed. Only
    // Müller's two loans are recorded.
    ReminderRecords::record(s.lib.database(),
                            ReminderRun::load(s.lib.database(), Today, 30, s.mueller), Today,
                            ReminderRecords::ByEmail);
    writeIni(s.lib);
    struct Run : FormRun
    {
        // Built from the base class's form, which exists by then because bases are constructed
        // before members.
        ReportsTab* tab = new ReportsTab(*form);
    } run;
    QVERIFY(run.start());
    run.pages()->setCurrentIndex(TLesarieForm::PageAuswertungen);
    run.tab->choose(ReportsTab::PersonHistory);
    run.tab->startQuery();
    auto* persons = run.form->findChild<QTableView*>(u("dbgridAWPersonen"));
    // The persons are listed by surname: Äußerst, Müller, ...
    persons->setCurrentIndex(persons->model()->index(1, 2));
    QAbstractItemModel* m = run.form->findChild<QTableView*>(u("dbgridAWErgebnis"))->model();
    // The column is looked up by its heading, so the test doesn't depend on its position. It stays
    // at -1 if there is no such heading, and the check after the loop then stops the test.
    int column = -1;
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal).toString() == u("Mahnungen"))
            column = c;
    QVERIFY(column >= 0);
    QStringList cells;
    for (int row = 0; row < m->rowCount(); ++row)
        cells << m->index(row, 0).data().toString() + u(": ") +
                     m->index(row, column).data().toString();
    // The later loan comes first: 0002 was lent 31 days ago, 0001 40 days ago.
    QCOMPARE(cells, (QStringList{u("0002: 1. Mahnung 20.01.2027 (E-Mail)"),
                                 u("0001: 1. Mahnung 20.01.2027 (E-Mail)")}));
}

// The test class is declared in a .cpp file, so its generated meta-object code has to be included
// here at the end, after the class is known.
QTEST_MAIN(TstReminders)
#include "tst_reminders.moc"

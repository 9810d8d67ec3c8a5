// Both lending desks in the real main window, worked through their widgets
// and, where a librarian with a scanner would, through the keyboard alone.

#include "AppState.h"
#include "BookNumberDesk.h"
#include "DataSet.h"
#include "DeskStyle.h"
#include "FormRun.h"
#include "GradientPanel.h"
#include "IniKeys.h"
#include "LendingOperations.h"
#include "LibraryLists.h"
#include "PersonChanges.h"
#include "PersonDesk.h"
#include "ScriptedServices.h"
#include "SettingsTab.h"
#include "TLesarieForm.h"
#include "TestLibrary.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

// Both are taken once, when the program loads: the ISO form for comparison with dates in the
// database, the dotted form for comparison with dates as the lists show them.
const QString Today = QDate::currentDate().toString(Qt::ISODate);
const QString TodayShown = QDate::currentDate().toString("dd.MM.yyyy");

// The tests compare whole message texts and their number, so a change of wording at the desks has
// to be repeated in these constants.
const QString TextLoanDone = "Buch erfolgreich zur Ausleihe eingetragen";
const QString TextConnectionLost = QString::fromUtf8(
    "Die Verbindung zum Datenbankserver ist unterbrochen.\r\rDie Buchung wurde nicht "
    "gespeichert. Bitte buchen Sie noch einmal, sobald die Verbindung wieder besteht.");
const QString TextReturnDone = QString::fromUtf8("Buch erfolgreich zurückgegeben");
const QString TextExtensionDone =
    QString::fromUtf8("Verlängerung erfolgreich (Ausleihdatum auf HEUTE gesetzt)");

// Books (ISBNs: 9783442411580 one book, 9783161484100 two books) and three
// persons; book 2 is lent to Ida Jäger, book 10 to Max Roth, book 3 was
// lent to Max Roth once.
void fillLibrary(Database& db)
{
    // Ausleihstatus 0 is shown as vorhanden, 1 as ausgeliehen, 2 as verloren. The odd rows are
    // there for single tests: C3 has an ISBN of two blanks, which counts as missing; E5 is the
    // number of two books; F6 has a genre without a lookup row. B2 stores the ten-digit form of
    // the ISBN on A1, and a search for the thirteen digits must not find it.
    db.exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Verfasser, Genre, Zustand, "
            "Ausleihstatus, ISBNnr) VALUES "
            "(1, 'A1', 'Der Garten', 'Müller, Anna', 1, 1, 0, '9783442411580'), "
            "(2, 'B2', 'Winterkinder', 'Keller, Jo', 2, 2, 1, '3442411580'), "
            "(3, 'C3', 'Sommer', 'Weiß, Eva', 1, 1, 0, '  '), "
            "(4, 'D4', 'Verloren', NULL, 1, 1, 2, '123'), "
            "(5, 'E5', 'Zweimal', NULL, 1, 1, 0, NULL), "
            "(6, 'E5', 'Zweimal', NULL, 1, 1, 0, NULL), "
            "(7, 'F6', 'Ohne Genre', NULL, 77, 1, 0, NULL), "
            "(8, 'G7', 'Doppelt', NULL, 1, 1, 0, '9783161484100'), "
            "(9, 'H8', 'Doppelt', NULL, 1, 1, 0, '9783161484100'), "
            "(10, 'X1', 'Die Reise', 'Roth, Max', 1, 1, 1, NULL);");
    // Ida Jäger comes first in the order by name and is therefore the current person when a desk
    // opens its list. Max Roth has no dialling code and the third person no first name, so their
    // joined telephone and name are Null.
    db.exec("INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, Strasse, HausNr, "
            "Postleitzahl, Ort, TelefonVorwahl, TelefonNachwahl) VALUES "
            "(1, 1, 'Ida', 'Jäger', 'Hauptstraße', '5', '79098', 'Freiburg', '0761', '1234'), "
            "(2, 2, 'Max', 'Roth', 'Am Bach', '2', '79100', 'Freiburg', NULL, '777'), "
            "(3, 3, NULL, 'Weiß', 'Gasse', '1', '79100', 'Freiburg', '0761', '9');");
    // An open loan has no RueckgabeDatum. These three rows come first in loanRows, so tests skip
    // them with mid(3) to see just the bookings they made. The open loans must agree with status 1
    // of books 2 and 10 above.
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
            "VALUES (3, 2, '2013-01-02', '2013-01-20'), (2, 1, '2013-02-01', NULL), "
            "(10, 2, '2013-02-03', NULL);");
}

// Mode 0 opens the person desk at the start and mode 1 the book-number desk. The file has to be
// written before the run starts, since the start reads it. The text goes to the other overload,
// which bookDeskBorrowersAfterAnotherDesk calls directly to add a sort section.
void writeIni(const TestLibrary& lib, int mode, bool showPrevious = false)
{
    writeIni(lib, QStringLiteral("[Einstellungen]\nBuchungsmodus=%1\nVorbesitzerAnzeigen=%2\n")
                      .arg(mode)
                      .arg(showPrevious ? 1 : 0));
}

// One program run with both desks, started the way the program entry starts it.
struct Run : FormRun
{
    // The base class FormRun is built before these members, so form exists when the desks are
    // attached to it. Tests call start() afterwards, when both desks are in place.
    PersonDesk* personDesk = new PersonDesk(*form);
    BookNumberDesk* bookDesk = new BookNumberDesk(*form);
    QStringList traced;

    // Connected before start(), so the list holds every trace text from the beginning. A test that
    // wants the trace of one booking clears the list first.
    Run()
    {
        QObject::connect(personDesk, &PersonDesk::traced,
                         [this](const QString& t) { traced << t; });
    }
};

// Null when no widget of the program has the focus. focusName turns that into an empty name, so a
// lost focus shows up as a failed comparison.
QWidget* focused()
{
    return QApplication::focusWidget();
}

QString focusName()
{
    return focused() ? focused()->objectName() : QString();
}

// Typed into the focused widget, one character at a time (umlauts too).
void type(const QString& text)
{
    // The target is looked up at the moment of the call. Text therefore lands wherever the desk
    // has put the focus, and a wrong focus after a booking makes the following steps fail, as it
    // would for a librarian with a scanner.
    typeText(focused(), text);
}

void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(focused(), key, mods);
}

// Tab until the named widget has the focus (at most once round the desk).
bool tabTo(const char* name, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The name is checked before each key, so no Tab is sent when the widget already has the
    // focus. After 25 keys the loop gives up and the function returns false, which keeps a widget
    // outside the tab order from hanging the test. With Qt::ShiftModifier it walks backwards.
    for (int i = 0; i < 25 && focusName() != QLatin1String(name); ++i)
        press(Qt::Key_Tab, mods);
    return focusName() == QLatin1String(name);
}

// Reads the text as displayed, so a date comes as 03.02.2013 and not in its stored form. The rows
// are those that pass the filter, in the order of the list.
QStringList column(DataSet* list, const char* field)
{
    QStringList out;
    const int f = list->fieldIndex(QString::fromLatin1(field));
    for (int r = 0; r < list->recordCount(); ++r)
        out << list->displayText(r, f);
    return out;
}

// Gives one text per loan, oldest entry first, as book/person/lent/returned: the open loan of B2
// reads 2/1/2013-02-01/-. It reads the table itself, so it shows what was booked even when a list
// on the screen has not been refreshed.
QStringList loanRows(Database& db)
{
    QStringList out;
    // The cast makes both arguments of coalesce text. Without it a server would try to read the
    // '-' as a date.
    QSqlQuery q = db.query("SELECT ObjektID, PersonenID, TransaktDatum, "
                           "coalesce(CAST(RueckgabeDatum AS text), '-') FROM Transaktionen "
                           "ORDER BY TransaktID;");
    while (q.next())
        out << QStringLiteral("%1/%2/%3/%4")
                   .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                        q.value(3).toString());
    return out;
}

// Reads the status from the table and not from a list. A booking has to change the loan row and
// this status together, so tests check both.
int statusOf(Database& db, int book)
{
    return db.scalar("SELECT Ausleihstatus FROM Objekte WHERE ObjektID = ?;", {book}).toInt();
}

// isHidden looks at the widget's own flag. isVisible would also be false when a parent or the tab
// page is not shown, and then it could not tell which part the desk itself has hidden.
bool shown(QWidget* w)
{
    return !w->isHidden();
}

} // namespace

// The tests share one order: fill the library, write the INI file, build the Run, call start().
// The library is declared before the Run and so outlives the window that reads it. Tests on a lost
// connection skip themselves when the library is not on a server.
class TstDesks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void personDeskAtStart();
    void personDeskLoanByKeyboard();
    void personDeskReturnAndExtension();
    void personChangeMovesExtensionToReturn();
    void personDeskWithoutPerson();
    void actionKeys_data();
    void actionKeys();
    void bookNumberKeysDiscarded();
    void ctrlWSwitchesDesk_data();
    void ctrlWSwitchesDesk();
    void bookingIgnoredWhileBusy();
    void connectionLostAtTheDesk();
    void bookDeskSearchAfterConnectionEnded();
    void bookDeskConnectionLost();

    void bookDeskStates_data();
    void bookDeskStates();
    void bookDeskIsbn_data();
    void bookDeskIsbn();
    void bookDeskScannerQueue();
    void bookDeskKeysDiscarded();
    void bookingKeepsUnsavedBookEdit();
    void previousBorrowerToggle();
    void anonymisedPreviousBorrower();
    void bookDeskResetOnEnteringTab();
    void bookDeskSearchError();
    void isbnQuickCapture();
    void accessibleNames();
    void deskListsFirstRowAfterReopening_data();
    void deskListsFirstRowAfterReopening();
    void valuesReadByAssistiveTechnology_data();
    void valuesReadByAssistiveTechnology();
    void searchKeptWhenFocusComesBack_data();
    void searchKeptWhenFocusComesBack();
    void bookNumberFieldsTakeComposedText_data();
    void bookNumberFieldsTakeComposedText();
    void bookingFromStaleView_data();
    void bookingFromStaleView();
    void bookDeskBorrowersAfterAnotherDesk_data();
    void bookDeskBorrowersAfterAnotherDesk();
};

void TstDesks::personDeskAtStart()
{
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    QCOMPARE(run.form->pageControl()->currentIndex(), int(TLesarieForm::PageAusleihen));
    QCOMPARE(focusName(), QStringLiteral("edtBetriebPersonenSucheName"));
    QCOMPARE(run.personDesk->action(), PersonDesk::Action::Loan);
    QVERIFY(shown(run.find("RzGb_BetriebAusleihen")));
    QVERIFY(!shown(run.find("RzGb_BetriebRueckgabe")));
    QCOMPARE(run.button("btnBetriebAktionBuchen")->text(), QStringLiteral("Ausleihe buchen"));
    // The button of the chosen action is told from the others by this colour alone, so the test
    // checks that it is set here and absent on the button for returns.
    QCOMPARE(run.button("btnBetriebAktionAusleihe")->palette().color(QPalette::Button),
             QColor(182, 202, 234));
    QVERIFY(run.button("btnBetriebAktionRueckgabe")->palette().color(QPalette::Button) !=
            QColor(182, 202, 234));
    // The lendable books, and only they; the loans list waits for a choice.
    QCOMPARE(column(run.lists().ADODataSet_ObjekteAnzeigen, "Buchnummer"),
             (QStringList{"A1", "C3", "E5", "E5", "F6", "G7", "H8"}));
    QVERIFY(!run.lists().ADODataSet_ObjekteRueck->isOpen());
    // A person without first name has no name.
    DataSet* persons = run.lists().ADODataSet_PersonenAnzeige;
    // Row 2 is the third person, whose first name is Null. The joined name then is Null as well,
    // not the surname with a stray comma.
    QVERIFY(persons->isNull(2, persons->fieldIndex("Name")));
    QCOMPARE(run.edit("DBEditBetriebPersonName")->text(), QString::fromUtf8("Jäger, Ida"));

    // The column titles as the statements name the columns (a server names
    // an unquoted one in lower case).
    auto titles = [&](const char* gridName) {
        // Collects the titles through the model of the grid, which is where the header takes them
        // from. The failure message below joins them, so a name in the wrong case can be seen at
        // once.
        QStringList out;
        const QAbstractItemModel* m = run.find<QTableView>(gridName)->model();
        for (int c = 0; c < m->columnCount(); ++c)
            out << m->headerData(c, Qt::Horizontal).toString();
        return out;
    };
    for (const char* title : {"Name", "StrasseUndNr", "Wohnort", "Telefon", "PersonenNr"})
        QVERIFY2(titles("dbgridBetriebPersonen").contains(title),
                 qPrintable(titles("dbgridBetriebPersonen").join('|')));

    auto* grid = run.find<QTableView>("dbgridBetriebAusleihen");
    QCOMPARE(grid->palette().color(QPalette::Base), QColor(240, 240, 208));
    QCOMPARE(grid->palette().color(QPalette::AlternateBase), QColor(208, 255, 255));
    QCOMPARE(grid->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(182, 202, 234));
    QVERIFY(grid->alternatingRowColors());
    QVERIFY(run.messages.shown().isEmpty());
}

// Find the borrower, scan the book, book: without the mouse, twice in a row.
void TstDesks::personDeskLoanByKeyboard()
{
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());

    // Three letters leave one person in the list, and the first row of a list is its current one.
    // That makes Ida the borrower without a further key.
    type(QString::fromUtf8("Jäg"));
    QCOMPARE(column(run.lists().ADODataSet_PersonenAnzeige, "Name"),
             QStringList{QString::fromUtf8("Jäger, Ida")});
    // Ctrl+A chooses the loan and moves the focus to the book number, ready for the scanner. It
    // works here because the focus is in a person search field.
    press(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(focusName(), QStringLiteral("edtBetriebAusleihenSucheBuchnr"));
    for (const char* number : {"A1", "C3"}) {
        type(QString::fromLatin1(number));
        press(Qt::Key_Return); // a scanner ends with Enter: no ISBN, the filter stays
        QCOMPARE(column(run.lists().ADODataSet_ObjekteAnzeigen, "Buchnummer"), QStringList{number});
        // The booking button stands just before the book number in the tab order, so a single
        // Shift+Tab reaches it. Changing the tab order of the desk breaks this way of working.
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusName(), QStringLiteral("btnBetriebAktionBuchen"));
        press(Qt::Key_Return);

        // Ready for the next book.
        QCOMPARE(focusName(), QStringLiteral("edtBetriebAusleihenSucheBuchnr"));
        for (const char* e : {"edtBetriebAusleihenSucheBuchnr", "edtBetriebAusleihenSucheTitel",
                              "edtBetriebAusleihenSucheVerfasser"})
            QVERIFY(run.edit(e)->text().isEmpty());
        // The list was read anew after the booking and offers only books with status 0. The
        // borrower stays chosen meanwhile: the second loan goes to Ida without a new search.
        QVERIFY(!column(run.lists().ADODataSet_ObjekteAnzeigen, "Buchnummer").contains(number));
    }
    QCOMPARE(run.messages.texts(), QStringList(2, TextLoanDone));
    // The first three loans come from fillLibrary. Behind them stand the two new ones, A1 (1) and
    // C3 (3), both for person 1 and without a return date.
    QCOMPARE(loanRows(db).mid(3), (QStringList{"1/1/" + Today + "/-", "3/1/" + Today + "/-"}));
    QCOMPARE(statusOf(db, 1), 1);
    QCOMPARE(statusOf(db, 3), 1);
    // The catalogue's book list was reopened and shows the loan.
    DataSet* books = run.lists().ADODataSet_Objekte;
    QVERIFY(books->locate("Buchnummer", "A1"));
    QCOMPARE(books->fieldText("Ausleihbezeichnung"), QStringLiteral("ausgeliehen"));
    QCOMPARE(run.find<QLabel>("TraceVerlaengerung")->text(), QStringLiteral("-"));
}

void TstDesks::personDeskReturnAndExtension()
{
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    type("Roth");
    QVERIFY(tabTo("dbgridBetriebPersonen"));
    // The key for an extension leaves the focus in the grid, unlike Ctrl+A, which moves it to the
    // book number.
    press(Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(run.personDesk->action(), PersonDesk::Action::Extension);
    QCOMPARE(focusName(), QStringLiteral("dbgridBetriebPersonen"));
    QCOMPARE(run.edit("DBEditBetriebPersonName")->text(), QStringLiteral("Roth, Max"));
    QVERIFY(!shown(run.find("RzGb_BetriebAusleihen")));
    QVERIFY(shown(run.find("RzGb_BetriebRueckgabe")));
    QCOMPARE(run.button("btnBetriebAktionBuchen")->text(),
             QString::fromUtf8("Verlängerung buchen"));
    QCOMPARE(run.button("btnBetriebAktionVerlaengern")->palette().color(QPalette::Button),
             QColor(182, 202, 234));
    auto* panel = run.find<GradientPanel>("pnlBetriebRueckgabe1");
    QCOMPARE(panel->topColour(), QColor(183, 183, 0));
    QCOMPARE(panel->bottomColour(), QColor(128, 128, 0));
    DataSet* loans = run.lists().ADODataSet_ObjekteRueck;
    // Max Roth also had C3, but that loan has a return date. The list holds open loans only.
    QCOMPARE(column(loans, "Buchnummer"), QStringList{"X1"});
    QCOMPARE(column(loans, "Ausgabedatum"), QStringList{"03.02.2013"});

    QVERIFY(tabTo("btnBetriebAktionBuchen"));
    // Texts from the start and the choice of action are dropped here, so the comparison below sees
    // the booking alone.
    run.traced.clear();
    press(Qt::Key_Return);
    // The trace is compared word for word and in order. The empty text at the start clears the
    // pane, and the closing - is what stays in it after an extension that went through.
    QCOMPARE(
        run.traced,
        (QStringList{"", QString::fromUtf8("Verlängerung gestartet"), "GetLocaleFormatSettings",
                     "TADOCommand.Create", "ADOConnection_zurMDB",
                     "ADOCommandText setzen mit PersonenID", "AdoCommand.Execute",
                     "AdoCommand finally free", "Fenster aktualisieren", "SuchfelderLeeren", "-"}));
    QCOMPARE(run.messages.texts(), QStringList{TextExtensionDone});
    QVERIFY(run.shell.waits.contains(500));
    // An extension adds no loan row. It moves the date of the open loan to today, and the book
    // stays lent.
    QCOMPARE(column(loans, "Ausgabedatum"), QStringList{TodayShown});
    QCOMPARE(statusOf(db, 10), 1);

    // Return of the same book.
    run.edit("edtBetriebPersonenSucheStr")->setFocus();
    // Ctrl+R is pressed in the street field because the person search fields and the grid react to
    // it; the book search fields swallow it (see actionKeys_data).
    press(Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(run.button("btnBetriebAktionBuchen")->text(), QString::fromUtf8("Rückgabe buchen"));
    QCOMPARE(panel->topColour(), QColor(98, 98, 255));
    QCOMPARE(panel->bottomColour(), QColor(0, 0, 255));
    QVERIFY(tabTo("btnBetriebAktionBuchen"));
    press(Qt::Key_Return);
    QCOMPARE(run.messages.texts(), (QStringList{TextExtensionDone, TextReturnDone}));
    QVERIFY(column(loans, "Buchnummer").isEmpty());
    QCOMPARE(statusOf(db, 10), 0);
    // The loan date is today because of the extension before it. The return fills in the second
    // date of the same row, and the status of the book goes back to 0.
    QCOMPARE(loanRows(db).last(), "10/2/" + Today + "/" + Today);
    // The returned book is offered again when the loan list comes back.
    run.edit("edtBetriebPersonenSucheName")->setFocus();
    press(Qt::Key_A, Qt::ControlModifier);
    QVERIFY(column(run.lists().ADODataSet_ObjekteAnzeigen, "Buchnummer").contains("X1"));
}

void TstDesks::personChangeMovesExtensionToReturn()
{
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    DataSet* persons = run.lists().ADODataSet_PersonenAnzeige;
    QVERIFY(tabTo("dbgridBetriebPersonen"));
    // Down moves from Ida in the first row to Max in the second. The loans list follows the
    // current person, so it shows X1 once the action is chosen.
    press(Qt::Key_Down); // Max Roth
    QCOMPARE(persons->fieldText("Name"), QStringLiteral("Roth, Max"));
    press(Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(run.personDesk->action(), PersonDesk::Action::Extension);
    QCOMPARE(column(run.lists().ADODataSet_ObjekteRueck, "Buchnummer"), QStringList{"X1"});

    press(Qt::Key_Up); // Ida Jäger
    // An extension does not carry over to another person. The desk falls back to the return, so
    // that an Enter meant for the last borrower cannot extend a loan of the next, and the loans
    // are read for Ida: B2.
    QCOMPARE(run.personDesk->action(), PersonDesk::Action::Return);
    QCOMPARE(run.button("btnBetriebAktionBuchen")->text(), QString::fromUtf8("Rückgabe buchen"));
    QCOMPARE(column(run.lists().ADODataSet_ObjekteRueck, "Buchnummer"), QStringList{"B2"});
    QCOMPARE(run.edit("DBEditBetriebRueckgabeBuchnr")->text(), QStringLiteral("B2"));

    // Sorting the loans list keeps it to this person's loans.
    auto* loansGrid = run.find<QTableView>("dbgridBetriebRueckgabe");
    // Section 5 of the header is column 6 in the sort state, because sections count from 0 and
    // columns from 1. The INI file is checked for 6 below.
    QTest::mouseClick(loansGrid->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(loansGrid->horizontalHeader()->sectionViewportPosition(5) + 5, 5));
    QCOMPARE(column(run.lists().ADODataSet_ObjekteRueck, "Buchnummer"), QStringList{"B2"});
    // A server takes no collation on a date and sorts Null first only when told.
    const QString statement = run.lists().ADODataSet_ObjekteRueck->statement();
    // SQLite puts Null first by itself, so its statement needs no addition. In both forms ObjektID
    // follows the date and settles loans of the same day.
    QVERIFY2(statement.endsWith(lib.onServer() ? " ORDER BY T.TransaktDatum NULLS FIRST, o.ObjektID;"
                                               : " ORDER BY T.TransaktDatum COLLATE NOCASE_DE, o.ObjektID;"),
             qPrintable(statement));
    QCOMPARE(
        IniDocument::load(lib.iniPath()).readInteger("DBGridBetriebRueckgabeSort", "SortColumn", 0),
        6);
}

// A search that matches nobody leaves the desk usable: empty loans list,
// bookings that do nothing.
void TstDesks::personDeskWithoutPerson()
{
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    const QStringList before = loanRows(db);
    // No person has this name, so the list is empty and there is no current borrower.
    type("Zander");
    QCOMPARE(run.lists().ADODataSet_PersonenAnzeige->recordCount(), 0);
    QVERIFY(run.edit("DBEditBetriebPersonName")->text().isEmpty());

    // The loan: a book is there, the person is not.
    QCOMPARE(run.lists().ADODataSet_ObjekteAnzeigen->recordCount(), 7);
    // Seven books are on offer and one of them is current, but a booking needs a person as well.
    // The click must leave neither a loan nor a message.
    QTest::mouseClick(run.button("btnBetriebAktionBuchen"), Qt::LeftButton);
    for (Qt::Key key : {Qt::Key_R, Qt::Key_G}) {
        // Entering the field from the button empties it and starts a new search, hence the check
        // for an empty text. The name is typed again so that the list has no person when the key
        // chooses the action.
        run.edit("edtBetriebPersonenSucheName")->setFocus();
        QCOMPARE(run.edit("edtBetriebPersonenSucheName")->text(), QString());
        type("Zander");
        press(key, Qt::ControlModifier);
        DataSet* loans = run.lists().ADODataSet_ObjekteRueck;
        // The loans list is open but empty. It is closed only before the first choice of a return
        // or extension, as personDeskAtStart shows.
        QVERIFY(loans->isOpen());
        QCOMPARE(loans->recordCount(), 0);
        QTest::mouseClick(run.button("btnBetriebAktionBuchen"), Qt::LeftButton);
    }
    QVERIFY(run.messages.shown().isEmpty());
    // Three clicks on the booking button, as loan, return and extension, have left the loans as
    // they were.
    QCOMPARE(loanRows(db), before);
    QVERIFY(run.button("btnBetriebAktionBuchen")->isEnabled());
    // An extension that misses its keys leaves the trace pane empty.
    QCOMPARE(run.find<QLabel>("TraceVerlaengerung")->text(), QString());
}

void TstDesks::actionKeys_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("action");
    const int ctrl = int(Qt::ControlModifier);
    // The desk starts with the loan, so an expected loan in these rows means that the key changed
    // nothing. The modifiers must match exactly: Ctrl+Shift+R and Alt+R do not choose the return.
    const int loan = int(PersonDesk::Action::Loan);
    QTest::newRow("Ctrl+R in the grid")
        << "dbgridBetriebPersonen" << int(Qt::Key_R) << ctrl << int(PersonDesk::Action::Return);
    QTest::newRow("Ctrl+Shift+R in the grid")
        << "dbgridBetriebPersonen" << int(Qt::Key_R) << int(Qt::ControlModifier | Qt::ShiftModifier)
        << loan;
    QTest::newRow("Ctrl+G in Straße") << "edtBetriebPersonenSucheStr" << int(Qt::Key_G) << ctrl
                                      << int(PersonDesk::Action::Extension);
    QTest::newRow("Ctrl+R in Titel is only swallowed")
        << "edtBetriebAusleihenSucheTitel" << int(Qt::Key_R) << ctrl << loan;
    QTest::newRow("Ctrl+R in Buch-Nr is only swallowed")
        << "edtBetriebAusleihenSucheBuchnr" << int(Qt::Key_R) << ctrl << loan;
    QTest::newRow("Alt+R in Nachname")
        << "edtBetriebPersonenSucheName" << int(Qt::Key_R) << int(Qt::AltModifier) << loan;
}

void TstDesks::actionKeys()
{
    QFETCH(QString, place);
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(int, action);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    QVERIFY(tabTo(place.toLatin1().constData()));
    // Null when the place is the grid. The letters are typed into search fields only; there they
    // show afterwards whether the key has left a character or removed the text.
    auto* edit = qobject_cast<QLineEdit*>(focused());
    if (edit)
        type("Ro");
    press(Qt::Key(key), Qt::KeyboardModifiers(mods));
    QCOMPARE(int(run.personDesk->action()), action);
    // The control character never reaches the field.
    if (edit && mods == int(Qt::ControlModifier))
        QCOMPARE(edit->text(), QStringLiteral("Ro"));
}

void TstDesks::bookNumberKeysDiscarded()
{
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    QVERIFY(tabTo("edtBetriebAusleihenSucheBuchnr"));
    type(QString::fromUtf8("A 1.,é"));
    // If Ctrl+A selected the text as usual in a line edit, the characters typed next would replace
    // it. The result A1ä-/ß shows that the first part stayed. Blank, point, comma and é are
    // dropped; umlauts, ß, hyphen and slash are kept.
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_G, Qt::ControlModifier);
    type(QString::fromUtf8("ä-/ß"));
    QCOMPARE(run.edit("edtBetriebAusleihenSucheBuchnr")->text(), QString::fromUtf8("A1ä-/ß"));
    QCOMPARE(run.personDesk->action(), PersonDesk::Action::Loan);
    // The title search takes blanks.
    press(Qt::Key_Tab);
    type("Der Gar");
    // The blank is part of the search text here: Der Gar finds Der Garten. The filter on keys
    // belongs to the book number alone.
    QCOMPARE(column(run.lists().ADODataSet_ObjekteAnzeigen, "Buchnummer"), QStringList{"A1"});
}

void TstDesks::ctrlWSwitchesDesk_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("place");
    QTest::newRow("person desk, Nachname") << 0 << "edtBetriebPersonenSucheName";
    QTest::newRow("person desk, Buch-Nr") << 0 << "edtBetriebAusleihenSucheBuchnr";
    QTest::newRow("person desk, Verfasser") << 0 << "edtBetriebAusleihenSucheVerfasser";
    QTest::newRow("person desk, loans Titel") << 0 << "edtBetriebRueckgabeSucheTitel";
    QTest::newRow("book-number desk") << 1 << "edtAutoBuchNrEingeben";
}

void TstDesks::ctrlWSwitchesDesk()
{
    QFETCH(int, from);
    QFETCH(QString, place);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, from);
    Run run;
    QVERIFY(run.start());
    // The search fields for loans are shown only for a return or extension, so the action is
    // chosen first. The focus is then set directly, and tabTo finds it already there.
    if (place.startsWith("edtBetriebRueckgabe")) {
        press(Qt::Key_R, Qt::ControlModifier);
        run.find(place.toLatin1().constData())->setFocus();
    }
    QVERIFY(tabTo(place.toLatin1().constData()));
    type("R");
    // Another part of the window may use the same keys as window shortcuts;
    // at the desk the desk's keys win.
    QAction other(run.form.get());
    other.setShortcuts({QKeySequence("Ctrl+W"), QKeySequence("Ctrl+R")});
    run.form->addAction(&other);
    int otherTriggered = 0;
    connect(&other, &QAction::triggered, [&] { ++otherTriggered; });
    press(Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(otherTriggered, 0);

    // The two desks are pages 0 and 1, and the booking mode in the INI file uses the same numbers.
    // The desk to switch to is therefore 1 minus the present one.
    const int to = 1 - from;
    QTabWidget* pages = run.form->pageControl();
    QCOMPARE(pages->currentIndex(), to);
    // Only the tab of the chosen desk is visible. Both directions are checked, since showing one
    // without hiding the other would leave two desks open.
    QVERIFY(pages->isTabVisible(to));
    QVERIFY(!pages->isTabVisible(from));
    // The file is loaded anew, so this proves that the mode was stored at the switch and not only
    // when the program closes.
    QCOMPARE(readKey(IniDocument::load(lib.iniPath()), IniKeys::Buchungsmodus), to);
    QCOMPARE(focusName(), to == 1 ? QStringLiteral("edtAutoBuchNrEingeben")
                                  : QStringLiteral("edtBetriebPersonenSucheName"));
    if (to == 1) {
        QVERIFY(!shown(run.find("RzGb_AutoVorbesitzer")));
        QVERIFY(!shown(run.find("pnlAutoPersonenbestimmung")));
    } else {
        // The switch ran the loan choice.
        QCOMPARE(run.personDesk->action(), PersonDesk::Action::Loan);
        QVERIFY(shown(run.find("RzGb_BetriebAusleihen")));
        press(Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(run.personDesk->action(), PersonDesk::Action::Return);
        QCOMPARE(otherTriggered, 0);
    }
    QVERIFY(run.messages.shown().isEmpty());
}

void TstDesks::bookingIgnoredWhileBusy()
{
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    const QStringList before = loanRows(db);
    {
        // A WaitCursor that is alive marks the program as busy. The block ends its life before the
        // second click, and the same click then books Ida's loan of A1, the first rows of both
        // lists.
        const WaitCursor otherWork;
        QTest::mouseClick(run.button("btnBetriebAktionBuchen"), Qt::LeftButton);
    }
    QCOMPARE(loanRows(db), before);
    QVERIFY(run.messages.shown().isEmpty());
    QTest::mouseClick(run.button("btnBetriebAktionBuchen"), Qt::LeftButton);
    QCOMPARE(run.messages.texts(), QStringList{TextLoanDone});
    QCOMPARE(loanRows(db).size(), before.size() + 1);
}

// On a server: the server ended the program's connection while the desk
// waited; the next booking is made on a new connection. When no new one can
// be had, the librarian is told that nothing was booked, and nothing is.
void TstDesks::connectionLostAtTheDesk()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    const QString name = lib.server().name;
    // The process number has to come from the form's own connection, since that is the one to end.
    // The order to end it goes over another connection and waits up to 10000 milliseconds, so the
    // connection is really gone when the next key is pressed.
    auto endConnection = [&] {
        const qlonglong pid = run.form->database().scalar("SELECT pg_backend_pid();").toLongLong();
        execOnTestServer(QStringLiteral("SELECT pg_terminate_backend(%1, 10000);").arg(pid));
    };
    // Plays one scan as in personDeskLoanByKeyboard: number, Enter, back to the button, Enter. It
    // expects the focus in the book number and the borrower already chosen.
    auto lend = [&](const char* number) {
        type(QString::fromLatin1(number));
        press(Qt::Key_Return);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusName(), QStringLiteral("btnBetriebAktionBuchen"));
        press(Qt::Key_Return);
    };
    type(QString::fromUtf8("Jäg"));
    press(Qt::Key_A, Qt::ControlModifier);

    endConnection();
    // The server still accepts connections, so the desk gets a new one unnoticed. There is one
    // message for the loan and none about the break.
    lend("A1");
    QCOMPARE(run.messages.texts(), QStringList{TextLoanDone});
    QCOMPARE(loanRows(db).mid(3), QStringList{"1/1/" + Today + "/-"});
    QCOMPARE(statusOf(db, 1), 1);

    run.messages.clear();
    // New connections are forbidden before the old one is ended. The rule does not touch sessions
    // that exist, so endConnection can still ask for the process number, and afterwards there is
    // no way back for the desk.
    execOnTestServer(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false;").arg(name));
    endConnection();
    lend("C3");
    execOnTestServer(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true;").arg(name));
    // One message; the views, which cannot be read now, stay as they are.
    QCOMPARE(run.messages.texts(), QStringList{TextConnectionLost});
    // Three loans from fillLibrary and the one of A1. The failed booking of C3 has left neither a
    // loan row nor a changed status.
    QCOMPARE(loanRows(db).size(), 4);
    QCOMPARE(statusOf(db, 3), 0);
    QVERIFY(run.button("btnBetriebAktionBuchen")->isEnabled());
    // A wait cursor left behind would make the desk count as busy, and it would ignore the next
    // booking (see bookingIgnoredWhileBusy).
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(focusName(), QStringLiteral("edtBetriebAusleihenSucheBuchnr"));

    // Once the server takes connections again, the same book is booked.
    run.messages.clear();
    // The borrower is still Ida, although the lists could not be read anew after the failure. The
    // focus is in the book number again, so the same steps work without another search.
    lend("C3");
    QCOMPARE(run.messages.texts(), QStringList{TextLoanDone});
    QCOMPARE(loanRows(db).mid(4), QStringList{"3/1/" + Today + "/-"});
    QCOMPARE(statusOf(db, 3), 1);
}

// The same at the book-number desk: the book found, the borrower chosen,
// the connection gone.
void TstDesks::bookDeskConnectionLost()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 1);
    Run run;
    QVERIFY(run.start());
    type("A1");
    press(Qt::Key_Return);
    // The book is available, so the desk asks for the borrower next. Book and borrower are both
    // chosen before the connection goes, which leaves the booking itself as the step that fails.
    QCOMPARE(focusName(), QStringLiteral("edtAutoPersonenSucheName"));
    type(QString::fromUtf8("Jäg"));
    const QString name = lib.server().name;
    // Forbidding new connections comes first, for the same reason as in connectionLostAtTheDesk.
    // They are allowed again before the first check, because a failed check leaves the function at
    // once.
    execOnTestServer(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false;").arg(name));
    const qlonglong pid = run.form->database().scalar("SELECT pg_backend_pid();").toLongLong();
    execOnTestServer(QStringLiteral("SELECT pg_terminate_backend(%1, 10000);").arg(pid));
    QVERIFY(tabTo("btnAutoAktionAusleiheBuchen"));
    press(Qt::Key_Return);
    execOnTestServer(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true;").arg(name));

    QCOMPARE(run.messages.texts(), QStringList{TextConnectionLost});
    QCOMPARE(statusOf(db, 1), 0);
    QCOMPARE(loanRows(db).size(), 3);
    // Ready for the next scan, with nothing of the last book left to book.
    QCOMPARE(focusName(), QStringLiteral("edtAutoBuchNrEingeben"));
    QVERIFY(run.edit("edtAutoBuchNrEingeben")->text().isEmpty());
    QVERIFY(run.edit("edtShowBuch_Titel")->text().isEmpty());

    type("A1");
    press(Qt::Key_Return);
    // Still the one message from the failed booking: the new search found its own connection and
    // the book, with its status unchanged.
    QCOMPARE(run.messages.texts().size(), 1);
    QCOMPARE(run.find<QLabel>("lblShowAusleihstatus")->text(), QStringLiteral("vorhanden"));
}

// On a server: the book-number desk finds the book on a new connection when
// the server ended the old one while the desk waited.
void TstDesks::bookDeskSearchAfterConnectionEnded()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    fillLibrary(lib.database());
    writeIni(lib, 1);
    Run run;
    QVERIFY(run.start());
    // New connections stay allowed here, unlike in bookDeskConnectionLost. The search that follows
    // has to make one by itself and show no message.
    const qlonglong pid = run.form->database().scalar("SELECT pg_backend_pid();").toLongLong();
    execOnTestServer(QStringLiteral("SELECT pg_terminate_backend(%1, 10000);").arg(pid));
    QCOMPARE(focusName(), QStringLiteral("edtAutoBuchNrEingeben"));
    type("B2");
    press(Qt::Key_Return);
    QVERIFY2(run.messages.shown().isEmpty(), qPrintable(run.messages.texts().join('|')));
    QCOMPARE(run.edit("edtShowBuch_Titel")->text(), QStringLiteral("Winterkinder"));
    QCOMPARE(run.find<QLabel>("lblShowAusleihstatus")->text(), QStringLiteral("ausgeliehen"));
}

void TstDesks::bookDeskStates_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("setting");
    QTest::addColumn<QString>("status");
    // This is the Ausleihstatus of the book found. With -1 no book is expected, and foundStatus is
    // not compared.
    QTest::addColumn<int>("found");
    QTest::addColumn<QString>("groupTitle"); // empty: group hidden
    QTest::addColumn<bool>("toggle");
    QTest::addColumn<bool>("bookButtons");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<bool>("isbnButton");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("previous"); // the shown borrower's name

    const QString entry = "edtAutoBuchNrEingeben";
    const QString lent = "Ausgeliehen an";
    // The group has two titles: a lent book names its present borrower, an available or lost one
    // the person who had it last.
    const QString before = "Vorbesitzer war";
    QTest::newRow("empty") << "" << true << "???" << -1 << "" << true << false << false << false
                           << entry << "";
    QTest::newRow("not in the catalogue") << "ZZ9" << true << "Nicht im Katalog" << -1 << ""
                                          << false << false << false << false << entry << "";
    // A number that belongs to two books finds neither, since the desk could not know which one
    // lies on the table. F6 below is not found either, because its genre 77 has no lookup row.
    QTest::newRow("two books, one number") << "E5" << true << "Nicht im Katalog" << -1 << ""
                                           << false << false << false << false << entry << "";
    QTest::newRow("genre without lookup row") << "F6" << true << "Nicht im Katalog" << -1 << ""
                                              << false << false << false << false << entry << "";
    // For a lent book the setting does not count: the borrower is shown even with it off, and the
    // button that switches the display is hidden.
    QTest::newRow("lent") << "B2" << false << "ausgeliehen" << 1 << lent << false << true << false
                          << false << "btnAutoAktionRueckgabeBuchen"
                          << QString::fromUtf8("Jäger, Ida");
    // The group is hidden, yet its fields are filled. The button can then show the previous
    // borrower without a new search. C3 also offers the ISBN button, as its ISBN is two blanks.
    QTest::newRow("available, setting no") << "C3" << false << "vorhanden" << 0 << "" << true
                                           << false << true << true << "edtAutoPersonenSucheName"
                                           << "Roth, Max";
    QTest::newRow("available, other case, setting yes")
        << "c3" << true << "vorhanden" << 0 << before << true << false << true << true
        << "edtAutoPersonenSucheName"
        << "Roth, Max";
    // The group appears even when there is no earlier loan, with an empty name. A1 has an ISBN, so
    // the button to add one stays hidden.
    QTest::newRow("never lent, setting yes") << "A1" << true << "vorhanden" << 0 << before << true
                                             << false << true << false << "edtAutoPersonenSucheName"
                                             << "";
    // A lost book can be neither lent nor returned: no borrower panel, no booking buttons, and the
    // focus stays in the entry for the next scan.
    QTest::newRow("other status, setting yes") << "D4" << true << "verloren" << 2 << before << true
                                               << false << false << false << entry << "";
    QTest::newRow("other status, setting no")
        << "D4" << false << "verloren" << 2 << "" << true << false << false << false << entry << "";
}

void TstDesks::bookDeskStates()
{
    QFETCH(QString, entry);
    QFETCH(bool, setting);
    QFETCH(QString, status);
    QFETCH(int, found);
    QFETCH(QString, groupTitle);
    QFETCH(bool, toggle);
    QFETCH(bool, bookButtons);
    QFETCH(bool, panel);
    QFETCH(bool, isbnButton);
    QFETCH(QString, focus);
    QFETCH(QString, previous);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 1, setting);
    Run run;
    QVERIFY(run.start());
    QCOMPARE(focusName(), QStringLiteral("edtAutoBuchNrEingeben"));
    type(entry);
    press(Qt::Key_Return);

    QCOMPARE(run.find<QLabel>("lblShowAusleihstatus")->text(), status);
    if (found >= 0)
        QCOMPARE(run.bookDesk->foundStatus(), found);
    auto* group = run.find<QGroupBox>("RzGb_AutoVorbesitzer");
    QCOMPARE(shown(group), !groupTitle.isEmpty());
    if (!groupTitle.isEmpty())
        QCOMPARE(group->title(), groupTitle);
    QCOMPARE(shown(run.find("btnVorbesitzereinblenden")), toggle);
    QCOMPARE(shown(run.find("btnAutoAktionRueckgabeBuchen")), bookButtons);
    QCOMPARE(shown(run.find("btnAutoAktionVerlaengerungBuchen")), bookButtons);
    QCOMPARE(shown(run.find("pnlAutoPersonenbestimmung")), panel);
    QCOMPARE(shown(run.find("btnAutoBuchnrISBNadd")), isbnButton);
    QVERIFY(!shown(run.find("edtShowBuch_ISBN")));
    QCOMPARE(focusName(), focus);
    QCOMPARE(run.edit("edtShowVorbesitzer_Name")->text(), previous);
    if (found >= 0) {
        // The field shows the number as it is stored. For the entry c3 that is C3, so the search
        // has ignored the case.
        QCOMPARE(run.edit("edtShowBuch_Nr")->text(), entry.toUpper());
        QVERIFY(!run.edit("edtShowBuch_ObjektID")->text().isEmpty());
    } else {
        QVERIFY(run.edit("edtShowBuch_Nr")->text().isEmpty());
        QVERIFY(run.edit("edtShowBuch_ObjektID")->text().isEmpty());
    }
    // Only B2 has status 1, so the values below are those of Ida and her open loan. The return
    // date is empty because the book is still out.
    if (found == 1) {
        QCOMPARE(run.edit("edtShowVorbesitzer_PersonenNr")->text(), QStringLiteral("1"));
        QCOMPARE(run.edit("edtShowVorbesitzer_OrtStr")->text(),
                 QString::fromUtf8("79098 Freiburg, Hauptstraße 5"));
        QCOMPARE(run.edit("edtShowVorbesitzer_Telefon")->text(), QStringLiteral("(0761) 1234"));
        QCOMPARE(run.edit("edtShowVorbesitzer_Von")->text(), QStringLiteral("01.02.2013"));
        QCOMPARE(run.edit("edtShowVorbesitzer_Bis")->text(), QString());
        QCOMPARE(run.edit("edtShowVorbesitzer_PersonenID")->text(), QStringLiteral("1"));
        QCOMPARE(run.edit("edtShowBuch_Zustand")->text(), QStringLiteral("sehr gut"));
        QCOMPARE(run.edit("edtShowBuch_Genre")->text(), QStringLiteral("Kinderbuch"));
    }
    if (previous == "Roth, Max") {
        // No dialling code: the joined telephone is Null.
        QCOMPARE(run.edit("edtShowVorbesitzer_Telefon")->text(), QString());
        QCOMPARE(run.edit("edtShowVorbesitzer_Bis")->text(), QStringLiteral("20.01.2013"));
    }
    // The borrower list is opened together with its panel and holds all three persons, without a
    // filter from an earlier search.
    if (panel)
        QCOMPARE(run.lists().ADODataSet_AutoPersonenAnzeigen->recordCount(), 3);
    QVERIFY(run.messages.shown().isEmpty());
    if (focus == QLatin1String("edtAutoBuchNrEingeben")) {
        // The next scan replaces the text the search left in the entry.
        type(QStringLiteral("B2"));
        // Were the text merely followed by the new scan, the entry would read ZZ9B2 after a failed
        // search, and the next book would not be found.
        QCOMPARE(run.edit("edtAutoBuchNrEingeben")->text(), QStringLiteral("B2"));
        press(Qt::Key_Return);
        QCOMPARE(run.edit("edtShowBuch_Nr")->text(), QStringLiteral("B2"));
    }
}

void TstDesks::bookDeskIsbn_data()
{
    QTest::addColumn<QString>("isbn");
    QTest::addColumn<QString>("entryAfter");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("shownMeanwhile");
    QTest::newRow("one book") << "9783442411580"
                              << "A1"
                              << "vorhanden" << QStringList{} << "";
    QTest::newRow("several books")
        << "9783161484100"
        << ""
        << "???" << QStringList{"ISBN-Nr ist nicht eindeutig. Geben Sie die Buchnummer ein"} << "";
    QTest::newRow("no book") << "9780306406157"
                             << ""
                             << "Nicht im Katalog" << QStringList{} << "Nichts gefunden";
    // The digits before the last give a weighted sum of 110, which asks for the check digit 0.
    // With a 1 the text is no ISBN and is searched as a book number, so it stays in the entry like
    // other unknown numbers.
    QTest::newRow("invalid check digit is a book number")
        << "9783442411581"
        << "9783442411581"
        << "Nicht im Katalog" << QStringList{} << "";
}

void TstDesks::bookDeskIsbn()
{
    QFETCH(QString, isbn);
    QFETCH(QString, entryAfter);
    QFETCH(QString, status);
    QFETCH(QStringList, messages);
    QFETCH(QString, shownMeanwhile);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 1, true);
    Run run;
    QVERIFY(run.start());
    type(isbn);
    // What the entry shows while the desk waits.
    QString meanwhile;
    // The desk pumps only while it shows a hint; in the other rows the timer
    // must die with this row, not fire into the next one.
    QObject rowEnd;
    // The timer fires when the desk processes events during its wait, and reads the entry at that
    // moment. Its context object rowEnd is declared last, so a timer that has not fired is
    // cancelled before meanwhile and run, which the lambda uses by reference, are gone.
    QTimer::singleShot(0, &rowEnd, [&] { meanwhile = run.edit("edtAutoBuchNrEingeben")->text(); });
    press(Qt::Key_Return);
    QCOMPARE(run.edit("edtAutoBuchNrEingeben")->text(), entryAfter);
    QCOMPARE(run.find<QLabel>("lblShowAusleihstatus")->text(), status);
    // An ambiguous ISBN needs a decision and brings a message box. An unknown one shows its hint
    // in the entry for a moment, and the list of messages stays empty.
    QCOMPARE(run.messages.texts(), messages);
    if (!shownMeanwhile.isEmpty()) {
        QCOMPARE(meanwhile, shownMeanwhile);
        QVERIFY(run.shell.waits.contains(700));
    }
    if (status != "vorhanden") {
        QVERIFY(!shown(run.find("RzGb_AutoVorbesitzer")));
        QVERIFY(!shown(run.find("pnlAutoPersonenbestimmung")));
    }
}

// Returns, loans and an extension, one book after the other, by keyboard.
void TstDesks::bookDeskScannerQueue()
{
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 1);
    Run run;
    QVERIFY(run.start());
    auto* status = run.find<QLabel>("lblShowAusleihstatus");
    auto expectEmptyDesk = [&] {
        QCOMPARE(focusName(), QStringLiteral("edtAutoBuchNrEingeben"));
        QVERIFY(run.edit("edtAutoBuchNrEingeben")->text().isEmpty());
        QCOMPARE(status->text(), QStringLiteral("???"));
        QVERIFY(!shown(run.find("RzGb_AutoVorbesitzer")));
        QVERIFY(!shown(run.find("pnlAutoPersonenbestimmung")));
    };

    // Return: the second Enter books it.
    type("B2");
    // The first Enter searches and puts the focus on the return button, because the book is lent.
    // The second Enter then presses that button.
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    expectEmptyDesk();
    QCOMPARE(statusOf(db, 2), 0);

    // The same book goes out again, to Max Roth.
    type("B2");
    press(Qt::Key_Return);
    QCOMPARE(focusName(), QStringLiteral("edtAutoPersonenSucheName"));
    type("Roth");
    QVERIFY(tabTo("btnAutoAktionAusleiheBuchen"));
    press(Qt::Key_Return);
    expectEmptyDesk();
    QCOMPARE(statusOf(db, 2), 1);

    // An extension for the new borrower.
    type("b2");
    press(Qt::Key_Return);
    QCOMPARE(run.edit("edtShowVorbesitzer_Name")->text(), QStringLiteral("Roth, Max"));
    // Return and extension are neighbours in the tab order, so one Tab separates them.
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("btnAutoAktionVerlaengerungBuchen"));
    press(Qt::Key_Return);
    expectEmptyDesk();

    // A book that is not in the catalogue books nothing.
    type("ZZ9");
    // No booking button is shown for an unknown number and the focus stays in the entry. The
    // second Enter therefore only searches again.
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    QCOMPARE(status->text(), QStringLiteral("Nicht im Katalog"));

    QCOMPARE(run.messages.texts(), (QStringList{TextReturnDone, TextLoanDone, TextExtensionDone}));
    // The first loan, of C3, is skipped. Ida's loan of B2 keeps its row and gets today's return
    // date, X1 is untouched, and the new loan to Max is a row of its own. The extension left no
    // trace in the table, since the loan date was today already.
    QCOMPARE(loanRows(db).mid(1),
             (QStringList{"2/1/2013-02-01/" + Today, "10/2/2013-02-03/-", "2/2/" + Today + "/-"}));
    DataSet* books = run.lists().ADODataSet_Objekte;
    QVERIFY(books->locate("Buchnummer", "B2"));
    QCOMPARE(books->fieldText("Ausleihbezeichnung"), QStringLiteral("ausgeliehen"));
}

void TstDesks::bookDeskKeysDiscarded()
{
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 1);
    Run run;
    QVERIFY(run.start());
    type(QString::fromUtf8("B 2.,é"));
    // Neither key does what a line edit normally does with it: nothing is selected and nothing is
    // pasted, and the text stays B2.
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(run.edit("edtAutoBuchNrEingeben")->text(), QStringLiteral("B2"));
    // Blanks that came in by other means are trimmed in the field.
    run.edit("edtAutoBuchNrEingeben")->setText("  B2 ");
    QTest::mouseClick(run.button("btnAutoBuchnrSuchen"), Qt::LeftButton);
    QCOMPARE(run.edit("edtAutoBuchNrEingeben")->text(), QStringLiteral("B2"));
    // Status 1 shows that the trimmed number found the lent book.
    QCOMPARE(run.bookDesk->foundStatus(), 1);
}

// A book being edited on the books tab keeps the user's input through a
// booking, and saving it later does not undo the booking.
void TstDesks::bookingKeepsUnsavedBookEdit()
{
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 1);
    Run run;
    QVERIFY(run.start());
    DataSet* books = run.lists().ADODataSet_Objekte;
    QVERIFY(books->locate("Buchnummer", "B2"));
    // The row in the edit buffer was read while B2 was still lent. The return below changes the
    // status in the database behind this open edit.
    QVERIFY(books->edit());
    books->setFieldValue("Titel", "Winterkinder, Band 2");
    run.edit("edtAutoBuchNrEingeben")->setFocus();
    type("B2");
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    QCOMPARE(run.messages.texts(), QStringList{TextReturnDone});
    // A booking normally reads the catalogue's book list anew. That would throw away the input, so
    // the list has to be left alone while its state is Edit.
    QCOMPARE(books->state(), DataSet::State::Edit);
    QCOMPARE(books->fieldValue("Titel").toString(), QStringLiteral("Winterkinder, Band 2"));
    QVERIFY(books->post());
    QCOMPARE(db.scalar("SELECT Titel FROM Objekte WHERE ObjektID = 2;").toString(),
             QStringLiteral("Winterkinder, Band 2"));
    // post stores the changed title but must not write back the old status 1 from the time the
    // edit began.
    QCOMPARE(statusOf(db, 2), 0);
}

// The book's last loan was anonymised: the desk says so instead of showing
// the borrower of an older loan as the last one.
void TstDesks::anonymisedPreviousBorrower()
{
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    // This loan of Ida's is older by date but was entered later. The last borrower must therefore
    // be found by the loan date, not by the order of entry.
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
            "VALUES (3, 1, '2012-05-02', '2012-05-20');");
    db.exec("UPDATE Transaktionen SET PersonenID = NULL WHERE ObjektID = 3 AND "
            "TransaktDatum = '2013-01-02';");
    writeIni(lib, 1, true);
    Run run;
    QVERIFY(run.start());
    type("C3");
    press(Qt::Key_Return);
    // The loan of 2013-01-02 is still the last one, though its person is Null. Its dates are
    // shown, and the fields about the person stay empty instead of showing Ida from 2012.
    QCOMPARE(run.edit("edtShowVorbesitzer_Name")->text(), QStringLiteral("anonymisiert"));
    QCOMPARE(run.edit("edtShowVorbesitzer_PersonenNr")->text(), QString());
    QCOMPARE(run.edit("edtShowVorbesitzer_OrtStr")->text(), QString());
    QCOMPARE(run.edit("edtShowVorbesitzer_Von")->text(), QStringLiteral("02.01.2013"));
    QCOMPARE(run.edit("edtShowVorbesitzer_Bis")->text(), QStringLiteral("20.01.2013"));
    QCOMPARE(run.edit("edtShowVorbesitzer_PersonenID")->text(), QString());
    QVERIFY(run.messages.shown().isEmpty());
}

void TstDesks::previousBorrowerToggle()
{
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 1, false);
    {
        // The inner block ends the first run completely before the second starts on the same
        // library and INI file. What the second run shows can therefore come only from the stored
        // setting.
        Run run;
        QVERIFY(run.start());
        auto* toggle = run.button("btnVorbesitzereinblenden");
        auto* group = run.find<QGroupBox>("RzGb_AutoVorbesitzer");
        QCOMPARE(toggle->text(), QStringLiteral("Vorbesitzer einblenden"));
        type("C3");
        press(Qt::Key_Return);
        QVERIFY(!shown(group));
        // The button stands before the borrower search in the tab order, so it is reached
        // backwards.
        QVERIFY(tabTo("btnVorbesitzereinblenden", Qt::ShiftModifier));
        press(Qt::Key_Space);
        QVERIFY(shown(group));
        QCOMPARE(toggle->text(), QStringLiteral("Vorbesitzer ausblenden"));
        // The name for a screen reader has to change together with the caption, or it would
        // announce the opposite of what the button does.
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Vorbesitzer ausblenden"));
        QCOMPARE(readKey(IniDocument::load(lib.iniPath()), IniKeys::VorbesitzerAnzeigen), true);
        // Another available book now shows its previous borrower at once.
        run.edit("edtAutoBuchNrEingeben")->setFocus();
        run.edit("edtAutoBuchNrEingeben")->clear();
        type("A1");
        press(Qt::Key_Return);
        // A1 was never lent, but the setting is on now and the group is shown all the same, under
        // the title for previous borrowers.
        QVERIFY(shown(group));
        QCOMPARE(group->title(), QStringLiteral("Vorbesitzer war"));
        run.form->close();
    }
    Run again;
    QVERIFY(again.start());
    QCOMPARE(again.button("btnVorbesitzereinblenden")->text(),
             QStringLiteral("Vorbesitzer ausblenden"));
    type("C3");
    press(Qt::Key_Return);
    QVERIFY(shown(again.find("RzGb_AutoVorbesitzer")));
    QTest::mouseClick(again.button("btnVorbesitzereinblenden"), Qt::LeftButton);
    QVERIFY(!shown(again.find("RzGb_AutoVorbesitzer")));
    QCOMPARE(readKey(IniDocument::load(lib.iniPath()), IniKeys::VorbesitzerAnzeigen), false);
}

void TstDesks::bookDeskResetOnEnteringTab()
{
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 1, true);
    Run run;
    QVERIFY(run.start());
    type("C3");
    press(Qt::Key_Return);
    QVERIFY(shown(run.find("pnlAutoPersonenbestimmung")));
    // Leaving for the books tab and coming back is enough to reset the desk. A book found before
    // the change of tab must not be booked after it.
    run.form->pageControl()->setCurrentIndex(TLesarieForm::PageBuecher);
    run.form->pageControl()->setCurrentIndex(TLesarieForm::PageAusleihen2);
    QVERIFY(run.edit("edtAutoBuchNrEingeben")->text().isEmpty());
    QVERIFY(run.edit("edtShowBuch_Titel")->text().isEmpty());
    QVERIFY(run.edit("edtShowBuch_ObjektID")->text().isEmpty());
    QVERIFY(run.edit("edtShowVorbesitzer_Name")->text().isEmpty());
    QCOMPARE(run.find<QLabel>("lblShowAusleihstatus")->text(), QString());
    for (const char* hidden : {"RzGb_AutoVorbesitzer", "pnlAutoPersonenbestimmung",
                               "btnAutoAktionRueckgabeBuchen", "btnAutoBuchnrISBNadd"})
        QVERIFY2(!shown(run.find(hidden)), hidden);
    QVERIFY(shown(run.find("btnAutoAktionAusleiheBuchen")));
    QVERIFY(shown(run.find("btnVorbesitzereinblenden")));
}

void TstDesks::bookDeskSearchError()
{
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 1);
    Run run;
    QVERIFY(run.start());
    // The table is dropped after the start, which still needs it. The search finds the book first
    // and fails when it goes on to the loans.
    lib.database().exec("DROP TABLE Transaktionen;");
    type("A1");
    press(Qt::Key_Return);
    QCOMPARE(run.messages.shown().size(), 1);
    const ScriptedMessages::Shown box = run.messages.shown().first();
    QCOMPARE(box.kind, QStringLiteral("error"));
    QCOMPARE(box.caption, QStringLiteral("FEHLER btnAutoBuchnrSuchenClick"));
    // The server names the table in lower case.
    QVERIFY2(box.text.contains("Transaktionen", Qt::CaseInsensitive), qPrintable(box.text));
    // As far as the search got.
    QCOMPARE(run.edit("edtShowBuch_Titel")->text(), QStringLiteral("Der Garten"));
}

void TstDesks::isbnQuickCapture()
{
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, 1);
    Run run;
    QVERIFY(run.start());
    auto* add = run.button("btnAutoBuchnrISBNadd");
    auto* isbn = run.edit("edtShowBuch_ISBN");
    QVERIFY(add->toolTip().startsWith(QString::fromUtf8("ISBN-Nr nacherfassen?\nKlick hier")));
    type("C3");
    press(Qt::Key_Return);
    // The ISBN of C3 is two blanks, so the desk treats it as missing and offers the button.
    QVERIFY(shown(add));
    QTest::mouseClick(add, Qt::LeftButton);
    QVERIFY(shown(isbn));
    QCOMPARE(focusName(), QStringLiteral("edtShowBuch_ISBN"));

    // Escape closes it without storing.
    type("9780306406157");
    press(Qt::Key_Escape);
    QVERIFY(!shown(isbn));
    QVERIFY(isbn->text().isEmpty());
    // The two blanks are unchanged in the database. Escape has dropped the input without storing
    // it, and the field is empty when it opens the next time.
    QCOMPARE(db.scalar("SELECT ISBNnr FROM Objekte WHERE ObjektID = 3;").toString(),
             QStringLiteral("  "));

    QTest::mouseClick(add, Qt::LeftButton);
    QVERIFY(isbn->text().isEmpty());
    // The weighted sum of the first twelve digits is 93, so the check digit has to be 7. With 8
    // the total is 101, no multiple of ten, and the number is refused.
    type("9780306406158");
    press(Qt::Key_Return);
    QCOMPARE(run.messages.texts(),
             QStringList{QString::fromUtf8("Keine gültige ISBN-Nr - Prüfsumme stimmt nicht")});
    QVERIFY(shown(isbn));
    // The refused number stays in the field with the focus, so correcting the last digit is
    // enough.
    press(Qt::Key_Backspace);
    type("7");
    press(Qt::Key_Return);
    QCOMPARE(db.scalar("SELECT ISBNnr FROM Objekte WHERE ObjektID = 3;").toString(),
             QStringLiteral("9780306406157"));
    QVERIFY(!shown(isbn));
    QVERIFY(!shown(add));
    QVERIFY(run.shell.waits.contains(500));
    DataSet* books = run.lists().ADODataSet_Objekte;
    QVERIFY(books->isOpen());
    QVERIFY(books->locate("Buchnummer", "C3"));
    // The book list was read anew after the entry and already shows the ISBN. No box confirms it:
    // the single message is the one about the check digit.
    QCOMPARE(books->fieldText("ISBNnr"), QStringLiteral("9780306406157"));
    QCOMPARE(run.messages.shown().size(), 1);
    // The book is now found by its ISBN.
    run.edit("edtAutoBuchNrEingeben")->setFocus();
    run.edit("edtAutoBuchNrEingeben")->clear();
    type("9780306406157");
    press(Qt::Key_Return);
    QCOMPARE(run.edit("edtShowBuch_Nr")->text(), QStringLiteral("C3"));
}

// Every input, grid and button of both desks is named for a screen reader
// and can be reached by the keyboard.
void TstDesks::accessibleNames()
{
    TestLibrary lib;
    writeIni(lib, 0);
    Run run;
    QVERIFY(run.start());
    for (TLesarieForm::Page page : {TLesarieForm::PageAusleihen, TLesarieForm::PageAusleihen2}) {
        QWidget* sheet = run.form->tabSheet(page);
        const QList<QWidget*> widgets = sheet->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            // Hidden input fields are left out, while buttons and grids are checked even when they
            // are hidden at the start. isHidden is false for a field whose tab page is merely not
            // the current one, so both desks are covered in one run.
            const bool input = qobject_cast<QLineEdit*>(w) && !w->isHidden();
            if (!input && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QTableView*>(w))
                continue;
            // The corner button of a grid belongs to the grid.
            if (qobject_cast<QTableView*>(w->parentWidget()))
                continue;
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            auto* e = qobject_cast<QLineEdit*>(w);
            // Fields that only display a value need a name but no place in the tab order. All
            // other widgets checked here must accept the focus by Tab.
            if (!e || !e->isReadOnly())
                QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName()));
        }
    }
    QCOMPARE(run.edit("edtBetriebPersonenSucheStr")->accessibleName(), QString::fromUtf8("Straße"));
    QCOMPARE(run.edit("edtAutoBuchNrEingeben")->accessibleName(),
             QStringLiteral("Buch-Nr eingeben"));
}

// Where a desk reads a list anew (the borrowers for the next book, the
// books after a booking or on "Ausleihen"), the first row is current: no
// person or book chosen for the last booking stays chosen for the next.
void TstDesks::deskListsFirstRowAfterReopening_data()
{
    // The text selects the branch in the test. A new situation needs a branch of its own there,
    // because an unknown text ends in the last one, the return.
    QTest::addColumn<QString>("situation");
    QTest::newRow("book-number desk, borrowers for the next book") << "borrowers";
    QTest::newRow("person-first desk, books after a loan") << "loan";
    QTest::newRow("person-first desk, books on Ausleihen") << "loan choice";
    QTest::newRow("person-first desk, loans after a return") << "return";
}

void TstDesks::deskListsFirstRowAfterReopening()
{
    QFETCH(QString, situation);
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    // Max Roth holds three books.
    db.exec("UPDATE Objekte SET Ausleihstatus = 1 WHERE ObjektID IN (5, 8);");
    // With X1 from fillLibrary this makes three open loans, enough to choose the third row. The
    // status of both books is set to match.
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum) VALUES "
            "(5, 2, '2013-03-01'), (8, 2, '2013-03-02');");
    writeIni(lib, situation == "borrowers" ? 1 : 0);
    Run run;
    QVERIFY(run.start());
    LibraryLists& lists = run.lists();
    DataSet* list = nullptr;
    if (situation == "borrowers") {
        list = lists.ADODataSet_AutoPersonenAnzeigen;
        type("A1");
        press(Qt::Key_Return);
        // Row 2 is chosen so that a row 0 at the end can come only from the new reading of the
        // list. The other branches do the same.
        QVERIFY(list->setCurrentRow(2));
        run.click("btnAutoAktionAusleiheBuchen");
        QCOMPARE(run.messages.texts(), QStringList{TextLoanDone});
        type("C3");
        press(Qt::Key_Return);
        QCOMPARE(run.bookDesk->foundStatus(), 0);
    } else if (situation == "loan") {
        list = lists.ADODataSet_ObjekteAnzeigen;
        QVERIFY(list->recordCount() > 3);
        QVERIFY(list->setCurrentRow(2));
        run.click("btnBetriebAktionBuchen");
        QCOMPARE(run.messages.texts(), QStringList{TextLoanDone});
    } else if (situation == "loan choice") {
        list = lists.ADODataSet_ObjekteAnzeigen;
        QVERIFY(list->setCurrentRow(2));
        // Choosing the return and then the loan again makes the desk read the books anew, here
        // without any booking in between.
        run.click("btnBetriebAktionRueckgabe");
        run.click("btnBetriebAktionAusleihe");
    } else {
        list = lists.ADODataSet_ObjekteRueck;
        QVERIFY(lists.ADODataSet_PersonenAnzeige->locate("PersonenNr", 2));
        run.click("btnBetriebAktionRueckgabe");
        QCOMPARE(list->recordCount(), 3);
        QVERIFY(list->setCurrentRow(2));
        run.click("btnBetriebAktionBuchen");
        QCOMPARE(run.messages.texts(), QStringList{TextReturnDone});
        // One of the three loans is returned. The remaining two would still allow a current row
        // other than 0.
        QCOMPARE(list->recordCount(), 2);
    }
    QCOMPARE(list->currentRow(), 0);
}

// What a desk shows as a value is read as such: the status label as
// "Ausleihstatus: <value>", the trace pane as "Verlauf: <value>", and the
// read-only display fields with their text as the value of the field.
void TstDesks::valuesReadByAssistiveTechnology_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("status");

    QTest::newRow("available") << "A1"
                               << "Ausleihstatus: vorhanden";
    QTest::newRow("lent") << "B2"
                          << "Ausleihstatus: ausgeliehen";
    QTest::newRow("not in the catalogue") << "Q9"
                                          << "Ausleihstatus: Nicht im Katalog";
}

void TstDesks::valuesReadByAssistiveTechnology()
{
    QFETCH(QString, entry);
    QFETCH(QString, status);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, 1);
    Run run;
    QVERIFY(run.start());
    // Both lambdas ask Qt's accessibility interface of the widget, the same one a screen reader
    // uses, and not the accessibleName property.
    auto name = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    auto value = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Value);
    };
    type(entry);
    press(Qt::Key_Return);
    QCOMPARE(name(run.find("lblShowAusleihstatus")), status);
    QLineEdit* title = run.edit("edtShowBuch_Titel");
    QCOMPARE(name(title), QStringLiteral("Titel"));
    // For the unknown number the title is empty, and the value read out has to be empty too.
    QCOMPARE(value(title), title->text());

    // The person-first desk's trace pane, after an extension.
    run.form->settingsTab()->setBookingModeIndex(0);
    type("Roth");
    QVERIFY(tabTo("dbgridBetriebPersonen"));
    press(Qt::Key_G, Qt::ControlModifier);
    run.click("btnBetriebAktionBuchen");
    QCOMPARE(name(run.find("TraceVerlaengerung")), QStringLiteral("Verlauf: -"));
    QLineEdit* person = run.edit("DBEditBetriebPersonName");
    QCOMPARE(value(person), QStringLiteral("Roth, Max"));
}

// A search at a desk is still in force when the focus comes back to its
// field from another window or the field's context menu.
void TstDesks::searchKeptWhenFocusComesBack_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("choice"); // the action button that shows the field
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("reason");

    // Each text leaves exactly one row in its list, which the test relies on: Bach finds Am Bach,
    // Reise finds Die Reise. The return fields need the button in choice to be shown. The loop
    // below makes two rows of each entry, one per focus reason.
    const struct
    {
        int mode;
        const char* choice;
        const char* field;
        const char* text;
    } fields[] = {
        {0, "", "edtBetriebPersonenSucheName", "Roth"},
        {0, "", "edtBetriebPersonenSucheStr", "Bach"},
        {0, "", "edtBetriebAusleihenSucheBuchnr", "C3"},
        {0, "", "edtBetriebAusleihenSucheTitel", "Garten"},
        {0, "", "edtBetriebAusleihenSucheVerfasser", "Müller"},
        {0, "btnBetriebAktionRueckgabe", "edtBetriebRueckgabeSucheBuchnr", "X1"},
        {0, "btnBetriebAktionRueckgabe", "edtBetriebRueckgabeSucheTitel", "Reise"},
        {0, "btnBetriebAktionRueckgabe", "edtBetriebRueckgabeSucheVerfasser", "Roth"},
        {1, "", "edtAutoPersonenSucheName", "Roth"},
        {1, "", "edtAutoPersonenSucheStr", "Bach"},
    };
    for (const auto& f : fields) {
        QTest::addRow("%s, window switch", f.field)
            << f.mode << f.choice << f.field << QString::fromUtf8(f.text)
            << int(Qt::ActiveWindowFocusReason);
        QTest::addRow("%s, context menu", f.field)
            << f.mode << f.choice << f.field << QString::fromUtf8(f.text)
            << int(Qt::PopupFocusReason);
    }
}

void TstDesks::searchKeptWhenFocusComesBack()
{
    QFETCH(int, mode);
    QFETCH(QString, choice);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, reason);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, mode);
    Run run;
    QVERIFY(run.start());
    LibraryLists& lists = run.lists();
    DataSet* list = lists.ADODataSet_PersonenAnzeige;
    // Each field narrows a list of its own, and the list has to be open before the count means
    // anything: the borrowers open with an available book, the loans with a person and the return
    // button. Person number 2 is Max, who holds X1.
    if (mode == 1) {
        // The borrower list comes with an available book.
        type("A1");
        press(Qt::Key_Return);
        list = lists.ADODataSet_AutoPersonenAnzeigen;
    } else if (field.contains("Rueckgabe")) {
        QVERIFY(lists.ADODataSet_PersonenAnzeige->locate("PersonenNr", 2));
        run.click(qPrintable(choice));
        list = lists.ADODataSet_ObjekteRueck;
    } else if (field.contains("Ausleihen")) {
        list = lists.ADODataSet_ObjekteAnzeigen;
    }
    QLineEdit* edit = run.edit(qPrintable(field));
    edit->setFocus();
    type(text);
    QCOMPARE(list->recordCount(), 1);
    // The text and the count are compared again afterwards, because a field that keeps its text
    // but loses its filter would look like a search still in force.
    focusAwayAndBack(edit, Qt::FocusReason(reason));
    QCOMPARE(edit->text(), text);
    QCOMPARE(list->recordCount(), 1);
}

// The desk's book-number fields drop characters that are no part of a book
// number also when the input method composes them (a dead key and a letter).
void TstDesks::bookNumberFieldsTakeComposedText_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("field");

    QTest::newRow("edtAutoBuchNrEingeben") << 1 << "edtAutoBuchNrEingeben";
    QTest::newRow("edtBetriebAusleihenSucheBuchnr") << 0 << "edtBetriebAusleihenSucheBuchnr";
    QTest::newRow("edtBetriebRueckgabeSucheBuchnr") << 0 << "edtBetriebRueckgabeSucheBuchnr";
}

void TstDesks::bookNumberFieldsTakeComposedText()
{
    QFETCH(int, mode);
    QFETCH(QString, field);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib, mode);
    Run run;
    QVERIFY(run.start());
    // The search fields for loans are not shown until the return is chosen.
    if (field.contains("Rueckgabe"))
        run.click("btnBetriebAktionRueckgabe");
    QLineEdit* edit = run.edit(qPrintable(field));
    edit->setFocus();
    type("C");
    // The first event only shows the accent as text being composed. The second one delivers é, a
    // blank and 3 in one piece. No key events are involved, so a filter on keys alone would let
    // them through. Only the 3 may join the C.
    QInputMethodEvent preedit(QStringLiteral("´"), {});
    QCoreApplication::sendEvent(edit, &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("é 3"));
    QCoreApplication::sendEvent(edit, &commit);
    QCOMPARE(edit->text(), QStringLiteral("C3"));
}

void TstDesks::bookingFromStaleView_data()
{
    QTest::addColumn<int>("mode"); // 0 person first, 1 book number first
    QTest::addColumn<bool>("extension");
    QTest::addColumn<int>("newBorrower");
    QTest::addColumn<QString>("conflict");

    // The two refusals differ in wording, and the tests compare them in full, including the
    // statement that nothing was booked.
    const QString returned = QString::fromUtf8(
        "Das Buch wurde inzwischen an einem anderen Arbeitsplatz zurückgegeben.\r\rDie Rückgabe "
        "wurde nicht gebucht. Die Anzeige wird aktualisiert.");
    const QString closed = QString::fromUtf8(
        "Diese Ausleihe besteht nicht mehr: das Buch wurde inzwischen an einem anderen "
        "Arbeitsplatz zurückgegeben.\r\rDie Verlängerung wurde nicht gebucht. Die Anzeige wird "
        "aktualisiert.");
    // The book lent again to another person, or to the same one.
    QTest::newRow("person desk: return") << 0 << false << 1 << returned;
    QTest::newRow("person desk: extension") << 0 << true << 2 << closed;
    // For a return the book goes to Ida (1), so the open loan has another person. For an extension
    // it goes to Max (2) again: book and person then match the loan shown, and only the loan
    // itself can tell the two apart.
    QTest::newRow("book desk: return") << 1 << false << 1 << returned;
    QTest::newRow("book desk: extension") << 1 << true << 2 << closed;
}

// The desk still shows Max Roth's loan of X1 while another desk returns the
// book and lends it again. The return or extension of the loan shown is
// refused, and the newer loan stays as it is.
void TstDesks::bookingFromStaleView()
{
    QFETCH(int, mode);
    QFETCH(bool, extension);
    QFETCH(int, newBorrower);
    QFETCH(QString, conflict);
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    writeIni(lib, mode);
    Run run;
    QVERIFY(run.start());
    // Set in both branches to the button that is pressed after the other desk has done its work.
    const char* button = nullptr;
    if (mode == 0) {
        type("Roth");
        QVERIFY(tabTo("dbgridBetriebPersonen"));
        press(extension ? Qt::Key_G : Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(column(run.lists().ADODataSet_ObjekteRueck, "Buchnummer"), QStringList{"X1"});
        button = "btnBetriebAktionBuchen";
    } else {
        type("X1");
        press(Qt::Key_Return);
        QCOMPARE(run.edit("edtShowVorbesitzer_Name")->text(), QStringLiteral("Roth, Max"));
        button = extension ? "btnAutoAktionVerlaengerungBuchen" : "btnAutoAktionRueckgabeBuchen";
    }

    // The other desk, on its own connection.
    const QDate earlier(2013, 3, 1);
    // Both bookings use the same day. The loan of 2013-02-03 is closed on 2013-03-01, and a new
    // one starts on that date.
    QVERIFY(returnBook(db, "10", earlier).ok);
    QVERIFY(lendBook(db, "10", QString::number(newBorrower), earlier).ok);
    // Taken after the other desk's bookings. The refused booking must leave all of these rows
    // alone.
    const QStringList rows = loanRows(db);

    QVERIFY(tabTo(button));
    press(Qt::Key_Return);
    QCOMPARE(run.messages.texts(), QStringList{conflict});
    QCOMPARE(loanRows(db), rows);
    QCOMPARE(rows.last(), QStringLiteral("10/%1/2013-03-01/-").arg(newBorrower));
    // The book is lent according to the newer loan, so a status of 0 would mean that the refused
    // return had still reached the book.
    QCOMPARE(statusOf(db, 10), 1);
}

void TstDesks::bookDeskBorrowersAfterAnotherDesk_data()
{
    QTest::addColumn<QStringList>("changes");
    // The library is only read here; the other desk may have made the record
    // of changed persons.
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("recordedElsewhere");
    // Sixty persons with the keys 100 to 159, clear of those that the test itself creates. Their
    // surnames Nummer00 to Nummer59 are padded with zeros, so they sort in the order of their
    // numbers.
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many << QStringLiteral("INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, "
                               "Strasse) VALUES (%1, %1, 'Eva', 'Nummer%2', 'Ring')")
                    .arg(100 + i)
                    .arg(i, 2, 10, QLatin1Char('0'));
    QTest::newRow("nothing changed") << QStringList{} << false << false;
    QTest::newRow("a new person, first in the order")
        << QStringList{"INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, "
                       "Strasse, HausNr, Postleitzahl, Ort) VALUES (5, 4, 'Anna', 'Adler', "
                       "'Weg', '3', '79098', 'Freiburg')"}
        << false << false;
    QTest::newRow("a person renamed moves to the end")
        << QStringList{"UPDATE Personen SET Nachname = 'Zander' WHERE PersonenID = 1"} << false
        << false;
    QTest::newRow("a street changed in place")
        << QStringList{QString::fromUtf8(
               "UPDATE Personen SET Strasse = 'Neue Straße' WHERE PersonenID = 2")}
        << false << false;
    QTest::newRow("a person deleted")
        << QStringList{"DELETE FROM Personen WHERE PersonenID = 3"} << false << false;
    QTest::newRow("a person's key changed")
        << QStringList{"UPDATE Personen SET PersonenID = 400 WHERE PersonenID = 3"} << false
        << false;
    // The same person changes twice and another one disappears. The list must show the last state
    // of the first, Abel, Ina, who had no name to show before because her first name was Null.
    QTest::newRow("two changes of one person, one of another")
        << QStringList{"UPDATE Personen SET Nachname = 'Abel' WHERE PersonenID = 3",
                       "UPDATE Personen SET Vorname = 'Ina' WHERE PersonenID = 3",
                       "DELETE FROM Personen WHERE PersonenID = 1"}
        << false << false;
    QTest::newRow("more persons than are read one by one") << many << false << false;
    // With the library held read-only the desk cannot make the record of changes itself. One row
    // supplies it beforehand, the next does without, and both expect the same list.
    QTest::newRow("a library that is only read here, the record made by the other desk")
        << QStringList{"UPDATE Personen SET Nachname = 'Zander' WHERE PersonenID = 1"} << true
        << true;
    QTest::newRow("a library that is only read, without the record")
        << QStringList{"UPDATE Personen SET Nachname = 'Zander' WHERE PersonenID = 1"} << true
        << false;
}

// The desk showed its borrowers for one book, the librarian narrowed and
// moved in the list; another desk then changes the register. At the next
// book the list holds every person as the database does now, in the grid's
// order, the first one current and in sight, the search fields empty.
void TstDesks::bookDeskBorrowersAfterAnotherDesk()
{
    QFETCH(QStringList, changes);
    QFETCH(bool, readOnly);
    QFETCH(bool, recordedElsewhere);
    TestLibrary lib;
    Database& db = lib.database();
    fillLibrary(db);
    if (recordedElsewhere)
        QVERIFY(PersonChanges::ensure(db));
    // Forty persons with the keys 10 to 49 make the list long enough to scroll, so the position of
    // the scroll bars can be tested.
    for (int i = 0; i < 40; ++i)
        db.exec(QStringLiteral("INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname) "
                               "VALUES (%1, %1, 'Leo', 'Kunde%2')")
                    .arg(10 + i)
                    .arg(i, 2, 10, QLatin1Char('0')));
    // The borrower grid sorted by surname.
    writeIni(lib, QStringLiteral("[Einstellungen]\nBuchungsmodus=1\nVorbesitzerAnzeigen=0\n"
                                 "[DBGridAutoPersonen]\nSortColumn=3\nSortOrderDes=0\n"));
    Run run;
    QVERIFY(run.start());
    if (readOnly)
        run.form->database().holdWrites(QStringLiteral("Nur lesen"));
    DataSet* list = run.lists().ADODataSet_AutoPersonenAnzeigen;
    auto* grid = run.find<QTableView>("dbGridAutoPersonen");
    QLineEdit* entry = run.edit("edtAutoBuchNrEingeben");

    type("A1");
    press(Qt::Key_Return);
    QCOMPARE(run.bookDesk->foundStatus(), 0);
    QCOMPARE(focusName(), QStringLiteral("edtAutoPersonenSucheName"));
    type("Kunde3");
    // Kunde30 to Kunde39 match. Kunde03 does not, since the text has to appear in one piece.
    QCOMPARE(list->recordCount(), 10);
    QVERIFY(list->setCurrentRow(7));
    // Moves the current cell to the last row, away from the top, so that the first row below is
    // the result of the new search.
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);

    // Made over the other connection, so the desk's list cannot know of these changes until it
    // looks at the database again.
    for (const QString& sql : changes)
        db.exec(sql);
    // The librarian scrolled to the last columns, too.
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());

    entry->setFocus();
    entry->clear();
    type("C3");
    press(Qt::Key_Return);
    QCOMPARE(run.bookDesk->foundStatus(), 0);
    QCOMPARE(focusName(), QStringLiteral("edtAutoPersonenSucheName"));
    QVERIFY(run.edit("edtAutoPersonenSucheName")->text().isEmpty());
    // The search for Kunde3 must be gone as a filter too. With only the field emptied, the list
    // would still hold a tenth of its persons or fewer.
    QVERIFY(!list->filterActive());

    // What a list read afresh from the database holds.
    DataSet fresh(run.form->database(), QStringLiteral("fresh"));
    // The comparison list takes over the statement of the desk's list together with its ORDER BY.
    // The two must therefore agree in order as well as in content, however the desk has brought
    // its own list up to date.
    fresh.setStatement(list->statement());
    fresh.open();
    QCOMPARE(list->recordCount(), fresh.recordCount());
    for (const char* field : {"PersonenID", "Name", "StrasseUndNr", "Wohnort"})
        QCOMPARE(column(list, field), column(&fresh, field));
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(grid->model()->rowCount(), fresh.recordCount());
    QCOMPARE(grid->currentIndex().row(), 0);
    QCOMPARE(grid->verticalScrollBar()->value(), 0);
    QCOMPARE(grid->horizontalScrollBar()->value(), 0);
    // The display fields beside the grid follow the current row, so they have to show the first
    // person and not the one chosen for the last book.
    QCOMPARE(run.edit("DBEditAutoPersonName")->text(), fresh.fieldText(QStringLiteral("Name")));
    QCOMPARE(run.edit("DBEditAutoPersonStrasse")->text(),
             fresh.fieldText(QStringLiteral("StrasseUndNr")));

    // And the next change is seen at the next search as well.
    db.exec(QStringLiteral("UPDATE Personen SET Nachname = 'Aal' WHERE Nachname = 'Kunde39'"));
    // A second round shows that the desk keeps following changes after it has caught up once.
    entry->setFocus();
    entry->clear();
    type("A1");
    press(Qt::Key_Return);
    QCOMPARE(run.bookDesk->foundStatus(), 0);
    // Closed and opened again to read the database anew; otherwise it would still hold the state
    // before the last change.
    fresh.close();
    fresh.open();
    QCOMPARE(column(list, "Name"), column(&fresh, "Name"));
    // The fixed name makes sure that the change has arrived: two lists that were both out of date
    // would also be equal. Aal sorts before the other surnames used here, even before Abel and
    // Adler.
    QCOMPARE(column(list, "Name").first(), QStringLiteral("Aal, Leo"));
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(run.messages.texts().isEmpty());
}

QTEST_MAIN(TstDesks)
#include "tst_desks.moc"

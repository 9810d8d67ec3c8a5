// The tab "Personen" on the real main window: numbering, the save checks,
// cleaning of names, deletion with the lending history, search, sort and
// the Ctrl keys of the surname search field, all through the real widgets.

#include "../catalogue/TestRows.h"
#include "AppState.h"
#include "DataSet.h"
#include "DbError.h"
#include "FormRun.h"
#include "IniFile.h"
#include "LibraryLists.h"
#include "PersonRules.h"
#include "PersonsTab.h"
#include "ScriptedServices.h"
#include "TLesarieForm.h"
#include "TestLibrary.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace {

// The tests compare shown messages as whole strings, so these texts have to match the program's
// wording exactly, including the bare carriage return that splits the two lines.
const QString TextInvalid =
    QStringLiteral("Diese Personen-Nr. ist ungültig, wählen Sie eine "
                   "andere aus\roder klicken Sie auf \"Freie Personen-Nr\"");
const QString TextDuplicate =
    QStringLiteral("Diese Personen-Nr. gibt es schon, wählen Sie eine "
                   "andere aus\roder klicken Sie auf \"Freie Personen-Nr\"");
const QString TextConfirm = QStringLiteral("Wirklich löschen?");

// One program run on a test library, with the persons tab.
struct Run : FormRun
{
    // Base classes are constructed before members, so form already exists here and the tab is
    // attached to it before start() runs.
    PersonsTab* tab = new PersonsTab(*form);

    void start()
    {
        QVERIFY(FormRun::start());
        // Switching to the page also enters the tab, which puts the focus into the surname search
        // field; the search and Ctrl key tests start from there.
        form->pageControl()->setCurrentIndex(TLesarieForm::PageLeser);
        QVERIFY(messages.shown().isEmpty());
    }
    DataSet* list() const { return form->lists().ADODataSet_Personen; }
    QTableView* grid() const { return find<QTableView>("DbGridPersonen"); }
    // The surnames the grid shows, top to bottom.
    QStringList gridSurnames() const
    {
        // Reads column 3 of the grid's model in row order, so the result reflects both the search
        // in force and the current sorting. Column 1 of the same model is the person number.
        QStringList out;
        const QAbstractItemModel* m = grid()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 3).data().toString();
        return out;
    }
};

// Müller (1), Keller (2) and Koch (7); two spellings of one street.
void addPersons(Database& db)
{
    // The values are chosen for the tests. The numbers leave a gap (1, 2, 7), so a proposal of 8
    // differs from the first unused number 3. Koch has PersonenID 3 but number 7. "ller" is found
    // in two surnames, the two street spellings differ only in case, and the one missing dialling
    // code leaves a single known code, 0761.
    db.exec("INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, Strasse, HausNr, "
            "Postleitzahl, Ort, TelefonVorwahl, Aenderungsdatum) VALUES "
            "(1, 1, 'Anna', 'Müller', 'Hauptstraße', '3', '79100', 'Freiburg', '0761', "
            "'2020-01-02'), "
            "(2, 2, 'Jo', 'Keller', 'Ringweg', '5', '79100', 'Freiburg', '0761', '2020-01-02'), "
            "(3, 7, 'Eva', 'Koch', 'hauptstraße', '1', '79224', 'Umkirch', NULL, '2020-01-02');");
    TestRows::keysFollowRows(db);
}

// Focuses a field as a click would and replaces its text by typing.
void typeInto(QWidget* w, const QString& text)
{
    // The focus reason matters: entering a search field by mouse starts a new search, while coming
    // back from another window or a context menu must leave the search alone. Tests of the latter
    // use focusAwayAndBack() instead.
    w->setFocus(Qt::MouseFocusReason);
    QWidget* target = w;
    // An editable combo box takes its text in an inner line edit, so the selection and the keys
    // have to go there.
    if (auto* combo = qobject_cast<QComboBox*>(w))
        target = combo->lineEdit();
    if (auto* line = qobject_cast<QLineEdit*>(target)) {
        // The old text is removed by key even when the new text is empty. That is how a case can
        // clear the change date, which a new person already has filled in.
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
    }
    typeText(target, text);
}

// A child with the focus counts as well, so a combo box passes when its inner line edit holds it.
// With no focus widget at all the answer is false.
bool hasFocus(const QWidget* w)
{
    const QWidget* f = QApplication::focusWidget();
    return f && (f == w || w->isAncestorOf(f));
}

// The format in which the change date editor shows a date; the table holds ISO text, so 2020-01-02
// appears as 02.01.2020.
QString today()
{
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

// Returns the first value of the result as an integer. Besides counts it also serves to read a
// single number column.
int count(Database& db, const QString& sql)
{
    return db.scalar(sql).toInt();
}

// A new person with every required field filled, not yet saved.
void fillNewPerson(Run& run, const QString& number)
{
    run.click("btnPersonRecInsert");
    typeInto(run.edit("edtPersonEdtPersonennr"), number);
    typeInto(run.edit("edtPersonEdtVorname"), "Lea");
    typeInto(run.edit("edtPersonEdtNachname"), "Roth");
    typeInto(run.find<QComboBox>("dbcbPersonEdtStrasse"), "Am Bach");
    typeInto(run.find<QComboBox>("dbcbPersonEdtPlz"), "79100");
    typeInto(run.find<QComboBox>("dbcbPersonEdtOrt"), "Freiburg");
}

} // namespace

// QtTest runs the private slots as tests and calls a slot once per row of the slot with the same
// name plus _data. The class has no members: a test that needs a library or a window builds its
// own, so no test depends on what another one left behind.
class TstPersons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void personNumberRules_data();
    void personNumberRules();
    void freeNumber_data();
    void freeNumber();
    void freeNumberOfStoredNumbers_data();
    void freeNumberOfStoredNumbers();
    void newPersonDefaultsAndEnabling();
    void numberEditorOnLeaving_data();
    void numberEditorOnLeaving();
    void saveChecksInOrder_data();
    void saveChecksInOrder();
    void duplicateOnSave();
    void duplicateNumberAfterFocusCameBack_data();
    void duplicateNumberAfterFocusCameBack();
    void searchKeptWhenFocusComesBack_data();
    void searchKeptWhenFocusComesBack();
    void databaseRefusesValue();
    void cleaningAndRefresh();
    void dropDownsFollowAChangedStreet();
    void deletion_data();
    void deletion();
    void searchThroughWidgets();
    void sortThroughWidgetsAndRestart();
    void ctrlKeysOnlyWhenEnabled();
};

// Validity and conversion are separate questions: "0" and "-3" are not valid person numbers but
// still convert to doubles, and "1,5" is read with a decimal comma as 1.5. Text that is no number
// stays a string, and blank text becomes an empty QVariant, which stands for Null.
void TstPersons::personNumberRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("42") << "42" << true << QVariant(42.0);
    QTest::newRow("blanks around") << " 42 " << true << QVariant(42.0);
    QTest::newRow("zero") << "0" << false << QVariant(0.0);
    QTest::newRow("negative") << "-3" << false << QVariant(-3.0);
    QTest::newRow("letter") << "12a" << false << QVariant(QStringLiteral("12a"));
    QTest::newRow("fraction") << "1,5" << false << QVariant(1.5);
    QTest::newRow("blank") << "  " << false << QVariant();
}

// What the editor's text means as a person number and what the numeric
// column receives for it (text that is no number never reaches it).
void TstPersons::personNumberRules()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QVariant, stored);
    QCOMPARE(isValidPersonNumber(text), valid);
    const QVariant v = personNumberFieldValue(text);
    QCOMPARE(v, stored);
    // A string result marks text that could not be converted, and only that may raise DbError. The
    // other results, including the empty QVariant of a blank editor, have to pass without an
    // exception.
    if (v.typeId() == QMetaType::QString)
        QVERIFY_THROWS_EXCEPTION(DbError, requirePersonNumberType(v));
    else
        requirePersonNumberType(v);
}

// The proposal is the highest number plus one, so 1, 2, 7 gives 7 + 1 = 8 and the gap at 3 is not
// used. An empty table has no highest number, and the editor stays empty.
void TstPersons::freeNumber_data()
{
    QTest::addColumn<bool>("withPersons");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("empty table") << false << QString();
    QTest::newRow("1, 2, 7") << true << QStringLiteral("8");
}

void TstPersons::freeNumber()
{
    QFETCH(bool, withPersons);
    QFETCH(QString, proposed);
    // Declared before Run and therefore destroyed after it, so the window is gone before the
    // library it works on. The other tests with a window keep the same order.
    TestLibrary lib;
    if (withPersons)
        addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    QLineEdit* number = run.edit("edtPersonEdtPersonennr");
    // The number column is numeric; it is shown without decimals.
    QCOMPARE(number->text(), withPersons ? QStringLiteral("1") : QString());
    if (withPersons)
        QCOMPARE(run.grid()->model()->index(2, 1).data().toString(), QStringLiteral("7"));

    run.click("btnPersonRecInsert");
    QPushButton* free = run.find<QPushButton>("btnPersonBearbeitenFreieNr");
    // The button is offered while the number editor is empty. A proposal fills the editor and so
    // disables the button; with no persons nothing is filled in and it stays enabled, which is why
    // its state is compared with proposed.isEmpty().
    QVERIFY(free->isEnabled());
    QTest::mouseClick(free, Qt::LeftButton);
    QCOMPARE(number->text(), proposed);
    QCOMPARE(free->isEnabled(), proposed.isEmpty());
    QVERIFY(run.messages.shown().isEmpty());
}

// The proposal from the numbers the column holds, as a file and a server
// store them: the highest whole number plus one, nothing after a fraction or
// beyond the numbers a double holds exactly.
void TstPersons::freeNumberOfStoredNumbers_data()
{
    // When nothing is proposed, the expected number is 0. Only the highest value decides: 3 and
    // 7.5 give no proposal although 3 is whole, while 2.5 and 9 give 10. Null values are passed
    // over, so Null and 5 give 6, and Null alone gives none.
    QTest::addColumn<QVariantList>("numbers");
    QTest::addColumn<bool>("proposed");
    QTest::addColumn<qint64>("number");
    QTest::newRow("whole numbers") << QVariantList{3, 12, 7} << true << qint64(13);
    QTest::newRow("stored as fractions of nothing")
        << QVariantList{4.0, 11.0} << true << qint64(12);
    QTest::newRow("highest is a fraction") << QVariantList{3, 7.5} << false << qint64(0);
    QTest::newRow("a fraction below the highest") << QVariantList{2.5, 9} << true << qint64(10);
    QTest::newRow("negative only") << QVariantList{-4} << true << qint64(-3);
    // 9007199254740991 is 2^53 - 1, and adding one gives 2^53, which a double still holds exactly.
    // Starting from 2^53 the next number, 2^53 + 1, has no exact double, so no proposal is made.
    QTest::newRow("largest exact whole below 2^53")
        << QVariantList{9007199254740991.0} << true << qint64(9007199254740992);
    QTest::newRow("2^53 is beyond") << QVariantList{9007199254740992.0} << false << qint64(0);
    QTest::newRow("Null numbers only") << QVariantList{QVariant()} << false << qint64(0);
    QTest::newRow("Null beside numbers") << QVariantList{QVariant(), 5} << true << qint64(6);
}

void TstPersons::freeNumberOfStoredNumbers()
{
    QFETCH(QVariantList, numbers);
    QFETCH(bool, proposed);
    QFETCH(qint64, number);
    TestLibrary lib;
    Database& db = lib.database();
    // No window is needed here: the rows go straight into the table and the function is asked
    // directly. The number is bound as a parameter, so integers, doubles and Null reach the column
    // as they are given.
    for (const QVariant& n : numbers)
        db.exec("INSERT INTO Personen (PersonenNr, Nachname) VALUES (?, 'Roth');", {n});
    const FreePersonNumber free = nextFreePersonNumber(db);
    QCOMPARE(free.outcome,
             proposed ? FreePersonNumber::Outcome::Proposed : FreePersonNumber::Outcome::NoneFound);
    // Compared in the failing cases too, so a result without a proposal has to carry 0 and not a
    // leftover candidate.
    QCOMPARE(free.number, number);
}

// One run walks through browsing, inserting, cancelling and editing, and each block starts from
// the state the one before it left. Reordering the blocks changes what the later checks see.
void TstPersons::newPersonDefaultsAndEnabling()
{
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    // isEnabled() is also false for a widget inside a disabled parent, so these checks tell
    // whether the user can really use the control and not just how its own flag is set.
    auto enabled = [&](const char* name) { return run.find<QWidget>(name)->isEnabled(); };
    QVERIFY(enabled("DbGridPersonen") && enabled("RzGB_PersonenSuche"));
    QVERIFY(!enabled("RzGB_PersonenFelder"));
    // The first of three persons is current at the start, so there is nothing to go back to but
    // something to go on to.
    QVERIFY(!enabled("btnPersonRecFirst") && !enabled("btnPersonRecPrior"));
    QVERIFY(enabled("btnPersonRecNext") && enabled("btnPersonRecLast"));
    QVERIFY(enabled("btnPersonRecEdit") && enabled("btnPersonRecInsert"));
    QVERIFY(enabled("btnPersonRecDelete"));
    QVERIFY(!enabled("btnPersonRecPost") && !enabled("btnPersonRecCancel"));
    // A person with a number is offered no free one.
    QVERIFY(!run.find<QPushButton>("btnPersonBearbeitenFreieNr")->isEnabled());

    // A search in force is reset before the new person is started.
    typeInto(run.edit("edtPersonSucheNachname"), "ller");
    QCOMPARE(run.list()->recordCount(), 2);
    run.click("btnPersonRecInsert");
    QCOMPARE(run.list()->state(), DataSet::State::Insert);
    QVERIFY(run.edit("edtPersonSucheNachname")->text().isEmpty());
    QVERIFY(!run.list()->filterActive());
    // Of the editors checked here only the change date has a default; the others must not keep the
    // values of the person shown before.
    QCOMPARE(run.edit("edtPersonEdtAenderungsdatum")->text(), today());
    QVERIFY(run.edit("edtPersonEdtPersonennr")->text().isEmpty());
    QVERIFY(run.edit("edtPersonEdtVorname")->text().isEmpty());
    QVERIFY(run.find<QComboBox>("dbcbPersonEdtStrasse")->currentText().isEmpty());
    QVERIFY(hasFocus(run.edit("edtPersonEdtPersonennr")));
    QVERIFY(!enabled("DbGridPersonen") && !enabled("RzGB_PersonenSuche"));
    QVERIFY(enabled("RzGB_PersonenFelder") && enabled("btnPersonBearbeitenFreieNr"));
    QVERIFY(enabled("btnPersonRecPost") && enabled("btnPersonRecCancel"));
    QVERIFY(!enabled("btnPersonRecInsert") && !enabled("btnPersonRecDelete"));
    QVERIFY(!enabled("btnPersonRecNext"));
    QVERIFY(enabled("btnPersonRecEdit")); // stays, without effect while inserting

    // Cancelling drops the new row and shows the first person again. The search that the insert
    // had reset does not come back.
    run.click("btnPersonRecCancel");
    QCOMPARE(run.list()->state(), DataSet::State::Browse);
    QCOMPARE(run.edit("edtPersonEdtNachname")->text(), QStringLiteral("Müller"));
    QVERIFY(enabled("DbGridPersonen") && !enabled("RzGB_PersonenFelder"));

    // The grid's popup items run the toolbar's commands.
    run.find<QAction>("PmnuPersonenVeraendern")->trigger();
    QCOMPARE(run.list()->state(), DataSet::State::Edit);
    run.find<QAction>("PmnuPersonenVerwerfen")->trigger();
    QCOMPARE(run.list()->state(), DataSet::State::Browse);

    // "Heute" puts today's date into the editor of a person being changed.
    run.click("btnPersonRecEdit");
    QCOMPARE(run.list()->state(), DataSet::State::Edit);
    // Starting to edit remembers the person's own number. The save check needs it to tell an
    // unchanged number, which is naturally found in the table, from one that belongs to somebody
    // else.
    QCOMPARE(run.tab->rememberedNumber(), QStringLiteral("1"));
    QCOMPARE(run.edit("edtPersonEdtAenderungsdatum")->text(), QStringLiteral("02.01.2020"));
    run.click("btnPersonBearbeitenHeuteDatum");
    QCOMPARE(run.edit("edtPersonEdtAenderungsdatum")->text(), today());
    QVERIFY(!enabled("btnPersonRecEdit"));
    QVERIFY(run.messages.shown().isEmpty());
}

// The column "left" is the text that remains in the editor. A refused number is removed, while an
// accepted one stays as typed, blanks included. "07" is refused because it equals Koch's number 7
// once both are compared as numbers.
void TstPersons::numberEditorOnLeaving_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("left");
    QTest::newRow("0") << "0" << TextInvalid << QString();
    QTest::newRow("-3") << "-3" << TextInvalid << QString();
    QTest::newRow("12a") << "12a" << TextInvalid << QString();
    QTest::newRow(" 42 ") << " 42 " << QString() << QStringLiteral(" 42 ");
    QTest::newRow("another person's, compared as a number") << "07" << TextDuplicate << QString();
}

void TstPersons::numberEditorOnLeaving()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, left);
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    run.click("btnPersonRecInsert");
    QLineEdit* number = run.edit("edtPersonEdtPersonennr");
    typeInto(number, typed);
    // The check runs when the editor loses the focus, so Tab triggers it without any save.
    QTest::keyClick(number, Qt::Key_Tab);

    QCOMPARE(run.messages.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(number->text(), left);
    // After a refusal the focus has to be back in the number editor although Tab moved it on;
    // after an accepted number it must have left.
    QCOMPARE(hasFocus(number), !message.isEmpty());
    // The editor still shows " 42 " with its blanks, but the field already holds the number 42.0.
    // A refused text must not reach the field at all.
    if (message.isEmpty())
        QCOMPARE(run.list()->fieldValue("PersonenNr"), QVariant(42.0));
    else
        QVERIFY(run.list()->fieldIsNull("PersonenNr"));
}

// The order shows because the rows up to the postal code leave a later required field empty as
// well: with "9" and a blank first name the surname, street and the rest are missing too, yet only
// the first name may be reported. Text made only of blanks counts as missing.
void TstPersons::saveChecksInOrder_data()
{
    QTest::addColumn<QStringList>("values"); // number, first, surname, street, plz, town, date
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    const QString d = today();
    QTest::newRow("number") << QStringList{" ", "", "", "", "", "", d}
                            << "Bitte geben sie noch eine Personennummer ein, oder klicken Sie "
                               "auf \"Freie Personen-Nr.\""
                            << "edtPersonEdtPersonennr";
    QTest::newRow("first name") << QStringList{"9", " ", "", "", "", "", d}
                                << "Die Eingabe eines VORNAMENS ist Pflicht!"
                                << "edtPersonEdtVorname";
    QTest::newRow("surname") << QStringList{"9", "Lea", "", "x", "", "", d}
                             << "Die Eingabe des NACHNAMENS ist Pflicht!"
                             << "edtPersonEdtNachname";
    QTest::newRow("street") << QStringList{"9", "Lea", "Roth", "  ", "79100", "", d}
                            << "Die Eingabe der STRASSE ist Pflicht!"
                            << "dbcbPersonEdtStrasse";
    QTest::newRow("postal code") << QStringList{"9", "Lea", "Roth", "Am Bach", " ", "", d}
                                 << "Die Eingabe der POSTLEITZAHL ist Pflicht!"
                                 << "dbcbPersonEdtPlz";
    QTest::newRow("town") << QStringList{"9", "Lea", "Roth", "Am Bach", "79100", "", d}
                          << "Die Eingabe des ORTS ist Pflicht!"
                          << "dbcbPersonEdtOrt";
    QTest::newRow("change date cleared")
        << QStringList{"9", "Lea", "Roth", "Am Bach", "79100", "Freiburg", ""}
        << QString::fromUtf8("Die Eingabe des ÄNDERUNGSDATUMS ist Pflicht!")
        << "edtPersonEdtAenderungsdatum";
}

// Each required field is reported in turn, with the focus on its editor; the
// new person stays in editing and nothing is written.
void TstPersons::saveChecksInOrder()
{
    QFETCH(QStringList, values);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    TestLibrary lib;
    writeIni(lib);
    Run run;
    run.start();
    run.click("btnPersonRecInsert");
    // In the same order as the entries of "values"; the loop below pairs them by index, so the two
    // have to be changed together.
    const char* editors[] = {"edtPersonEdtPersonennr",     "edtPersonEdtVorname",
                             "edtPersonEdtNachname",       "dbcbPersonEdtStrasse",
                             "dbcbPersonEdtPlz",           "dbcbPersonEdtOrt",
                             "edtPersonEdtAenderungsdatum"};
    for (int i = 0; i < 7; ++i) {
        // The insert has already put today's date into the last editor, so it is touched only in
        // the row that clears it.
        if (i == 6 && values[i] == today())
            continue;
        typeInto(run.find<QWidget>(editors[i]), values[i]);
    }
    // Filling the editors moves the focus through them and may bring up messages of its own; only
    // what the save reports is to be compared.
    run.messages.clear();
    run.click("btnPersonRecPost");
    QCOMPARE(run.messages.texts(), QStringList{message});
    QVERIFY2(hasFocus(run.find<QWidget>(qPrintable(focus))), qPrintable(focus));
    QCOMPARE(run.list()->state(), DataSet::State::Insert);
    // The table started empty, so a single row would mean that the refused person was written
    // after all.
    QCOMPARE(count(lib.database(), "SELECT count(*) FROM Personen;"), 0);
}

// A person keeps its own number; another person's number is refused, also
// on a second try (the refused number does not become the remembered one).
void TstPersons::duplicateOnSave()
{
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    run.click("btnPersonRecEdit");
    // The number stays 1 and is found in the table, but it is the person's own, so the save must
    // go through without a message.
    typeInto(run.edit("edtPersonEdtVorname"), "Anne");
    run.click("btnPersonRecPost");
    QVERIFY(run.messages.shown().isEmpty());
    QCOMPARE(run.list()->state(), DataSet::State::Browse);
    QCOMPARE(lib.database().scalar("SELECT Vorname FROM Personen WHERE PersonenID = 1;"),
             QVariant("Anne"));
    // The remembered number belongs to one edit only and is emptied by the save; the next edit
    // takes it afresh.
    QVERIFY(run.tab->rememberedNumber().isEmpty());

    run.click("btnPersonRecEdit");
    // Changed in place, and "Speichern" clicked without leaving the editor.
    QLineEdit* number = run.edit("edtPersonEdtPersonennr");
    // The changed surname serves as a marker: as long as no row is called Maier, none of the
    // refused saves below has written anything.
    typeInto(run.edit("edtPersonEdtNachname"), "Maier");
    // setText() changes the text without moving the focus, so on the first attempt no check on
    // leaving the number editor has seen the 2. The save has to find the duplicate by itself.
    number->setText("2");
    for (int attempt = 0; attempt < 2; ++attempt) {
        run.click("btnPersonRecPost");
        QCOMPARE(run.messages.texts(), QStringList{TextDuplicate});
        QVERIFY(hasFocus(number));
        QCOMPARE(run.list()->state(), DataSet::State::Edit);
        run.messages.clear();
    }
    // A number that is no valid one does not slip past either.
    number->setText("0");
    run.click("btnPersonRecPost");
    QCOMPARE(run.messages.texts(), QStringList{TextInvalid});
    QCOMPARE(count(lib.database(), "SELECT count(*) FROM Personen WHERE Nachname = 'Maier';"), 0);
}

// Another person's number stays refused however often the focus leaves the
// number editor for a while and comes back (a real message box, another
// window, the context menu): saving twice never stores a duplicate.
void TstPersons::duplicateNumberAfterFocusCameBack_data()
{
    QTest::addColumn<int>("reason"); // 0: the refusal's own message box

    // Zero stands for "no extra focus change". It is also the value of Qt::MouseFocusReason, so
    // that reason cannot be given as a row here.
    QTest::newRow("message box of the refusal") << 0;
    QTest::newRow("another window") << int(Qt::ActiveWindowFocusReason);
    QTest::newRow("context menu") << int(Qt::PopupFocusReason);
}

void TstPersons::duplicateNumberAfterFocusCameBack()
{
    QFETCH(int, reason);
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    // The boxes have to take the focus and give it back, because the return to the number editor
    // is the moment at which a refused number could be mistaken for the person's own.
    run.messages.setFocusLikeRealBoxes(true);
    run.start();
    run.click("btnPersonRecEdit");
    QLineEdit* number = run.edit("edtPersonEdtPersonennr");
    typeInto(number, "2");
    if (reason)
        focusAwayAndBack(number, Qt::FocusReason(reason));
    for (int attempt = 0; attempt < 2; ++attempt) {
        run.click("btnPersonRecPost");
        // The messages are not cleared between the attempts, so attempt 0 reads the first and
        // attempt 1 the second. value() gives an empty string for a missing message, which fails
        // the comparison instead of reading past the end.
        QCOMPARE(run.messages.texts().value(attempt), TextDuplicate);
        // Window activation arrives through the event loop, and Qt reports no focus widget while
        // none of its windows is active. The wait therefore has to come before the focus check.
        QTRY_VERIFY(QApplication::activeWindow() == run.form.get());
        QVERIFY(hasFocus(number));
    }
    // Exactly one message per save: the focus change before the loop must not have produced
    // another.
    QCOMPARE(run.messages.shown().size(), 2);
    QCOMPARE(run.list()->state(), DataSet::State::Edit);
    QCOMPARE(count(lib.database(), "SELECT count(*) FROM Personen WHERE PersonenNr = 2;"), 1);
    // This reads the number itself, not a count: the edited person must still have number 1.
    QCOMPARE(count(lib.database(), "SELECT PersonenNr FROM Personen WHERE PersonenID = 1;"), 1);
}

// The search is still in force when the focus comes back to its field from
// another window or the field's context menu.
void TstPersons::searchKeptWhenFocusComesBack_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("reason");

    // Each pair gives two rows, one per focus reason. Both texts match one person out of three,
    // Koch by surname and Keller by street, so a lost search would show as 3 rows instead of 1.
    for (auto [name, text] : {std::pair{"edtPersonSucheNachname", "Koch"},
                              std::pair{"edtPersonSucheStrasse", "Ringweg"}}) {
        QTest::addRow("%s, window switch", name)
            << name << text << int(Qt::ActiveWindowFocusReason);
        QTest::addRow("%s, context menu", name) << name << text << int(Qt::PopupFocusReason);
    }
}

void TstPersons::searchKeptWhenFocusComesBack()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, reason);
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    QLineEdit* edit = run.edit(qPrintable(field));
    typeInto(edit, text);
    QCOMPARE(run.list()->recordCount(), 1);
    // Unlike a click into the field, this return must neither empty the text nor lift the filter,
    // so both are checked again.
    focusAwayAndBack(edit, Qt::FocusReason(reason));
    QCOMPARE(edit->text(), text);
    QCOMPARE(run.list()->recordCount(), 1);
}

// What the database refuses is reported with its own message, and the
// input stays for the user to correct.
void TstPersons::databaseRefusesValue()
{
    TestLibrary lib;
    writeIni(lib);
    Run run;
    run.start();
    fillNewPerson(run, "5");
    // There is no 31 February, but the editor is not empty, so the check for required fields lets
    // it pass and the refusal comes from writing the row.
    typeInto(run.edit("edtPersonEdtAenderungsdatum"), "31.02.2020");
    run.messages.clear();
    run.click("btnPersonRecPost");
    QCOMPARE(run.messages.texts().size(), 1);
    const QString shown = run.messages.texts().first();
    // Only the fixed lead-in is compared in full. What follows is the database's own wording, of
    // which the test expects no more than the refused value.
    QVERIFY2(shown.startsWith(QString::fromUtf8(
                 "Bitte füllen Sie zuerst die Felder aus, oder drücken Sie den Verwerfen-Knopf "
                 "(X).\r\rOriginal ADO Meldung:\r")),
             qPrintable(shown));
    QVERIFY(shown.contains("31.02.2020"));
    QCOMPARE(run.list()->state(), DataSet::State::Insert);
    QCOMPARE(run.edit("edtPersonEdtNachname")->text(), QStringLiteral("Roth"));
    QCOMPARE(count(lib.database(), "SELECT count(*) FROM Personen;"), 0);
}

// A save that changes a value the drop-down lists offer shows it there; one
// that leaves them as they were keeps them, and the list shows the change.
void TstPersons::dropDownsFollowAChangedStreet()
{
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    QComboBox* street = run.find<QComboBox>("dbcbPersonEdtStrasse");
    // The lists are read when the editors open.
    run.click("btnPersonRecEdit");
    // Hauptstraße and hauptstraße count as one entry, and Ringweg is the second.
    QCOMPARE(street->count(), 2);
    // The house number has no drop-down list, so this save must leave the street list at two
    // entries.
    typeInto(run.edit("edtPersonEdtHausNr"), "9");
    run.click("btnPersonRecPost");
    QVERIFY(run.messages.shown().isEmpty());
    QCOMPARE(street->count(), 2);
    QCOMPARE(count(lib.database(), "SELECT count(*) FROM Personen WHERE HausNr = '9';"), 1);

    run.click("btnPersonRecEdit");
    QCOMPARE(street->count(), 2);
    // Müller's old street stays in the list because Koch lives there too, so the new one makes
    // three. The list is sorted, which puts "Am Bach" first.
    typeInto(street, "Am Bach");
    run.click("btnPersonRecPost");
    QVERIFY(run.messages.shown().isEmpty());
    run.click("btnPersonRecEdit");
    QCOMPARE(street->count(), 3);
    QCOMPARE(street->itemText(0), QStringLiteral("Am Bach"));
    run.click("btnPersonRecCancel");
    QCOMPARE(run.list()->recordCount(), 3);
}

void TstPersons::cleaningAndRefresh()
{
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    QComboBox* street = run.find<QComboBox>("dbcbPersonEdtStrasse");
    // Taken before the insert, so the checks at the end compare growth by one row and not a fixed
    // total.
    const int deskRows = run.form->lists().ADODataSet_PersonenAnzeige->recordCount();

    run.click("btnPersonRecInsert");
    // Known streets, once each without regard to case, sorted.
    QCOMPARE(street->count(), 2);
    QCOMPARE(street->itemText(1), QStringLiteral("Ringweg"));
    // Two persons share 0761 and the third has none; the missing code must not become an empty
    // entry.
    QCOMPARE(run.find<QComboBox>("dbcbPersonEdtVorwahl")->count(), 1);
    typeInto(run.edit("edtPersonEdtPersonennr"), "8");
    typeInto(run.edit("edtPersonEdtVorname"), "  Sean ");
    // Covers two rules at once: the outer blanks are cut off, and the apostrophe is replaced by an
    // acute accent.
    typeInto(run.edit("edtPersonEdtNachname"), " O'Neill  ");
    typeInto(street, " Zur Mühle ");
    typeInto(run.edit("edtPersonEdtHausNr"), " 4a ");
    typeInto(run.find<QComboBox>("dbcbPersonEdtPlz"), " 79100 ");
    typeInto(run.find<QComboBox>("dbcbPersonEdtOrt"), " Freiburg ");
    run.click("btnPersonRecPost");
    QVERIFY(run.messages.shown().isEmpty());
    QCOMPARE(run.list()->state(), DataSet::State::Browse);

    // The pattern has no leading blank, so the row is found only if the surname was stored
    // trimmed.
    QSqlQuery q = lib.database().query(
        "SELECT PersonenNr, Vorname, Nachname, Strasse, HausNr, Postleitzahl, Ort, "
        "Aenderungsdatum FROM Personen WHERE Nachname LIKE 'O%';");
    QVERIFY(q.next());
    QCOMPARE(q.value(0), QVariant(8.0));
    QCOMPARE(q.value(1).toString(), QStringLiteral("Sean"));
    QCOMPARE(q.value(2).toString(), QString::fromUtf8("O´Neill"));
    QCOMPARE(q.value(3).toString(), QString::fromUtf8("Zur Mühle"));
    // House number and postal code are stored as typed, blanks included, whereas the names, the
    // street and the town are trimmed. The expectations differ on purpose from field to field.
    QCOMPARE(q.value(4).toString(), QStringLiteral(" 4a "));
    QCOMPARE(q.value(5).toString(), QStringLiteral(" 79100 "));
    QCOMPARE(q.value(6).toString(), QStringLiteral("Freiburg"));
    QCOMPARE(q.value(7).toString(), QDate::currentDate().toString(Qt::ISODate));

    // The list and its drop-downs are fresh, the first person is current, and
    // the desk's person lists show the new person.
    QCOMPARE(run.list()->recordCount(), 4);
    QCOMPARE(run.edit("edtPersonEdtNachname")->text(), QStringLiteral("Müller"));
    run.click("btnPersonRecEdit");
    // Zur Mühle joins the two known streets.
    QCOMPARE(street->count(), 3);
    run.click("btnPersonRecCancel");
    QCOMPARE(run.form->lists().ADODataSet_PersonenAnzeige->recordCount(), deskRows + 1);
    QCOMPARE(run.form->lists().ADODataSet_AutoPersonenAnzeigen->recordCount(), deskRows + 1);
}

void TstPersons::deletion_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("loans");  // loan rows of Müller before the start
    QTest::addColumn<QString>("change"); // statement run after the start
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("deleted");

    // These are pieces of a VALUES list: object, person, lending date and return date. Both lists
    // give Müller two loans, and a missing return date is what makes a loan open.
    const QString closed = "(1, 1, '2020-01-02', '2020-01-20'), (2, 1, '2021-03-04', '2021-03-30')";
    const QString open = "(1, 1, '2020-01-02', '2020-01-20'), (2, 1, '2021-03-04', NULL)";
    QTest::newRow("cancelled") << false << closed << QString() << QStringList{TextConfirm} << false;
    QTest::newRow("open loan") << true << open << QString()
                               << QStringList{TextConfirm,
                                              QString::fromUtf8(
                                                  "Tragen Sie zu dieser Person erst alle "
                                                  "Bücher aus! Dann erneut probieren")}
                               << false;
    QTest::newRow("closed loans only")
        << true << closed << QString()
        << QStringList{TextConfirm, QString::fromUtf8("Datensatz wurde gelöscht")} << true;
    // With the loan table renamed the question about open loans cannot be answered. That must stop
    // the deletion, not count as "no open loans".
    QTest::newRow("open-loan test fails")
        << true << closed << "ALTER TABLE Transaktionen RENAME TO Ausgeliehen;"
        << QStringList{TextConfirm, "Except: PersonHatBuecherOffen"} << false;
    QTest::newRow("history cannot go")
        << true << closed << "BEFORE DELETE ON Transaktionen"
        << QStringList{TextConfirm,
                       QString::fromUtf8(
                           "Löschen aller Transaktionen zu dieser Person gescheitert"),
                       QString::fromUtf8("Except: Datensatz wurde nicht gelöscht")}
        << false;
    // The history is deleted before the person, so when the person is refused the loans already
    // removed have to come back. The test expects both of them in the table.
    QTest::newRow("person cannot go: the history stays too")
        << true << closed << "BEFORE DELETE ON Personen"
        << QStringList{TextConfirm, QString::fromUtf8("Except: Datensatz wurde nicht gelöscht")}
        << false;
}

void TstPersons::deletion()
{
    QFETCH(bool, confirmed);
    QFETCH(QString, loans);
    QFETCH(QString, change);
    QFETCH(QStringList, messages);
    QFETCH(bool, deleted);
    TestLibrary lib;
    Database& db = lib.database();
    addPersons(db);
    // The added loan belongs to Keller and must survive in every case, which shows that only the
    // deleted person's history goes.
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
            "VALUES " +
            loans + ", (3, 2, '2022-05-06', '2022-05-07');");
    writeIni(lib);
    Run run;
    run.start();
    // A change is a statement, or the event a trigger refuses.
    if (change.startsWith("BEFORE"))
        TestRows::refuse(db, "Sperre", change, {}, "gesperrt");
    else if (!change.isEmpty())
        db.exec(change);
    // After the renaming the rows are found under the new name only, so the counts below have to
    // ask there.
    const QString loanTable = change.contains("RENAME") ? "Ausgeliehen" : "Transaktionen";

    // Müller is chosen in the grid.
    QTableView* grid = run.grid();
    // Müller is current from the start, so Koch's row is clicked first; the second click then
    // really changes the row.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(2, 3)).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(0, 3)).center());
    QCOMPARE(run.edit("edtPersonEdtNachname")->text(), QStringLiteral("Müller"));
    // The question appears during the click on the delete button, so the answer has to be set
    // beforehand.
    run.messages.answer(confirmed);
    run.click("btnPersonRecDelete");

    QCOMPARE(run.messages.texts(), messages);
    QCOMPARE(count(db, "SELECT count(*) FROM Personen WHERE PersonenID = 1;"), deleted ? 0 : 1);
    QCOMPARE(count(db, "SELECT count(*) FROM " + loanTable + " WHERE PersonenID = 1;"),
             deleted ? 0 : 2);
    QCOMPARE(count(db, "SELECT count(*) FROM " + loanTable + " WHERE PersonenID = 2;"), 1);
    QCOMPARE(run.list()->recordCount(), deleted ? 2 : 3);
    // The desk's list of persons has to follow as well: it loses the row after a deletion and
    // stays at three when nothing was deleted.
    QCOMPARE(run.form->lists().ADODataSet_PersonenAnzeige->recordCount(), deleted ? 2 : 3);
}

void TstPersons::searchThroughWidgets()
{
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    QLineEdit* surname = run.edit("edtPersonSucheNachname");
    QLineEdit* street = run.edit("edtPersonSucheStrasse");
    QVERIFY(hasFocus(surname)); // the tab was entered

    typeInto(surname, "ller");
    // The search finds text inside the surname, and the matches keep the order of the list.
    QCOMPARE(run.gridSurnames(), (QStringList{QStringLiteral("Müller"), "Keller"}));
    // Entering the street field empties the surname field; only one condition holds.
    typeInto(street, "HAUPT");
    QVERIFY(surname->text().isEmpty());
    QCOMPARE(run.gridSurnames(), (QStringList{QStringLiteral("Müller"), "Koch"}));
    // This checks a match at the end of the street name and the letter ß; Ringweg must not appear.
    typeInto(street, QString::fromUtf8("straße"));
    QCOMPARE(run.gridSurnames(), (QStringList{QStringLiteral("Müller"), "Koch"}));
    QCOMPARE(run.edit("edtPersonEdtNachname")->text(), QStringLiteral("Müller"));

    QTest::mouseClick(run.find<QPushButton>("btnPersonenSuchFelderleeren"), Qt::LeftButton);
    QVERIFY(street->text().isEmpty());
    QCOMPARE(run.gridSurnames().size(), 3);
    QVERIFY(run.messages.shown().isEmpty());
}

void TstPersons::sortThroughWidgetsAndRestart()
{
    TestLibrary lib;
    addPersons(lib.database());
    // The stored column counts from 1: 2 means the grid's column 1, the person number, so the list
    // starts in the order 1, 2, 7.
    writeIni(lib, "[DBGridPersonenSort]\nSortColumn=2\n");
    {
        Run run;
        run.start();
        QCOMPARE(run.gridSurnames(), (QStringList{QStringLiteral("Müller"), "Keller", "Koch"}));
        QHeaderView* header = run.grid()->horizontalHeader();
        // The click lands five pixels inside the header of the surname column. The first click
        // sorts ascending and the second one on the same column turns the order round.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(3) + 5, header->height() / 2));
        QCOMPARE(run.gridSurnames(), (QStringList{"Keller", "Koch", QStringLiteral("Müller")}));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(3) + 5, header->height() / 2));
        QCOMPARE(run.gridSurnames(), (QStringList{QStringLiteral("Müller"), "Koch", "Keller"}));
        // The file is read while the run is still open, so the sorting must be saved at the click
        // and not only when the program closes. Grid column 3 is stored as 4.
        const IniDocument ini = IniDocument::load(lib.iniPath());
        QCOMPARE(ini.readInteger("DBGridPersonenSort", "SortColumn", 0), 4);
        QVERIFY(ini.readBool("DBGridPersonenSort", "SortOrderDes", false));
        // The drop-down lists are filled anew with the list when the editors open.
        run.click("btnPersonRecEdit");
        // The three persons live in two towns, Freiburg and Umkirch.
        QCOMPARE(run.find<QComboBox>("dbcbPersonEdtOrt")->count(), 2);
        run.click("btnPersonRecCancel");
    }
    Run again;
    again.start();
    QCOMPARE(again.gridSurnames(), (QStringList{QStringLiteral("Müller"), "Koch", "Keller"}));
    QCOMPARE(again.grid()->horizontalHeader()->sortIndicatorSection(), 3);
    QCOMPARE(again.grid()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// TastenCheck_Personen: each Ctrl key runs its command only while the
// command's button is enabled, and the key never reaches the edit.
void TstPersons::ctrlKeysOnlyWhenEnabled()
{
    TestLibrary lib;
    addPersons(lib.database());
    writeIni(lib);
    Run run;
    run.start();
    QLineEdit* surname = run.edit("edtPersonSucheNachname");
    QVERIFY(hasFocus(surname));
    // The keys go straight to the surname field, wherever the focus is at that moment.
    auto ctrl = [&](Qt::Key key) { QTest::keyClick(surname, key, Qt::ControlModifier); };
    auto row = [&] { return run.list()->currentRow(); };

    // The keys trace rows 0, 1, 2, 2, 1, 0: X goes on, E to the end, G back and F to the start. At
    // either end the key must have no effect, because its button is disabled there.
    ctrl(Qt::Key_G); // "Zurück" is disabled at the first person
    QCOMPARE(row(), 0);
    ctrl(Qt::Key_X);
    QCOMPARE(row(), 1);
    ctrl(Qt::Key_E);
    QCOMPARE(row(), 2);
    ctrl(Qt::Key_X); // "Nächster" is disabled at the last person
    QCOMPARE(row(), 2);
    ctrl(Qt::Key_G);
    QCOMPARE(row(), 1);
    ctrl(Qt::Key_F);
    QCOMPARE(row(), 0);
    ctrl(Qt::Key_S); // "Speichern" and "Verwerfen" are disabled while browsing
    ctrl(Qt::Key_L);
    QCOMPARE(run.list()->state(), DataSet::State::Browse);
    QVERIFY(run.messages.shown().isEmpty());
    // None of the keys may have left a character in the field, where it would also have started a
    // search.
    QVERIFY(surname->text().isEmpty());

    // While the main window is disabled, "Neue Person" is too, and Ctrl+N does nothing.
    QAction* check = run.find<QAction>("actCheckPersonButtons");
    run.form->setEnabled(false);
    // The buttons are not re-evaluated here by the change of the window alone; the action does it,
    // once after disabling and once more after enabling.
    check->trigger();
    QVERIFY(!run.find<QPushButton>("btnPersonRecInsert")->isEnabled());
    ctrl(Qt::Key_N);
    QCOMPARE(run.list()->state(), DataSet::State::Browse);
    run.form->setEnabled(true);
    check->trigger();
    // Disabling a window takes the focus from its widgets, so it has to be set again before the
    // next key.
    surname->setFocus();

    ctrl(Qt::Key_N);
    QCOMPARE(run.list()->state(), DataSet::State::Insert);
    QVERIFY(hasFocus(run.edit("edtPersonEdtPersonennr")));
    // The Ctrl keys belong to the search field alone.
    QTest::keyClick(run.edit("edtPersonEdtVorname"), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(run.list()->state(), DataSet::State::Insert);
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstPersons)
#include "tst_persons.moc"

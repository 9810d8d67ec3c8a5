// The tab "Bücher" in the real main window: the checks of a save with their
// messages and focus, new books, deletion, the enabling rules, the search
// fields and the column sort, and the sort order of the next start.

#include "AppState.h"
#include "BookNameLists.h"
#include "BookRecords.h"
#include "BooksTab.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "FormRun.h"
#include "IniFile.h"
#include "LibraryLists.h"
#include "ScriptedServices.h"
#include "SettingsTab.h"
#include "TLesarieForm.h"
#include "TestLibrary.h"
#include "TestRows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

// Four books; "10" is lent. Book "2" has two closed loans, "10" an open one.
// The ISBN of "ab12" fails the check.
void fillLibrary(Database& db)
{
    db.exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Untertitel, Verfasser, Verlag, "
            "Genre, Zustand, Ausleihstatus, ISBNnr, Erfassungsdatum) VALUES "
            "(1, '1', 'Der Garten', NULL, 'Müller, Anna', 'Verlag A', 1, 1, 0, "
            "'9783442411580', '2020-01-05'), "
            "(2, '2', 'Gärten im Winter', NULL, 'Keller, Jo', 'Verlag B', 2, 1, 0, NULL, "
            "'2021-03-04'), "
            "(3, '10', 'Sommer', NULL, 'MÜLLER, Anna', NULL, 1, 1, 1, '3442411580', NULL), "
            "(4, 'ab12', 'Herbst', 'Bunt', 'Weiß, Eva', 'Verlag A', 1, 1, 0, '3442411581', "
            "'2022-11-30');");
    db.exec("INSERT INTO Personen (PersonenID, PersonenNr, Nachname) VALUES (1, 1, 'Roth');");
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
            "VALUES (2, 1, '2022-01-01', '2022-01-20'), (2, 1, '2022-03-01', '2022-03-10'), "
            "(3, 1, '2024-05-01', NULL);");
    TestRows::keysFollowRows(db);
}

// One program run with the books tab, as the program entry builds it.
struct Run : FormRun
{
    BooksTab* tab = new BooksTab(*form);

    void start()
    {
        FormRun::start();
        form->pageControl()->setCurrentIndex(TLesarieForm::PageBuecher);
    }
    DataSet* books() const { return form->lists().ADODataSet_Objekte; }
    // The entries of a drop-down list.
    QStringList items(const char* name) const
    {
        const auto* combo = find<QComboBox>(name);
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }
    // The book numbers the grid shows, top to bottom.
    QStringList gridNumbers() const
    {
        const QAbstractItemModel* m = find<QTableView>("DBGridBuecher")->model();
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data().toString();
        return out;
    }
    void select(const QString& number) const
    {
        QVERIFY(books()->locate(QStringLiteral("Buchnummer"), number));
    }
};

// Focuses the editor, empties it as a user would, and types the text.
void retype(QLineEdit* e, const QString& text)
{
    e->setFocus();
    e->selectAll();
    if (!e->text().isEmpty())
        QTest::keyClick(e, Qt::Key_Backspace);
    typeText(e, text);
}

QLineEdit* lineEditOf(QWidget* w)
{
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->lineEdit();
    return qobject_cast<QLineEdit*>(w);
}

QString today()
{
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

class TstBooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void saveChecks_data();
    void saveChecks();
    void saveCleansTextAndRefreshesLists();
    void newBook();
    void freeNumberWhenLengthUsedUp();
    void leavingTheBookNumberEditor();
    void bookNumberKeyFilter();
    void bookNumberInputWhateverWayItArrives_data();
    void bookNumberInputWhateverWayItArrives();
    void longBookNumberShownAndCheckedWhole();
    void duplicateNumberAfterFocusCameBack_data();
    void duplicateNumberAfterFocusCameBack();
    void searchKeptWhenFocusComesBack_data();
    void searchKeptWhenFocusComesBack();
    void deleteBook_data();
    void deleteBook();
    void enablingRules();
    void authorAndPublisherLists();
    void nameListsFollowChanges_data();
    void nameListsFollowChanges();
    void nameListsAfterReopening();
    void searchAndSort();
    void sortOrderAfterRestart();
    void gridKeepsFocus_data();
    void gridKeepsFocus();

private:
    std::unique_ptr<TestLibrary> m_lib;
};

void TstBooks::init()
{
    // The old library gives APPDATA back before the new one takes it.
    m_lib.reset();
    m_lib = std::make_unique<TestLibrary>();
    fillLibrary(m_lib->database());
    writeIni(*m_lib);
}

void TstBooks::saveChecks_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    const QString number = "DBEditObjEdtBuchnummer";
    const QString missing =
        "Bitte geben sie noch eine Buchnummer ein, oder klicken Sie auf \"Freie Buchnummer\"";
    const QString exists = "Diese Buchnummer gibt es schon, wählen Sie eine andere Nr. aus";
    QTest::newRow("number empty") << "2" << number << "" << missing << number;
    QTest::newRow("number only blanks (stored)") << "2" << number << "   " << missing << number;
    QTest::newRow("number of another book") << "2" << number << "1" << exists << number;
    QTest::newRow("differs only in case") << "2" << number << "AB12" << exists << number;
    QTest::newRow("title empty") << "2"
                                 << "DBEditObjEdtTitel"
                                 << ""
                                 << "Die Eingabe eines TITELS ist Pflicht!"
                                 << "DBEditObjEdtTitel";
    QTest::newRow("title only blanks") << "2"
                                       << "DBEditObjEdtTitel"
                                       << "   "
                                       << "Die Eingabe eines TITELS ist Pflicht!"
                                       << "DBEditObjEdtTitel";
    QTest::newRow("author empty") << "2"
                                  << "dbcbObjEdtVerfasser"
                                  << " "
                                  << "Die Eingabe des VERFASSERS ist Pflicht!"
                                  << "dbcbObjEdtVerfasser";
    QTest::newRow("stored ISBN fails the check")
        << "ab12"
        << "DBEditObjEdtTitel"
        << "Herbstlaub"
        << "Ungültige ISBN-Nr gefunden. Korrigieren oder Feldinhalt leeren."
        << "DBEditObjEdtISBN";
    QTest::newRow("database refuses the date")
        << "2"
        << "DBEditObjEdtErfassungsdatum"
        << "31.02.2021"
        << "Bitte füllen Sie zuerst die Felder aus, oder drücken Sie den Abbruch-Knopf (X).\r\r"
           "Original ADO Meldung:\r"
        << "DBEditObjEdtErfassungsdatum";
}

void TstBooks::saveChecks()
{
    QFETCH(QString, book);
    QFETCH(QString, editor);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    Run run;
    run.start();
    run.select(book);
    const QVariant id = run.books()->fieldValue("ObjektID");
    run.click("btnObjRecEdit");
    QCOMPARE(run.books()->state(), DataSet::State::Edit);

    QLineEdit* e = lineEditOf(run.find(qPrintable(editor)));
    if (typed.trimmed().isEmpty() && editor == "DBEditObjEdtBuchnummer") {
        // Blanks come in neither typed nor pasted; a number of blanks stored
        // by another program is shown as it is.
        e->setFocus();
        e->setText(typed);
    } else {
        retype(e, typed);
    }
    run.click("btnObjRecPost");

    QCOMPARE(run.messages.shown().size(), 1);
    QVERIFY2(run.messages.shown().first().text.startsWith(message),
             qPrintable(run.messages.shown().first().text));
    QVERIFY(run.find(qPrintable(focus))->hasFocus());
    // Refused: still editing, with the text as typed, and nothing written.
    QCOMPARE(run.books()->state(), DataSet::State::Edit);
    // Title and author are cleaned before they are checked.
    const bool cleaned = editor == "DBEditObjEdtTitel" || editor == "dbcbObjEdtVerfasser";
    QCOMPARE(lineEditOf(run.find(qPrintable(editor)))->text(), cleaned ? typed.trimmed() : typed);
    QCOMPARE(m_lib->database()
                 .scalar("SELECT Buchnummer FROM Objekte WHERE ObjektID = ?;", {id})
                 .toString(),
             book);
}

void TstBooks::saveCleansTextAndRefreshesLists()
{
    // Longer than the editor takes typed: shown whole, kept as it is. (A
    // server holds no more than the column's ten characters.)
    const QString year = m_lib->onServer() ? QStringLiteral("1890-1900")
                                           : QStringLiteral("ca. 1890-1900 (geschätzt)");
    m_lib->database().exec("UPDATE Objekte SET Erscheinungsjahr = ? WHERE ObjektID = 4;", {year});
    Run run;
    run.start();
    const int lendable = run.form->lists().ADODataSet_ObjekteAnzeigen->recordCount();
    run.select("ab12");
    run.click("btnObjRecEdit");
    QCOMPARE(run.tab->rememberedBookNumber(), QStringLiteral("ab12"));
    QCOMPARE(run.edit("DBEditObjEdtErscheinungsjahr")->text(), year);
    // The own number in other letter case is no duplicate; an empty ISBN is
    // accepted; blanks around texts go and apostrophes become accents.
    retype(run.edit("DBEditObjEdtBuchnummer"), "AB12");
    retype(run.edit("DBEditObjEdtTitel"), "  O'Briens Herbst ");
    retype(run.edit("DBEditObjEdtUntertitel"), " ");
    retype(lineEditOf(run.find("dbcbObjEdtVerfasser")), " Neu, Autor ");
    retype(run.edit("DBEditObjEdtISBN"), "");
    run.click("btnObjRecPost");

    QVERIFY2(run.messages.shown().isEmpty(), qPrintable(run.messages.texts().join('|')));
    QCOMPARE(run.books()->state(), DataSet::State::Browse);
    QVERIFY(run.tab->rememberedBookNumber().isEmpty());
    QSqlQuery q = m_lib->database().query(
        "SELECT Buchnummer, Titel, Untertitel, Verfasser, ISBNnr FROM Objekte WHERE ObjektID = 4;");
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("AB12"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("O´Briens Herbst"));
    QCOMPARE(q.value(2).toString(), QString());
    QCOMPARE(q.value(3).toString(), QStringLiteral("Neu, Autor"));
    QCOMPARE(q.value(4).toString(), QString());
    QCOMPARE(m_lib->database().scalar("SELECT Erscheinungsjahr FROM Objekte WHERE ObjektID = 4;"),
             QVariant(year));
    // The saved book stays current in the reopened list; the new author is
    // offered, the author no book has any more is not.
    QCOMPARE(run.books()->fieldText("Buchnummer"), QStringLiteral("AB12"));
    QCOMPARE(run.edit("DBEditObjEdtTitel")->text(), QStringLiteral("O´Briens Herbst"));
    run.click("btnObjRecEdit");
    auto* authors = run.find<QComboBox>("dbcbObjEdtVerfasser");
    QVERIFY(authors->findText("Neu, Autor") >= 0);
    QCOMPARE(authors->findText("Weiß, Eva"), -1);
    run.click("btnObjRecCancel");
    QCOMPARE(run.form->lists().ADODataSet_ObjekteAnzeigen->recordCount(), lendable);
}

void TstBooks::newBook()
{
    m_lib->database().exec("DELETE FROM Genre WHERE ID = 1;");
    m_lib->database().exec("UPDATE Objekte SET Genre = 2;");
    Run run;
    run.start();
    const int lendable = run.form->lists().ADODataSet_ObjekteAnzeigen->recordCount();
    // A search in force is reset by a new book.
    QLineEdit* titleSearch = run.edit("edtObjSucheTitel");
    titleSearch->setFocus();
    typeText(titleSearch, "Sommer");
    QCOMPARE(run.gridNumbers(), QStringList{"10"});

    run.click("btnObjRecInsert");
    QCOMPARE(run.books()->state(), DataSet::State::Insert);
    QVERIFY(titleSearch->text().isEmpty());
    QVERIFY(!run.books()->filterActive());
    QVERIFY(run.edit("DBEditObjEdtBuchnummer")->hasFocus());
    // The lowest genre, condition 1, available, recorded today.
    QCOMPARE(run.find<QComboBox>("RzDBLookupCB_Genre")->currentText(),
             QStringLiteral("Kinderbuch"));
    QCOMPARE(run.find<QComboBox>("RzDBLookupCB_Buchtyp")->currentText(), QStringLiteral("gut"));
    QCOMPARE(run.find<QComboBox>("RzDBLookupCB_Ausleihtyp")->currentText(),
             QStringLiteral("vorhanden"));
    QCOMPARE(run.edit("DBEditObjEdtErfassungsdatum")->text(), today());

    // Numbers 1, 2, 10 and ab12: the next free one is 11.
    auto* free = run.find<QPushButton>("btnObjBearbeitenFreieBuchnummer");
    QVERIFY(free->isEnabled());
    QTest::mouseClick(free, Qt::LeftButton);
    QCOMPARE(run.edit("DBEditObjEdtBuchnummer")->text(), QStringLiteral("11"));
    QVERIFY(!free->isEnabled());
    retype(run.edit("DBEditObjEdtTitel"), "Neuland");
    retype(lineEditOf(run.find("dbcbObjEdtVerfasser")), "Ost, Ida");
    run.edit("DBEditObjEdtErfassungsdatum")->clear();
    QTest::mouseClick(run.find<QPushButton>("btnObjBearbeitenHeuteDatum"), Qt::LeftButton);
    QCOMPARE(run.edit("DBEditObjEdtErfassungsdatum")->text(), today());
    run.click("btnObjRecPost");

    QVERIFY2(run.messages.shown().isEmpty(), qPrintable(run.messages.texts().join('|')));
    QSqlQuery q = m_lib->database().query(
        "SELECT Genre, Zustand, Ausleihstatus, Erfassungsdatum, Titel FROM Objekte "
        "WHERE Buchnummer = '11';");
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);
    QCOMPARE(q.value(1).toInt(), 1);
    QCOMPARE(q.value(2).toInt(), 0);
    QCOMPARE(q.value(3).toString(), QDate::currentDate().toString(Qt::ISODate));
    QCOMPARE(q.value(4).toString(), QStringLiteral("Neuland"));
    QCOMPARE(run.books()->fieldText("Buchnummer"), QStringLiteral("11"));
    QCOMPARE(run.form->lists().ADODataSet_ObjekteAnzeigen->recordCount(), lendable + 1);

    // A catalogue without a numeric number gets no proposal, silently.
    m_lib->database().exec("UPDATE Objekte SET Buchnummer = Buchnummer || 'x';");
    run.click("btnObjRecInsert");
    QTest::mouseClick(free, Qt::LeftButton);
    QVERIFY(run.edit("DBEditObjEdtBuchnummer")->text().isEmpty());
    QVERIFY(run.messages.shown().isEmpty());
    run.click("btnObjRecCancel");
    QCOMPARE(run.books()->state(), DataSet::State::Browse);
}

// With six places and 999999 taken, nothing beyond is proposed (1000000 may
// be a foreign batch's): the librarian is told which length has room.
void TstBooks::freeNumberWhenLengthUsedUp()
{
    m_lib->database().exec("UPDATE Objekte SET Buchnummer = '999999' WHERE ObjektID = 1;");
    m_lib->database().exec("UPDATE Objekte SET Buchnummer = '1000000' WHERE ObjektID = 2;");
    Run run;
    run.start();
    run.click("btnObjRecInsert");
    QTest::mouseClick(run.find<QPushButton>("btnObjBearbeitenFreieBuchnummer"), Qt::LeftButton);
    QCOMPARE(run.messages.texts(),
             QStringList{"Es gibt keine freie Buchnummer mit höchstens 6 Stellen mehr: die "
                         "höchste, 999999, ist schon vergeben.\rMit 7 Stellen wäre die Nummer "
                         "1000001 frei. Die Stellenzahl für die automatische Buchnummer stellen "
                         "Sie unter \"Einstellungen\" ein."});
    QVERIFY(run.edit("DBEditObjEdtBuchnummer")->text().isEmpty());
    QCOMPARE(run.books()->state(), DataSet::State::Insert);
    // With the length the message names, the proposal is free and saves.
    run.form->settingsTab()->SpinEdtAutoBuchnummerLaenge()->setValue(7);
    QTest::mouseClick(run.find<QPushButton>("btnObjBearbeitenFreieBuchnummer"), Qt::LeftButton);
    QCOMPARE(run.edit("DBEditObjEdtBuchnummer")->text(), QStringLiteral("1000001"));
    retype(run.edit("DBEditObjEdtTitel"), "Neuland");
    retype(lineEditOf(run.find("dbcbObjEdtVerfasser")), "Ost, Ida");
    run.click("btnObjRecPost");
    QCOMPARE(run.messages.shown().size(), 1);
    QCOMPARE(run.books()->state(), DataSet::State::Browse);
}

void TstBooks::leavingTheBookNumberEditor()
{
    Run run;
    run.start();
    run.select("2");
    run.click("btnObjRecEdit");
    QLineEdit* number = run.edit("DBEditObjEdtBuchnummer");
    // Leaving with the own number is fine.
    number->setFocus();
    QTest::keyClick(number, Qt::Key_Tab);
    QVERIFY(run.messages.shown().isEmpty());

    retype(number, "10");
    QTest::keyClick(number, Qt::Key_Tab);
    QCOMPARE(run.messages.texts(),
             QStringList{"Diese Buchnummer gibt es schon, wählen Sie eine andere aus"});
    QTRY_VERIFY(number->hasFocus());
    QCOMPARE(number->text(), QStringLiteral("10"));
    // Coming back into the editor does not make the duplicate the book's own
    // number: saving is still refused.
    run.click("btnObjRecPost");
    QCOMPARE(run.messages.texts().last(),
             QStringLiteral("Diese Buchnummer gibt es schon, wählen Sie eine andere Nr. aus"));
    QCOMPARE(
        m_lib->database().scalar("SELECT count(*) FROM Objekte WHERE Buchnummer = '10';").toInt(),
        1);
}

void TstBooks::bookNumberKeyFilter()
{
    Run run;
    run.start();
    run.click("btnObjRecInsert");
    QLineEdit* number = run.edit("DBEditObjEdtBuchnummer");
    typeText(number, "1 2.a-ß/Ä,x é");
    QCOMPARE(number->text(), QStringLiteral("12a-ß/Äx"));
    QTest::keyClick(number, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(number, Qt::Key_Backspace);
    QCOMPARE(number->text(), QStringLiteral("12a-ß/Ä"));
    // What the filter lets through reaches the record.
    QCOMPARE(run.books()->fieldText("Buchnummer"), QStringLiteral("12a-ß/Ä"));
}

// The book-number editor takes book-number characters only, and at most 20
// of them, whichever way they come: typed, composed through the input method
// (a dead key and a letter), pasted.
void TstBooks::bookNumberInputWhateverWayItArrives_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("composed é dropped") << "composed"
                                        << "é"
                                        << "12";
    QTest::newRow("composed ä kept") << "composed"
                                     << "ä"
                                     << "12ä";
    QTest::newRow("composed text, some dropped") << "composed"
                                                 << "a é-b"
                                                 << "12a-b";
    QTest::newRow("pasted blanks and dots dropped") << "pasted"
                                                    << "3 4.5"
                                                    << "12345";
    QTest::newRow("typed beyond 20") << "typed"
                                     << "ABCDEFGHIJKLMNOPQRSTUVW"
                                     << "12ABCDEFGHIJKLMNOPQR";
    QTest::newRow("pasted beyond 20") << "pasted"
                                      << "ABCDEFGHIJKLMNOPQRSTUVW"
                                      << "12ABCDEFGHIJKLMNOPQR";
}

void TstBooks::bookNumberInputWhateverWayItArrives()
{
    QFETCH(QString, way);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    Run run;
    run.start();
    run.click("btnObjRecInsert");
    QLineEdit* number = run.edit("DBEditObjEdtBuchnummer");
    QVERIFY(number->hasFocus());
    typeText(number, "12");
    if (way == "composed") {
        // What the input method commits after a dead key and a letter.
        QInputMethodEvent preedit(QStringLiteral("´"), {});
        QCoreApplication::sendEvent(number, &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(number, &commit);
    } else if (way == "pasted") {
        QGuiApplication::clipboard()->setText(text);
        number->paste();
    } else {
        typeText(number, text);
    }
    QCOMPARE(number->text(), expected);
    QCOMPARE(run.books()->fieldText("Buchnummer"), expected);
}

// A number longer than the editor takes typed (an import, a free number of
// many digits) is shown and checked whole: the book keeps its own number.
void TstBooks::longBookNumberShownAndCheckedWhole()
{
    const QString longer = "ABCDEFGHIJKLMNOPQRSTU";
    m_lib->database().exec("UPDATE Objekte SET Buchnummer = ? WHERE ObjektID = 1;", {longer});
    m_lib->database().exec("UPDATE Objekte SET Buchnummer = ? WHERE ObjektID = 2;",
                           {longer.left(20)});
    Run run;
    run.start();
    run.select(longer);
    run.click("btnObjRecEdit");
    QLineEdit* number = run.edit("DBEditObjEdtBuchnummer");
    QCOMPARE(number->text(), longer);
    QTest::keyClick(number, Qt::Key_Tab);
    retype(run.edit("DBEditObjEdtTitel"), "Herbstlaub");
    run.click("btnObjRecPost");
    QVERIFY2(run.messages.shown().isEmpty(), qPrintable(run.messages.texts().join('|')));
    QCOMPARE(run.books()->state(), DataSet::State::Browse);
    QCOMPARE(m_lib->database().scalar("SELECT Buchnummer FROM Objekte WHERE ObjektID = 1;"),
             QVariant(longer));
    QCOMPARE(m_lib->database().scalar("SELECT Titel FROM Objekte WHERE ObjektID = 1;"),
             QVariant("Herbstlaub"));
    // Typed into the whole number, it may keep its length but grows no further.
    run.click("btnObjRecEdit");
    number->setFocus();
    number->end(false);
    typeText(number, "V");
    QCOMPARE(number->text(), longer);
    QTest::keyClick(number, Qt::Key_Left, Qt::ShiftModifier);
    typeText(number, "VW");
    QCOMPARE(number->text(), longer.left(20) + "V");
    QTest::keyClick(number, Qt::Key_Backspace);
    typeText(number, "W");
    QCOMPARE(number->text(), longer.left(20));
}

// The number of another book stays refused however often the focus leaves
// the editor for a while and comes back (a real message box, another
// window, the context menu): saving twice never stores a duplicate.
void TstBooks::duplicateNumberAfterFocusCameBack_data()
{
    QTest::addColumn<int>("reason"); // 0: the refusal's own message box

    QTest::newRow("message box of the refusal") << 0;
    QTest::newRow("another window") << int(Qt::ActiveWindowFocusReason);
    QTest::newRow("context menu") << int(Qt::PopupFocusReason);
}

void TstBooks::duplicateNumberAfterFocusCameBack()
{
    QFETCH(int, reason);
    Run run;
    run.messages.setFocusLikeRealBoxes(true);
    run.start();
    run.select("2");
    run.click("btnObjRecEdit");
    QLineEdit* number = run.edit("DBEditObjEdtBuchnummer");
    retype(number, "10");
    if (reason)
        focusAwayAndBack(number, Qt::FocusReason(reason));
    const QString refused = "Diese Buchnummer gibt es schon, wählen Sie eine andere Nr. aus";
    for (int attempt = 0; attempt < 2; ++attempt) {
        run.click("btnObjRecPost");
        QCOMPARE(run.messages.texts().last(), refused);
        QTRY_VERIFY(QApplication::activeWindow() == run.form.get());
        QVERIFY(number->hasFocus());
    }
    QCOMPARE(run.books()->state(), DataSet::State::Edit);
    QCOMPARE(
        m_lib->database().scalar("SELECT count(*) FROM Objekte WHERE Buchnummer = '10';").toInt(),
        1);
}

// The search of the tab is still in force when the focus comes back to its
// field from another window or the field's context menu.
void TstBooks::searchKeptWhenFocusComesBack_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("reason");

    for (auto [name, text] :
         {std::pair{"edtObjSucheBuchnummer", "10"}, std::pair{"edtObjSucheTitel", "Sommer"},
          std::pair{"edtObjSucheVerfasser", "Weiß"}}) {
        QTest::addRow("%s, window switch", name)
            << name << text << int(Qt::ActiveWindowFocusReason);
        QTest::addRow("%s, context menu", name) << name << text << int(Qt::PopupFocusReason);
    }
}

void TstBooks::searchKeptWhenFocusComesBack()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, reason);
    Run run;
    run.start();
    QLineEdit* edit = run.edit(qPrintable(field));
    edit->setFocus();
    typeText(edit, text);
    QCOMPARE(run.books()->recordCount(), 1);
    focusAwayAndBack(edit, Qt::FocusReason(reason));
    QCOMPARE(edit->text(), text);
    QCOMPARE(run.books()->recordCount(), 1);
}

void TstBooks::deleteBook_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("blocker"); // a table whose rows refuse to go
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("gone");

    QTest::newRow("available") << "2" << true << ""
                               << "Datensatz wurde gelöscht" << true;
    QTest::newRow("cancelled") << "2" << false << ""
                               << "" << false;
    QTest::newRow("lent")
        << "10" << true << ""
        << "Bevor ein Buch gelöscht werden kann, muß es im Status \"VORHANDEN\" sein" << false;
    QTest::newRow("history cannot be deleted")
        << "2" << true << "Transaktionen"
        << "Löschen aller Transaktionen zu diesem Buch gescheitert" << false;
    QTest::newRow("book cannot be deleted")
        << "2" << true << "Objekte"
        << "Except: Datensatz wurde vielleicht gelöscht" << false;
}

void TstBooks::deleteBook()
{
    QFETCH(QString, book);
    QFETCH(bool, confirmed);
    QFETCH(QString, blocker);
    QFETCH(QString, message);
    QFETCH(bool, gone);
    Database& db = m_lib->database();
    if (!blocker.isEmpty())
        TestRows::refuse(db, "keep", "BEFORE DELETE ON " + blocker, {}, "gesperrt");
    Run run;
    run.start();
    run.select(book);
    const qlonglong id = run.books()->fieldValue("ObjektID").toLongLong();
    const int history =
        db.scalar("SELECT count(*) FROM Transaktionen WHERE ObjektID = ?;", {id}).toInt();
    QVERIFY(history > 0);
    run.messages.answer(confirmed);
    run.click("btnObjRecDelete");

    QStringList expected{"Wirklich löschen?"};
    if (!message.isEmpty())
        expected << message;
    QCOMPARE(run.messages.texts(), expected);
    QCOMPARE(run.messages.shown().first().kind, QStringLiteral("confirm"));
    // Book and history go together, or neither does.
    QCOMPARE(db.scalar("SELECT count(*) FROM Objekte WHERE ObjektID = ?;", {id}).toInt(),
             gone ? 0 : 1);
    QCOMPARE(db.scalar("SELECT count(*) FROM Transaktionen WHERE ObjektID = ?;", {id}).toInt(),
             gone ? 0 : history);
    QCOMPARE(run.gridNumbers().contains(book), !gone);
    QCOMPARE(run.form->lists().ADODataSet_ObjekteAnzeigen->locate("Buchnummer", book),
             !gone && book != "10");
}

void TstBooks::enablingRules()
{
    Run run;
    run.start();
    auto enabled = [&](const char* name) { return run.find(name)->isEnabled(); };
    auto item = [&](const char* name) { return run.find<QAction>(name)->isEnabled(); };
    // Browsing at the first book.
    QVERIFY(!enabled("btnObjRecFirst") && !enabled("btnObjRecPrior"));
    QVERIFY(enabled("btnObjRecNext") && enabled("btnObjRecLast"));
    QVERIFY(enabled("btnObjRecEdit") && enabled("btnObjRecInsert") && enabled("btnObjRecDelete"));
    QVERIFY(!enabled("btnObjRecPost") && !enabled("btnObjRecCancel"));
    QVERIFY(enabled("DBGridBuecher") && enabled("RzGb_ObjSuche"));
    QVERIFY(!enabled("RzGb_ObjBearbeiten"));
    QVERIFY(item("PmnuBuecherVeraendern") && !item("PmnuBuecherSpeichern"));

    run.click("btnObjRecLast");
    QCOMPARE(run.books()->currentRow(), run.books()->recordCount() - 1);
    QVERIFY(enabled("btnObjRecFirst") && !enabled("btnObjRecNext"));
    run.click("btnObjRecPrior");
    QCOMPARE(run.books()->currentRow(), run.books()->recordCount() - 2);

    // Editing: only saving and discarding, and the editors.
    run.click("btnObjRecEdit");
    QVERIFY(!enabled("btnObjRecFirst") && !enabled("btnObjRecNext"));
    QVERIFY(!enabled("btnObjRecEdit") && !enabled("btnObjRecInsert"));
    QVERIFY(!enabled("btnObjRecDelete"));
    QVERIFY(enabled("btnObjRecPost") && enabled("btnObjRecCancel"));
    QVERIFY(!enabled("DBGridBuecher") && !enabled("RzGb_ObjSuche"));
    QVERIFY(enabled("RzGb_ObjBearbeiten"));
    QVERIFY(item("PmnuBuecherSpeichern") && !item("PmnuBuecherNeuesBuch"));
    // "Freie Buchnummer" only while the number editor is empty.
    QVERIFY(!enabled("btnObjBearbeitenFreieBuchnummer"));
    retype(run.edit("DBEditObjEdtBuchnummer"), {});
    QVERIFY(enabled("btnObjBearbeitenFreieBuchnummer"));
    // "Holen" waits for the online lookup.
    QVERIFY(!enabled("btnObjBearbeitenGetISBNdata"));
    run.click("btnObjRecCancel");
    QCOMPARE(run.books()->state(), DataSet::State::Browse);

    // Inserting: "Verändern" stays enabled and does nothing.
    run.click("btnObjRecInsert");
    QVERIFY(enabled("btnObjRecEdit"));
    run.click("btnObjRecEdit");
    QCOMPARE(run.books()->state(), DataSet::State::Insert);
    run.find<QAction>("PmnuBuecherVerwerfen")->trigger();
    QCOMPARE(run.books()->state(), DataSet::State::Browse);

    // A disabled window offers no change of data.
    run.form->setEnabled(false);
    QVERIFY(run.find("btnObjRecInsert")->testAttribute(Qt::WA_ForceDisabled));
    QVERIFY(run.find("btnObjRecEdit")->testAttribute(Qt::WA_ForceDisabled));
    QVERIFY(!run.find("btnObjRecNext")->testAttribute(Qt::WA_ForceDisabled));
    run.form->setEnabled(true);
    QVERIFY(enabled("btnObjRecInsert"));

    // An empty list cannot lose a book.
    m_lib->database().exec("DELETE FROM Transaktionen;");
    m_lib->database().exec("DELETE FROM Objekte;");
    run.books()->refresh();
    QVERIFY(!enabled("btnObjRecDelete") && !enabled("btnObjRecFirst") && !enabled("btnObjRecLast"));
    QVERIFY(run.find<QAction>("actCheckObjButtons"));
}

void TstBooks::authorAndPublisherLists()
{
    Run run;
    run.start();
    // Each author once without regard to case, no empty entry, German order,
    // as soon as the editors open.
    run.click("btnObjRecEdit");
    QCOMPARE(run.items("dbcbObjEdtVerfasser"),
             (QStringList{"Keller, Jo", "MÜLLER, Anna", "Weiß, Eva"}));
    QCOMPARE(run.items("dbcbObjEdtVerlag"), (QStringList{"Verlag A", "Verlag B"}));
    // The author typed is the one of the record, not the first item.
    QCOMPARE(run.find<QComboBox>("dbcbObjEdtVerfasser")->currentText(),
             run.books()->fieldText("Verfasser"));
    run.click("btnObjRecCancel");
    // An empty catalogue keeps the lists.
    m_lib->database().exec("DELETE FROM Objekte;");
    run.books()->refresh();
    run.click("btnObjRecInsert");
    QCOMPARE(run.items("dbcbObjEdtVerfasser").size(), 3);
    QVERIFY(run.find<QComboBox>("dbcbObjEdtVerfasser")->currentText().isEmpty());
    QVERIFY(run.messages.shown().isEmpty());
}

// The lists kept by counting the tab's changes are the lists a new reading
// of the catalogue gives, also while a reading runs in slices. Each step is
// made in the database and told to the lists: "+key|author|publisher" a new
// book, "=key|author|publisher" a change of its names, "-key" a deletion,
// "reload" a new reading, "slice" one slice of it (two keys). The library is
// the four books of fillLibrary(): 1 "Müller, Anna" / "Verlag A", 2 "Keller,
// Jo" / "Verlag B", 3 "MÜLLER, Anna" / none, 4 "Weiß, Eva" / "Verlag A".
void TstBooks::nameListsFollowChanges_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("a new name sorts in")
        << QStringList{"+5|Özdemir, Ali|verlag a", "+6|Arndt, Ute|Verlag C"};
    QTest::newRow("a spelling first by code points stands for its group")
        << QStringList{"+5|MÜLLER, ANNA|", "+6|keller, jo|VERLAG B"};
    QTest::newRow("the spelling standing for a group goes: the next one stands")
        << QStringList{"=3|Müller, Anna|Verlag A", "=1|müller, anna|"};
    QTest::newRow("the last book of a name goes") << QStringList{"-2", "=4|Keller, Jo|"};
    QTest::newRow("a name that no book carried") << QStringList{"=4||", "=4|Weiß, Eva|Verlag W"};
    QTest::newRow("changes before and behind the slice being read")
        << QStringList{"reload", "slice", "=1|Zahn, Udo|Verlag Z", "=4|Abel, Kim|",
                       "slice",  "-2",    "+5|Zahn, Udo|Verlag B"};
    QTest::newRow("a deletion behind the reading, a new book beyond its keys") << QStringList{
        "reload", "-1", "slice", "+7|Neu, Nora|Verlag N", "=3|Neu, Nora|", "slice", "slice"};
    QTest::newRow("the last book gone: the lists stay as they were")
        << QStringList{"-1", "-2", "-3", "-4", "reload", "slice", "+5|Erst, Ida|Verlag E"};
}

void TstBooks::nameListsFollowChanges()
{
    QFETCH(QStringList, steps);
    Database& db = m_lib->database();
    BookNameLists lists(db);
    lists.setKeysPerSlice(2);
    lists.finish();
    QStringList authors = distinctNames(db, NameColumn::Verfasser, nullptr);
    QStringList publishers = distinctNames(db, NameColumn::Verlag, nullptr);
    QCOMPARE(lists.names(NameColumn::Verfasser), authors);
    QCOMPARE(lists.names(NameColumn::Verlag), publishers);
    auto orNull = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    for (const QString& step : steps) {
        const QStringList p = step.mid(1).split(QLatin1Char('|'));
        if (step == "reload") {
            lists.reload();
        } else if (step == "slice") {
            lists.readSlice();
        } else if (step.startsWith('+')) {
            db.exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Verfasser, Verlag, Genre, "
                    "Zustand, Ausleihstatus) VALUES (?, ?, 'T', ?, ?, 1, 1, 0);",
                    {p[0].toLongLong(), p[0], orNull(p[1]), orNull(p[2])});
            lists.bookAdded(p[0].toLongLong(), {p[1], p[2]});
        } else if (step.startsWith('=')) {
            const BookNameLists::Names before = BookNameLists::storedNames(db, p[0].toLongLong());
            db.exec("UPDATE Objekte SET Verfasser = ?, Verlag = ? WHERE ObjektID = ?;",
                    {orNull(p[1]), orNull(p[2]), p[0].toLongLong()});
            lists.bookChanged(p[0].toLongLong(), before, {p[1], p[2]});
        } else {
            const BookNameLists::Names before = BookNameLists::storedNames(db, p[0].toLongLong());
            db.exec("DELETE FROM Objekte WHERE ObjektID = ?;", {p[0].toLongLong()});
            lists.bookDeleted(p[0].toLongLong(), before);
        }
        // What a reading would give now; an empty catalogue leaves the lists.
        bool anyRow = false;
        const QStringList nowAuthors = distinctNames(db, NameColumn::Verfasser, &anyRow);
        if (anyRow) {
            authors = nowAuthors;
            publishers = distinctNames(db, NameColumn::Verlag, nullptr);
        }
        QCOMPARE(lists.names(NameColumn::Verfasser), authors);
        QCOMPARE(lists.names(NameColumn::Verlag), publishers);
    }
    // A reading left running ends with the same lists.
    lists.finish();
    QCOMPARE(lists.names(NameColumn::Verfasser), authors);
    QCOMPARE(lists.names(NameColumn::Verlag), publishers);
}

// What another desk or window changed reaches the lists with the next
// opening of the book list or save, read in the background; a save of the
// tab reaches them at once.
void TstBooks::nameListsAfterReopening()
{
    Run run;
    run.start();
    run.click("btnObjRecEdit");
    run.click("btnObjRecCancel");
    m_lib->database().exec("UPDATE Objekte SET Verfasser = 'Anders, Bo', Verlag = 'Verlag X' "
                           "WHERE ObjektID = 4;");
    run.books()->refresh();
    auto* names = run.form->findChild<BookNameLists*>("BookNameLists");
    QVERIFY(names);
    QTRY_VERIFY(!names->reading());
    run.select("1");
    run.click("btnObjRecEdit");
    QCOMPARE(run.items("dbcbObjEdtVerfasser"),
             (QStringList{"Anders, Bo", "Keller, Jo", "MÜLLER, Anna"}));
    QCOMPARE(run.items("dbcbObjEdtVerlag"), (QStringList{"Verlag A", "Verlag B", "Verlag X"}));
    retype(lineEditOf(run.find("dbcbObjEdtVerfasser")), "Zorn, Ria");
    run.click("btnObjRecPost");
    QVERIFY(run.messages.shown().isEmpty());
    run.click("btnObjRecEdit");
    QCOMPARE(run.items("dbcbObjEdtVerfasser"),
             (QStringList{"Anders, Bo", "Keller, Jo", "MÜLLER, Anna", "Zorn, Ria"}));
    QCOMPARE(run.find<QComboBox>("dbcbObjEdtVerfasser")->currentText(), QString("Zorn, Ria"));
    run.click("btnObjRecCancel");
    // Another desk's change follows a save of this one.
    m_lib->database().exec("UPDATE Objekte SET Verfasser = 'Berg, Al' WHERE ObjektID = 4;");
    run.select("2");
    run.click("btnObjRecEdit");
    retype(run.find<QLineEdit>("DBEditObjEdtTitel"), "Gärten im Frühling");
    run.click("btnObjRecPost");
    QVERIFY(run.messages.shown().isEmpty());
    QTRY_VERIFY(!names->reading());
    run.click("btnObjRecEdit");
    QCOMPARE(run.items("dbcbObjEdtVerfasser"),
             (QStringList{"Berg, Al", "Keller, Jo", "MÜLLER, Anna", "Zorn, Ria"}));
    run.click("btnObjRecCancel");
}

void TstBooks::searchAndSort()
{
    Run run;
    run.start();
    // Entering the tab put the focus into the title search.
    QLineEdit* title = run.edit("edtObjSucheTitel");
    QVERIFY(title->hasFocus());
    typeText(title, "garten");
    QCOMPARE(run.gridNumbers(), QStringList{"1"});
    QLineEdit* author = run.edit("edtObjSucheVerfasser");
    author->setFocus();
    QVERIFY(title->text().isEmpty());
    typeText(author, "müller");
    QCOMPARE(run.gridNumbers(), (QStringList{"1", "10"}));
    // The book number exactly, not its beginning.
    QLineEdit* number = run.edit("edtObjSucheBuchnummer");
    number->setFocus();
    QVERIFY(author->text().isEmpty());
    typeText(number, "1");
    QCOMPARE(run.gridNumbers(), QStringList{"1"});
    // A scanned ISBN with Enter turns into its book's number.
    retype(number, "3442411580");
    QTest::keyClick(number, Qt::Key_Return);
    QCOMPARE(number->text(), QStringLiteral("10"));
    QCOMPARE(run.gridNumbers(), QStringList{"10"});
    QTest::mouseClick(run.find<QPushButton>("btnObjSuchFelderleeren"), Qt::LeftButton);
    QCOMPARE(run.gridNumbers().size(), 4);

    // A click on "Titel" sorts ascending, a second one descending.
    QHeaderView* header = run.find<QTableView>("DBGridBuecher")->horizontalHeader();
    auto clickTitle = [&](int section) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                   header->height() / 2));
    };
    clickTitle(1);
    QCOMPARE(run.gridNumbers(), (QStringList{"1", "2", "ab12", "10"}));
    clickTitle(1);
    QCOMPARE(run.gridNumbers(), (QStringList{"10", "ab12", "2", "1"}));
    QCOMPARE(header->sortIndicatorSection(), 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(run.messages.shown().isEmpty());
}

void TstBooks::sortOrderAfterRestart()
{
    {
        Run run;
        run.start();
        QHeaderView* header = run.find<QTableView>("DBGridBuecher")->horizontalHeader();
        const QPoint title(header->sectionViewportPosition(1) + header->sectionSize(1) / 2,
                           header->height() / 2);
        for (int i = 0; i < 2; ++i)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        run.form->close();
    }
    Run again;
    again.start();
    QVERIFY(again.books()->statement().endsWith(
        m_lib->onServer() ? " ORDER BY Titel COLLATE NOCASE_DE DESC NULLS LAST, ObjektID;"
                          : " ORDER BY Titel COLLATE NOCASE_DE DESC, ObjektID;"));
    QCOMPARE(again.gridNumbers(), (QStringList{"10", "ab12", "2", "1"}));
    QHeaderView* header = again.find<QTableView>("DBGridBuecher")->horizontalHeader();
    QCOMPARE(header->sortIndicatorSection(), 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

// The grid keeps the keyboard focus while its list is read again, whatever
// reads it: a click on a column title, a deletion from the grid's popup menu
// (with its message boxes taking the focus away and giving it back), a
// refresh from elsewhere (a loan at the desk).
void TstBooks::gridKeepsFocus_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("sort click") << "sort";
    QTest::newRow("deletion from the popup menu") << "delete";
    QTest::newRow("refresh") << "refresh";
}

void TstBooks::gridKeepsFocus()
{
    QFETCH(QString, how);
    Run run;
    run.messages.setFocusLikeRealBoxes(true);
    run.start();
    auto* grid = run.find<QTableView>("DBGridBuecher");
    grid->setFocus(Qt::MouseFocusReason);
    QVERIFY(grid->hasFocus());
    if (how == "sort") {
        QHeaderView* header = grid->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + header->sectionSize(1) / 2,
                                 header->height() / 2));
        QCOMPARE(run.gridNumbers(), (QStringList{"1", "2", "ab12", "10"}));
    } else if (how == "delete") {
        run.select("2");
        run.messages.answer(true);
        run.find<QAction>("PmnuBuecherBuchentfernen")->trigger();
        QCOMPARE(run.messages.texts().last(), QStringLiteral("Datensatz wurde gelöscht"));
        QTRY_VERIFY(QApplication::activeWindow() == run.form.get());
    } else {
        run.books()->refresh();
    }
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), grid);
    QVERIFY(grid->hasFocus());
}

QTEST_MAIN(TstBooks)
#include "tst_books.moc"

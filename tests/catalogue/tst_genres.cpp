// The genre editor in the real main window: the grid, adding with its
// name check and random keys, renaming, deleting (also from a grid older
// than the catalogue), and the restart of the program after a change.

#include "AppState.h"
#include "FormRun.h"
#include "GenreList.h"
#include "TLesarieForm.h"
#include "TestLibrary.h"
#include "TfrmGenreEdit.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>

namespace {

using Col = TfrmGenreEdit::Column;

// The shipped genres, one more with an umlaut at its start, two without a
// name; books of "Krimi" (3) and of "Märchen und Sagen" (1).
void fillLibrary(Database& db)
{
    // The library already holds the other genres. Rows 21 (two blanks) and 22 (NULL) must not
    // reach the grid, yet genreCount() counts them, so tests compare counts before and after a
    // step and not with the number of grid rows.
    db.exec(
        "INSERT INTO Genre (ID, GenreText) VALUES (20, 'Ärzteromane'), (21, '  '), (22, NULL);");
    // Genre holds the key from table Genre: 4 is "Krimi", 8 is "Märchen und Sagen". grid() expects
    // the counts 3 and 1 from these rows, and renaming() looks for the 3 books again, so a change
    // here must be carried there. Book 3 differs in Ausleihstatus and still counts.
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus) VALUES "
            "('1', 'A', 4, 1, 0), ('2', 'B', 4, 1, 0), ('3', 'C', 4, 1, 1), ('4', 'D', 8, 1, 0);");
}

// Drives the editor through the widgets of the running main window. The ini file must be written
// before openEditor(), which starts the form.
struct Run : FormRun
{
    // Built from the form of the base class, which is ready before this member. The editor
    // therefore exists before the form is started, and adding() and randomKeys() can set their key
    // source before anything is opened.
    TfrmGenreEdit* editor = new TfrmGenreEdit(*form);

    // Goes the librarian's way: settings page, then the button. The click has to return while the
    // dialog is still open, modal as it is, because the rest of each test works on the open
    // dialog.
    void openEditor()
    {
        QVERIFY(FormRun::start());
        form->pageControl()->setCurrentIndex(TLesarieForm::PageEinstellungen);
        click("btnGenreEdit");
        QVERIFY(editor->isVisible());
        QVERIFY(editor->isModal());
    }
    QTableWidget* grid() const { return find<QTableWidget>("dbgridAWErgebnis"); }
    // Read from the cells from top to bottom, so an index in this list is also the row in the
    // grid. rowOf() depends on that.
    QStringList names() const
    {
        QStringList out;
        for (int r = 0; r < grid()->rowCount(); ++r)
            out << grid()->item(r, Col::ColName)->text();
        return out;
    }
    // The match is exact, letter case included. A missing name aborts the whole test program, so
    // no caller gets -1 and reads a cell that is not there. Rows may move after a change; ask
    // again instead of keeping the number.
    int rowOf(const QString& name) const
    {
        const int r = int(names().indexOf(name));
        if (r < 0)
            qFatal("no genre %s", qPrintable(name));
        return r;
    }
    // visualRect() gives coordinates of the viewport, so the click goes to the viewport and not to
    // the table, whose origin lies outside the headers. Nothing is scrolled here: the row must be
    // in view.
    void clickCell(const QString& name, int column) const
    {
        QTableWidget* g = grid();
        const QRect rect = g->visualRect(g->model()->index(rowOf(name), column));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Types into the name edit as the librarian does, then "Übernehmen"
    // (by its button or by Enter).
    void takeName(const QString& name, bool byEnter = false) const
    {
        // When renaming, the edit opens with the old name in it. Without the select and delete the
        // typed text would be added to that name. For an empty name the delete alone does the
        // work.
        QLineEdit* e = edit("edtGenreFeld");
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        typeText(e, name);
        if (byEnter)
            QTest::keyClick(e, Qt::Key_Return);
        else
            click("btnGenreAddOK");
    }
    // The cross is the icon of the cell in the delete column. A row without a cross still needs an
    // item there, since the item is used without a check.
    bool hasCross(const QString& name) const
    {
        return !grid()->item(rowOf(name), Col::ColDelete)->icon().isNull();
    }
};

// Gives an empty string when no row has the key; deleting() and randomKeys() read that as "no such
// genre". A row whose name is NULL gives the same, so ask only for genres that had a name.
QString genreName(Database& db, qlonglong id)
{
    return db.scalar("SELECT GenreText FROM Genre WHERE ID = ?", {id}).toString();
}

int genreCount(Database& db)
{
    return db.scalar("SELECT Count(*) FROM Genre").toInt();
}

// One comparison with this text checks names, order and the absence of nameless rows. It includes
// "Ärzteromane" and so holds only after fillLibrary(). By plain character codes that name would
// come last, after "Sachbuch"; here it stands among the names with A.
const QString Shipped = QStringLiteral(
    "Ärzteromane|Biografie|Comic|Geschichte|Hörbuch|Importiert (MAB)|Jugendbuch|Kinderbuch|"
    "Kochen und Haushalt|Krimi|Lyrik|Märchen und Sagen|Nachschlagewerk|Naturwissenschaft|"
    "Reise|Religion|Roman|Sachbuch");

} // namespace

// Apart from nameCheck(), each test builds its own library, then the ini file, then a Run. The Run
// is declared after the library and so is destroyed before it.
class TstGenres : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void grid();
    void nameCheck_data();
    void nameCheck();
    void adding_data();
    void adding();
    void randomKeys_data();
    void randomKeys();
    void renaming_data();
    void renaming();
    void deleting_data();
    void deleting();
    void oneChangeAtATime();
    void closing_data();
    void closing();
};

void TstGenres::init()
{
    // The flag belongs to the whole process and outlives a single test. closing() has rows that
    // set it; without the reset its last row, which expects no restart, would find it still set.
    AppState::setRestartRequested(false);
}

void TstGenres::cleanup()
{
    // Qt calls this after each data row, also when a failed check ended the row early.
    AppState::setRestartRequested(false);
}

void TstGenres::grid()
{
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib);
    Run run;
    run.openEditor();
    TfrmGenreEdit* dialog = run.editor;
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Pflege der Genre-Typen"));
    // Equal limits mean that the dialog has a fixed size.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());

    // Named genres only, names in dictionary order, umlauts beside their letters.
    QCOMPARE(run.names().join('|'), Shipped);
    QTableWidget* g = run.grid();
    QStringList titles;
    for (int c = 0; c < g->columnCount(); ++c)
        titles << g->horizontalHeaderItem(c)->text();
    QCOMPARE(titles, (QStringList{"ID", "Genre-Name", "Anzahl Bücher", "Umbenennen", "Löschen"}));
    // The key column is one pixel wide but filled: renaming() and deleting() read the key of a
    // genre from its cell.
    QCOMPARE(g->columnWidth(Col::ColId), 1);
    QCOMPARE(g->columnWidth(Col::ColName), 200);
    QCOMPARE(g->columnWidth(Col::ColBooks), 60);
    QCOMPARE(g->columnWidth(Col::ColRename), 82);
    QCOMPARE(g->columnWidth(Col::ColDelete), 70);
    QVERIFY(!g->horizontalHeader()->isSortIndicatorShown());
    QCOMPARE(g->item(run.rowOf("Krimi"), Col::ColId)->text(), QStringLiteral("4"));
    QCOMPARE(g->item(run.rowOf("Krimi"), Col::ColBooks)->text(), QStringLiteral("3"));
    QCOMPARE(g->item(run.rowOf("Märchen und Sagen"), Col::ColBooks)->text(), QStringLiteral("1"));
    // A genre without books must still have a row and show "0", so the counting may not drop
    // genres that no book refers to.
    QCOMPARE(g->item(run.rowOf("Comic"), Col::ColBooks)->text(), QStringLiteral("0"));
    // The cross only where no book has the genre; every row can be renamed.
    QVERIFY(!run.hasCross("Krimi"));
    QVERIFY(!run.hasCross("Märchen und Sagen"));
    QVERIFY(run.hasCross("Comic"));
    for (int r = 0; r < g->rowCount(); ++r)
        QVERIFY(!g->item(r, Col::ColRename)->icon().isNull());
    // The cell shows only an icon, so a screen reader depends on this text.
    QCOMPARE(g->item(run.rowOf("Comic"), Col::ColDelete)->data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("Löschen"));

    // Nothing is being prepared: only "Hinzufügen" shows.
    QVERIFY(run.button("btnGenreAdd")->isVisible());
    // The object name is passed as the failure text, as the loop would otherwise not tell which
    // widget was visible.
    for (const char* hidden :
         {"edtGenreFeld", "btnGenreAddOK", "btnGenreAddCancel", "lblGenreEditMode"})
        QVERIFY2(!run.find(hidden)->isVisible(), hidden);
}

void TstGenres::nameCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    QTest::newRow("same") << "Krimi" << true;
    QTest::newRow("letter case") << "KRIMI" << true;
    // Folding only A to Z would accept "KRIMI" as a match but miss Ä against ä, hence these two
    // rows.
    QTest::newRow("umlauts in other case") << "märchen UND sagen" << true;
    QTest::newRow("umlaut at the start") << "ärzteROMANE" << true;
    QTest::newRow("another name") << "Krimis" << false;
    // Sorting and checking differ on purpose of the rules tested here: the grid puts Ä beside A,
    // but the name check must keep the two apart.
    QTest::newRow("umlaut is not its base letter") << "Marchen und Sagen" << false;
}

void TstGenres::nameCheck()
{
    QFETCH(QString, name);
    QFETCH(bool, taken);
    // The check works on a plain list, so neither window nor database is needed. The last genre
    // has no books and still blocks its name.
    const QList<GenreList::Genre> genres{
        {4, "Krimi", 3}, {8, "Märchen und Sagen", 1}, {20, "Ärzteromane", 0}};
    QCOMPARE(GenreList::nameTaken(genres, name), taken);
}

void TstGenres::adding_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("stored"); // empty: nothing added

    QTest::newRow("new name") << "Fantasy" << false
                              << QStringList{"Neuer Eintrag \"Fantasy\" erfolgreich hinzugefügt"}
                              << "Fantasy";
    QTest::newRow("blanks around, by Enter")
        << "  Fantasy  " << true << QStringList{"Neuer Eintrag \"Fantasy\" erfolgreich hinzugefügt"}
        << "Fantasy";
    // The message shows the name in capitals, not as typed: "krimi" is reported as "KRIMI".
    QTest::newRow("name in other letter case")
        << "krimi" << false
        << QStringList{"Der Genre-Typ \"KRIMI\" existiert schon. Annahme verweigert!"} << "";
    QTest::newRow("umlauts in other letter case")
        << "märchen und sagen" << true
        << QStringList{"Der Genre-Typ \"MÄRCHEN UND SAGEN\" existiert schon. Annahme verweigert!"}
        << "";
    // Blanks at the ends are cut off before the check, so three blanks count as no name.
    QTest::newRow("empty name") << "   " << false
                                << QStringList{"Bitte geben Sie einen Namen für den Genre-Typ ein."}
                                << "";
    // The name has to reach the database as a bound value. The test then finds the full text under
    // the new key and one row more in a table that still exists.
    QTest::newRow("quotes and SQL are only text")
        << "Krimi'); DROP TABLE Genre;--" << false
        << QStringList{"Neuer Eintrag \"Krimi'); DROP TABLE Genre;--\" erfolgreich hinzugefügt"}
        << "Krimi'); DROP TABLE Genre;--";
    // 60 characters are typed and the first 49 remain, in the database as well as in the message.
    const QString longName = QString(60, QLatin1Char('x'));
    QTest::newRow("49 characters at most")
        << longName << false
        << QStringList{"Neuer Eintrag \"" + longName.left(49) + "\" erfolgreich hinzugefügt"}
        << longName.left(49);
}

void TstGenres::adding()
{
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    QFETCH(QStringList, messages);
    QFETCH(QString, stored);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib);
    Run run;
    // A fixed key lets the test look up the new row directly. It must not be in use yet;
    // fillLibrary() takes 20 to 22.
    run.editor->setIdSource([] { return 777; });
    run.openEditor();
    const int before = genreCount(lib.database());

    run.click("btnGenreAdd");
    QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::Add);
    QCOMPARE(run.find<QLabel>("lblGenreEditMode")->text(),
             QStringLiteral("Neuen Genre-Namen eingeben:"));
    // The edit carries the label's text as its accessible name, so the current task can also be
    // heard.
    QCOMPARE(run.edit("edtGenreFeld")->accessibleName(),
             QStringLiteral("Neuen Genre-Namen eingeben:"));
    QVERIFY(!run.button("btnGenreAdd")->isVisible());
    run.takeName(typed, byEnter);

    QCOMPARE(run.messages.texts(), messages);
    QVERIFY(run.editor->isVisible());
    if (stored.isEmpty()) {
        // Refused: nothing written, the name stays open for a correction.
        QCOMPARE(genreCount(lib.database()), before);
        QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::Add);
        QVERIFY(run.edit("edtGenreFeld")->isVisible());
        // changed() decides whether closing the editor restarts the program, so a refused name
        // must leave it false.
        QVERIFY(!run.editor->changed());
    } else {
        QCOMPARE(genreName(lib.database(), 777), stored);
        QCOMPARE(genreCount(lib.database()), before + 1);
        QVERIFY(run.names().contains(stored));
        QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::None);
        QVERIFY(!run.edit("edtGenreFeld")->isVisible());
        QVERIFY(run.editor->changed());
    }
}

void TstGenres::randomKeys_data()
{
    QTest::addColumn<int>("takenDraws");
    QTest::addColumn<bool>("inserted");
    QTest::newRow("first key free") << 0 << true;
    // Together with the next row this fixes the limit at 21 attempts: 20 taken keys still leave
    // one try, 21 leave none.
    QTest::newRow("free at the 21st attempt") << 20 << true;
    QTest::newRow("21 keys taken") << 21 << false;
}

void TstGenres::randomKeys()
{
    QFETCH(int, takenDraws);
    QFETCH(bool, inserted);
    TestLibrary lib;
    writeIni(lib);
    Run run;
    // Counts the calls of the key source. With takenDraws = 20, draws 1 to 20 give 4 and 9 in turn
    // and draw 21 gives the free key 500.
    int draws = 0;
    // Keys 4 and 9 are taken.
    run.editor->setIdSource([&] { return ++draws <= takenDraws ? (draws % 2 ? 4 : 9) : 500; });
    run.openEditor();
    run.click("btnGenreAdd");
    run.takeName("Fantasy");

    // The expected draws are 1, 21 and 21 for the three rows. In the last one qMin(22, 21) shows
    // that the editor stops at the limit and does not go on to key 500.
    QCOMPARE(draws, qMin(takenDraws + 1, GenreList::InsertAttempts));
    QCOMPARE(genreName(lib.database(), 500), inserted ? QStringLiteral("Fantasy") : QString());
    // A taken key must make the insert fail, not replace the genre that has it.
    QCOMPARE(genreName(lib.database(), 4), QStringLiteral("Krimi"));
    // Failed attempts stay silent; the librarian sees one message for the final result, even after
    // 20 taken keys.
    QCOMPARE(run.messages.shown().size(), 1);
    const ScriptedMessages::Shown shown = run.messages.shown().first();
    if (inserted) {
        QCOMPARE(shown.kind, QStringLiteral("show"));
    } else {
        QCOMPARE(shown.kind, QStringLiteral("error"));
        QCOMPARE(shown.caption, QStringLiteral("FEHLER"));
        // Only the start and the end of the text are compared; what stands between them is left
        // open. The statement is shown with its placeholders, not with the values.
        QVERIFY2(shown.text.startsWith("Probleme beim Schreiben des Genre-Typs: \n\r"),
                 qPrintable(shown.text));
        QVERIFY2(
            shown.text.endsWith("\n\rSQL-Befehl: INSERT INTO Genre (ID, GenreText) VALUES (?, ?);"),
            qPrintable(shown.text));
        QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::Add);
    }
    QCOMPARE(run.editor->changed(), inserted);

    // The program's own keys lie in their range and vary.
    QSet<int> seen;
    // The range has 32755 keys, so a few repeats among 200 even draws are normal. Asking for more
    // than 150 different ones allows for them and still catches a source that hardly varies.
    for (int i = 0; i < 200; ++i) {
        const int id = GenreList::randomId();
        QVERIFY(id >= 10 && id <= 32764);
        seen.insert(id);
    }
    QVERIFY(seen.size() > 150);
}

void TstGenres::renaming_data()
{
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("stored");
    QTest::newRow("new name") << "Krimi"
                              << "Kriminalroman"
                              << QStringList{"Eintrag \"Kriminalroman\" erfolgreich aktualisiert"}
                              << "Kriminalroman";
    const QString unchanged = QString::fromUtf8(
        "Der Name wurde bis jetzt nicht geändert. Ändern und Übernehmen, oder Abbruch klicken");
    QTest::newRow("same name") << "Krimi"
                               << "Krimi" << QStringList{unchanged} << "Krimi";
    // A change of letter case alone counts as no change, and the old spelling stays. The genre's
    // own name must be compared before the search for taken names, or this would be reported as an
    // existing genre.
    QTest::newRow("same name in other letter case")
        << "Märchen und Sagen"
        << "MÄRCHEN UND SAGEN" << QStringList{unchanged} << "Märchen und Sagen";
    QTest::newRow("name of another genre")
        << "Krimi"
        << "roman"
        << QStringList{"Der neue Genre-Typ \"ROMAN\" existiert schon. Annahme verweigert!"}
        << "Krimi";
    QTest::newRow("empty name") << "Krimi"
                                << ""
                                << QStringList{"Bitte geben Sie einen Namen für den Genre-Typ ein."}
                                << "Krimi";
}

void TstGenres::renaming()
{
    QFETCH(QString, genre);
    QFETCH(QString, typed);
    QFETCH(QStringList, messages);
    QFETCH(QString, stored);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib);
    Run run;
    run.openEditor();
    // Read before the renaming, because afterwards the old name no longer finds the row.
    const qlonglong id = run.grid()->item(run.rowOf(genre), Col::ColId)->text().toLongLong();

    run.clickCell(genre, Col::ColRename);
    QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::Rename);
    QCOMPARE(run.find<QLabel>("lblGenreEditMode")->text(),
             QString::fromUtf8("Genre-Namen ändern auf:"));
    QCOMPARE(run.edit("edtGenreFeld")->text(), genre);
    run.takeName(typed);

    QCOMPARE(run.messages.texts(), messages);
    QCOMPARE(genreName(lib.database(), id), stored);
    // The expected result follows from the data: a stored name equal to the old one means that the
    // input was refused and the edit stays open in Rename mode.
    const bool renamed = stored != genre;
    QCOMPARE(run.editor->changed(), renamed);
    QCOMPARE(run.editor->mode(), renamed ? TfrmGenreEdit::Mode::None : TfrmGenreEdit::Mode::Rename);
    if (renamed) {
        QVERIFY(run.names().contains(stored));
        // The books keep their genre.
        QCOMPARE(
            lib.database().scalar("SELECT Count(*) FROM Objekte WHERE Genre = ?", {id}).toInt(), 3);
    }
}

void TstGenres::deleting_data()
{
    QTest::addColumn<QString>("genre");
    QTest::addColumn<bool>("bookAddedMeanwhile");
    QTest::addColumn<bool>("byKeyboard");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("deleted");
    // A single message is expected, the one of success: the editor asks no question before it
    // deletes.
    QTest::newRow("without books, at the first click")
        << "Comic" << false << false << QStringList{"Eintrag erfolgreich gelöscht"} << true;
    QTest::newRow("without books, by the keyboard")
        << "Comic" << false << true << QStringList{"Eintrag erfolgreich gelöscht"} << true;
    QTest::newRow("with books: the click does nothing")
        << "Krimi" << false << false << QStringList{} << false;
    // The old grid still shows the cross, so the click gets through. The editor must look for
    // books again at that moment and refuse.
    QTest::newRow("a book given the genre after the grid was filled")
        << "Comic" << true << false
        << QStringList{"Zu diesem Genre-Typ gibt es inzwischen Bücher. Er kann nicht gelöscht "
                       "werden."}
        << false;
}

void TstGenres::deleting()
{
    QFETCH(QString, genre);
    QFETCH(bool, bookAddedMeanwhile);
    QFETCH(bool, byKeyboard);
    QFETCH(QStringList, messages);
    QFETCH(bool, deleted);
    TestLibrary lib;
    fillLibrary(lib.database());
    writeIni(lib);
    Run run;
    run.openEditor();
    const qlonglong id = run.grid()->item(run.rowOf(genre), Col::ColId)->text().toLongLong();
    // Written straight to the database after the grid was filled, so the editor has not heard of
    // the book when the click comes.
    if (bookAddedMeanwhile)
        lib.database().exec(
            "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus) "
            "VALUES ('9', 'Neu', ?, 1, 0);",
            {id});

    // Space on the current cell must do the same as a click on the cross; the grid needs the focus
    // and the right cell first.
    if (byKeyboard) {
        run.grid()->setFocus();
        run.grid()->setCurrentCell(run.rowOf(genre), Col::ColDelete);
        QTest::keyClick(run.grid(), Qt::Key_Space);
    } else {
        run.clickCell(genre, Col::ColDelete);
    }

    QCOMPARE(run.messages.texts(), messages);
    QCOMPARE(genreName(lib.database(), id).isEmpty(), deleted);
    QCOMPARE(run.names().contains(genre), !deleted);
    QCOMPARE(run.editor->changed(), deleted);
    // The refusal also has to refill the grid: the count goes from 0 to 1 and the cross
    // disappears.
    if (bookAddedMeanwhile) {
        // The grid shows the catalogue as it is now.
        QCOMPARE(run.grid()->item(run.rowOf(genre), Col::ColBooks)->text(), QStringLiteral("1"));
        QVERIFY(!run.hasCross(genre));
    }
}

// No books are added here, so "Comic" can be deleted by one click. That makes the ignored click
// below a real test.
void TstGenres::oneChangeAtATime()
{
    TestLibrary lib;
    writeIni(lib);
    Run run;
    run.openEditor();
    const int before = genreCount(lib.database());

    // While a name is being prepared, clicks on the grid are ignored.
    run.click("btnGenreAdd");
    run.clickCell("Comic", Col::ColDelete);
    run.clickCell("Krimi", Col::ColRename);
    QCOMPARE(genreCount(lib.database()), before);
    QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::Add);

    // "Abbruch" ends the preparation.
    run.edit("edtGenreFeld")->setFocus();
    typeText(run.edit("edtGenreFeld"), "Halb");
    run.click("btnGenreAddCancel");
    QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::None);
    QVERIFY(run.edit("edtGenreFeld")->text().isEmpty());
    QVERIFY(!run.edit("edtGenreFeld")->isVisible());
    QVERIFY(run.button("btnGenreAdd")->isVisible());
    QVERIFY(run.find<QLabel>("lblGenreEditMode")->text().isEmpty());

    // So does Escape in the name edit; the dialog stays open.
    run.clickCell("Krimi", Col::ColRename);
    QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::Rename);
    // A dialog normally closes on Escape, so the name edit has to take the key for itself.
    // closing() sends it to the grid instead, where it does close the dialog.
    QTest::keyClick(run.edit("edtGenreFeld"), Qt::Key_Escape);
    QCOMPARE(run.editor->mode(), TfrmGenreEdit::Mode::None);
    QVERIFY(run.editor->isVisible());
    QVERIFY(run.messages.shown().isEmpty());
}

// The three ways out after a change must all end in the same message and restart.
void TstGenres::closing_data()
{
    QTest::addColumn<bool>("change");
    QTest::addColumn<QString>("closeBy");
    QTest::newRow("after a change, Fertig") << true << "Fertig";
    QTest::newRow("after a change, Escape") << true << "Escape";
    QTest::newRow("after a change, the window's close button") << true << "close";
    QTest::newRow("without a change") << false << "Fertig";
}

void TstGenres::closing()
{
    QFETCH(bool, change);
    QFETCH(QString, closeBy);
    TestLibrary lib;
    // The backup box is checked: a restart still offers no backup.
    writeIni(lib, "[Einstellungen]\nDatensicherungErfragen=1\n");
    Run run;
    run.openEditor();
    int backupOffered = 0;
    connect(run.form.get(), &TLesarieForm::backupRequested, this, [&] { ++backupOffered; });
    if (change) {
        // Deleting is the shortest way to a change. Its success message is cleared so that only
        // the message of the closing is compared below.
        run.clickCell("Comic", Col::ColDelete);
        run.messages.clear();
    }

    if (closeBy == "Fertig")
        run.click("btnGenreFertig");
    else if (closeBy == "Escape")
        QTest::keyClick(run.grid(), Qt::Key_Escape);
    else
        QVERIFY(run.editor->close());

    QVERIFY(!run.editor->isVisible());
    if (change) {
        QCOMPARE(run.messages.texts(),
                 QStringList{"Sie haben Genre-Einträge geändert. Das Programm wird zur Aktivierung "
                             "jetzt neu gestartet!"});
        QVERIFY(AppState::restartRequested());
        // The main window closed and started the program anew from its folder.
        QVERIFY(!run.form->isVisible());
        // One start is expected, noted as program path, " @ " and folder. applicationDirPath() has
        // no slash at its end, so the test adds it.
        QCOMPARE(run.shell.started.size(), 1);
        QCOMPARE(run.shell.started.first(), QCoreApplication::applicationFilePath() + " @ " +
                                                QCoreApplication::applicationDirPath() + "/");
        QCOMPARE(backupOffered, 0);
    } else {
        // Without a change the editor closes silently and the main window stays open.
        QVERIFY(run.messages.shown().isEmpty());
        QVERIFY(!AppState::restartRequested());
        QVERIFY(run.form->isVisible());
        QVERIFY(run.shell.started.isEmpty());
    }
}

QTEST_MAIN(TstGenres)
#include "tst_genres.moc"

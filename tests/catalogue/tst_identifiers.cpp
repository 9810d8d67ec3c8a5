// ISBN check, existence of book and person numbers, apostrophes, and the key
// filter of book-number fields.

#include "IdentifierChecks.h"
#include "ScriptedServices.h"
#include "TestLibrary.h"

#include <QLineEdit>
#include <QTest>

// Checks CheckISBN, IDExists, ReplaceApostrophes and the key filter for book-number fields, apart
// from the program's windows. Three of the checks are table-driven: a slot whose name ends in
// _data fills a table, and its namesake runs once for each row and fetches the columns by name.
// The database checks build a TestLibrary of their own in each run, so no row sees what another
// one stored. Messages go to ScriptedMessages, which records them, so a test can also prove that
// nothing was shown.
class TstIdentifiers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isbn_data();
    void isbn();
    void idExists_data();
    void idExists();
    void idExistsReportsDatabaseError();
    void apostrophes();
    void keyFilter_data();
    void keyFilter();
};

void TstIdentifiers::isbn_data()
{
    QTest::addColumn<QString>("isbn");
    QTest::addColumn<bool>("valid");
    QTest::newRow("13 valid") << "9783442411580" << true;
    QTest::newRow("13 wrong check digit") << "9783442411581" << false;
    // Weights 10 down to 1 give 30+36+32+14+24+5+4+15+16+0 = 176 = 16 * 11, so the number is
    // valid. A last digit of 1 gives 177 and fails.
    QTest::newRow("10 valid") << "3442411580" << true;
    QTest::newRow("10 wrong check digit") << "3442411581" << false;
    QTest::newRow("hyphens") << "978-3-442-41158-0" << false;
    // With its hyphens this ISBN-10 is 13 characters long, so a check of the length alone would
    // take it for an ISBN-13.
    QTest::newRow("10 hyphens") << "3-442-41158-0" << false;
    // The first nine digits sum to 199 and X adds 10, which makes 209 = 19 * 11. With 0 in its
    // place, as two rows below, 199 leaves a remainder of 1.
    QTest::newRow("check value 10 as X") << "080442957X" << true;
    QTest::newRow("check value 10 as x") << "080442957x" << true;
    QTest::newRow("check value 10 as 0") << "0804429570" << false;
    // X counts 10 in the first place too: 10*10 + 10*1 = 110 = 10 * 11. The next row gives 100 + 2
    // = 102, which 11 does not divide.
    QTest::newRow("X elsewhere counts 10") << "X00000000X" << true;
    QTest::newRow("X elsewhere, wrong sum") << "X000000002" << false;
    QTest::newRow("12 digits") << "978344241158" << false;
    QTest::newRow("11 digits") << "34424115801" << false;
    QTest::newRow("empty") << "" << false;
    // The digits before the A already sum to 176, so a check that read an unknown letter as 0
    // would accept this value.
    QTest::newRow("letter") << "344241158A" << false;
    QTest::newRow("blank inside") << "3442 11580" << false;
}

void TstIdentifiers::isbn()
{
    QFETCH(QString, isbn);
    QFETCH(bool, valid);
    QCOMPARE(CheckISBN(isbn), valid);
}

void TstIdentifiers::idExists_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("person");
    QTest::addColumn<bool>("found");
    QTest::newRow("book exact") << "12a" << false << true;
    QTest::newRow("book other case") << "12A" << false << true;
    // The stored number begins with a small ä, so the comparison must fold case beyond the ASCII
    // letters.
    QTest::newRow("book umlaut case") << "ÄB-7" << false << true;
    QTest::newRow("book blanks around") << "  12a " << false << true;
    QTest::newRow("stored with blanks") << "99" << false << true;
    QTest::newRow("book prefix only") << "12" << false << false;
    QTest::newRow("book longer") << "12ab" << false << false;
    QTest::newRow("stored with blanks, other case") << " 7B" << false << true;
    QTest::newRow("stored with a blank before") << "7b" << false << true;
    QTest::newRow("stored with blanks after") << "x-1" << false << true;
    QTest::newRow("stored with blanks after, other case") << "X-1" << false << true;
    QTest::newRow("stored with a blank inside") << "81" << false << false;
    QTest::newRow("stored with blanks, prefix only") << "x-" << false << false;
    // The character ! comes directly after the blank in the character set, so stored numbers with
    // leading blanks sort just before it. None of them may count as a match.
    QTest::newRow("book before a blank range") << "!" << false << false;
    // Eight letters have 2^8 = 256 spellings in upper and lower case. The three rows with this
    // number make sure that such a value is still found, and that a near miss is not.
    QTest::newRow("book of many spellings") << "abcdefgh" << false << true;
    QTest::newRow("book of many spellings, other case") << "ABCDEFGH " << false << true;
    QTest::newRow("book of many spellings, missing") << "abcdefgi" << false << false;
    QTest::newRow("book empty") << "  " << false << false;
    // The quotes belong to the value. Pasted into the text of a statement they would turn the
    // condition into one that matches every row, and the result would be true.
    QTest::newRow("book with apostrophe") << "1' OR '1'='1" << false << false;
    QTest::newRow("person as number") << "42" << true << true;
    QTest::newRow("person with blanks") << " 42 " << true << true;
    QTest::newRow("person 42.0") << "42.0" << true << true;
    QTest::newRow("person missing") << "43" << true << false;
    QTest::newRow("person not a number") << "4x" << true << false;
}

void TstIdentifiers::idExists()
{
    QFETCH(QString, value);
    QFETCH(bool, person);
    QFETCH(bool, found);
    TestLibrary lib;
    Database& db = lib.database();
    // The book numbers are inserted directly, with blanks before, after and inside them, because
    // the lookup has to cope with stored values in these forms.
    db.exec(
        "INSERT INTO Objekte (Buchnummer, Genre, Zustand) VALUES ('12a', 1, 1), ('äb-7', 1, 1), "
        "(' 99 ', 1, 1), ('  7b', 1, 1), ('x-1   ', 1, 1), ('8 1', 1, 1), "
        "('abcdefgh', 1, 1);");
    db.exec("INSERT INTO Personen (PersonenNr, Nachname) VALUES (42, 'Roth');");
    ScriptedMessages msgs;
    QCOMPARE(IDExists(db, msgs, value, person ? IdExistsPerson : IdExistsBook), found);
    // A number that is missing or unreadable, such as 4x for a person, is an ordinary "no" and
    // brings no message.
    QVERIFY(msgs.shown().isEmpty());
}

void TstIdentifiers::idExistsReportsDatabaseError()
{
    TestLibrary lib;
    // Without the table the query must fail. The result is then false, the same as for a number
    // that does not exist, so the message alone tells the two apart.
    lib.database().exec("DROP TABLE Objekte;");
    ScriptedMessages msgs;
    QVERIFY(!IDExists(lib.database(), msgs, "1", IdExistsBook));
    QCOMPARE(msgs.shown().size(), 1);
    QVERIFY(msgs.shown().first().text.startsWith("Exception: Suche ob ID schon existiert: "));
}

void TstIdentifiers::apostrophes()
{
    QCOMPARE(ReplaceApostrophes("O'Neill's"), QStringLiteral("O´Neill´s"));
    QCOMPARE(ReplaceApostrophes("Müller \"x\" `y´"), QStringLiteral("Müller \"x\" `y´"));
}

void TstIdentifiers::keyFilter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Each row sends one key to a field that holds "ab". An expected "ab" therefore means that the
    // key added nothing.
    const int none = Qt::NoModifier;
    QTest::newRow("digit") << int(Qt::Key_7) << none << "7" << "ab7";
    QTest::newRow("letter") << int(Qt::Key_Z) << none << "Z" << "abZ";
    QTest::newRow("umlaut") << int(Qt::Key_unknown) << none << "ö" << "abö";
    QTest::newRow("sharp s") << int(Qt::Key_unknown) << none << "ß" << "abß";
    QTest::newRow("hyphen") << int(Qt::Key_Minus) << none << "-" << "ab-";
    QTest::newRow("slash") << int(Qt::Key_Slash) << none << "/" << "ab/";
    QTest::newRow("blank") << int(Qt::Key_Space) << none << " " << "ab";
    QTest::newRow("dot") << int(Qt::Key_Period) << none << "." << "ab";
    QTest::newRow("comma") << int(Qt::Key_Comma) << none << "," << "ab";
    QTest::newRow("other letter") << int(Qt::Key_unknown) << none << "é" << "ab";
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << none << "\b" << "a";
    QTest::newRow("ctrl+a") << int(Qt::Key_A) << int(Qt::ControlModifier) << "\x01" << "ab";
    QTest::newRow("ctrl+v") << int(Qt::Key_V) << int(Qt::ControlModifier) << "\x16" << "ab";
}

void TstIdentifiers::keyFilter()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QLineEdit edit;
    new BookNumberKeyFilter(&edit, true);
    // Setting the text sends no key event, so the start value reaches the field without passing
    // through the filter.
    edit.setText("ab");
    edit.show();
    // The text is passed along with the key because the rows for ö, ß and é have no key code of
    // their own. There the character alone can decide.
    QTest::sendKeyEvent(QTest::Press, &edit, Qt::Key(key), text,
                        Qt::KeyboardModifiers(modifiers));
    QCOMPARE(edit.text(), expected);
    // Character 13 is the carriage return. Whether it passes depends on the second argument alone.
    QCOMPARE(bookNumberKeyAllowed(QChar(13), true), true);
    QCOMPARE(bookNumberKeyAllowed(QChar(13), false), false);
}

QTEST_MAIN(TstIdentifiers)
#include "tst_identifiers.moc"

// The free book number on a real library, the lowest genre of a new book, and
// the length setting's range and its INI write on a click.

#include "AppState.h"
#include "BookNumbers.h"
#include "BookRecords.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "ScriptedServices.h"
#include "SettingsTab.h"
#include "TestLibrary.h"

#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>

namespace {

// Asks the backend's own catalogue for the index by name. to_regclass gives Null for an unknown
// name instead of an error, and the lower-case spelling is what PostgreSQL stores for an unquoted
// name. sqlite_master keeps the spelling of the CREATE statement and compares it exactly.
bool hasValueIndex(Database& db)
{
    return db
        .scalar(db.onServer() ? "SELECT to_regclass('lesarie_objekte_nummernwert') IS NOT NULL;"
                              : "SELECT count(*) > 0 FROM sqlite_master WHERE name = "
                                "'Lesarie_Objekte_Nummernwert';")
        .toBool();
}

} // namespace

// Qt Test runs each test slot once per row of the slot with the same name and the ending _data.
// Every slot that needs a database builds its own TestLibrary, so rows, dropped tables and the
// index of one run do not reach the next. The INI path in AppState is the exception: it is shared,
// and lengthSetting() clears it again.
class TstBookNumbers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freeNumber_data();
    void freeNumber();
    void freeNumberOnWholeNumbersOnly();
    void freeNumberWhenLengthUsedUp_data();
    void freeNumberWhenLengthUsedUp();
    void valueOnServerAsOnFile_data();
    void valueOnServerAsOnFile();
    void minGenre_data();
    void minGenre();
    void lengthSetting();
};

// A number counts when it is digits only after the blanks around it are taken off, and when its
// text as stored, blanks and leading zeros included, is no longer than the set length. The
// proposal is the highest value that counts, plus one.
void TstBookNumbers::freeNumber_data()
{
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("proposal"); // empty: no proposal

    // Values are compared, not texts: as text "2" would be the highest and the proposal 3.
    QTest::newRow("1, 2, 10") << QStringList{"1", "2", "10"} << 6 << "11";
    QTest::newRow("letters and long numbers left out")
        << QStringList{"0012", "45", "7A", "1234567"} << 6 << "46";
    // 12345 has five places, so with a length of 4 only 12 counts and 13 follows. With a length of
    // 5 it counts and gives 12346.
    QTest::newRow("12345 with N = 4") << QStringList{"12", "12345"} << 4 << "13";
    QTest::newRow("12345 with N = 5") << QStringList{"12", "12345"} << 5 << "12346";
    QTest::newRow("leading zeros") << QStringList{"0099", "98"} << 6 << "100";
    QTest::newRow("only zeros") << QStringList{"000"} << 6 << "1";
    // Without any number that counts there is no proposal at all, not 1; a catalogue holding only
    // "000" does give 1.
    QTest::newRow("empty catalogue") << QStringList{} << 6 << "";
    QTest::newRow("no numeric number") << QStringList{"7A", "abc", "x-1"} << 6 << "";
    QTest::newRow("umlaut, sharp s, comma")
        << QStringList{"3", "900ä", "800ß", "7,5", "600Ü"} << 6 << "4";
    QTest::newRow("hyphen, slash, full stop, blank inside")
        << QStringList{"3", "2021-1", "19/123", "99.5", "9 9"} << 6 << "4";
    // " 20 " takes four places and counts; "   300 " takes seven, one more than the length allows,
    // so 21 follows and not 301.
    QTest::newRow("blanks around count in the length")
        << QStringList{" 20 ", "   300 "} << 6 << "21";
    // The result has 31 digits although the length is 30: this test only adds one to the highest
    // number, and the check against the length belongs to freeBookNumber().
    QTest::newRow("beyond 64-bit, exact") << QStringList{"999999999999999999999999999999", "5"}
                                          << 30 << "1000000000000000000000000000000";
    // The cases where a search along the numbers' index could go wrong.
    QTest::newRow("gaps are not filled") << QStringList{"1", "2", "5", "9"} << 6 << "10";
    QTest::newRow("the first number") << QStringList{"1"} << 6 << "2";
    QTest::newRow("zero alone") << QStringList{"0"} << 6 << "1";
    // As text "9" sorts above "899" and "899" above "10", so taking the last entry in text order
    // would propose 10.
    QTest::newRow("longer text sorts below as text") << QStringList{"9", "10", "899"} << 6 << "900";
    QTest::newRow("letters above in the same length")
        << QStringList{"98", "99a", "9b", "zz", "Ä1"} << 6 << "99";
    QTest::newRow("volume letter of the highest") << QStringList{"10499", "10500a"} << 6 << "10500";
    // "0000500" has seven places and is left out, while "000500" in the next row has six and
    // counts.
    QTest::newRow("leading zeros beyond the length") << QStringList{"0000500", "12"} << 6 << "13";
    QTest::newRow("leading zeros within the length") << QStringList{"000500", "12"} << 6 << "501";
    QTest::newRow("same value with and without zeros") << QStringList{"0042", "42"} << 6 << "43";
    QTest::newRow("trailing blank and tab") << QStringList{"77 ", "76\t"} << 6 << "78";
    QTest::newRow("blanks beyond the length") << QStringList{"   99  ", "5"} << 6 << "6";
    // Taking the letter v for a blank around the number would read 90 here and propose 91.
    QTest::newRow("a v is no blank") << QStringList{"v90v", "8"} << 6 << "9";
    QTest::newRow("other signs around") << QStringList{"-7", "+8", "9.", "(10)", "3"} << 6 << "4";
    // Two full-width nines are digits in Unicode, but only 0 to 9 count; otherwise the proposal
    // would be 100.
    QTest::newRow("full-width digits") << QStringList{"\uff19\uff19", "3"} << 6 << "4";
    QTest::newRow("foreign batches longer")
        << QStringList{"4711", "2019001234", "K-2021-017", "FK19/0123", "9001234"} << 6 << "4712";
    QTest::newRow("only letters and long numbers") << QStringList{"1234567", "abc"} << 6 << "";
}

// Runs the same search without the index and then with it, and expects one answer from both. The
// row without a number must not disturb either search.
void TstBookNumbers::freeNumber()
{
    QFETCH(QStringList, numbers);
    QFETCH(int, length);
    QFETCH(QString, proposal);
    TestLibrary lib;
    Database& db = lib.database();
    for (const QString& n : numbers)
        db.exec("INSERT INTO Objekte (Buchnummer, Genre, Zustand) VALUES (?, 1, 1);", {n});
    db.exec("INSERT INTO Objekte (Titel, Genre, Zustand) VALUES ('ohne Nummer', 1, 1);");

    // Inside another change the numbers' index is not made: every number
    // is read. Then the index is made and the same number is found by it.
    {
        Database::Transaction t(db);
        const BookNumbers::Highest h = BookNumbers::highestBookNumber(db, length);
        // One row comes back even when no number counts. That case shows as empty digits, which
        // must not be passed on to increment().
        QCOMPARE(h.rows, 1);
        QCOMPARE(h.digits.isEmpty() ? QString() : BookNumbers::increment(h.digits), proposal);
    }
    // Shows that the search above really ran without the index; otherwise both halves would test
    // the same path.
    QVERIFY(!hasValueIndex(db));
    const BookNumbers::Highest h = BookNumbers::highestBookNumber(db, length);
    QVERIFY(hasValueIndex(db));
    QCOMPARE(h.rows, 1);
    QCOMPARE(h.digits.isEmpty() ? QString() : BookNumbers::increment(h.digits), proposal);
    // A book changed afterwards is found through the index as well.
    db.exec("UPDATE Objekte SET Buchnummer = '0' WHERE Buchnummer IS NULL;");
    // Only the book without a number was Null, so it alone now holds 0. That cannot raise an
    // existing highest number, but where nothing counted before, 0 is now the highest and 1
    // follows.
    const BookNumbers::Highest again = BookNumbers::highestBookNumber(db, length);
    QCOMPARE(again.digits.isEmpty() ? QString() : BookNumbers::increment(again.digits),
             proposal.isEmpty() ? QStringLiteral("1") : proposal);
}

// The count of the set length has reached its last number: nothing is
// proposed beyond it, and the answer names the length that has room.
void TstBookNumbers::freeNumberWhenLengthUsedUp_data()
{
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("proposal");   // empty: none
    // Three kinds of answer: -1 when the set length still has a number, 0 when it is used up and
    // no longer length has room either, otherwise the length that has room.
    QTest::addColumn<int>("lengthWithRoom"); // -1: not used up
    QTest::addColumn<QString>("withRoom");

    QTest::newRow("last number of six places still free")
        << QStringList{"999998"} << 6 << "999999" << -1 << "";
    QTest::newRow("999999 taken, 1000000 a foreign number")
        << QStringList{"5", "999999", "1000000"} << 6 << "" << 7 << "1000001";
    // "0000042" has seven places but only the value 42, so 999999 is still the highest among seven
    // places and 1000000 is free.
    QTest::newRow("999999 taken, seven places free")
        << QStringList{"999999", "0000042"} << 6 << "" << 7 << "1000000";
    QTest::newRow("six and seven places used up")
        << QStringList{"999999", "9999999"} << 6 << "" << 8 << "10000000";
    // Both 29 and 30 places end in their last number, and 30 is the longest length the setting
    // allows.
    QTest::newRow("no length up to 30 has room")
        << QStringList{QString(29, '9'), QString(30, '9')} << 29 << "" << 0 << "";
}

void TstBookNumbers::freeNumberWhenLengthUsedUp()
{
    QFETCH(QStringList, numbers);
    QFETCH(int, length);
    QFETCH(QString, proposal);
    QFETCH(int, lengthWithRoom);
    QFETCH(QString, withRoom);
    TestLibrary lib;
    Database& db = lib.database();
    for (const QString& n : numbers)
        db.exec("INSERT INTO Objekte (Buchnummer, Genre, Zustand) VALUES (?, 1, 1);", {n});

    const BookNumbers::FreeNumber f = BookNumbers::freeBookNumber(db, length);
    QCOMPARE(f.rows, 1);
    QCOMPARE(f.proposal, proposal);
    // 0 also means used up, hence the comparison with >= 0 and not > 0.
    QCOMPARE(f.usedUp, lengthWithRoom >= 0);
    if (lengthWithRoom >= 0) {
        QCOMPARE(f.highest, QString(length, '9'));
        QCOMPARE(f.lengthWithRoom, lengthWithRoom);
        QCOMPARE(f.proposalWithRoom, withRoom);
    }
}

// The value of one book number, BuchnummerWert(), on the server as on the
// file: the server brings its function in the schema, the file's connection
// gets the program's own.
void TstBookNumbers::valueOnServerAsOnFile_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("value"); // without its leading zeros; "-": Null
    QTest::newRow("digits") << "42"
                            << "42";
    QTest::newRow("leading zeros") << "0042"
                                   << "42";
    QTest::newRow("only zeros") << "000"
                                << "0";
    QTest::newRow("blanks, tab and line breaks around") << " \t42\r\n"
                                                        << "42";
    QTest::newRow("blank inside") << "4 2"
                                  << "-";
    QTest::newRow("empty") << ""
                           << "-";
    QTest::newRow("blanks only") << "   "
                                 << "-";
    QTest::newRow("letter") << "42a"
                            << "-";
    QTest::newRow("sign") << "+42"
                          << "-";
    QTest::newRow("minus") << "-42"
                           << "-";
    QTest::newRow("umlaut") << "4ä"
                            << "-";
    QTest::newRow("full-width digits") << "４２"
                                       << "-";
    QTest::newRow("Arabic-Indic digits") << "٤٢"
                                         << "-";
    QTest::newRow("superscript two") << "4²"
                                     << "-";
    // The limit of 64 applies to the digits left after leading zeros: 1 with 64 zeros has 65 and
    // gives Null, while a zero before 64 nines still fits.
    QTest::newRow("64 digits") << QString(64, '9') << QString(64, '9');
    QTest::newRow("65 digits") << "1" + QString(64, '0') << "-";
    QTest::newRow("65 places, 64 digits after zeros") << "0" + QString(64, '9') << QString(64, '9');
}

void TstBookNumbers::valueOnServerAsOnFile()
{
    QFETCH(QString, number);
    QFETCH(QString, value);
    TestLibrary lib;
    Database& db = lib.database();
    // The function is registered with the first look-up on a file.
    BookNumbers::highestBookNumber(db, 6);
    const QVariant v = db.scalar("SELECT BuchnummerWert(?);", {number});
    if (value == "-") {
        QVERIFY2(v.isNull(), qPrintable(v.toString()));
        return;
    }
    // The value is filled up to 64 places, so that text order equals number order. For "42"
    // numericValue() takes the filling off again before the comparison.
    QCOMPARE(v.toString().size(), 64);
    QCOMPARE(BookNumbers::numericValue(v.toString()), value);
}

// The rule behind the statement, on single numbers and the count on.
void TstBookNumbers::freeNumberOnWholeNumbersOnly()
{
    QCOMPARE(BookNumbers::numericValue("0012"), QStringLiteral("12"));
    QCOMPARE(BookNumbers::numericValue(" 7 "), QStringLiteral("7"));
    QCOMPARE(BookNumbers::numericValue("0"), QStringLiteral("0"));
    QVERIFY(BookNumbers::numericValue("12a").isEmpty());
    QVERIFY(BookNumbers::numericValue("1-2").isEmpty());
    QVERIFY(BookNumbers::numericValue("").isEmpty());
    // Counting on works on the digits as text: 199 carries into 200, and 999 grows by a place to
    // 1000.
    QCOMPARE(BookNumbers::increment("0"), QStringLiteral("1"));
    QCOMPARE(BookNumbers::increment("199"), QStringLiteral("200"));
    QCOMPARE(BookNumbers::increment("999"), QStringLiteral("1000"));
}

void TstBookNumbers::minGenre_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expected");
    QTest::newRow("shipped genres") << "" << 1;
    QTest::newRow("lowest is not 1") << "DELETE FROM Genre WHERE ID = 1;" << 2;
    // An empty table gives 0 without a message. A failing query also gives 0, so only the message
    // tells the two apart.
    QTest::newRow("no genre") << "DELETE FROM Genre;" << 0;
}

void TstBookNumbers::minGenre()
{
    QFETCH(QString, change);
    QFETCH(int, expected);
    TestLibrary lib;
    if (!change.isEmpty())
        lib.database().exec(change);
    ScriptedMessages messages;
    QCOMPARE(GetMinGenreID(lib.database(), messages), expected);
    QVERIFY(messages.shown().isEmpty());

    // Without the table the query must fail, which brings the second way to 0 together with
    // exactly one message.
    lib.database().exec("DROP TABLE Genre;");
    QCOMPARE(GetMinGenreID(lib.database(), messages), 0);
    QCOMPARE(messages.texts(), QStringList{"Exception: Niedrigste GenreID suchen"});
}

void TstBookNumbers::lengthSetting()
{
    TestLibrary lib;
    AppState::setIniFilePath(lib.path("Lesarie.ini"));
    ScriptedMessages messages;
    SettingsTab tab(messages);
    QSpinBox* spin = tab.SpinEdtAutoBuchnummerLaenge();
    BookNumbers::setUpLengthSetting(spin);
    QCOMPARE(spin->minimum(), 4);
    QCOMPARE(spin->maximum(), 30);
    QVERIFY(spin->toolTip().startsWith("Minimum: 4 / Maximum 30 / \nMaximal x-stellige Zahlen"));
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));

    // A value set while the file is written elsewhere reaches the file with
    // the next click on the spin edit, even when the click changes nothing.
    {
        // With the signals blocked, nothing that listens for a changed value hears of the 30, so
        // the INI file must not exist yet.
        const QSignalBlocker block(spin);
        // 30 is the maximum, so the click on the up button below cannot change the value. Whatever
        // is then in the file was written because of the click itself.
        spin->setValue(30);
    }
    QVERIFY(!IniFile(AppState::iniFilePath()).exists());
    QStyleOptionSpinBox option;
    // The style works out where the up button lies from this option, so the click hits the button
    // under any style.
    option.initFrom(spin);
    option.subControls = QStyle::SC_SpinBoxUp;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled;
    const QRect up =
        spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, spin);
    QTest::mouseClick(spin, Qt::LeftButton, {}, up.center());
    QCOMPARE(spin->value(), 30);
    QCOMPARE(readKey(IniFile(AppState::iniFilePath()), IniKeys::AutoBuchnummerLaenge), 30);
    // The path points into this test's library and would otherwise stay set for whatever runs
    // afterwards.
    AppState::setIniFilePath(QString());
}

QTEST_MAIN(TstBookNumbers)
#include "tst_booknumbers.moc"

// Labels and reader cards: the sheet layouts, the label texts, the rows read
// from the library, the pages read back (pdftotext for the texts, zbarimg for
// the barcodes of a page rendered by pdftoppm) and the dialog on the tabs.

#include "Barcode.h"
#include "BooksTab.h"
#include "FormRun.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LabelCommands.h"
#include "LabelPages.h"
#include "LabelRecords.h"
#include "LabelSheet.h"
#include "LabelText.h"
#include "PersonsTab.h"
#include "PrintTarget.h"
#include "TdlgEtiketten.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>

// Lets a Layout travel in a QVariant, as the "layout" column of layoutCheck_data() needs. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(LabelSheet::Layout)

namespace {

// For literals with umlauts, typographic quotes or an ellipsis, whose bytes are read as UTF-8.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The key is given by the caller, so tests can ask for books by known keys. Without a date a book
// is recorded on 5 March 2024, the day rowsFromLibrary() asks for; another date keeps it out of
// that day's labels.
void addBook(Database& db, int id, const QString& number, const QString& title,
             const QString& author, const QString& recorded = QStringLiteral("2024-03-05"))
{
    db.exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Verfasser, Genre, Zustand, "
            "Erfassungsdatum, Ausleihstatus) VALUES (?, ?, ?, ?, 1, 1, ?, 0);",
            {id, number, title, author, recorded});
}

// The number is passed as a double, yet cards must show it as plain digits: 123456789 in Qt's
// default format with six significant digits would read 1.23457e+08.
void addPerson(Database& db, int id, double number, const QString& first, const QString& last)
{
    db.exec("INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, Strasse, "
            "Postleitzahl, Ort) VALUES (?, ?, ?, ?, 'Weg', '79098', 'Freiburg');",
            {id, number, first, last});
}

// Keeps the order of the items, so comparing the result checks the selection and the sorting at
// once.
QStringList codes(const QList<LabelPages::Item>& items)
{
    QStringList out;
    for (const auto& i : items)
        out << i.code;
    return out;
}

// True when every program is found on the search path. Callers skip, or leave out the checks that
// need the tool, when it is false.
bool haveTools(const QStringList& tools)
{
    return std::all_of(tools.begin(), tools.end(), [](const QString& t) {
        return !QStandardPaths::findExecutable(t).isEmpty();
    });
}

// Returns what the program wrote to standard output, after at most 60 seconds. Exit code and error
// output are not looked at; a program that cannot be started gives an empty string.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The final "-" sends the text to standard output, where run() collects it, and "-layout" keeps
// the arrangement on the page.
QString pdfText(const QString& pdf)
{
    return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

// The barcodes zbarimg finds on page `page` of the file, rendered at 600 dpi.
QStringList decodedBarcodes(const QString& pdf, int page, const QString& folder)
{
    // The base has no ending because pdftoppm adds ".png" itself. With -singlefile no page number
    // gets into the name, so the path is known beforehand; a second call in the same folder
    // overwrites the picture.
    const QString base = folder + QStringLiteral("/page");
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("600"), QStringLiteral("-gray"),
         QStringLiteral("-png"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
         QString::number(page), QStringLiteral("-singlefile"), pdf, base});
    // The order of the switches matters: first all symbologies are turned off, then Code 128 alone
    // is turned on again. --raw leaves out the symbology name before each number.
    const QString out =
        run(QStringLiteral("zbarimg"),
            {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
             QStringLiteral("-Scode128.enable"), base + QStringLiteral(".png")});
    // zbarimg does not report in label order, so the lines are sorted as text. Expected lists must
    // be sorted the same way: "123456789" comes before "4711".
    QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// The ids used here name columns, rows and label size in millimetres: "4x11-48,5x25,4" is 4
// columns by 11 rows of 48.5 by 25.4 mm.
LabelSheet::Layout sheet(const char* id)
{
    return LabelSheet::sheetById(QString::fromLatin1(id)).layout;
}

} // namespace

// Goes from calculation to the whole program: the first slots call the layout, text and barcode
// functions directly, the middle ones read rows and paint PDF pages, and the last two operate the
// dialog through the main window. A slot with a _data() partner runs once for each of its rows.
class TstLabels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labelPositions_data();
    void labelPositions();
    void layoutCheck_data();
    void layoutCheck();
    void everySheetFits();
    void pageCount_data();
    void pageCount();
    void numberOrder_data();
    void numberOrder();
    void spineLetters_data();
    void spineLetters();
    void fittedText();
    void barcodeRefusal_data();
    void barcodeRefusal();
    void rowsFromLibrary();
    void pagesReadBack();
    void readerCardsReadBack();
    void dialogPrintsAndKeepsSettings();
    void dialogRefusesBadInput();
};

// Labels are counted from 0, left to right and then down, and pages from 0 too. The place is skip
// + index: whole sheets in it give the page, the remainder gives row and column.
void TstLabels::labelPositions_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRectF>("rect");
    // The rectangle is in millimetres from the top left corner of the sheet.
    const auto row = [](const char* name, const char* id, int skip, int index, int page, QRectF r) {
        QTest::newRow(name) << QString::fromLatin1(id) << skip << index << page << r;
    };
    row("3x8 first", "3x8-70x37", 0, 0, 0, {0, 0.5, 70, 37});
    row("3x8 end of row", "3x8-70x37", 0, 2, 0, {140, 0.5, 70, 37});
    row("3x8 second row", "3x8-70x37", 0, 3, 0, {0, 37.5, 70, 37});
    // Place 23 on three columns is column 2, row 7: x = 2 * 70 = 140 and y = 0.5 + 7 * 37 = 259.5.
    row("3x8 last", "3x8-70x37", 0, 23, 0, {140, 259.5, 70, 37});
    row("3x8 next sheet", "3x8-70x37", 0, 24, 1, {0, 0.5, 70, 37});
    row("3x8 skip 23", "3x8-70x37", 23, 0, 0, {140, 259.5, 70, 37});
    // 23 + 1 = 24 is one full sheet, so the label opens the next page; the skipped places are not
    // left out there again.
    row("3x8 skip 23, next", "3x8-70x37", 23, 1, 1, {0, 0.5, 70, 37});
    row("4x11 first", "4x11-48,5x25,4", 0, 0, 0, {8, 8.8, 48.5, 25.4});
    // Place 5 on four columns is column 1, row 1: 8 + 48.5 = 56.5 and 8.8 + 25.4 = 34.2.
    row("4x11 sixth", "4x11-48,5x25,4", 0, 5, 0, {56.5, 34.2, 48.5, 25.4});
    row("4x11 skip 43, second", "4x11-48,5x25,4", 43, 1, 1, {8, 8.8, 48.5, 25.4});
    row("2x7 with gap", "2x7-99,1x38,1", 0, 1, 0, {106.25, 15.15, 99.1, 38.1});
    // The gap of 2.5 mm lies between the columns: x = 4.65 + 99.1 + 2.5 = 106.25. Place 5 is in
    // row 2, so y = 15.15 + 2 * 38.1 = 91.35.
    row("2x7 skip 5", "2x7-99,1x38,1", 5, 0, 0, {106.25, 91.35, 99.1, 38.1});
    // 13 + 3 = 16, less the 14 labels of the first sheet, leaves place 2: page 1, column 0, row 1.
    row("2x7 skip 13, fourth", "2x7-99,1x38,1", 13, 3, 1, {4.65, 53.25, 99.1, 38.1});
}

void TstLabels::labelPositions()
{
    QFETCH(QString, sheet);
    QFETCH(int, skip);
    QFETCH(int, index);
    QFETCH(int, page);
    QFETCH(QRectF, rect);
    const LabelSheet::Placement p =
        LabelSheet::place(LabelSheet::sheetById(sheet).layout, skip, index);
    QCOMPARE(p.page, page);
    // Sums such as 4.65 + 99.1 + 2.5 need not be exact in binary floating point, so the corner may
    // be off by less than a millionth of a millimetre.
    QVERIFY2(qAbs(p.rect.x() - rect.x()) < 1e-6 && qAbs(p.rect.y() - rect.y()) < 1e-6,
             qPrintable(QStringLiteral("%1 %2").arg(p.rect.x()).arg(p.rect.y())));
    QCOMPARE(p.rect.size(), rect.size());
}

// The values of a Layout are columns, rows, label width and height, left and top margin, then
// horizontal and vertical gap, in millimetres. An empty message means that the layout is accepted.
void TstLabels::layoutCheck_data()
{
    QTest::addColumn<LabelSheet::Layout>("layout");
    QTest::addColumn<QString>("message");
    // 3 * 70 = 210 mm uses the full width, and the limit itself is still allowed. The height is
    // 0.5 + 8 * 37 = 296.5 mm.
    QTest::newRow("3x8 exactly the page width")
        << LabelSheet::Layout{3, 8, 70, 37, 0, 0.5, 0, 0} << QString();
    // Only the height is wrong: 12 * 25.4 = 304.8 mm, while the width of 8 + 4 * 48.5 = 202 mm
    // fits. So the message about the rows is the one to expect.
    QTest::newRow("4x12 of 25.4 mm is too high")
        << LabelSheet::Layout{4, 12, 48.5, 25.4, 8, 0, 0, 0}
        << u("Die Etiketten passen nicht auf das Blatt: 12 Zeilen brauchen mit Rand und "
             "Abständen 304,8 mm, das Blatt ist nur 297,0 mm hoch.");
    QTest::newRow("a margin too many")
        << LabelSheet::Layout{3, 8, 70, 37, 1, 0, 0, 0}
        << u("Die Etiketten passen nicht auf das Blatt: 3 Spalten brauchen mit Rand und "
             "Abständen 211,0 mm, das Blatt ist nur 210,0 mm breit.");
    // Two columns have one gap: 4.65 + 2 * 99.1 + 2.5 = 205.35 mm across.
    QTest::newRow("gaps count between labels only")
        << LabelSheet::Layout{2, 7, 99.1, 38.1, 4.65, 15.15, 2.5, 0} << QString();
    QTest::newRow("no columns") << LabelSheet::Layout{0, 8, 70, 37, 0, 0, 0, 0}
                                << u("Ein Bogen braucht mindestens eine Spalte und eine Zeile.");
    // The labels would fit, at 3 * 60 - 2 = 178 mm across, so the refusal comes from the rule on
    // negative values and not from the size.
    QTest::newRow("negative gap") << LabelSheet::Layout{3, 8, 60, 30, 0, 0, -1, 0}
                                  << u("Ränder und Abstände dürfen nicht kleiner als 0 mm sein.");
    // 5 * 38 and 20 * 9.5 are both 190 mm and fit on the sheet; the label height of 9.5 mm alone
    // is below the minimum of 10.
    QTest::newRow("too small for a barcode")
        << LabelSheet::Layout{5, 20, 38, 9.5, 0, 0, 0, 0}
        << u("Ein Etikett muss mindestens 20,0 mm breit und 10,0 mm hoch sein, damit "
             "Strichcode und Nummer darauf passen.");
}

void TstLabels::layoutCheck()
{
    QFETCH(LabelSheet::Layout, layout);
    QFETCH(QString, message);
    QCOMPARE(LabelSheet::check(layout), message);
}

// Holds the built-in sheets to the same check as a layout typed in by the user. A sheet that
// breaks it is named by its id.
void TstLabels::everySheetFits()
{
    for (const LabelSheet::Sheet& s : LabelSheet::sheets())
        QVERIFY2(LabelSheet::check(s.layout).isEmpty(), qPrintable(s.id));
    // At least one label of the first sheet must stay free: with 24 on a sheet, 23 is the largest
    // skip.
    QCOMPARE(LabelSheet::checkSkip(sheet("3x8-70x37"), 24),
             u("Auf einem Bogen sind 24 Etiketten; übersprungen werden können 0 bis 23."));
    QCOMPARE(LabelSheet::checkSkip(sheet("3x8-70x37"), 23), QString());
}

// The pages are (skip + count) / 24 rounded up, and nothing to print gives no page.
void TstLabels::pageCount_data()
{
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pages");
    QTest::newRow("none") << 0 << 0 << 0;
    QTest::newRow("one sheet full") << 0 << 24 << 1;
    QTest::newRow("one more") << 0 << 25 << 2;
    QTest::newRow("skipped into a second sheet") << 1 << 24 << 2;
    QTest::newRow("the last free label") << 23 << 1 << 1;
    // 5 + 2000 = 2005 places; 83 sheets hold 1992 of them, so an 84th is needed.
    QTest::newRow("2000 books") << 5 << 2000 << 84;
}

void TstLabels::pageCount()
{
    QFETCH(int, skip);
    QFETCH(int, count);
    QFETCH(int, pages);
    QCOMPARE(LabelSheet::pageCount(sheet("3x8-70x37"), skip, count), pages);
}

// Book numbers are ordered by their runs of digits and of other characters, not as plain text. The
// order is -1 when a comes first and 0 when both rank the same.
void TstLabels::numberOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    // As plain text "10" would come before "9".
    QTest::newRow("digits as numbers") << "9"
                                       << "10" << -1;
    QTest::newRow("letter after its number") << "10500"
                                             << "10500a" << -1;
    QTest::newRow("lettered before the next") << "10500a"
                                              << "10501" << -1;
    // A result of 0 does not mean identical text: K and k rank the same, and so do 017 and 17.
    QTest::newRow("case and leading zeros") << "K-2021-017"
                                            << "k-2021-17" << 0;
    QTest::newRow("year then serial") << "K-2021-017"
                                      << "K-2022-001" << -1;
    QTest::newRow("digits before letters") << "100"
                                           << "A1" << -1;
    // Twenty digits are beyond a signed 64-bit integer, and as doubles both values would round to
    // the same number, so such runs need a comparison that keeps every digit.
    QTest::newRow("long numbers") << "12345678901234567890"
                                  << "12345678901234567891" << -1;
}

// Swapping the numbers must turn the sign around, as sorting with this comparison needs. The
// results are compared exactly, so other negative or positive values would not do.
void TstLabels::numberOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(LabelText::compareBookNumbers(a, b), order);
    QCOMPARE(LabelText::compareBookNumbers(b, a), -order);
}

// Up to three letters of the surname in capitals: the part before the comma, or without a comma
// the last word.
void TstLabels::spineLetters_data()
{
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("letters");
    QTest::newRow("surname, first name") << u("Müller, Anna") << u("MÜL");
    QTest::newRow("first name surname") << u("Anna Müller") << u("MÜL");
    QTest::newRow("short surname") << u("Li") << u("LI");
    // ß becomes SS in capitals, so the cut to three letters has to come after the conversion; the
    // other way round would give four.
    QTest::newRow("sharp s") << u("Voß, Johann Heinrich") << u("VOS");
    // The accent used as an apostrophe is passed over and does not take up one of the three
    // places.
    QTest::newRow("apostrophe") << u("O´Neill, Eugene") << u("ONE");
    QTest::newRow("none") << QString() << QString();
}

void TstLabels::spineLetters()
{
    QFETCH(QString, author);
    QFETCH(QString, letters);
    QCOMPARE(LabelText::spineLetters(author), letters);
}

// The image is never painted on; it only supplies the resolution at which the text is measured.
void TstLabels::fittedText()
{
    QImage image(400, 100, QImage::Format_RGB32);
    const QFont font(QStringLiteral("DejaVu Sans"), 10);
    const QString longTitle =
        u("Die unendliche Geschichte von Anfang bis Ende, erzählt in vielen Kapiteln");
    const double width = 150;
    const QString fitted = LabelText::fitted(longTitle, font, &image, width);
    QVERIFY(fitted.endsWith(u("…")));
    // Without its last character, the ellipsis, the result must be the beginning of the title:
    // text is cut at the end only.
    QVERIFY(longTitle.startsWith(fitted.chopped(1)));
    // Measured on the same device as in fitted(), since a font size in points gives other widths
    // at another resolution. The ellipsis counts towards the width.
    QVERIFY(QFontMetricsF(font, &image).horizontalAdvance(fitted) <= width);
    QCOMPARE(LabelText::fitted(u("Momo"), font, &image, width), u("Momo"));
}

// Digits, Latin letters, dashes and the slash can be printed; an umlaut or an empty number is
// refused.
void TstLabels::barcodeRefusal_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("printable");
    QTest::newRow("letters") << "10500a" << true;
    QTest::newRow("dashes") << "K-2021-017" << true;
    QTest::newRow("slash") << "3/12" << true;
    QTest::newRow("umlaut") << u("Ü-12") << false;
    QTest::newRow("empty") << QString() << false;
}

void TstLabels::barcodeRefusal()
{
    QFETCH(QString, number);
    QFETCH(bool, printable);
    QCOMPARE(Barcode::refusal(number).isEmpty(), printable);
    // encode() must agree with refusal(): a number with a refusal text gives an invalid symbol,
    // and one without gives a valid one.
    const Barcode::Symbol symbol = Barcode::encode(number);
    QCOMPARE(symbol.isValid(), printable);
    // The search below needs at least one bar, because on an empty list it would return end
    // iterators, which must not be dereferenced.
    if (!printable)
        return;
    // Ten modules of quiet zone on either side, inside the symbol's width.
    const auto [left, right] =
        std::minmax_element(symbol.bars.begin(), symbol.bars.end(),
                            [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
    // Positions are in modules and may be fractions, hence the rounding. The bars do not overlap,
    // so the one with the largest left edge also ends the symbol, and modules less its right edge
    // is the zone on the right.
    QCOMPARE(qRound(left->left()), 10);
    QCOMPARE(qRound(symbol.modules - right->right()), 10);
}

// Checks which rows each query of LabelRecords picks, in which order, and what it puts into the
// label fields.
void TstLabels::rowsFromLibrary()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    addBook(db, 1, "10500", u("Momo"), u("Ende, Michael"));
    addBook(db, 2, "10500a", u("Momo"), u("Ende, Michael"));
    addBook(db, 3, "9", u("Emil"), u("Kästner, Erich"), "2024-03-06");
    addBook(db, 4, "10501", u("Krabat"), u("Preußler, Otfried"));
    addBook(db, 5, "K-2021-017", u("Atlas"), u("Diercke"), "2021-05-01");
    // Written out by hand because addBook() always sets genre 1. No genre has the number 424242,
    // and the book must still appear in the lists below.
    db.exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Verfasser, Genre, Zustand, "
            "Erfassungsdatum, Ausleihstatus) VALUES (6, '11', 'Ohne Genre', 'X', 424242, 1, "
            "'2024-03-05', 0);");
    addPerson(db, 7, 4711, u("Anna"), u("Müller"));

    // Books asked for by key keep the order of the keys, here 4, 2, 1, and the unknown key 99 is
    // left out without an error.
    QCOMPARE(codes(LabelRecords::booksByKeys(db, {4, 2, 99, 1})),
             QStringList({"10501", "10500a", "10500"}));
    const QList<LabelPages::Item> day = LabelRecords::booksRecordedOn(db, QDate(2024, 3, 5));
    // Sorted by book number as in numberOrder(): as plain text "10500" would come before "11".
    // Number 9 was recorded a day later and is missing.
    QCOMPARE(codes(day), QStringList({"11", "10500", "10500a", "10501"}));
    QCOMPARE(day.at(0).genre, QString()); // a genre that is gone leaves the label
    QCOMPARE(day.at(1).title, u("Momo"));
    QCOMPARE(day.at(1).author, u("Ende, Michael"));
    QVERIFY(!day.at(1).genre.isEmpty());
    // Both ends belong to the range. 11 lies between 10 and 10500a as a number, although as text
    // it would come after "10500a".
    QCOMPARE(codes(LabelRecords::booksInRange(db, "10", "10500a")),
             QStringList({"11", "10500", "10500a"}));
    // The ends are matched without regard to case, and 017 counts as 17, between 1 and 20.
    QCOMPARE(codes(LabelRecords::booksInRange(db, "k-2021-1", "K-2021-20")),
             QStringList({"K-2021-017"}));
    const QList<LabelPages::Item> persons = LabelRecords::personsByKeys(db, {7});
    QCOMPARE(persons.size(), 1);
    // The number was stored from a double and must come back without decimals.
    QCOMPARE(persons.at(0).code, u("4711"));
    QCOMPARE(persons.at(0).title, u("Anna Müller"));
}

// Paints book labels and then spine labels from the same items and reads both files with outside
// programs. Without the poppler tools nothing is checked; without zbarimg the text checks have
// already run when the rest is skipped.
void TstLabels::pagesReadBack()
{
    if (!haveTools({"pdftotext", "pdftoppm"}))
        QSKIP("pdftotext and pdftoppm (poppler-utils) are needed to read the labels back");
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("etiketten.pdf"));
    // Covers a trailing letter, dashes and a slash, a long mixed number, twenty digits and a
    // single digit, so the barcodes are tried on very different lengths.
    const QStringList numbers{"10500a", "K-2021-017", "ABC-1234567890-XYZ/9",
                              "12345678901234567890", "7"};
    QList<LabelPages::Item> items;
    for (const QString& n : numbers)
        items.append({n, u("Die unendliche Geschichte von Anfang bis Ende, in vielen Kapiteln"),
                      u("Ende, Michael"), u("Kinderbuch")});
    LabelPages::Options o;
    o.libraryName = true;
    o.library = u("Gemeindebücherei Kirchzarten");
    {
        // The block ends the writer's life before pdftotext opens the file. paint() returns an
        // empty string on success and otherwise a text that QCOMPARE shows.
        QPdfWriter writer(pdf);
        writer.setResolution(1200);
        // Two labels of the first sheet are used already: the five fill
        // labels 2 to 6 of the 4 × 11 sheet.
        QCOMPARE(LabelPages::paint(writer, sheet("4x11-48,5x25,4"), 2, items, o), QString());
    }
    const QString text = pdfText(pdf);
    for (const QString& n : numbers)
        QVERIFY2(text.contains(n), qPrintable(n));
    QVERIFY(text.contains(u("Ende, Michael")));
    QVERIFY(text.contains(u("Gemeindebücherei")));
    QVERIFY(text.contains(u("Die unendliche")));
    // The title is too long for the label: it must end in an ellipsis, and its last word must not
    // be printed.
    QVERIFY(text.contains(u("…")));
    QVERIFY(!text.contains(u("Kapiteln")));

    // The barcodes give back exactly the numbers.
    if (!haveTools({"zbarimg"}))
        QSKIP("zbarimg (zbar-tools) is needed to read the barcodes back");
    // decodedBarcodes() returns sorted lines, so the expected numbers are sorted too.
    QStringList expected = numbers;
    expected.sort();
    QCOMPARE(decodedBarcodes(pdf, 1, dir.path()), expected);

    // The spine labels: letters, genre and number, without a barcode.
    const QString spinePdf = dir.filePath(QStringLiteral("ruecken.pdf"));
    // Items and the other options stay as they were; only the kind changes.
    o.kind = LabelPages::Kind::Spine;
    {
        QPdfWriter writer(spinePdf);
        QCOMPARE(LabelPages::paint(writer, sheet("4x11-48,5x25,4"), 0, items, o), QString());
    }
    const QString spine = pdfText(spinePdf);
    // The three letters come from spineLetters(), applied to the author given as surname, first
    // name.
    QVERIFY(spine.contains(u("END")));
    QVERIFY(spine.contains(u("Kinderbuch")));
    QVERIFY(spine.contains(u("K-2021-017")));
    // This call overwrites the picture of the book labels in the same folder, so it is the spine
    // page that is searched.
    QVERIFY(decodedBarcodes(spinePdf, 1, dir.path()).isEmpty());
}

// Takes persons from the library through personsByKeys() to the painted card, so number, name and
// barcode are checked over the whole way.
void TstLabels::readerCardsReadBack()
{
    if (!haveTools({"pdftotext", "pdftoppm", "zbarimg"}))
        QSKIP("pdftotext, pdftoppm (poppler-utils) and zbarimg (zbar-tools) are needed");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    addPerson(db, 1, 4711, u("Anna"), u("Müller"));
    // Nine digits, which a number format with fewer significant digits would shorten or turn into
    // an exponent.
    addPerson(db, 2, 123456789, u("Jörg"), u("Weiß"));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("ausweise.pdf"));
    LabelPages::Options o;
    o.kind = LabelPages::Kind::ReaderCard;
    o.library = u("Stadtbücherei Staufen");
    {
        QPdfWriter writer(pdf);
        QCOMPARE(LabelPages::paint(writer, sheet("2x5-85x54"), 0,
                                   LabelRecords::personsByKeys(db, {1, 2}), o),
                 QString());
    }
    const QString text = pdfText(pdf);
    QVERIFY(text.contains(u("Anna Müller")));
    QVERIFY(text.contains(u("Jörg Weiß")));
    QVERIFY(text.contains(u("Leserausweis")));
    QVERIFY(text.contains(u("Stadtbücherei Staufen")));
    // Sorted as text, hence the longer number first.
    QCOMPARE(decodedBarcodes(pdf, 1, dir.path()), QStringList({"123456789", "4711"}));
}

namespace {

// The main window with both tabs and their label commands, wired as the
// program does.
struct Run : FormRun
{
    // The FormRun base is constructed before the members, so form already exists when the tabs are
    // made with it.
    BooksTab* books = new BooksTab(*form);
    PersonsTab* persons = new PersonsTab(*form);
    // Takes the printed files and is deleted with its contents at the end of the run.
    QTemporaryDir out;

    Run()
    {
        // The keys are asked for when the command needs them, so it sees the selection of that
        // moment. The functions hold this, so a Run must stay where it was created for as long as
        // the command can be used.
        books->addListCommand(
            LabelCommands::bookLabels(*form,
                                      {[this] { return books->selectedBookKeys(); },
                                       [this] { return books->shownBookKeys(); }},
                                      books));
        persons->addListCommand(
            LabelCommands::readerCards(*form,
                                       {[this] { return persons->selectedPersonKeys(); },
                                        [this] { return persons->shownPersonKeys(); }},
                                       persons));
    }

    // Finds a button by its accessible name, which carries the wording of the command; null if
    // there is none.
    QToolButton* commandButton(const QString& name) const
    {
        for (QToolButton* b : form->findChildren<QToolButton*>())
            if (b->accessibleName() == name)
                return b;
        return nullptr;
    }

    // Opens the dialog as a user would and returns null if the button is missing, hidden or
    // disabled or no dialog appears, so callers check the result at once. The object name is
    // needed because one class serves both book labels and reader cards.
    TdlgEtiketten* open(const QString& command, const char* dialogName)
    {
        QToolButton* b = commandButton(command);
        if (!b || !b->isVisible() || !b->isEnabled())
            return nullptr;
        // The dialog is looked up after the click has returned, so it must be shown without
        // blocking the caller.
        QTest::mouseClick(b, Qt::LeftButton);
        auto* d = form->findChild<TdlgEtiketten*>(QString::fromLatin1(dialogName));
        if (!d || !d->isVisible())
            return nullptr;
        return d;
    }

    // Prints into a PDF file as if it were the system's printer.
    QString printInto(TdlgEtiketten* d, const QString& name)
    {
        const QString file = out.filePath(name);
        // Replaces the source of the default printer, so this has to be called before the print
        // button is clicked. The file name is captured by value because the function is used after
        // printInto() has returned.
        d->printTarget().setDefaultPrinter([file] {
            auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(file);
            return p;
        });
        return file;
    }

    // A wrong name ends the whole program with a message. QVERIFY cannot be used here, as it
    // returns without a value, and a null pointer would crash in the caller.
    template <typename T> T* in(TdlgEtiketten* d, const char* name) const
    {
        T* w = d->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
};

} // namespace

// One long run, because the later steps depend on the earlier ones: settings entered for printing
// are looked up in the settings file, then in the reopened dialog, and the library name also in
// the dialog for reader cards.
void TstLabels::dialogPrintsAndKeepsSettings()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    for (int i = 1; i <= 30; ++i)
        addBook(db, i, QString::number(1000 + i), u("Band %1").arg(i), u("Ende, Michael"));
    // These two books alone have the date asked for below; the thirty others keep the default one.
    addBook(db, 31, "10500a", u("Momo"), u("Ende, Michael"), "2023-09-01");
    addBook(db, 32, "K-2021-017", u("Atlas"), u("Diercke"), "2023-09-01");
    addPerson(db, 1, 4711, u("Anna"), u("Müller"));
    writeIni(lib);
    Run r;
    QVERIFY(r.start());

    // Books recorded on a day, on a free layout, two labels skipped.
    r.pages()->setCurrentIndex(TLesarieForm::PageBuecher);
    TdlgEtiketten* d = r.open(u("Etiketten drucken …"), "TdlgEtiketten");
    QVERIFY(d);
    QVERIFY(d->findChild<QRadioButton*>("rbAusgewaehlte")->text().contains("(1)"));
    // 30 + 2 books: without a search the list shows the whole library.
    QCOMPARE(r.in<QRadioButton>(d, "rbSuchergebnis")->text(), u("Alle im Suchergebnis (32)"));
    // Setting the date is enough to choose this kind of selection, as the next check shows.
    r.in<QDateEdit>(d, "dtErfasstAm")->setDate(QDate(2023, 9, 1));
    QVERIFY(r.in<QRadioButton>(d, "rbErfasstAm")->isChecked());
    QComboBox* sheetChoice = r.in<QComboBox>(d, "cbxBogen");
    // Entries are found by their data and not by the text shown. The free layout must be chosen
    // first, since it enables the fields filled in below.
    sheetChoice->setCurrentIndex(sheetChoice->findData(QStringLiteral("frei")));
    QVERIFY(r.in<QSpinBox>(d, "spnZeilen")->isEnabled());
    // The values fit the sheet: 12.5 + 2 * 90 + 5 = 197.5 mm across and 10 + 5 * 50 + 4 * 3 = 272
    // mm down. Ten labels on a sheet hold two skipped and two printed ones, hence a single page.
    r.in<QSpinBox>(d, "spnSpalten")->setValue(2);
    r.in<QSpinBox>(d, "spnZeilen")->setValue(5);
    r.in<QDoubleSpinBox>(d, "spnBreite")->setValue(90);
    r.in<QDoubleSpinBox>(d, "spnHoehe")->setValue(50);
    r.in<QDoubleSpinBox>(d, "spnRandLinks")->setValue(12.5);
    r.in<QDoubleSpinBox>(d, "spnRandOben")->setValue(10);
    r.in<QDoubleSpinBox>(d, "spnAbstandWaagerecht")->setValue(5);
    r.in<QDoubleSpinBox>(d, "spnAbstandSenkrecht")->setValue(3);
    r.in<QSpinBox>(d, "spnUeberspringen")->setValue(2);
    r.in<QLineEdit>(d, "edtBibliotheksname")->setText(u("Bücherei am Markt"));
    r.in<QCheckBox>(d, "cbBibliotheksname")->setChecked(true);
    QTest::mouseClick(r.in<QPushButton>(d, "btnVorschau"), Qt::LeftButton);
    QCOMPARE(r.in<QLabel>(d, "lblVorschauInfo")->accessibleName(),
             u("Vorschau: Seite 1 von 1, 2 Etiketten"));
    const QString pdf = r.printInto(d, QStringLiteral("tag.pdf"));
    QTest::mouseClick(r.in<QPushButton>(d, "btnDrucken"), Qt::LeftButton);
    // No message at all: the print went through without a refusal or a question.
    QCOMPARE(r.messages.texts(), QStringList());
    QCOMPARE(r.in<QLabel>(d, "lblStatus")->text(), u("Gedruckt: 2 Etiketten auf 1 Seite."));
    QVERIFY(QFile::exists(pdf));
    // The tools are optional here: without them these checks are left out and the test still goes
    // on to the settings.
    if (haveTools({"pdftotext"})) {
        const QString text = pdfText(pdf);
        QVERIFY(text.contains("10500a"));
        QVERIFY(text.contains("K-2021-017"));
        QVERIFY(text.contains(u("Bücherei am Markt")));
        // The first of the books recorded on another day must not be among the labels.
        QVERIFY(!text.contains("1001"));
    }
    if (haveTools({"pdftoppm", "zbarimg"}))
        QCOMPARE(decodedBarcodes(pdf, 1, r.out.path()), QStringList({"10500a", "K-2021-017"}));

    // The settings file keeps the choice.
    const IniFile ini(lib.iniPath());
    QCOMPARE(readKey(ini, IniKeys::EtikettenBogen), u("frei"));
    QCOMPARE(readKey(ini, IniKeys::EtikettenFreiSpalten), 2);
    // The margin is kept as text with a decimal point, not with the comma used in the messages.
    QCOMPARE(readKey(ini, IniKeys::EtikettenFreiRandLinks), u("12.5"));
    QCOMPARE(readKey(ini, IniKeys::Bibliotheksname), u("Bücherei am Markt"));
    QVERIFY(readKey(ini, IniKeys::EtikettenBibliotheksnameDrucken));

    // Opened again, the dialog shows it.
    d->close();
    // The pointer is fetched again, so nothing depends on the closed dialog being used a second
    // time.
    d = r.open(u("Etiketten drucken …"), "TdlgEtiketten");
    QVERIFY(d);
    QCOMPARE(r.in<QComboBox>(d, "cbxBogen")->currentData().toString(), u("frei"));
    QCOMPARE(r.in<QDoubleSpinBox>(d, "spnRandLinks")->value(), 12.5);
    QCOMPARE(r.in<QSpinBox>(d, "spnZeilen")->value(), 5);
    QCOMPARE(r.in<QLineEdit>(d, "edtBibliotheksname")->text(), u("Bücherei am Markt"));
    d->close();

    // Reader cards for the selected person, on a machine without a printer:
    // the pages go into the PDF file the librarian names.
    r.pages()->setCurrentIndex(TLesarieForm::PageLeser);
    TdlgEtiketten* cards = r.open(u("Leserausweise drucken …"), "TdlgLeserausweise");
    QVERIFY(cards);
    // The reader cards start with their own sheet although "frei" was stored for the book labels,
    // while the library name is shared by both.
    QCOMPARE(r.in<QComboBox>(cards, "cbxBogen")->currentData().toString(), u("2x5-85x54"));
    QCOMPARE(r.in<QLineEdit>(cards, "edtBibliotheksname")->text(), u("Bücherei am Markt"));
    // Given without an ending; the file is expected below with ".pdf" added.
    const QString cardsPdf = r.out.filePath(QStringLiteral("ausweise"));
    // An empty pointer stands for a machine without a default printer.
    cards->printTarget().setDefaultPrinter([] { return std::unique_ptr<QPrinter>(); });
    // The answers are laid down before the click, because the questions come up while it is
    // handled: first a yes to the question, then the file name. allAnswersUsed() shows that both
    // were really asked for.
    r.messages.answer(true);
    r.messages.answerFile(cardsPdf);
    QTest::mouseClick(r.in<QPushButton>(cards, "btnDrucken"), Qt::LeftButton);
    QVERIFY(r.messages.allAnswersUsed());
    QVERIFY(QFile::exists(cardsPdf + QStringLiteral(".pdf")));
    if (haveTools({"pdftotext"}))
        QVERIFY(pdfText(cardsPdf + QStringLiteral(".pdf")).contains(u("Anna Müller")));
    if (haveTools({"pdftoppm", "zbarimg"}))
        QCOMPARE(decodedBarcodes(cardsPdf + QStringLiteral(".pdf"), 1, r.out.path()),
                 QStringList({"4711"}));
}

// All attempts share one output path: as long as the file does not exist, none of the refused ones
// has printed. Only the last attempt may create it.
void TstLabels::dialogRefusesBadInput()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    addBook(db, 1, "100", u("Momo"), u("Ende, Michael"));
    addBook(db, 2, u("Ü-101"), u("Umlaut"), u("Ende, Michael"));
    addBook(db, 3, "102", u("Krabat"), u("Preußler, Otfried"));
    writeIni(lib);
    Run r;
    QVERIFY(r.start());
    r.pages()->setCurrentIndex(TLesarieForm::PageBuecher);
    TdlgEtiketten* d = r.open(u("Etiketten drucken …"), "TdlgEtiketten");
    QVERIFY(d);
    const QString pdf = r.printInto(d, QStringLiteral("bereich.pdf"));
    QPushButton* print = r.in<QPushButton>(d, "btnDrucken");

    // An impossible free layout.
    QComboBox* sheetChoice = r.in<QComboBox>(d, "cbxBogen");
    sheetChoice->setCurrentIndex(sheetChoice->findData(QStringLiteral("frei")));
    // 12 rows of 25.4 mm without a top margin need 304.8 mm, more than the 297 mm of the sheet.
    r.in<QSpinBox>(d, "spnZeilen")->setValue(12);
    r.in<QDoubleSpinBox>(d, "spnHoehe")->setValue(25.4);
    r.in<QDoubleSpinBox>(d, "spnRandOben")->setValue(0);
    QTest::mouseClick(print, Qt::LeftButton);
    QCOMPARE(r.messages.texts(),
             QStringList(u("Die Etiketten passen nicht auf das Blatt: 12 Zeilen brauchen mit "
                           "Rand und Abständen 304,8 mm, das Blatt ist nur 297,0 mm hoch.")));
    QVERIFY(!QFile::exists(pdf));
    // Back to a valid sheet, or the following attempts would still be refused for the layout.
    sheetChoice->setCurrentIndex(sheetChoice->findData(QStringLiteral("3x8-70x37")));

    // A range without an end, one the wrong way round, one without books.
    r.messages.clear();
    QLineEdit* from = r.in<QLineEdit>(d, "edtNummerVon");
    QLineEdit* to = r.in<QLineEdit>(d, "edtNummerBis");
    // Typing into the field chooses the number range by itself, as the next line checks.
    QTest::keyClicks(from, "100");
    QVERIFY(r.in<QRadioButton>(d, "rbNummernbereich")->isChecked());
    // The messages of the three attempts are collected and compared together, so their order
    // counts. In this first one the end of the range is still empty.
    QTest::mouseClick(print, Qt::LeftButton);
    // 100 to 99 is the wrong way round as numbers, while as plain text "100" would come before
    // "99".
    QTest::keyClicks(to, "99");
    QTest::mouseClick(print, Qt::LeftButton);
    // setText() replaces the old content; further key clicks would be added to the "100" and "99"
    // already there.
    from->setText("500");
    to->setText("600");
    QTest::mouseClick(print, Qt::LeftButton);
    QCOMPARE(r.messages.texts(),
             QStringList({u("Bitte geben Sie die erste und die letzte Buchnummer des Bereichs "
                            "ein."),
                          u("Die erste Buchnummer des Bereichs („100“) kommt nach der letzten "
                            "(„99“)."),
                          u("Von „500“ bis „600“ gibt es keine Bücher.")}));
    QVERIFY(!QFile::exists(pdf));

    // A number the barcode cannot hold: the others are printed after a question.
    r.messages.clear();
    // The list holds three books. One has an umlaut in its number, so the question offers the
    // remaining two.
    r.in<QRadioButton>(d, "rbSuchergebnis")->setChecked(true);
    r.messages.answer(true);
    QTest::mouseClick(print, Qt::LeftButton);
    QCOMPARE(r.messages.texts(),
             QStringList(u("Diese Nummern können nicht als Strichcode gedruckt werden:\r\n"
                           "Ü-101\r\n\r\nSollen die übrigen 2 Etiketten gedruckt werden?")));
    // Answering yes prints the rest, and this is the first time the file appears.
    QVERIFY(QFile::exists(pdf));
    if (haveTools({"pdftotext"})) {
        const QString text = pdfText(pdf);
        QVERIFY(text.contains("100"));
        QVERIFY(text.contains("102"));
        QVERIFY(!text.contains(u("Ü-101")));
    }
}

// The widgets need the application object that this main function creates. The moc output is
// included below because the class is declared in this source file.
QTEST_MAIN(TstLabels)
#include "tst_labels.moc"

// The ISBN lookup: how the answers of the book services are read, the
// addresses of the queries, and "Holen" in the real main window against a
// server of the test on 127.0.0.1 that serves recorded answers (found, not
// found, malformed, slower than the limit, HTTP errors), with the order in
// which the services are asked. Also the ISBN editor's keys, the hidden
// lookup window and the direct searches on the settings tab.

#include "AppState.h"
#include "BooksTab.h"
#include "DataSet.h"
#include "FormRun.h"
#include "IniFile.h"
#include "IsbnAnswerSamples.h"
#include "IsbnAnswers.h"
#include "IsbnDirectSearch.h"
#include "IsbnFetch.h"
#include "IsbnSources.h"
#include "LibraryLists.h"
#include "LoopbackHttpServer.h"
#include "ProgramWindows.h"
#include "SettingsTab.h"
#include "TLesarieForm.h"
#include "TestLibrary.h"
#include "TfrmLesarieISBN.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using Response = LoopbackHttpServer::Response;

namespace {

// A valid number: with the weights 1 and 3 in turn its digits sum to 110, a multiple of 10. The
// "not found" text below and the Open Library answers written out in the tables contain the same
// digits, so they must change together.
constexpr char Isbn[] = "9783442411580";
// The text names 4 seconds even in rows that cut the wait to 5 steps of 100 ms, so the expected
// message does not follow the limit set by a test.
const QString Timeout =
    QString::fromUtf8("Zeitüberschreitung - ISBN-Server hat nach 4 Sekunden nicht geantwortet");
// This is the first line of a longer message. The rows that use it append one line for each
// service that failed, with the reason.
const QString NoAnswer = QString::fromUtf8("Keine Daten geholt: kein ISBN-Server hat geantwortet.");
const QString NothingFound = QString::fromUtf8("Keine Daten für ISBN-Nr. 9783442411580 gefunden!");

// Paths of the services on the test's server.
const QString DnbPath = QStringLiteral("/dnb");
// The settings hold only the base /ol. The program appends /api/books itself, so this path also
// checks how the address is put together.
const QString OpenLibraryPath = QStringLiteral("/ol/api/books");
// The base in the settings is /google/ with a slash at its end, yet the path must come out with a
// single slash after "google".
const QString GooglePath = QStringLiteral("/google/books/feeds/volumes");
// The last part is the volume identifier that the first Google answer of the samples yields. The
// second query is built from it, so the two must stay equal.
const QString GoogleVolumePath = QStringLiteral("/google/books/feeds/volumes/aBcD12xyz");
const QString IsbndbPath = QStringLiteral("/isbndb/api/books.xml");

// Sets only the type and the body and leaves the rest of the response at its defaults. Callers may
// go on changing the returned value, as the rows with a delay do.
Response answer(const QByteArray& body, const QByteArray& type = "application/xml")
{
    Response r;
    r.contentType = type;
    r.body = body;
    return r;
}
Response json(const QByteArray& body)
{
    return answer(body, "application/json");
}
// The body is an HTML page, as real servers send with an error, so it has no data to offer a
// parser. The redirect row starts from status(302) and adds the Location header.
Response status(int code)
{
    Response r;
    r.status = code;
    r.body = "<html><body>Fehler</body></html>";
    r.contentType = "text/html";
    return r;
}
// Gives the wait nothing to end on but its own limit, so tests that use it should lower the number
// of steps to stay short.
Response hanging()
{
    Response r;
    r.hang = true;
    return r;
}
// Takes a body that would be read as a book if it were complete. When such an answer is refused,
// the cut must be the cause and not the content.
Response truncated(const QByteArray& body)
{
    Response r = answer(body);
    r.truncate = true;
    return r;
}

// Pairs a path with its answer. The position in a list of routes says nothing about the order of
// the queries, which the tests read from the server's own record.
struct Route
{
    QString path;
    Response response;
};
using Routes = QList<Route>;

// The lookup settings of a test: every service and both search pages point
// at the test's server, whether switched on or not, so nothing can reach
// the internet.
QString lookupIni(const LoopbackHttpServer& server, const QStringList& on)
{
    // Turns the short names dnb, ol, google and isbndb into 1 or 0. A name that is missing from
    // the list switches its service off but leaves its address in place.
    auto flag = [&](const char* name) { return on.contains(QLatin1String(name)) ? 1 : 0; };
    // Each arg call fills the lowest marker still left, so the calls must stand in the order of
    // the numbers: the first gives %1 the flag of the DNB, the second gives %2 its address, the
    // last gives %10 the ISBNdb search page. A new setting in the middle means renumbering all
    // markers after it.
    return QStringLiteral("[ISBNAbfrage]\n"
                          "DNBAktiv=%1\nDNBAdresse=%2\n"
                          "OpenLibraryAktiv=%3\nOpenLibraryAdresse=%4\n"
                          "GoogleAktiv=%5\nGoogleAdresse=%6\n"
                          "ISBNdbAktiv=%7\nISBNdbAdresse=%8\nISBNdbZugangsschluessel=AB12CD34\n"
                          "GoogleSuchseite=%9\nISBNdbSuchseite=%10\n")
        .arg(flag("dnb"))
        .arg(server.url(DnbPath).toString())
        .arg(flag("ol"))
        .arg(server.url(QStringLiteral("/ol")).toString())
        .arg(flag("google"))
        .arg(server.url(QStringLiteral("/google/")).toString())
        .arg(flag("isbndb"))
        .arg(server.url(QStringLiteral("/isbndb")).toString())
        .arg(server.url(QStringLiteral("/gsearch")).toString())
        .arg(server.url(QStringLiteral("/isearch")).toString());
}

// Every address the run can use lies on 127.0.0.1.
void verifyLoopbackOnly(const TestLibrary& lib)
{
    // Reads the settings back with the program's own reader, so the check covers what the run will
    // use and not merely what was written. A failed QCOMPARE leaves only this helper; Qt marks the
    // test as failed, but the caller goes on.
    const IsbnSources s = IsbnSources::read(IniFile(lib.iniPath()).read());
    for (const QUrl& u : {s.dnb.base, s.openLibrary.base, s.google.base, s.isbndb.base,
                          s.googleSearchPage, s.isbndbSearchPage})
        QCOMPARE(u.host(), QStringLiteral("127.0.0.1"));
}

// One run of the main window with the book tab and the lookup, wired as
// the program wires them.
struct Run : FormRun
{
    // The order of these members matters, as they are initialised from top to bottom. The fetch
    // takes references to the tab and the lookup window, so both must be declared before it. The
    // form comes from the base and exists by then.
    BooksTab* tab = new BooksTab(*form);
    TfrmLesarieISBN* lookup = new TfrmLesarieISBN(form->services(), form.get());
    IsbnFetch* fetch = new IsbnFetch(*form, *tab, *lookup);
    IsbnDirectSearch* direct = new IsbnDirectSearch(*form);

    // Call this after writeIni, because start-up reads the settings. It ends on the book page,
    // where the buttons and editors used by the tests lie.
    void start()
    {
        QVERIFY(FormRun::start());
        form->pageControl()->setCurrentIndex(TLesarieForm::PageBuecher);
    }
    DataSet* books() const { return form->lists().ADODataSet_Objekte; }
    QLineEdit* isbnEditor() const { return tab->isbnEditor(); }
    QPushButton* holen() const { return tab->fetchButton(); }
    // Reads the data set and not the editors, in the order title, subtitle, author, publisher. The
    // expected lists in the tables keep to the same order.
    QStringList fields() const
    {
        QStringList out;
        for (const char* f : {"Titel", "Untertitel", "Verfasser", "Verlag"})
            out << books()->fieldText(QString::fromLatin1(f));
        return out;
    }
    // A new book with a provisional title and the ISBN typed.
    void newBook(const QString& isbn = QString::fromLatin1(Isbn))
    {
        // Opens a new record first, since the editors are filled for a record being inserted. On
        // return the focus is in the ISBN editor, so setting the focus elsewhere afterwards counts
        // as leaving it, with the check that brings.
        click("btnObjRecInsert");
        QVERIFY(books()->isEditing());
        QLineEdit* title = edit("DBEditObjEdtTitel");
        title->setFocus();
        // The provisional title makes the outcome visible: it stays when a lookup changes nothing,
        // is replaced when a book is found, and is emptied when an answer without a title is taken
        // over.
        typeText(title, QString::fromUtf8("Vorläufig"));
        isbnEditor()->setFocus();
        // The number is typed key by key, so it passes through the editor's own key handling as it
        // would for a user.
        QTest::keyClicks(isbnEditor(), isbn);
    }
};

// Keeps the path of each request and drops the query. Compared with an expected list, the result
// shows which services were asked, in what order, and that none was asked twice.
QStringList paths(const LoopbackHttpServer& server)
{
    QStringList out;
    for (const LoopbackHttpServer::Request& r : server.requests())
        out << r.url().path();
    return out;
}

} // namespace

// Lets these types stand in the columns of the test tables. The macro specialises a Qt template,
// so it must stay outside the unnamed namespaces and before the first use of the types.
Q_DECLARE_METATYPE(Routes)
Q_DECLARE_METATYPE(Response)
Q_DECLARE_METATYPE(IsbnAnswers::Outcome)

class TstIsbnLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The parsing, address and settings checks of this first group need neither server nor window.
    // They hand bytes or text straight to the functions, so a failure here points to the reading
    // itself.
    void renderXml_data();
    void renderXml();
    void parseResponse_data();
    void parseResponse();
    void parseDnb_data();
    void parseDnb();
    void parseOpenLibrary_data();
    void parseOpenLibrary();
    void valueForBook_data();
    void valueForBook();
    void addresses_data();
    void addresses();
    void settings_data();
    void settings();

    // These checks send queries to the test's server or drive the main window. The click on
    // "Holen" comes back only when the lookup is over, so the results can be compared directly
    // after it.
    void holenFallThrough_data();
    void holenFallThrough();
    void holenShowsItIsBusy();
    void holenChecksTheIsbn_data();
    void holenChecksTheIsbn();
    void ownCatalogueFirst_data();
    void ownCatalogueFirst();
    void serviceAnswers_data();
    void serviceAnswers();
    void notAWebAddress();
    void hostileValues();
    void lookupStopsWhenTheEditEnds();
    void isbnEditorKeys_data();
    void isbnEditorKeys();
    void leavingTheIsbnEditor_data();
    void leavingTheIsbnEditor();
    void holenEnabling();
    void lookupWindow();
    void directSearch_data();
    void directSearch();
    void programWindows();
};

// ---- Reading answers ------------------------------------------------------------

namespace {
// The text of `depth` nested elements <a>, the innermost one empty.
QString renderedNest(int depth)
{
    // For a depth of 3 the lines are <a>, then <a> indented by 2, <a /> indented by 4, </a>
    // indented by 2 and </a>. That makes 2 * depth - 1 lines. At depth 1 neither loop runs and
    // only <a /> remains.
    QStringList lines;
    for (int i = 0; i < depth - 1; ++i)
        lines << QString(2 * i, QLatin1Char(' ')) + QStringLiteral("<a>");
    lines << QString(2 * (depth - 1), QLatin1Char(' ')) + QStringLiteral("<a />");
    for (int i = depth - 2; i >= 0; --i)
        lines << QString(2 * i, QLatin1Char(' ')) + QStringLiteral("</a>");
    return lines.join(QLatin1Char('\n'));
}
} // namespace

void TstIsbnLookup::renderXml_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    // Shows the layout the text readers depend on: two blanks for each level, an element with
    // nothing but text on a single line, and an empty one written as <e /> with a blank before the
    // slash.
    QTest::newRow("elements with text, children and none")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\">\n  <b>eins</b>\n"
                      "  <c><d>zwei</d></c>\n  <e/>\n</a>")
        << true
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a x=\"1\">\n  <b>eins</b>\n  <c>\n"
           "    <d>zwei</d>\n  </c>\n  <e />\n</a>";
    // Entities come out decoded, so &lt;neu&gt; turns into <neu>. The result is text to search in
    // and can't be parsed as XML again.
    QTest::newRow("namespaces and entities as the browser shows them")
        << QByteArray("<feed xmlns=\"urn:a\" xmlns:dc=\"urn:dc\"><dc:title>Fisch &amp; "
                      "Chips &lt;neu&gt;</dc:title></feed>")
        << true
        << "<feed xmlns=\"urn:a\" xmlns:dc=\"urn:dc\">\n  <dc:title>Fisch & Chips "
           "<neu></dc:title>\n</feed>";
    QTest::newRow("blank text is no text")
        << QByteArray("<a> <b>  </b> </a>") << true << "<a>\n  <b />\n</a>";
    // Text that stands beside child elements gets a line of its own at the indentation of the
    // children, in the order of the document.
    QTest::newRow("text beside children")
        << QByteArray("<a>vor<b>x</b>nach</a>") << true << "<a>\n  vor\n  <b>x</b>\n  nach\n</a>";
    QTest::newRow("not well-formed") << QByteArray("<a><b></a>") << false << QString();
    QTest::newRow("not XML at all") << QByteArray("{\"title\": 1}") << false << QString();
    // Each level indents its lines further; nesting beyond the services'
    // answers would make the text grow with the square of the depth.
    const int deepest = IsbnAnswers::MaxAnswerDepth;
    // This row and the next mark both sides of the limit. At exactly MaxAnswerDepth levels the
    // text is complete; one level more gives no text at all, not a shortened one.
    QTest::newRow("nested as deep as allowed")
        << QByteArray("<a>").repeated(deepest) + QByteArray("</a>").repeated(deepest) << true
        << renderedNest(deepest);
    QTest::newRow("nested deeper than any answer")
        << QByteArray("<a>").repeated(deepest + 1) + QByteArray("</a>").repeated(deepest + 1)
        << false << QString();
    // Deep lines from few bytes: 160 KB that would render as 10 million
    // characters.
    QTest::newRow("a text longer than any answer's")
        << QByteArray("<a>").repeated(deepest - 1) + QByteArray("x<b/>").repeated(40000) +
               QByteArray("</a>").repeated(deepest - 1)
        << false << QString();
    // Empty input counts as a failure and not as an empty document.
    QTest::newRow("empty") << QByteArray() << false << QString();
}

void TstIsbnLookup::renderXml()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    // Starts with the opposite of the expected result, so the function has to set the flag on
    // success and on failure. If it left the flag alone, the last comparison would fail.
    bool good = !ok;
    QCOMPARE(IsbnAnswers::renderXmlAsText(xml, &good), text);
    QCOMPARE(good, ok);
}

void TstIsbnLookup::parseResponse_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("answer");
    // The volume identifier held in the record before the call. The second Google mode compares
    // the answer with it, and the other modes must replace or clear it.
    QTest::addColumn<QString>("volumeBefore");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("fields"); // title, subtitle, author, publisher, volume

    // ParseResponse searches in the rendered text and not in the XML, so the samples take the same
    // step first. The null pointer means that the success flag is not wanted here.
    auto rendered = [](const QByteArray& xml) {
        return IsbnAnswers::renderXmlAsText(xml, nullptr);
    };
    // The record starts with "alt" as its volume identifier and must end with none, so the ISBNdb
    // mode also clears a value it does not read.
    QTest::newRow("ISBNdb record")
        << "ISBNDB" << rendered(Samples::isbndbFound()) << "alt" << true
        << QStringList{"Winterreise", "Winterreise: Gedichte", "Müller, Wilhelm",
                       "Stuttgart : Reclam, 1990.", ""};
    // Semicolon, tilde, exclamation mark, blanks and the carriage return are cut from the end of
    // the author. The comma inside the name stays, and the publisher in the row above keeps its
    // closing full stop.
    QTest::newRow("ISBNdb author: marks and blanks at its end")
        << "ISBNDB"
        << "<AuthorsText>Berg, Jon ; ~ ! \r</AuthorsText>"
        << "" << true << QStringList{"", "", "Berg, Jon", "", ""};
    // A page without any of the tags still counts as read: the result is true and the fields are
    // empty. The caller therefore has to look at the title to learn whether a book was found.
    QTest::newRow("ISBNdb without tags fills nothing")
        << "ISBNDB"
        << "<html><body>Wartung</body></html>"
        << "" << true << QStringList{"", "", "", "", ""};
    // The result false does not undo what was read before the break. The title is already in the
    // record, while the long title is dropped because no < closes it.
    QTest::newRow("ISBNdb value without a following <")
        << "ISBNDB"
        << "<Title>Winterreise</Title>\n<TitleLong>Winterreise: Ged"
        << "" << false << QStringList{"Winterreise", "", "", "", ""};
    QTest::newRow("ISBNdb publisher without >")
        << "ISBNDB"
        << "<Title>W</Title><PublisherText publisher_id=\"x\""
        << "" << false << QStringList{"W", "", "", "", ""};
    // The first Google answer supplies nothing but the volume identifier. The four fields of the
    // book are emptied and wait for the second query.
    QTest::newRow("Google 1: ISBN identifiers are skipped")
        << "GOOGLEBOOKS1" << rendered(Samples::googleFirst()) << "alt" << true
        << QStringList{"", "", "", "", "aBcD12xyz"};
    // Without an identifier of another kind there is no volume to ask for. The old one is cleared
    // as well, so that it cannot be used for a second query by mistake.
    QTest::newRow("Google 1: only ISBN identifiers")
        << "GOOGLEBOOKS1" << rendered(Samples::googleOnlyIsbns()) << "alt" << false
        << QStringList{"", "", "", "", ""};
    QTest::newRow("Google 1: no identifier") << "GOOGLEBOOKS1"
                                             << "<feed>\n</feed>"
                                             << "alt" << false << QStringList{"", "", "", "", ""};
    QTest::newRow("Google 1: identifier without a following <")
        << "GOOGLEBOOKS1"
        << "<dc:identifier>aBcD"
        << "" << false << QStringList{"", "", "", "", ""};
    QTest::newRow("Google 2: the volume's data, only the first author")
        << "GOOGLEBOOKS2" << rendered(Samples::googleSecond()) << "aBcD12xyz" << true
        << QStringList{"Sommerhaus", "Ein Ferienbuch", "Eva Sommer", "Carlsen", "aBcD12xyz"};
    // The identifier in the answer is zzz while the record holds aBcD12xyz, so the data belongs to
    // another volume. The answer counts as read, but none of its values is taken.
    QTest::newRow("Google 2: another volume leaves the record empty")
        << "GOOGLEBOOKS2" << rendered(Samples::googleSecond("zzz")) << "aBcD12xyz" << true
        << QStringList{"", "", "", "", "aBcD12xyz"};
    QTest::newRow("Google 2: one title, no subtitle")
        << "GOOGLEBOOKS2"
        << "<dc:identifier>v1</dc:identifier>\n<dc:title>Nur</dc:title>"
        << "v1" << true << QStringList{"Nur", "", "", "", "v1"};
    // Even an unknown mode empties the fields and the volume identifier before it returns false.
    // Answers of the DNB do not come this way; parseDnbAnswer reads them from the XML.
    QTest::newRow("unknown mode") << "DNB"
                                  << "<Title>x</Title>"
                                  << "alt" << false << QStringList{"", "", "", "", ""};
}

void TstIsbnLookup::parseResponse()
{
    QFETCH(QString, mode);
    QFETCH(QString, answer);
    QFETCH(QString, volumeBefore);
    QFETCH(bool, result);
    QFETCH(QStringList, fields);
    // Each field starts with an old value, so a field that was emptied can be told from one that
    // was not touched. With empty start values the two would look the same.
    IsbnRecord r{"alt", "alt", "alt", "alt", "B-1", volumeBefore};
    QCOMPARE(IsbnAnswers::ParseResponse(mode, answer, r), result);
    QCOMPARE(
        (QStringList{r.isbnTitel, r.isbnUntertitel, r.isbnAutor, r.isbnVerlag, r.isbnGoogleBookID}),
        fields);
    // The book number belongs to the librarian's record and not to the answer, so it must come
    // through every mode unchanged.
    QCOMPARE(r.isbnBuchnummer, QStringLiteral("B-1"));
}

void TstIsbnLookup::parseDnb_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<IsbnAnswers::Outcome>("outcome");
    QTest::addColumn<QStringList>("fields");
    using O = IsbnAnswers::Outcome;
    QTest::newRow("record: marks of the card and non-sorting article removed")
        << Samples::dnbFound() << O::Found
        << QStringList{"Die Gärten des Nordens", "Roman", "Lindqvist, Marta", "Goldmann"};
    // Works on a copy in which the author moves from field 100 to 700 and the publisher from 264
    // to 260. The replacement needs the exact spelling of the sample; if that changes, replace
    // finds nothing and the row tests the unchanged record.
    QByteArray added = Samples::dnbFound();
    added.replace("tag=\"100\"", "tag=\"700\"")
        .replace("tag=\"264\" ind1=\" \" ind2=\"1\"", "tag=\"260\" ind1=\" \" ind2=\" \"");
    QTest::newRow("added author and the older publication field")
        << added << O::Found
        << QStringList{"Die Gärten des Nordens", "Roman", "Lindqvist, Marta", "Goldmann"};
    // Puts a second field 264 with the indicator 2 in front of the publisher's. Code that simply
    // took the first field 264 would give "Auslieferung" instead of "Goldmann".
    QByteArray distributor = Samples::dnbFound();
    distributor.replace("<datafield tag=\"264\" ind1=\" \" ind2=\"1\">",
                        "<datafield tag=\"264\" ind1=\" \" ind2=\"2\"><subfield code=\"b\">"
                        "Auslieferung</subfield></datafield>\n<datafield tag=\"264\" ind1=\" \" "
                        "ind2=\"1\">");
    QTest::newRow("publisher, not distributor")
        << distributor << O::Found
        << QStringList{"Die Gärten des Nordens", "Roman", "Lindqvist, Marta", "Goldmann"};
    // Turns field 245 into 246, so the record has no title left. It then counts as not found,
    // although author and publisher could still be read.
    QByteArray noTitle = Samples::dnbFound();
    noTitle.replace("tag=\"245\"", "tag=\"246\"");
    QTest::newRow("record without title")
        << noTitle << O::NotFound << QStringList{"alt", "alt", "alt", "alt"};
    QTest::newRow("no record") << Samples::dnbNotFound() << O::NotFound
                               << QStringList{"alt", "alt", "alt", "alt"};
    // A diagnostic is well-formed XML but no answer to the question. It must be Unusable and not
    // NotFound, as the lookup keeps a failing service apart from an unknown book.
    QTest::newRow("diagnostic") << Samples::dnbDiagnostic() << O::Unusable
                                << QStringList{"alt", "alt", "alt", "alt"};
    QTest::newRow("other XML") << QByteArray("<html><body>Wartung</body></html>") << O::Unusable
                               << QStringList{"alt", "alt", "alt", "alt"};
    // The first 900 bytes end inside the document, so the XML is not well-formed. Nothing from the
    // readable beginning may reach the record.
    QTest::newRow("cut off") << Samples::dnbFound().left(900) << O::Unusable
                             << QStringList{"alt", "alt", "alt", "alt"};
    QTest::newRow("empty") << QByteArray() << O::Unusable
                           << QStringList{"alt", "alt", "alt", "alt"};
}

void TstIsbnLookup::parseDnb()
{
    QFETCH(QByteArray, xml);
    QFETCH(IsbnAnswers::Outcome, outcome);
    QFETCH(QStringList, fields);
    // The record keeps its "alt" values unless the outcome is Found. ParseResponse differs in
    // this: it empties the fields even when it fails.
    IsbnRecord r{"alt", "alt", "alt", "alt", {}, {}};
    QCOMPARE(IsbnAnswers::parseDnbAnswer(xml, r), outcome);
    QCOMPARE((QStringList{r.isbnTitel, r.isbnUntertitel, r.isbnAutor, r.isbnVerlag}), fields);
}

void TstIsbnLookup::parseOpenLibrary_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<IsbnAnswers::Outcome>("outcome");
    QTest::addColumn<QStringList>("fields");
    using O = IsbnAnswers::Outcome;
    QTest::newRow("book, first author and publisher")
        << Samples::openLibraryFound() << O::Found
        << QStringList{"Nordlicht", "Erzählungen", "Jon Berg", "Dressler"};
    // An entry filed under any other key is another book.
    QTest::newRow("under another key")
        << QByteArray("{\"ISBN:9780000000002\": {\"title\": \"Anderes Buch\"}}") << O::NotFound
        << QStringList{"alt", "alt", "alt", "alt"};
    // The entry is picked by its key and not by its position. Here the other book comes first, and
    // taking the first entry would give "Anderes Buch".
    QTest::newRow("the key asked for among others")
        << QByteArray("{\"ISBN:9780000000002\": {\"title\": \"Anderes Buch\"}, "
                      "\"ISBN:9783442411580\": {\"title\": \"Nordlicht\"}}")
        << O::Found << QStringList{"Nordlicht", "", "", ""};
    // Each value of the wrong type is read as empty: the number 3 as subtitle, a plain text where
    // a list of authors belongs, a number in the list of publishers. The title alone is enough for
    // Found.
    QTest::newRow("values of the wrong type")
        << QByteArray("{\"ISBN:9783442411580\": {\"title\": \"T\", \"subtitle\": 3, "
                      "\"authors\": \"Berg\", \"publishers\": [7]}}")
        << O::Found << QStringList{"T", "", "", ""};
    QTest::newRow("not known") << Samples::openLibraryNotFound() << O::NotFound
                               << QStringList{"alt", "alt", "alt", "alt"};
    QTest::newRow("book without title")
        << QByteArray("{\"ISBN:9783442411580\": {\"subtitle\": \"S\"}}") << O::NotFound
        << QStringList{"alt", "alt", "alt", "alt"};
    // The outermost value must be an object. A list is valid JSON but cannot hold the key, so it
    // is Unusable and not merely an unknown book.
    QTest::newRow("a list") << QByteArray("[1, 2]") << O::Unusable
                            << QStringList{"alt", "alt", "alt", "alt"};
    QTest::newRow("an error page") << QByteArray("<html>Fehler</html>") << O::Unusable
                                   << QStringList{"alt", "alt", "alt", "alt"};
    // The key is there but leads to a number. This differs from a missing key, which means
    // NotFound: here the service sent something that cannot be understood.
    QTest::newRow("no book object") << QByteArray("{\"ISBN:9783442411580\": 5}") << O::Unusable
                                    << QStringList{"alt", "alt", "alt", "alt"};
}

void TstIsbnLookup::parseOpenLibrary()
{
    QFETCH(QByteArray, body);
    QFETCH(IsbnAnswers::Outcome, outcome);
    QFETCH(QStringList, fields);
    IsbnRecord r{"alt", "alt", "alt", "alt", {}, {}};
    QCOMPARE(IsbnAnswers::parseOpenLibraryAnswer(body, QStringLiteral("ISBN:9783442411580"), r),
             outcome);
    QCOMPARE((QStringList{r.isbnTitel, r.isbnUntertitel, r.isbnAutor, r.isbnVerlag}), fields);
}

void TstIsbnLookup::valueForBook_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("forBook");
    QTest::newRow("plain") << "Die Gärten"
                           << "Die Gärten";
    // Each of these characters becomes one blank, and runs are not joined. The carriage return and
    // the line feed give two blanks after the 1, the tab gives one.
    QTest::newRow("line breaks and tabs") << "Zeile 1\r\nZeile\t2"
                                          << "Zeile 1  Zeile 2";
    // The marks around the article are U+0098 and U+009C. They vanish without leaving a blank,
    // while the real blank after "Der" stays. The literal is split because a hex escape takes in
    // all hex digits that follow it, and D and B would be read as such.
    QTest::newRow("control characters and non-sorting marks") << QString::fromUtf8("\xC2\x98"
                                                                                   "Der \xC2\x9C"
                                                                                   "Bär\x07\x1B")
                                                              << "Der Bär";
    // An o followed by U+0308 becomes the single character ö. Without this step the value would
    // look right on the screen but would differ from the same word typed on a keyboard.
    QTest::newRow("decomposed umlauts are composed")
        << QString::fromUtf8("fo\xCC\x88rdern, Mu\xCC\x88ller")
        << QString::fromUtf8("fördern, Müller");
    // U+202E reverses the direction of the text after it, so the value would be shown in another
    // order than it is stored. The mark is removed and the letters keep their order.
    QTest::newRow("direction overrides") << QString::fromUtf8("abc\xE2\x80\xAE"
                                                              "fdp.exe")
                                         << "abcfdp.exe";
    QTest::newRow("cut to the column")
        << QString(300, QLatin1Char('x')) << QString(255, QLatin1Char('x'));
    // The last character takes two UTF-16 units, so the text is 254 + 2 = 256 units long. A cut at
    // 255 would keep half of the pair; the whole character is dropped and 254 remain.
    QTest::newRow("a cut keeps characters whole")
        << QString(254, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x93\x9A")
        << QString(254, QLatin1Char('x'));
}

void TstIsbnLookup::valueForBook()
{
    QFETCH(QString, value);
    QFETCH(QString, forBook);
    QCOMPARE(IsbnAnswers::valueForBook(value), forBook);
}

void TstIsbnLookup::addresses_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("expected");
    const QUrl base(QStringLiteral("https://example.org/sru/dnb/"));
    // The slash at the end of the base disappears before the query. The equals sign of "num="
    // belongs to the value of one parameter and must be sent as %3D, or the query would be split
    // in the wrong place.
    QTest::newRow("SRU query")
        << IsbnSources::dnbQuery(base, "9783442411580")
        << QByteArray("https://example.org/sru/dnb?version=1.1&operation=searchRetrieve&query=num%"
                      "3D9783442411580&recordSchema=MARC21-xml&maximumRecords=1");
    QTest::newRow("books API")
        << IsbnSources::openLibraryQuery(QUrl("https://example.org"), "344241158X")
        << QByteArray(
               "https://example.org/api/books?bibkeys=ISBN%3A344241158X&format=json&jscmd=data");
    QTest::newRow("Google, first query")
        << IsbnSources::googleFirstQuery(QUrl("http://example.org"), "9783442411580")
        << QByteArray("http://example.org/books/feeds/volumes?q=ISBN9783442411580");
    // The identifier comes from an answer, so its slashes, the question mark and the hash sign are
    // encoded. They stay part of one path segment and start neither a query nor a fragment.
    QTest::newRow("Google, a volume identifier cannot leave the path")
        << IsbnSources::googleSecondQuery(QUrl("http://example.org"), "a/../b?x=1#y")
        << QByteArray("http://example.org/books/feeds/volumes/a%2F..%2Fb%3Fx%3D1%23y");
    // An & inside the key is sent as %26. Left as it is, it would end the parameter, and the rest
    // of the key would be read as the name of another one.
    QTest::newRow("ISBNdb, keys in order, the key encoded")
        << IsbnSources::isbndbQuery(QUrl("http://example.org/v1"), "AB&12", "3442411580")
        << QByteArray("http://example.org/v1/api/books.xml?access_key=AB%2612&index1=isbn&value1="
                      "3442411580&results=details");
    // A plain + is commonly read as a blank in a query, so each one is sent as %2B. The search for
    // C++ would otherwise arrive as C followed by blanks.
    QTest::newRow("Google search: blanks, & and + as typed")
        << IsbnSources::googleSearch(QUrl("https://books.google.com"), "Max & Moritz + C++")
        << QByteArray("https://books.google.com/books?q=Max%20%26%20Moritz%20%2B%20C%2B%2B");
    QTest::newRow("ISBNdb search: umlauts")
        << IsbnSources::isbndbSearch(QUrl("https://isbndb.com"), "Bär")
        << QByteArray("https://isbndb.com/search-all.html?kw=B%C3%A4r");
    // An address that is missing must give an empty URL and not a relative one made from the query
    // alone.
    QTest::newRow("no base, no address") << IsbnSources::dnbQuery(QUrl(), "1") << QByteArray();
}

void TstIsbnLookup::addresses()
{
    QFETCH(QUrl, url);
    QFETCH(QByteArray, expected);
    // Compares the encoded bytes. The readable form of a QUrl may show some percent escapes
    // decoded, and a missing escape could then go unnoticed.
    QCOMPARE(url.toEncoded(), expected);
}

void TstIsbnLookup::settings_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QStringList>("usable"); // dnb, ol, google, isbndb
    QTest::addColumn<QString>("isbndbPage");
    QTest::newRow("defaults: the two keyless services, the legacy ones off")
        << "" << QStringList{"1", "1", "0", "0"} << "https://isbndb.com";
    QTest::newRow("switched off") << "[ISBNAbfrage]\nDNBAktiv=0\nOpenLibraryAktiv=0\n"
                                  << QStringList{"0", "0", "0", "0"} << "https://isbndb.com";
    // An address that is empty or holds only blanks switches a service off, although nothing sets
    // its Aktiv value to 0.
    QTest::newRow("empty addresses are off")
        << "[ISBNAbfrage]\nDNBAdresse=\nOpenLibraryAdresse=  \n"
        << QStringList{"0", "0", "0", "0"} << "https://isbndb.com";
    // For the two older services an address is enough to make them usable; no Aktiv value is
    // needed. Settings that name an address but should keep the service off must therefore say so,
    // as lookupIni does.
    QTest::newRow("legacy services with an address")
        << "[ISBNAbfrage]\nGoogleAdresse=http://books.example.org\nISBNdbAdresse=https://"
           "isbndb.example.org\n"
        << QStringList{"1", "1", "1", "1"} << "https://isbndb.com";
    // Google's address here has no scheme and the other ones have a wrong scheme or none at all.
    // The search page follows the same rule and ends up empty, so there is nothing to open.
    QTest::newRow("only web addresses count")
        << "[ISBNAbfrage]\nDNBAdresse=file:///etc/passwd\nOpenLibraryAdresse=ftp://x.org\n"
           "GoogleAdresse=books.example.org\nISBNdbAdresse=/usr/bin/"
           "xterm\nISBNdbSuchseite=javascript:alert(1)\n"
        << QStringList{"0", "0", "0", "0"} << "";
}

void TstIsbnLookup::settings()
{
    QFETCH(QString, ini);
    QFETCH(QStringList, usable);
    QFETCH(QString, isbndbPage);
    const IsbnSources s = IsbnSources::read(IniDocument::parse(ini.toUtf8()));
    // Writes usable() as 1 or 0, so that one comparison covers the four services and a failure
    // shows all of them at once.
    auto flag = [](const IsbnSources::Source& x) { return QString::number(x.usable()); };
    QCOMPARE((QStringList{flag(s.dnb), flag(s.openLibrary), flag(s.google), flag(s.isbndb)}),
             usable);
    QCOMPARE(s.isbndbSearchPage.toString(), isbndbPage);
}

// ---- The lookup window ---------------------------------------------------------------

void TstIsbnLookup::serviceAnswers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("title");
    // The full limit of the window. The rows that are meant to run into the limit set 3 steps, so
    // that they do not hold up the tests.
    const int quick = TfrmLesarieISBN::WaitSteps;

    QTest::newRow("DNB record") << "DNB" << answer(Samples::dnbFound()) << quick << true
                                << "Die Gärten des Nordens";
    // "No such book" is an answer too: the wait succeeds and only the title is empty. The
    // diagnostic in the next row is not, and the wait fails.
    QTest::newRow("DNB without record")
        << "DNB" << answer(Samples::dnbNotFound()) << quick << true << "";
    QTest::newRow("DNB diagnostic")
        << "DNB" << answer(Samples::dnbDiagnostic()) << quick << false << "";
    QTest::newRow("HTTP 500") << "DNB" << status(500) << quick << false << "";
    QTest::newRow("HTTP 404") << "OPENLIBRARY" << status(404) << quick << false << "";
    QTest::newRow("malformed XML")
        << "DNB" << answer("<searchRetrieveResponse><records>") << quick << false << "";
    QTest::newRow("answer cut off")
        << "DNB" << truncated(Samples::dnbFound()) << quick << false << "";
    QTest::newRow("slower than the limit") << "DNB" << hanging() << 3 << false << "";
    // The answer is complete and correct but comes after 2000 ms, while 3 steps of 100 ms end the
    // wait at about 300 ms. It may still be on its way when the test starts its second query,
    // which must not be disturbed by it.
    Response late = answer(Samples::dnbFound());
    late.delayMs = 2000;
    QTest::newRow("answer after the limit") << "DNB" << late << 3 << false << "";
    // The address in the header is relative and leads to the route /moved, which the test sets for
    // each row. The title proves that the second address was fetched.
    Response moved = status(302);
    moved.headers = {{"Location", "/moved"}};
    QTest::newRow("redirect followed")
        << "DNB" << moved << quick << true << "Die Gärten des Nordens";
    // The XML is well-formed and its start and end tags fit, so the 3 MB of filler are the only
    // thing that sets it apart from a small answer without records. It must not be accepted as
    // one.
    QByteArray huge = "<?xml version=\"1.0\"?><searchRetrieveResponse><records>";
    huge += QByteArray(3 * 1024 * 1024, 'x');
    huge += "</records></searchRetrieveResponse>";
    QTest::newRow("huge answer") << "DNB" << answer(huge) << quick << false << "";
    // Each of the entities b, c and d repeats the one before it 16 times, so d holds 4096 copies
    // of a. With eight of them the title would grow to 32768 copies from a document of a few
    // hundred bytes. The answer must be refused.
    QTest::newRow("entity expansion")
        << "DNB"
        << answer("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                  "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                  "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                  "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                  "<searchRetrieveResponse><records><record><recordData><record>"
                  "<datafield tag=\"245\"><subfield code=\"a\">&d;&d;&d;&d;&d;&d;&d;&d;</subfield>"
                  "</datafield></record></recordData></record></records></searchRetrieveResponse>")
        << quick << false << "";
    QTest::newRow("Open Library book")
        << "OPENLIBRARY" << json(Samples::openLibraryFound()) << quick << true << "Nordlicht";
    QTest::newRow("Open Library, unknown ISBN")
        << "OPENLIBRARY" << json("{}") << quick << true << "";
    QTest::newRow("Open Library error page")
        << "OPENLIBRARY" << answer("<html>Wartung</html>", "text/html") << quick << false << "";
    QTest::newRow("ISBNdb record")
        << "ISBNDB" << answer(Samples::isbndbFound()) << quick << true << "Winterreise";
    // An empty list is a correct page of the service, but it is so short that the window does not
    // take it for an answer. The lookup sees the same result as with a silent service.
    QTest::newRow("ISBNdb page too short")
        << "ISBNDB" << answer(Samples::isbndbEmptyList()) << quick << false << "";
    QTest::newRow("Google page too short")
        << "GOOGLEBOOKS1" << answer("<feed><entry/></feed>") << quick << false << "";
}

// One query of the window against the test's server: whether an answer was
// read in time, and what it gave.
void TstIsbnLookup::serviceAnswers()
{
    QFETCH(QString, mode);
    QFETCH(Response, response);
    QFETCH(int, steps);
    QFETCH(bool, answered);
    QFETCH(QString, title);
    LoopbackHttpServer server;
    server.setRoute("/service", response);
    // Only the redirect row leads here, but the route exists in each run, so the rows need no
    // setup of their own.
    server.setRoute("/moved", answer(Samples::dnbFound()));
    ScriptedMessages messages;
    ScriptedShell shell;
    // The window works without the main form. It needs only the two services, which record
    // messages and waits instead of showing boxes.
    TfrmLesarieISBN window(Services{messages, shell});
    window.setWaitSteps(steps);
    // The key names the entry to look for in an Open Library answer. The window can't take it from
    // the address, because the test's address carries no ISBN.
    window.setOpenLibraryKey("ISBN:9783442411580");
    // The mode must be set before the query starts, because it decides how the answer is read.
    window.SetSearchmode(mode);
    window.StartLookup(server.url("/service"));
    QCOMPARE(window.waitForAnswer(), answered);
    QCOMPARE(window.isDone(), answered);
    IsbnRecord r;
    // The record can be fetched after a failed wait as well. It then has an empty title, and
    // nothing of a partly read answer shows.
    window.GetISBNRecord(r);
    QCOMPARE(r.isbnTitel, title);
    // Each pause of the wait goes through the shell, which records it. The count stays within the
    // limit, whatever the server does.
    QVERIFY(shell.waits.size() <= steps);
    // The window reports failures through its result alone. Telling the user is the task of the
    // code that asks, which knows whether another service follows.
    QVERIFY(messages.shown().isEmpty());

    // The next query starts clean, whatever the last one left.
    server.setRoute("/service", answer(Samples::dnbFound()));
    // Uses the same window again after a success, an error or a timeout. Old state, such as a
    // reply that is still open or a record already filled, would show up in this second query.
    window.SetSearchmode("DNB");
    window.StartLookup(server.url("/service"));
    QVERIFY(window.waitForAnswer());
    window.GetISBNRecord(r);
    QCOMPARE(r.isbnTitel, QString::fromUtf8("Die Gärten des Nordens"));
}

// A refused address must end the wait before its first pause. The list of waits stays empty, so
// the user does not sit through the limit for a query that was never sent.
void TstIsbnLookup::notAWebAddress()
{
    ScriptedMessages messages;
    ScriptedShell shell;
    TfrmLesarieISBN window(Services{messages, shell});
    window.SetSearchmode("DNB");
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/x", ""}) {
        window.StartLookup(QUrl(QString::fromLatin1(address)));
        QVERIFY(!window.waitForAnswer());
    }
    QVERIFY(shell.waits.isEmpty());
}

// ---- "Holen" ------------------------------------------------------------------------

void TstIsbnLookup::holenFallThrough_data()
{
    QTest::addColumn<QStringList>("on");
    QTest::addColumn<Routes>("routes");
    QTest::addColumn<int>("steps");
    // The expected paths in the order of the requests. Google can appear with two paths, as its
    // first answer only names the volume and a second query fetches the data.
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("fields");

    const QStringList all{"dnb", "ol", "google", "isbndb"};
    const QStringList dnbBook{"Die Gärten des Nordens", "Roman", "Lindqvist, Marta", "Goldmann"};
    const QStringList olBook{"Nordlicht", "Erzählungen", "Jon Berg", "Dressler"};
    const QStringList googleBook{"Sommerhaus", "Ein Ferienbuch", "Eva Sommer", "Carlsen"};
    const QStringList isbndbBook{"Winterreise", "Winterreise: Gedichte", "Müller, Wilhelm",
                                 "Stuttgart : Reclam, 1990."};
    // The state that Run::newBook leaves behind. Rows with this value prove that a failed lookup
    // does not touch what the librarian typed.
    const QStringList unchanged{"Vorläufig", "", "", ""};
    const int quick = TfrmLesarieISBN::WaitSteps;
    const int slow = 5; // a limit of 0.5 s for rows with a silent service

    // All four services are on, but only the first has a route. The single expected path shows
    // that the search ends with the first book found.
    QTest::newRow("DNB knows the book")
        << all << Routes{{DnbPath, answer(Samples::dnbFound())}} << quick << QStringList{DnbPath}
        << QStringList{} << dnbBook;
    // As 4 of 6 real answers spell it: "a" and a combining diaeresis.
    QTest::newRow("DNB spells umlauts decomposed")
        << all << Routes{{DnbPath, answer(Samples::dnbFound().replace("\xC3\xA4", "a\xCC\x88"))}}
        << quick << QStringList{DnbPath} << QStringList{} << dnbBook;
    // Shared by several rows in which the DNB does not deliver. They differ in the reason and
    // expect the same book, so each kind of failure must pass the question on.
    const Routes olFinds{{OpenLibraryPath, json(Samples::openLibraryFound())}};
    // (Each kind of unusable answer: serviceAnswers.)
    for (const auto& [name, dnb] : {std::pair{"DNB has no record", answer(Samples::dnbNotFound())},
                                    std::pair{"DNB answers HTTP 500", status(500)}}) {
        QTest::newRow(name) << all << (Routes{{DnbPath, dnb}} + olFinds) << quick
                            << QStringList{DnbPath, OpenLibraryPath} << QStringList{} << olBook;
    }
    // The user sees no message, although the first service ran into the limit. The failure of the
    // DNB does not matter as long as a later service knows the book.
    QTest::newRow("DNB slower than the limit")
        << all << (Routes{{DnbPath, hanging()}} + olFinds) << slow
        << QStringList{DnbPath, OpenLibraryPath} << QStringList{} << olBook;
    QTest::newRow("DNB off, Open Library knows the book")
        << QStringList{"ol", "google", "isbndb"} << olFinds << quick << QStringList{OpenLibraryPath}
        << QStringList{} << olBook;
    QTest::newRow("Open Library garbage, Google knows the book")
        << all
        << Routes{{DnbPath, answer(Samples::dnbNotFound())},
                  {OpenLibraryPath, answer("<html>Wartung</html>", "text/html")},
                  {GooglePath, answer(Samples::googleFirst())},
                  {GoogleVolumePath, answer(Samples::googleSecond())}}
        << quick << QStringList{DnbPath, OpenLibraryPath, GooglePath, GoogleVolumePath}
        << QStringList{} << googleBook;
    // The first Google answer names only ISBNs and no volume, so the second query is left out and
    // ISBNdb follows directly. This counts as an answer and brings no message.
    QTest::newRow("Google knows no volume, ISBNdb knows the book")
        << QStringList{"google", "isbndb"}
        << Routes{{GooglePath, answer(Samples::googleOnlyIsbns())},
                  {IsbndbPath, answer(Samples::isbndbFound())}}
        << quick << QStringList{GooglePath, IsbndbPath} << QStringList{} << isbndbBook;
    // A silent Google is reported even though ISBNdb then finds the book. The DNB and Open Library
    // differ here: their failures stay unmentioned when a later service helps.
    QTest::newRow("Google's first query slower than the limit")
        << QStringList{"google", "isbndb"}
        << Routes{{GooglePath, hanging()}, {IsbndbPath, answer(Samples::isbndbFound())}} << slow
        << QStringList{GooglePath, IsbndbPath} << QStringList{"Searchmode GOOGLEBOOKS1: timeout"}
        << isbndbBook;
    // The message says "timeout" although the server answered at once. A page that is too short is
    // never accepted, so the wait ends like one without an answer.
    QTest::newRow("Google's volume page too short to be read")
        << QStringList{"google", "isbndb"}
        << Routes{{GooglePath, answer(Samples::googleFirst())},
                  {GoogleVolumePath, answer("<feed><entry/></feed>")},
                  {IsbndbPath, answer(Samples::isbndbFound())}}
        << quick << QStringList{GooglePath, GoogleVolumePath, IsbndbPath}
        << QStringList{"Searchmode GOOGLEBOOKS2: timeout"} << isbndbBook;
    // The answer of ISBNdb is taken over even without a title, so the provisional title is lost.
    // When the DNB and Open Library know nothing, as in a later row, the fields stay as they were.
    QTest::newRow("ISBNdb knows no title: the fields are emptied")
        << QStringList{"isbndb"} << Routes{{IsbndbPath, answer(Samples::isbndbNoTitle())}} << quick
        << QStringList{IsbndbPath} << QStringList{NothingFound} << QStringList{"", "", "", ""};
    QTest::newRow("ISBNdb's empty list is too short to be read")
        << QStringList{"isbndb"} << Routes{{IsbndbPath, answer(Samples::isbndbEmptyList())}}
        << quick << QStringList{IsbndbPath} << QStringList{Timeout} << unchanged;
    // One service said no and the other stayed silent. The timeout is what the user is told,
    // because the book may still exist at the service that did not answer.
    QTest::newRow("ISBNdb slower than the limit")
        << QStringList{"dnb", "isbndb"}
        << Routes{{DnbPath, answer(Samples::dnbNotFound())}, {IsbndbPath, hanging()}} << slow
        << QStringList{DnbPath, IsbndbPath} << QStringList{Timeout} << unchanged;
    // As soon as one failure is something other than silence, the message lists each service with
    // its reason. Google also brings its own message first, so two are expected.
    QTest::newRow("every service silent")
        << QStringList{"dnb", "ol", "google"}
        << Routes{{DnbPath, status(404)}, {OpenLibraryPath, hanging()}, {GooglePath, status(503)}}
        << slow << QStringList{DnbPath, OpenLibraryPath, GooglePath}
        << QStringList{"Searchmode GOOGLEBOOKS1: timeout",
                       NoAnswer + "\r\nDeutsche Nationalbibliothek: Serverfehler (HTTP 404)"
                                  "\r\nOpen Library: keine Antwort nach 4 Sekunden"
                                  "\r\nGoogle Books: Serverfehler (HTTP 503)"}
        << unchanged;
    // Errors at once are no time-out: the message says what happened.
    QTest::newRow("both services answer HTTP 500")
        << QStringList{"dnb", "ol"}
        << Routes{{DnbPath, status(500)}, {OpenLibraryPath, status(500)}} << quick
        << QStringList{DnbPath, OpenLibraryPath}
        << QStringList{NoAnswer + "\r\nDeutsche Nationalbibliothek: Serverfehler (HTTP 500)"
                                  "\r\nOpen Library: Serverfehler (HTTP 500)"}
        << unchanged;
    // When all failures are timeouts, the short message replaces the list. The row before shows
    // the opposite case, where no service was silent.
    QTest::newRow("both services silent")
        << QStringList{"dnb", "ol"} << Routes{{DnbPath, hanging()}, {OpenLibraryPath, hanging()}}
        << slow << QStringList{DnbPath, OpenLibraryPath} << QStringList{Timeout} << unchanged;
    QTest::newRow("ISBNdb answers HTTP 500")
        << QStringList{"isbndb"} << Routes{{IsbndbPath, status(500)}} << quick
        << QStringList{IsbndbPath} << QStringList{NoAnswer + "\r\nISBNdb: Serverfehler (HTTP 500)"}
        << unchanged;
    QTest::newRow("no service knows the book")
        << QStringList{"dnb", "ol"}
        << Routes{{DnbPath, answer(Samples::dnbNotFound())},
                  {OpenLibraryPath, json(Samples::openLibraryNotFound())}}
        << quick << QStringList{DnbPath, OpenLibraryPath} << QStringList{NothingFound} << unchanged;
    // With nobody to ask, the result is the same message as for an unknown book, and no request is
    // sent.
    QTest::newRow("every service off") << QStringList{} << Routes{} << quick << QStringList{}
                                       << QStringList{NothingFound} << unchanged;
}

void TstIsbnLookup::holenFallThrough()
{
    QFETCH(QStringList, on);
    QFETCH(Routes, routes);
    QFETCH(int, steps);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, fields);

    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    for (const Route& r : routes)
        server.setRoute(r.path, r.response);
    TestLibrary lib;
    // The settings must be written before the run starts, and the server must already be
    // listening, because its address goes into them.
    writeIni(lib, lookupIni(server, on));
    verifyLoopbackOnly(lib);
    Run run;
    run.start();
    // Lowers the limit for each query and not for the whole lookup. With 5 steps and three
    // services asked, up to 15 pauses are possible.
    run.lookup->setWaitSteps(steps);
    run.tab->enableHolen();
    run.newBook();

    run.click("btnObjBearbeitenGetISBNdata");

    // Compares the path list as a whole, so a service that was asked too often, too early or after
    // a hit makes the row fail.
    QCOMPARE(paths(server), asked);
    QCOMPARE(run.messages.texts(), messages);
    QCOMPARE(run.fields(), fields);
    QVERIFY(run.books()->isEditing());
    // Every wait let the window's messages run in steps of 100 ms, at most
    // the limit's number of steps per query.
    QVERIFY(!run.shell.waits.isEmpty() || asked.isEmpty());
    for (int ms : std::as_const(run.shell.waits))
        QCOMPARE(ms, TfrmLesarieISBN::WaitStepMs);
    // The factor of at least 1 keeps the bound sensible when no service was asked. For two paths
    // and 5 steps it is 10 pauses.
    QVERIFY(run.shell.waits.size() <= steps * qMax<qsizetype>(1, asked.size()));

    // What was found is saved as it was shown.
    if (fields != QStringList{"", "", "", ""}) {
        run.edit("DBEditObjEdtBuchnummer")->setFocus();
        QTest::keyClicks(run.edit("DBEditObjEdtBuchnummer"), "B1");
        // The rows in which nothing was found leave the author empty. A name is filled in here, so
        // that the record has one before it is saved.
        if (fields[2].isEmpty())
            run.find<QComboBox>("dbcbObjEdtVerfasser")->setEditText(QStringLiteral("Jemand"));
        run.click("btnObjRecPost");
        // A record that could not be saved would stay in the editing state. Browse therefore
        // proves that the values of the lookup passed the checks made on saving.
        QCOMPARE(run.books()->state(), DataSet::State::Browse);
        const QVariant title = lib.database().scalar("SELECT Titel FROM Objekte WHERE ISBNnr = ?",
                                                     {QString::fromLatin1(Isbn)});
        QCOMPARE(title.toString(), fields[0]);
    }
}

void TstIsbnLookup::holenShowsItIsBusy()
{
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    server.setRoute(DnbPath, hanging());
    server.setRoute(OpenLibraryPath, json(Samples::openLibraryFound()));
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {"dnb", "ol"}));
    Run run;
    run.start();
    // The DNB stays silent for 2 steps, so there is a stretch of waiting in which the label can be
    // seen. Open Library then ends the lookup with a book.
    run.lookup->setWaitSteps(2);
    run.tab->enableHolen();
    run.newBook();
    auto* busy = run.form->findChild<QLabel*>(QStringLiteral("lblISBNAbfrage"));
    QVERIFY(busy);
    QVERIFY(!busy->isVisible());

    // What shows while the first service is asked: the first events the
    // wait lets run.
    bool visible = false;
    QString shown;
    // Queued before the click, because the click does not return until the lookup has ended. The
    // local variables may be captured by reference for the same reason: they are still alive when
    // the timer fires.
    QTimer::singleShot(0, busy, [&] {
        visible = busy->isVisible();
        // Reads the text the way a screen reader gets it. Without an accessible object the text
        // stays empty and the comparison below fails.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(busy);
        shown = a ? a->text(QAccessible::Name) : QString();
    });
    run.click("btnObjBearbeitenGetISBNdata");
    QVERIFY(visible);
    QCOMPARE(shown, QString::fromUtf8("ISBN-Daten werden geholt: Deutsche Nationalbibliothek …"));
    QCOMPARE(run.fields()[0], QStringLiteral("Nordlicht"));
    // The label must disappear again after a lookup that had a failure on the way, and not only
    // after a smooth one.
    QVERIFY(!busy->isVisible());
}

void TstIsbnLookup::holenChecksTheIsbn_data()
{
    QTest::addColumn<bool>("typed"); // into the editor, else stored with the book
    QTest::addColumn<QVariant>("isbn");
    QTest::addColumn<QString>("message");
    const QString length = QString::fromUtf8("Ungültige ISBN-Nummer");
    const QString checkDigit = QString::fromUtf8("Ungültige Prüfziffer in ISBN-Nummer");
    QTest::newRow("stored, too short") << false << QVariant("344241158") << length;
    QTest::newRow("stored, eleven digits") << false << QVariant("34424115800") << length;
    // A book without an ISBN has NULL in the column. It is treated like a number of the wrong
    // length and gets the same message.
    QTest::newRow("stored, none") << false << QVariant() << length;
    QTest::newRow("stored, wrong check digit, 13")
        << false << QVariant("9783442411581") << checkDigit;
    // With its two blanks the value is 12 characters long, yet the message is about the check
    // digit. The blanks must therefore be removed before the length is looked at.
    QTest::newRow("stored, wrong check digit, 10")
        << false << QVariant(" 3442411581 ") << checkDigit;
    // Clicking "Holen" leaves the editor, which drops an invalid ISBN first.
    QTest::newRow("typed, wrong check digit") << true << QVariant("9783442411581") << length;
}

void TstIsbnLookup::holenChecksTheIsbn()
{
    QFETCH(bool, typed);
    QFETCH(QVariant, isbn);
    QFETCH(QString, message);
    LoopbackHttpServer server;
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {"dnb", "ol", "google", "isbndb"}));
    // An invalid number is put into the table directly. It could not be entered through the
    // editor, which empties itself when it is left with such a number.
    if (!typed)
        lib.database().exec(
            "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus, "
            "ISBNnr) VALUES ('1', 'T', 1, 1, 0, ?);",
            {isbn});
    Run run;
    run.start();
    run.tab->enableHolen();
    if (typed)
        run.newBook(isbn.toString());
    else
        run.click("btnObjRecEdit");
    run.click("btnObjBearbeitenGetISBNdata");
    QCOMPARE(run.messages.texts(), QStringList{message});
    // The check comes before the first query, so no service is bothered with a number that cannot
    // exist.
    QVERIFY(server.requests().isEmpty());
}

void TstIsbnLookup::ownCatalogueFirst_data()
{
    // With editSelf the only copy in the catalogue is the record being edited. The search for the
    // same ISBN must leave it out, or the book would be offered its own data.
    QTest::addColumn<bool>("editSelf");
    QTest::addColumn<bool>("take");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("requests");
    QTest::newRow("taken") << false << true
                           << QStringList{"Alte Gärten", "Band 1", "Rose, Ida", "Hansa"} << 0;
    QTest::newRow("declined: the services follow")
        << false << false
        << QStringList{"Die Gärten des Nordens", "Roman", "Lindqvist, Marta", "Goldmann"} << 1;
    QTest::newRow("the book being edited does not count")
        << true << false
        << QStringList{"Die Gärten des Nordens", "Roman", "Lindqvist, Marta", "Goldmann"} << 1;
}

void TstIsbnLookup::ownCatalogueFirst()
{
    QFETCH(bool, editSelf);
    QFETCH(bool, take);
    QFETCH(QStringList, fields);
    QFETCH(int, requests);
    LoopbackHttpServer server;
    server.setRoute(DnbPath, answer(Samples::dnbFound()));
    TestLibrary lib;
    // The catalogue's copy carries the ISBN with a lower-case check character.
    lib.database().exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Untertitel, Verfasser, "
                        "Verlag, Genre, Zustand, Ausleihstatus, ISBNnr) VALUES (7, 'A-7', 'Alte "
                        "Gärten', 'Band 1', 'Rose, Ida', 'Hansa', 1, 1, 0, '080442957x');");
    writeIni(lib, lookupIni(server, {"dnb"}));
    Run run;
    run.start();
    run.tab->enableHolen();
    if (editSelf) {
        run.click("btnObjRecEdit");
    } else {
        // Typed with a capital X, while the stored copy has a small one. Finding it requires a
        // comparison that ignores the case.
        run.newBook(QStringLiteral("080442957X"));
        // The reply must be set before the click, because the question comes up while the click is
        // still being handled.
        run.messages.answer(take);
    }
    QVERIFY(run.books()->isEditing());
    run.click("btnObjBearbeitenGetISBNdata");

    if (!editSelf) {
        QCOMPARE(run.messages.shown().size(), 1);
        // The question has three buttons. The test gives only yes or no, and a no leads on to the
        // services instead of ending the lookup.
        QCOMPARE(run.messages.shown().first().kind, QStringLiteral("yesnocancel"));
        QCOMPARE(
            run.messages.texts().first(),
            QString::fromUtf8("ISBN DATEN IN EIGENER DATENBANK GEFUNDEN!\r\n\r\n"
                              "Es gibt schon ein Buch mit dieser ISBN-Nummer in der "
                              "Bücherliste! \r\nFolgende Daten können übernommen werden von "
                              "Buch-Nr.: A-7\r\n\r\nTitel: Alte Gärten\r\nUntertitel: Band 1\r\n"
                              "Autor: Rose, Ida\r\nVerlag: Hansa\r\n\r\n"
                              "Sollen die Daten übernommen werden?"));
    } else {
        QVERIFY(run.messages.shown().isEmpty());
    }
    QCOMPARE(run.fields(), fields);
    // Zero requests when the data is taken over: the services are asked only after the library's
    // own books, and only if these did not settle the matter.
    QCOMPARE(server.requests().size(), requests);
}

void TstIsbnLookup::hostileValues()
{
    // The values as they must appear in the fields. The title of 10000 letters is cut to 255; the
    // line break becomes a blank; the two control characters vanish, while the harmless rest [2J
    // stays. Tags and SQL are plain text and are not altered.
    const QStringList fields{QString(255, QLatin1Char('T')), "Zeile zwei[2J",
                             "<script>alert(1)</script>", "Verlag'); DROP TABLE Objekte;--"};
    LoopbackHttpServer server;
    // The DNB answers without a record, so that the prepared answer of Open Library is reached.
    server.setRoute(DnbPath, answer(Samples::dnbNotFound()));
    server.setRoute(OpenLibraryPath,
                    json("{\"ISBN:9783442411580\": {\"title\": \"" + QByteArray(10000, 'T') +
                         "\", \"subtitle\": \"Zeile\\nzwei\\u0007\\u001b[2J\", \"authors\": "
                         "[{\"name\": \"<script>alert(1)</script>\"}], \"publishers\": [{\"name\": "
                         "\"Verlag'); DROP TABLE Objekte;--\"}]}}"));
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {"dnb", "ol"}));
    Run run;
    run.start();
    run.tab->enableHolen();
    run.newBook();
    run.click("btnObjBearbeitenGetISBNdata");
    // The fields still show the apostrophe here. It is replaced only on the way into the table,
    // which is why the loop further down expects another character.
    QCOMPARE(run.fields(), fields);
    QCOMPARE(run.messages.texts(), QStringList{});

    // Saved as shown; the apostrophe is stored as the acute accent.
    QTest::keyClicks(run.edit("DBEditObjEdtBuchnummer"), "H1");
    run.click("btnObjRecPost");
    QCOMPARE(run.books()->state(), DataSet::State::Browse);
    QSqlQuery q = lib.database().query(
        "SELECT Titel, Untertitel, Verfasser, Verlag FROM Objekte WHERE Buchnummer = 'H1'");
    QVERIFY(q.next());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(q.value(i).toString(), QString(fields[i]).replace('\'', QChar(0x00B4)));
    // One book and a table that can still be counted: the SQL inside the publisher's name was
    // stored as text and not carried out.
    QCOMPARE(lib.database().scalar("SELECT Count(*) FROM Objekte").toInt(), 1);
}

void TstIsbnLookup::lookupStopsWhenTheEditEnds()
{
    LoopbackHttpServer server;
    // The answer needs 600 ms and the record is cancelled after 150 ms, so the cancelling falls
    // into the first wait. The gap should stay wide enough for slow machines.
    Response slowDnb = answer(Samples::dnbFound());
    slowDnb.delayMs = 600;
    server.setRoute(DnbPath, slowDnb);
    server.setRoute(OpenLibraryPath, json(Samples::openLibraryFound()));
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {"dnb", "ol"}));
    Run run;
    run.start();
    run.tab->enableHolen();
    run.newBook();
    // The librarian discards the new book while the service is still silent.
    QTimer::singleShot(150, run.form.get(), [&run] { run.click("btnObjRecCancel"); });
    // The timer fires inside this call, because the wait lets events run. The lookup therefore has
    // to check after waiting whether the record it should fill is still being edited.
    run.click("btnObjBearbeitenGetISBNdata");
    QCOMPARE(run.books()->state(), DataSet::State::Browse);
    // Open Library is switched on and would know the book, but it is no longer asked once the
    // record is gone.
    QCOMPARE(paths(server), QStringList{DnbPath});
    QVERIFY(run.messages.shown().isEmpty());
    // The running state must be cleared on this way out too, and not only after a lookup that ran
    // to its end.
    QVERIFY(!run.fetch->isRunning());
    // The service's late answer was never read.
    QVERIFY(!run.lookup->isDone());
    // The reason is written to the log alone. The librarian ended the work on purpose and needs no
    // message about it.
    QVERIFY(run.fetch->logMemo()->toPlainText().contains("nicht mehr bearbeitet"));
    QCOMPARE(lib.database().scalar("SELECT Count(*) FROM Objekte").toInt(), 0);
}

// ---- The ISBN editor ------------------------------------------------------------------

void TstIsbnLookup::isbnEditorKeys_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("holenEnabled");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("requests");
    QTest::newRow("valid ISBN: Holen runs")
        << "9783442411580" << true << "9783442411580" << QStringList{} << 1;
    // Enter still leaves the number in the data set, but a disabled "Holen" cannot be reached
    // through the keyboard either.
    QTest::newRow("valid ISBN, Holen disabled")
        << "9783442411580" << false << "9783442411580" << QStringList{} << 0;
    // Enter reports the wrong check digit and keeps the number, so it can be corrected. Leaving
    // the editor does the reverse: it drops the number without a message.
    QTest::newRow("wrong check digit")
        << "9783442411581" << true << "9783442411581"
        << QStringList{"Ungültige ISBN-Nr gefunden (Prüfziffer falsch)"} << 0;
    // A field with nothing but blanks counts as empty. Enter neither complains nor asks a service,
    // and the blanks stay.
    QTest::newRow("blanks only") << "   " << true << "   " << QStringList{} << 0;
}

void TstIsbnLookup::isbnEditorKeys()
{
    QFETCH(QString, typed);
    QFETCH(bool, holenEnabled);
    QFETCH(QString, field);
    QFETCH(QStringList, messages);
    QFETCH(int, requests);
    LoopbackHttpServer server;
    server.setRoute(DnbPath, answer(Samples::dnbFound()));
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {"dnb"}));
    Run run;
    run.start();
    if (holenEnabled)
        run.tab->enableHolen();
    run.newBook(typed);
    QTest::keyClick(run.isbnEditor(), Qt::Key_Return);
    QCOMPARE(run.books()->fieldText("ISBNnr"), field);
    QCOMPARE(run.messages.texts(), messages);
    QCOMPARE(server.requests().size(), requests);
    // The title tells whether the lookup really filled the record. Where no request is expected,
    // the provisional title must still be there.
    QCOMPARE(run.books()->fieldText("Titel"), requests ? QString::fromUtf8("Die Gärten des Nordens")
                                                       : QString::fromUtf8("Vorläufig"));
    // The key goes to the editor alone: the book is still being edited.
    QVERIFY(run.books()->isEditing());
}

void TstIsbnLookup::leavingTheIsbnEditor_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byMessageBox");
    QTest::addColumn<QString>("kept");
    // The number vanishes without a message. The "Holen" test relies on this when it types a wrong
    // check digit and gets the complaint about an invalid number.
    QTest::newRow("invalid ISBN vanishes") << "12345" << false << "";
    QTest::newRow("valid ISBN stays") << "3442411580" << false << "3442411580";
    QTest::newRow("a message box is no leaving") << "12345" << true << "12345";
}

void TstIsbnLookup::leavingTheIsbnEditor()
{
    QFETCH(QString, typed);
    QFETCH(bool, byMessageBox);
    QFETCH(QString, kept);
    LoopbackHttpServer server;
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {}));
    Run run;
    run.start();
    run.newBook(typed);
    if (byMessageBox) {
        // What a real message box does to the focus.
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(run.isbnEditor(), &out);
        QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(run.isbnEditor(), &in);
    } else {
        // Moves the focus within the window, which is a real leaving of the editor and starts the
        // check.
        run.edit("DBEditObjEdtTitel")->setFocus();
    }
    QCOMPARE(run.isbnEditor()->text(), kept);
    // Both the editor and the data set are compared, since a number removed from only one of them
    // would come back or be saved unseen.
    QCOMPARE(run.books()->fieldText("ISBNnr"), kept);
    QVERIFY(run.messages.shown().isEmpty());
}

void TstIsbnLookup::holenEnabling()
{
    LoopbackHttpServer server;
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {}));
    Run run;
    run.start();
    // Two conditions must hold for the button: enableHolen was called, and a record is open for
    // editing. The test adds them one after the other and then takes the second away again.
    QVERIFY(!run.holen()->isEnabled());
    run.tab->enableHolen();
    // Only usable while a book is edited or inserted.
    QVERIFY(!run.holen()->isEnabled());
    run.newBook();
    QVERIFY(run.holen()->isEnabled());
    run.click("btnObjRecCancel");
    QVERIFY(!run.holen()->isEnabled());
}

void TstIsbnLookup::lookupWindow()
{
    LoopbackHttpServer server;
    server.setRoute(IsbndbPath, answer(Samples::isbndbFound()));
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {"isbndb"}));
    Run run;
    // Called before start-up, as a preparation of the hidden window. The checks below make sure it
    // leaves no trace: the window is hidden, and the attribute that would keep it off the screen
    // is cleared.
    run.lookup->prepareOffScreen();
    run.start();
    TfrmLesarieISBN* window = run.lookup;
    QCOMPARE(window->windowTitle(), QStringLiteral("Lesarie ISBN Abfrage - unsichtbar -"));
    QVERIFY(!window->isVisible());
    // If this attribute stayed set, the key combination further down would make the window count
    // as visible while nobody could see it.
    QVERIFY(!window->testAttribute(Qt::WA_DontShowOnScreen));
    QCOMPARE(window->searchmode(), QStringLiteral("ISBNDB"));

    // Shift+Ctrl+T on "Holen" shows and hides it.
    run.tab->enableHolen();
    run.newBook();
    run.holen()->setFocus();
    QTest::keyClick(run.holen(), Qt::Key_T, Qt::ShiftModifier | Qt::ControlModifier);
    QVERIFY(window->isVisible());
    QTest::keyClick(run.holen(), Qt::Key_T, Qt::ShiftModifier | Qt::ControlModifier);
    QVERIFY(!window->isVisible());
    // Control alone must do nothing, so the window cannot be opened by a slip on the more common
    // combination.
    QTest::keyClick(run.holen(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!window->isVisible());

    // "Go": the ISBNdb query of the test ISBN with the access key.
    window->findChild<QPushButton*>("btnGo")->click();
    // This click returns before the answer is there, unlike the one on "Holen". The comparison is
    // therefore repeated until the answer has been read or Qt's time limit is over.
    QTRY_COMPARE(window->findChild<QLineEdit*>("Edit1")->text(), QStringLiteral("12"));
    QCOMPARE(server.requests().size(), 1);
    // Compares the target with its query, since the order of the parameters and the access key
    // from the settings are part of what is checked.
    QCOMPARE(server.requests().first().target,
             QByteArray("/isbndb/api/books.xml?access_key=AB12CD34&index1=isbn&value1=9783442411580"
                        "&results=details"));
    // The memo holds the rendered text and not the bytes of the answer; it is the text from which
    // the record below was read.
    QVERIFY(window->findChild<QPlainTextEdit*>("myMemo")->toPlainText().contains(
        "<Title>Winterreise</Title>"));
    IsbnRecord r;
    window->GetISBNRecord(r);
    QCOMPARE(r.isbnTitel, QStringLiteral("Winterreise"));
}

// ---- Direct searches ---------------------------------------------------------------

void TstIsbnLookup::directSearch_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened"); // path and query as sent
    // The base in the settings ends in /gsearch, and the program adds the page and the query. The
    // & of the search term is encoded, so the term stays in one piece.
    QTest::newRow("Google, button") << "edtEinstellungen_SucheGoogle" << false << "Max & Moritz"
                                    << "/gsearch/books?q=Max%20%26%20Moritz";
    QTest::newRow("Google, Enter") << "edtEinstellungen_SucheGoogle" << true << "9783442411580"
                                   << "/gsearch/books?q=9783442411580";
    QTest::newRow("ISBNdb, umlaut and plus") << "edtEinstellungen_SucheISBNDB" << true << "Bär+Co"
                                             << "/isearch/search-all.html?kw=B%C3%A4r%2BCo";
}

void TstIsbnLookup::directSearch()
{
    QFETCH(QString, edit);
    QFETCH(bool, byEnter);
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    LoopbackHttpServer server;
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {}));
    Run run;
    // Before start-up has read the settings, the group names the usual domain.
    QCOMPARE(run.find<QGroupBox>("RzGB_Einstellungen_SucheISBNDB")->title(),
             QStringLiteral("Direkt bei isbndb.com suchen"));
    // Start-up reads the settings and with them the address of the search page. The title of the
    // ISBNdb group changes to the host found there, while the Google group keeps a fixed title.
    run.start();
    QCOMPARE(run.find<QGroupBox>("RzGB_Einstellungen_SucheGoogle")->title(),
             QStringLiteral("Direkt bei Google Books suchen"));
    QCOMPARE(run.find<QGroupBox>("RzGB_Einstellungen_SucheISBNDB")->title(),
             QStringLiteral("Direkt bei 127.0.0.1 suchen"));
    QLineEdit* e = run.edit(edit.toLatin1().constData());
    QCOMPARE(e->accessibleName(), QStringLiteral("Suchbegriff (z.B. ISBN-Nr.) :"));
    // Shows the settings page first, because an editor on a hidden page would not get the focus
    // and the button could not be clicked.
    run.pages()->setCurrentIndex(TLesarieForm::PageEinstellungen);
    e->setFocus();
    typeText(e, typed);
    if (byEnter) {
        QTest::keyClick(e, Qt::Key_Return);
    } else {
        auto* button = run.find<QToolButton>(edit == "edtEinstellungen_SucheGoogle"
                                                 ? "btnEinstellungen_SucheGoogle"
                                                 : "btnEinstellungen_SucheISBNDB");
        QVERIFY(!button->accessibleName().isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The program hands the address to the shell instead of fetching it. The test's shell only
    // notes it, so no browser starts and the server must not see a request.
    QCOMPARE(run.shell.opened.size(), 1);
    const QUrl url = run.shell.opened.first();
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    // Scheme and host are left out, as the port of the test's server is not known to the table.
    // What remains is the path and the query exactly as they are sent.
    QCOMPARE(QString::fromLatin1(url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)),
             opened);
    QVERIFY(server.requests().isEmpty());
}

// ---- The program as it starts --------------------------------------------------------

void TstIsbnLookup::programWindows()
{
    LoopbackHttpServer server;
    server.setRoute(DnbPath, answer(Samples::dnbFound()));
    TestLibrary lib;
    writeIni(lib, lookupIni(server, {"dnb"}));
    // Uses the plain FormRun, because ProgramWindows is to create the lookup parts here. A Run
    // would add a second set to the same form.
    FormRun run;
    // Created before start-up, so the parts it adds are in place when the settings are read and
    // the pages are filled.
    ProgramWindows windows(*run.form);
    QVERIFY(windows.isbnLookup && !windows.isbnLookup->isVisible());
    QVERIFY(run.start());
    QVERIFY(!windows.isbnLookup->isVisible());

    // The settings tab: the genre group, then the two direct searches.
    QVBoxLayout* groups = run.form->settingsTab()->groupsLayout();
    // Collects the names of the widgets in the order of the layout. Entries that are spacers or
    // nested layouts have no widget and are skipped.
    QStringList order;
    for (int i = 0; i < groups->count(); ++i)
        if (QWidget* w = groups->itemAt(i)->widget())
            order << w->objectName();
    // Only the last three names are compared, so groups may be added further up without touching
    // this test.
    QCOMPARE(order.mid(order.size() - 3),
             (QStringList{"RzGb_GenreTypen", "RzGB_Einstellungen_SucheGoogle",
                          "RzGB_Einstellungen_SucheISBNDB"}));

    // "Holen" is ready for the first new book.
    run.form->pageControl()->setCurrentIndex(TLesarieForm::PageBuecher);
    run.click("btnObjRecInsert");
    // The test never calls enableHolen. The button can be ready only if the program's own start
    // has done so.
    QVERIFY(run.button("btnObjBearbeitenGetISBNdata")->isEnabled());
    run.edit("DBEditObjEdtISBN")->setFocus();
    QTest::keyClicks(run.edit("DBEditObjEdtISBN"), Isbn);
    QTest::keyClick(run.edit("DBEditObjEdtISBN"), Qt::Key_Return);
    // Reads the editor and not the data set, so the whole way is covered: Enter, query, answer,
    // record and display.
    QCOMPARE(run.edit("DBEditObjEdtTitel")->text(), QString::fromUtf8("Die Gärten des Nordens"));
    QVERIFY(run.form->findChild<QPlainTextEdit*>("Memo1")->isHidden());
}

// Supplies main with a QApplication, which the widgets need. The moc file in the next line must be
// included here because the test class is declared in a source file and not in a header.
QTEST_MAIN(TstIsbnLookup)
#include "tst_isbnlookup.moc"

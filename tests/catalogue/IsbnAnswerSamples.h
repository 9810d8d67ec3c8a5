/*
 * Supplies complete answer bodies as byte arrays, so that the parsing of a book look-up can be
 * exercised without a network. For each of the four services there is one answer with a book and
 * at least one that gives no usable book. The functions keep no state and are inline, so several
 * test programs can include the header. The Google answers go through googleFeed(), which wraps an
 * entry in a feed of realistic length; googleFirst() and googleSecond() belong together through
 * the volume identifier they share by default.
 */
#pragma once

// Recorded answers of the book services, in each service's documented
// format: the SRU interface of the German National Library (searchRetrieve,
// version 1.1, MARC21-xml records), Open Library's books API (jscmd=data),
// the Google Books GData volume feed (Atom with Dublin Core elements) and the
// ISBNdb v1 books API (books.xml, results=details). The book data is made up.

#include <QByteArray>
#include <QString>

namespace Samples {

// One MARC21 record: 100 author, 245 title with non-sorting marks around the
// article and catalogue-card punctuation, 264 publisher.
inline QByteArray dnbFound()
{
    // The outer SRU record and the inner MARC21 record share the element name and differ only in
    // namespace. Subfield a occurs under 020, 100, 245 and 264, so its meaning depends on the tag
    // around it. Without marks and punctuation, 245 a and b read "Die Gärten des Nordens" and
    // "Roman". Umlauts are written as UTF-8 bytes: a \x escape swallows all hex digits after it,
    // so a letter from a to f directly behind one needs a split literal.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<searchRetrieveResponse xmlns=\"http://www.loc.gov/zing/srw/\">\n"
           "  <version>1.1</version>\n"
           "  <numberOfRecords>1</numberOfRecords>\n"
           "  <records>\n"
           "    <record>\n"
           "      <recordSchema>MARC21-xml</recordSchema>\n"
           "      <recordPacking>xml</recordPacking>\n"
           "      <recordData>\n"
           "        <record xmlns=\"http://www.loc.gov/MARC21/slim\" type=\"Bibliographic\">\n"
           "          <leader>00000nam a2200000 c 4500</leader>\n"
           "          <controlfield tag=\"001\">1012345678</controlfield>\n"
           "          <datafield tag=\"020\" ind1=\" \" ind2=\" \">\n"
           "            <subfield code=\"a\">9783442411580</subfield>\n"
           "          </datafield>\n"
           "          <datafield tag=\"100\" ind1=\"1\" ind2=\" \">\n"
           "            <subfield code=\"0\">(DE-588)123456789</subfield>\n"
           "            <subfield code=\"a\">Lindqvist, Marta</subfield>\n"
           "            <subfield code=\"4\">aut</subfield>\n"
           "          </datafield>\n"
           "          <datafield tag=\"245\" ind1=\"1\" ind2=\"0\">\n"
           "            <subfield code=\"a\">&#x98;Die &#x9C;G\xC3\xA4rten des Nordens "
           ":</subfield>\n"
           "            <subfield code=\"b\">Roman /</subfield>\n"
           "            <subfield code=\"c\">Marta Lindqvist</subfield>\n"
           "          </datafield>\n"
           "          <datafield tag=\"264\" ind1=\" \" ind2=\"1\">\n"
           "            <subfield code=\"a\">M\xC3\xBCnchen</subfield>\n"
           "            <subfield code=\"b\">Goldmann</subfield>\n"
           "            <subfield code=\"c\">1990</subfield>\n"
           "          </datafield>\n"
           "        </record>\n"
           "      </recordData>\n"
           "      <recordPosition>1</recordPosition>\n"
           "    </record>\n"
           "  </records>\n"
           "</searchRetrieveResponse>\n";
}

// No hit is a regular answer with the count 0, and the records element is absent altogether, not
// empty.
inline QByteArray dnbNotFound()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<searchRetrieveResponse xmlns=\"http://www.loc.gov/zing/srw/\">\n"
           "  <version>1.1</version>\n"
           "  <numberOfRecords>0</numberOfRecords>\n"
           "</searchRetrieveResponse>\n";
}

// A refused query carries neither a count nor records, only the diagnostic in a namespace of its
// own. That sets it apart from dnbNotFound(), where the query was understood.
inline QByteArray dnbDiagnostic()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<searchRetrieveResponse xmlns=\"http://www.loc.gov/zing/srw/\">\n"
           "  <version>1.1</version>\n"
           "  <diagnostics>\n"
           "    <diagnostic xmlns=\"http://www.loc.gov/zing/srw/diagnostic/\">\n"
           "      <uri>info:srw/diagnostic/1/10</uri>\n"
           "      <message>Query syntax error</message>\n"
           "    </diagnostic>\n"
           "  </diagnostics>\n"
           "</searchRetrieveResponse>\n";
}

// The book sits under a key made of "ISBN:" and the number, so it is found only under that same
// string. The second author has a name but no url, which shows that url cannot be relied on. Title
// and subtitle are separate members, and the year is a string.
inline QByteArray openLibraryFound()
{
    return "{\"ISBN:9783442411580\": {\"url\": \"https://openlibrary.org/books/OL1M/x\", "
           "\"key\": \"/books/OL1M\", \"title\": \"Nordlicht\", \"subtitle\": "
           "\"Erz\xC3\xA4hlungen\", "
           "\"authors\": [{\"url\": \"https://openlibrary.org/authors/OL1A/x\", \"name\": \"Jon "
           "Berg\"}, {\"name\": \"Ida Berg\"}], \"publishers\": [{\"name\": \"Dressler\"}], "
           "\"publish_date\": \"2001\"}}";
}

// An unknown number gives an empty object, which is still valid JSON: the missing key is the only
// sign that there is no book.
inline QByteArray openLibraryNotFound()
{
    return "{}";
}

// A Google volume feed: enough header lines for a real answer (the lookup
// takes an answer of fewer than 50 lines for an error page), then `entry`.
inline QByteArray googleFeed(const QByteArray& entry)
{
    // The feed has an id and a title of its own outside the entry. They are plain Atom elements,
    // so they must not be taken for the book's dc:identifier and dc:title.
    QByteArray feed = "<?xml version='1.0' encoding='UTF-8'?>\n"
                      "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
                      "xmlns:openSearch=\"http://a9.com/-/spec/opensearchrss/1.0/\" "
                      "xmlns:gbs=\"http://schemas.google.com/books/2008\" "
                      "xmlns:dc=\"http://purl.org/dc/terms\">\n"
                      "<id>http://www.google.com/books/feeds/volumes</id>\n"
                      "<updated>2010-05-04T10:00:00.000Z</updated>\n"
                      "<title type=\"text\">Search results</title>\n";
    // Five header lines, these fifty links, the total and the closing tag make 57 lines even
    // before the entry adds its own, which keeps the feed above the limit of 50.
    for (int i = 0; i < 50; ++i)
        feed += "<link rel=\"http://schemas.google.com/g/2005#feed\" type=\"application/atom+xml\" "
                "href=\"http://www.google.com/books/feeds/volumes/" +
                QByteArray::number(i) + "\"/>\n";
    // The entry goes in as it is, so it has to be well-formed XML and end with its own line break.
    // The total stays 1 whatever the entry holds.
    feed += "<openSearch:totalResults>1</openSearch:totalResults>\n" + entry + "</feed>\n";
    return feed;
}

// First query: two ISBN identifiers before the volume identifier.
inline QByteArray googleFirst(const QByteArray& volumeId = "aBcD12xyz")
{
    // All three identifiers use the same element. Only the "ISBN:" prefix tells the two book
    // numbers from the volume identifier, which comes last, so a reader that takes the first
    // identifier gets the wrong one.
    return googleFeed("<entry>\n<dc:identifier>ISBN:3442411580</dc:identifier>\n"
                      "<dc:identifier>ISBN:9783442411580</dc:identifier>\n"
                      "<dc:identifier>" +
                      volumeId + "</dc:identifier>\n</entry>\n");
}

// With no identifier other than an ISBN, the entry offers no volume to ask for in a second query.
inline QByteArray googleOnlyIsbns()
{
    return googleFeed("<entry>\n<dc:identifier>ISBN:3442411580</dc:identifier>\n</entry>\n");
}

inline QByteArray googleSecond(const QByteArray& volumeId = "aBcD12xyz")
{
    // Creator and title each occur twice. The two titles have no attribute to tell them apart,
    // only their order: "Sommerhaus" first, "Ein Ferienbuch" second. The default volume identifier
    // equals the one in googleFirst().
    return googleFeed("<entry>\n<dc:creator>Eva Sommer</dc:creator>\n"
                      "<dc:creator>Tom Sommer</dc:creator>\n"
                      "<dc:identifier>" +
                      volumeId +
                      "</dc:identifier>\n<dc:publisher>Carlsen</dc:publisher>\n"
                      "<dc:title>Sommerhaus</dc:title>\n<dc:title>Ein Ferienbuch</dc:title>\n"
                      "</entry>\n");
}

inline QByteArray isbndbFound()
{
    // The texts need tidying by the reader: AuthorsText ends in a comma and a blank, TitleLong
    // repeats the title before the colon, and PublisherText holds place, name and year in one
    // string, "Stuttgart : Reclam, 1990."
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ISBNdb server_time=\"2009-01-01T12:00:00Z\">\n"
           "<BookList total_results=\"1\" page_size=\"10\" page_number=\"1\" shown_results=\"1\">\n"
           "<BookData book_id=\"winterreise\" isbn=\"3442411580\" isbn13=\"9783442411580\">\n"
           "<Title>Winterreise</Title>\n"
           "<TitleLong>Winterreise: Gedichte</TitleLong>\n"
           "<AuthorsText>M\xC3\xBCller, Wilhelm, </AuthorsText>\n"
           "<PublisherText publisher_id=\"reclam\">Stuttgart : Reclam, 1990.</PublisherText>\n"
           "<Details dewey_decimal=\"\" language=\"ger\" />\n"
           "</BookData>\n"
           "</BookList>\n"
           "</ISBNdb>\n";
}

// A book entry without a title, long enough to be read.
inline QByteArray isbndbNoTitle()
{
    // The count says 1 and the title elements exist but are empty, so neither the count nor the
    // presence of an element shows that the title is missing. PublisherText and Details are left
    // out entirely.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ISBNdb server_time=\"2009-01-01T12:00:00Z\">\n"
           "<BookList total_results=\"1\" page_size=\"10\" page_number=\"1\" shown_results=\"1\">\n"
           "<BookData book_id=\"x\" isbn=\"3442411580\" isbn13=\"9783442411580\">\n"
           "<Title></Title>\n"
           "<TitleLong></TitleLong>\n"
           "<AuthorsText></AuthorsText>\n"
           "</BookData>\n"
           "</BookList>\n"
           "</ISBNdb>\n";
}

// ISBNdb's answer for an unknown ISBN: an empty list, too short to be read.
inline QByteArray isbndbEmptyList()
{
    // The list element closes itself, its end standing in the second literal of the same line.
    // That makes four lines in all, against ten in isbndbNoTitle().
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ISBNdb server_time=\"2009-01-01T12:00:00Z\">\n"
           "<BookList total_results=\"0\" page_size=\"10\" page_number=\"1\" shown_results=\"0\" "
           "/>\n"
           "</ISBNdb>\n";
}

} // namespace Samples

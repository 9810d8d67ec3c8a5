#pragma once

#include <QString>
#include <QUrl>

class IniDocument;

// Where "Holen" asks for a book's data, and the addresses of its queries.
//
// Four services can answer, tried in this order after the own catalogue:
// the German National Library's SRU interface, Open Library's books API, the
// Google Books volume feed and the ISBNdb books API. Each is a setting of
// the INI file (section "ISBNAbfrage"): a switch and a base address. A
// service runs when it is switched on and its address is a web address
// (http or https); anything else leaves it out without a word. The first two
// answer today without a key and are on by default; the Google feed and
// ISBNdb's v1 API are gone, so their addresses are empty by default and a
// library that runs a compatible service fills them in.
//
// Every address is built with QUrl: the ISBN, the access key and a volume
// identifier taken from an answer are percent-encoded, so none of them can
// change which server or path is asked.
struct IsbnSources
{
    struct Source
    {
        bool on = false;
        QUrl base;
        bool usable() const { return on && base.isValid() && !base.host().isEmpty(); }
    };
    Source dnb;
    Source openLibrary;
    Source google;
    Source isbndb;
    QString isbndbKey;
    // The web pages of the direct searches on the settings tab.
    QUrl googleSearchPage;
    QUrl isbndbSearchPage;

    static IsbnSources read(const IniDocument& ini);

    // SRU searchRetrieve for one ISBN, one MARC21-xml record. The index "num"
    // holds every number of a record (ISBN, ISSN, ...); it is the one the
    // service lists for ISBNs in its own index description.
    static QUrl dnbQuery(const QUrl& base, const QString& isbn);
    // Books API: bibkeys=ISBN:<isbn>, format=json, jscmd=data.
    static QUrl openLibraryQuery(const QUrl& base, const QString& isbn);
    // The key Open Library answers under.
    static QString openLibraryKey(const QString& isbn);
    // "/books/feeds/volumes?q=ISBN<isbn>"
    static QUrl googleFirstQuery(const QUrl& base, const QString& isbn);
    // "/books/feeds/volumes/<volume identifier>"
    static QUrl googleSecondQuery(const QUrl& base, const QString& volumeId);
    // "/api/books.xml?access_key=..&index1=isbn&value1=..&results=details"
    static QUrl isbndbQuery(const QUrl& base, const QString& key, const QString& isbn);
    // "/books?q=<text>" and "/search-all.html?kw=<text>"
    static QUrl googleSearch(const QUrl& page, const QString& text);
    static QUrl isbndbSearch(const QUrl& page, const QString& text);

    // A base address from the settings: only http and https count; anything
    // else (a file, a program) gives an invalid QUrl.
    static QUrl webAddress(const QString& text);
};

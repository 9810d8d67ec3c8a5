/*
 * Turns the settings of the INI file into sources and builds the address of each query from them.
 * read passes each address through webAddress, so an unsuitable one becomes an empty QUrl, which
 * usable() then refuses. The query functions differ only in path and parameters and leave the
 * joining and encoding to withPathAndQuery. None of them keeps any state.
 */
#include "IsbnSources.h"

#include "IniKeys.h"

#include <QStringList>

namespace {

// Also encodes the characters that divide an address: "ISBN:344" becomes "ISBN%3A344". The result
// is plain ASCII, so Latin-1 loses nothing.
QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// `base` with `path` appended to its own path and the query `pairs` (names
// as they stand, values percent-encoded).
QUrl withPathAndQuery(const QUrl& base, const QString& encodedPath,
                      const QList<QPair<QString, QString>>& pairs)
{
    // An invalid base must not be extended, or a path without a server would come out.
    if (!base.isValid())
        return {};
    QUrl url = base;
    // The path is read in encoded form and set in tolerant mode, so a "%2F" in it stays as it is;
    // the default mode of setPath would turn it into "%252F".
    QString path = base.path(QUrl::FullyEncoded);
    // The appended path brings its own slash: "/service/" and "/api/books" give
    // "/service/api/books". With nothing appended, the closing slash is dropped all the same.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + encodedPath, QUrl::TolerantMode);
    QStringList query;
    for (const auto& [name, value] : pairs)
        query << name + QLatin1Char('=') + encoded(value);
    // A query already present in the base address is replaced, or removed when there are no pairs.
    if (query.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(query.join(QLatin1Char('&')), QUrl::TolerantMode);
    url.setFragment(QString());
    return url;
}

IsbnSources::Source sourceFrom(const IniDocument& ini, const IniKeys::BoolKey& on,
                               const IniKeys::TextKey& address, const QString& def)
{
    IsbnSources::Source s;
    s.on = readKey(ini, on);
    s.base = IsbnSources::webAddress(readKey(ini, address, def));
    return s;
}

} // namespace

QUrl IsbnSources::webAddress(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // Strict mode rejects a malformed address instead of repairing it.
    QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    return url;
}

IsbnSources IsbnSources::read(const IniDocument& ini)
{
    IsbnSources s;
    s.dnb = sourceFrom(ini, IniKeys::DnbAktiv, IniKeys::DnbAdresse,
                       QString::fromLatin1(IniKeys::DnbAdresseDefault));
    s.openLibrary = sourceFrom(ini, IniKeys::OpenLibraryAktiv, IniKeys::OpenLibraryAdresse,
                               QString::fromLatin1(IniKeys::OpenLibraryAdresseDefault));
    s.google = sourceFrom(ini, IniKeys::GoogleAktiv, IniKeys::GoogleAdresse, QString());
    s.isbndb = sourceFrom(ini, IniKeys::ISBNdbAktiv, IniKeys::ISBNdbAdresse, QString());
    // Blanks around the key would otherwise be sent as "%20" and become part of it.
    s.isbndbKey = readKey(ini, IniKeys::ISBNdbZugangsschluessel).trimmed();
    s.googleSearchPage = webAddress(readKey(ini, IniKeys::GoogleSuchseite,
                                            QString::fromLatin1(IniKeys::GoogleSuchseiteDefault)));
    s.isbndbSearchPage = webAddress(readKey(ini, IniKeys::ISBNdbSuchseite,
                                            QString::fromLatin1(IniKeys::ISBNdbSuchseiteDefault)));
    return s;
}

QUrl IsbnSources::dnbQuery(const QUrl& base, const QString& isbn)
{
    // The "=" inside the value is encoded as well, giving "query=num%3D3442411580", so it cannot
    // be mistaken for the one that ends the name.
    return withPathAndQuery(base, QString(),
                            {{QStringLiteral("version"), QStringLiteral("1.1")},
                             {QStringLiteral("operation"), QStringLiteral("searchRetrieve")},
                             {QStringLiteral("query"), QStringLiteral("num=") + isbn},
                             {QStringLiteral("recordSchema"), QStringLiteral("MARC21-xml")},
                             {QStringLiteral("maximumRecords"), QStringLiteral("1")}});
}

// Used for the query and, by Holen, for reading the answer, so both always name the book alike.
QString IsbnSources::openLibraryKey(const QString& isbn)
{
    return QStringLiteral("ISBN:") + isbn;
}

QUrl IsbnSources::openLibraryQuery(const QUrl& base, const QString& isbn)
{
    return withPathAndQuery(base, QStringLiteral("/api/books"),
                            {{QStringLiteral("bibkeys"), openLibraryKey(isbn)},
                             {QStringLiteral("format"), QStringLiteral("json")},
                             {QStringLiteral("jscmd"), QStringLiteral("data")}});
}

QUrl IsbnSources::googleFirstQuery(const QUrl& base, const QString& isbn)
{
    return withPathAndQuery(base, QStringLiteral("/books/feeds/volumes"),
                            {{QStringLiteral("q"), QStringLiteral("ISBN") + isbn}});
}

QUrl IsbnSources::googleSecondQuery(const QUrl& base, const QString& volumeId)
{
    // The path is expected in encoded form, so the identifier is encoded here: "a/b" becomes
    // "a%2Fb" and remains one step of the path.
    return withPathAndQuery(base, QStringLiteral("/books/feeds/volumes/") + encoded(volumeId), {});
}

QUrl IsbnSources::isbndbQuery(const QUrl& base, const QString& key, const QString& isbn)
{
    return withPathAndQuery(base, QStringLiteral("/api/books.xml"),
                            {{QStringLiteral("access_key"), key},
                             {QStringLiteral("index1"), QStringLiteral("isbn")},
                             {QStringLiteral("value1"), isbn},
                             {QStringLiteral("results"), QStringLiteral("details")}});
}

QUrl IsbnSources::googleSearch(const QUrl& page, const QString& text)
{
    return withPathAndQuery(page, QStringLiteral("/books"), {{QStringLiteral("q"), text}});
}

QUrl IsbnSources::isbndbSearch(const QUrl& page, const QString& text)
{
    return withPathAndQuery(page, QStringLiteral("/search-all.html"),
                            {{QStringLiteral("kw"), text}});
}

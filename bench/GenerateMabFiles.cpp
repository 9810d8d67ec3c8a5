// lesarie-generate-mab: writes a large catalogue file as libraries receive
// them, for measuring the MAB import.
//
//   lesarie-generate-mab <target> [--records N] [--format mab|marcxml]
//                        [--encoding utf8|dos] [--first N] [--without-number P]
//                        [--seed S]
//
// mab:     the MAB2 "Diskette" layout, one field per line, CR LF, in UTF-8
//          (files of the last decade) or the DOS code page (--encoding dos).
// marcxml: a MARC21-XML collection as the German National Library delivers
//          it, indented, one element per line.
// Book numbers (MAB 081, MARC 852 $p) count up from --first; --without-number
// leaves that percentage of the records without one. The file depends only on
// the options; it is written under a temporary name and renamed into place.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Everything random in a run comes from one object of this class, so the number and order of draws
// shape the output: one extra draw in a record changes all the books after it.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        // splitmix64: the same seed gives the same file everywhere.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        // Unsigned overflow wraps by definition, so these products are the same on every platform.
        // A signed type would make them undefined.
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1 by remainder. n must be positive: zero would divide by zero, and a negative
    // n would turn into a huge unsigned divisor.
    int below(int n) { return int(next() % std::uint64_t(n)); }
    // below(100) gives 0 to 99, so 0 is never true and 100 is always true. One draw is used up in
    // either case, which keeps the sequence in step.
    bool percent(int p) { return below(100) < p; }
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& a)
    {
        return a[std::size_t(below(int(N)))];
    }

private:
    std::uint64_t m_state;
};

using Words = std::string_view;

constexpr std::array<Words, 24> Adjectives{
    "Die stille",     "Die dunkle", "Die vergessene", "Die schöne", "Die letzte",  "Die große",
    "Die kleine",     "Die fremde", "Die grüne",      "Die weiße",  "Die geheime", "Die späte",
    "Eine böse",      "Eine müde",  "Eine frühe",     "Eine wilde", "Die kühle",   "Die glückliche",
    "Die ängstliche", "Die süße",   "Die blaue",      "Die heiße",  "Die ewige",   "Die erste"};
constexpr std::array<Words, 24> Nouns{
    "Stadt",  "Insel",  "Straße",   "Brücke", "Mühle",     "Küste",     "Reise",   "Nacht",
    "Stunde", "Grenze", "Tür",      "Wüste",  "Erbschaft", "Schwester", "Königin", "Fährte",
    "Hütte",  "Stimme", "Rückkehr", "Flucht", "Wahrheit",  "Sehnsucht", "Schuld",  "Zeit"};
constexpr std::array<Words, 12> Subtitles{"Roman",
                                          "Kriminalroman",
                                          "Erzählungen",
                                          "Ein Roman aus Ostfriesland",
                                          "Thriller",
                                          "Historischer Roman",
                                          "Gedichte",
                                          "Ein Sachbuch",
                                          "Geschichten für Kinder",
                                          "Familiensaga",
                                          "Novelle",
                                          "Jugendroman"};
constexpr std::array<Words, 20> Surnames{"Müller", "Schröder", "Weiß",   "Köhler",   "Bäcker",
                                         "Groß",   "Günther",  "Jäger",  "Krüger",   "Lößner",
                                         "Möller", "Schäfer",  "Vogel",  "Becker",   "Hoffmann",
                                         "Schulz", "Wagner",   "Öztürk", "O'Connor", "Zimmermann"};
constexpr std::array<Words, 20> Forenames{
    "Anna",   "Jürgen", "Käthe", "Björn",  "Sören", "Maria", "Günter", "Elke",   "Jörg", "Lena",
    "Ulrike", "Hans",   "Grete", "Tobias", "Özlem", "Klaus", "Renée",  "Sabine", "Uwe",  "Ines"};
// The ampersand in one of these names has to pass through xmlEscaped() in the XML format; the MAB
// lines carry it as it is.
constexpr std::array<Words, 12> Publishers{
    "Goldmann", "Hanser", "Rowohlt",  "Suhrkamp", "dtv",    "Fischer", "Kiepenheuer & Witsch",
    "Ullstein", "Knaur",  "Diogenes", "Reclam",   "Carlsen"};
constexpr std::array<Words, 10> Places{"München", "Hamburg",   "Berlin",    "Frankfurt am Main",
                                       "Köln",    "Zürich",    "Stuttgart", "Göttingen",
                                       "Wien",    "Düsseldorf"};
constexpr std::array<Words, 8> Series{"Goldmann-Taschenbuch",
                                      "rororo",
                                      "dtv premium",
                                      "Fischer-Taschenbücher",
                                      "Reclams Universal-Bibliothek",
                                      "Die Märchenbücher",
                                      "Knaur-Taschenbuch",
                                      "Hanser Kinderbuch"};
constexpr std::array<Words, 6> Bindings{"kart.", "Pp.", "Gb.", "brosch.", "geb.", "Hardcover"};
constexpr std::array<Words, 8> Summaries{
    "Eine Familie zwischen zwei Welten und ein Geheimnis, das niemand ausspricht.",
    "Ein Kommissar, der nicht mehr an Zufälle glaubt, und ein Dorf, das schweigt.",
    "Zwölf Geschichten über Abschiede, Aufbrüche und die Kunst, neu anzufangen.",
    "Die Reise einer jungen Frau über die Alpen im Sommer 1923.",
    "Was Kinder über die Natur wissen wollen, anschaulich erklärt.",
    "Ein Sachbuch über Bienen, Blumen und den Garten vor der Tür.",
    "Eine Liebe in Zeiten der Teilung, erzählt in Briefen.",
    "Die spannende Suche nach einem verschollenen Gemälde."};
constexpr std::array<Words, 8> Subjects{"Roman", "Kriminalroman", "Familie", "Geschichte",
                                        "Natur", "Kinderbuch",    "Reise",   "Liebe"};

// Draws eight digits after the fixed 9783 and computes the check digit, giving 13 digits without
// hyphens.
std::string isbn13(Random& r)
{
    std::string d = "9783";
    for (int i = 0; i < 8; ++i)
        d += char('0' + r.below(10));
    // The digits are weighted 1, 3, 1, 3 and so on, and the check digit fills the sum up to a
    // multiple of ten. For 978316148410 the sum is 100, so the digit is 0. The outer % 10 matters
    // in just this case: without it the value would be 10 and the character a colon.
    int s = 0;
    for (int i = 0; i < 12; ++i)
        s += (d[std::size_t(i)] - '0') * (i % 2 ? 3 : 1);
    d += char('0' + (10 - s % 10) % 10);
    return d;
}

// Cuts at fixed places into groups of 3, 1, 3, 5 and 1 digits: 9783161484100 becomes
// 978-3-161-48410-0. It expects the 13 digits isbn13() gives; substr throws if the text ends
// before position 12.
std::string hyphenated(const std::string& isbn)
{
    return isbn.substr(0, 3) + "-" + isbn.substr(3, 1) + "-" + isbn.substr(4, 3) + "-" +
           isbn.substr(7, 5) + "-" + isbn.substr(12);
}

// One invented book, independent of the output format. An empty string means the book lacks that
// detail, and both record writers then leave out the field or subfield. All text is UTF-8.
struct Book
{
    std::string number, title, subtitle, author, statement, publisher, place, year, edition, series,
        summary, isbn, binding, pages, subject, idn;
};

Book makeBook(Random& r, long index, long first, int withoutNumber)
{
    Book b;
    // The number comes from the index and not from a counter, so a book left without one leaves a
    // gap: with first = 1, the books at index 0 and 2 get 1 and 3 even if the one between has
    // none.
    if (!r.percent(withoutNumber))
        b.number = std::to_string(first + index);
    // Every index owns a block of seven values, so identifiers rise and never repeat: index 0
    // gives 100000000 to 100000006, index 1 starts at 100000007.
    b.idn = std::to_string(100000000 + index * 7 + r.below(7));
    b.title = std::string(r.pick(Adjectives)) + " " + std::string(r.pick(Nouns));
    if (r.percent(8))
        b.title += " von " + std::string(r.pick(Places));
    if (r.percent(30))
        b.subtitle = r.pick(Subtitles);
    const std::string forename(r.pick(Forenames)), surname(r.pick(Surnames));
    // About 4 in 100 books have an editor in place of an author. The author then stays empty and
    // the name appears in the statement alone, which is filled in both cases.
    if (!r.percent(4)) {
        b.author = surname + ", " + forename;
        b.statement = forename + " " + surname;
    } else {
        b.statement = "hrsg. von " + forename + " " + surname;
    }
    b.publisher = r.pick(Publishers);
    b.place = r.pick(Places);
    // Gives 1960 to 2025. marcRecord() relies on the year having four digits.
    b.year = std::to_string(1960 + r.below(66));
    if (r.percent(40))
        b.edition = std::to_string(1 + r.below(12)) + ". Aufl.";
    if (r.percent(15))
        b.series = r.pick(Series);
    if (r.percent(25))
        b.summary = r.pick(Summaries);
    if (!r.percent(10)) {
        b.isbn = isbn13(r);
        // Adding one modulo ten keeps it a single digit that no longer fits the other twelve:
        // 9783161484100 becomes 9783161484101, and a 9 turns into 0.
        if (r.percent(1))
            b.isbn.back() = char('0' + (b.isbn.back() - '0' + 1) % 10); // wrong check digit
    }
    b.binding = r.pick(Bindings);
    b.pages = std::to_string(48 + r.below(700));
    b.subject = r.pick(Subjects);
    return b;
}

// The DOS code page of the old files, for the letters the word lists use.
std::string toDos(const std::string& utf8)
{
    // In UTF-8 an umlaut takes two bytes. As a QString it is one character that the switch can
    // match, and it leaves as one byte.
    const QString s = QString::fromStdString(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'ä':
            out += '\x84';
            break;
        case u'ö':
            out += '\x94';
            break;
        case u'ü':
            out += '\x81';
            break;
        case u'Ä':
            out += '\x8E';
            break;
        case u'Ö':
            out += '\x99';
            break;
        case u'Ü':
            out += '\x9A';
            break;
        case u'ß':
            out += '\xE1';
            break;
        case u'é':
            out += '\x82';
            break;
        default:
            // ASCII passes unchanged, including the CR LF between the fields. Any other character
            // becomes a question mark, so the line structure survives text the table doesn't
            // cover.
            out += c.unicode() < 0x80 ? char(c.unicode()) : '?';
        }
    }
    return out;
}

// Appends one record to out in UTF-8; main() converts the whole buffer afterwards if DOS is
// wanted. Details that Book doesn't hold, such as dates and prices, are drawn here, so this
// function also moves the random sequence on.
void mabRecord(std::string& out, const Book& b, Random& r)
{
    // A tag must be four characters, three for the field and one for the indicator, with a blank
    // where there is none. The value follows without a separator, so a shorter tag would shift it
    // out of its column.
    auto line = [&out](std::string_view tag, const std::string& value) {
        out.append(tag).append(value).append("\r\n");
    };
    // This line opens a record. No end mark is written: a record reaches to the next line of this
    // kind or to the end of the file.
    line("### ", b.idn + " nM 2.0");
    line("001 ", b.idn);
    line("002a", "2019030" + std::to_string(1 + r.below(9)));
    line("003 ", "2020011" + std::to_string(r.below(10)) + "123456");
    line("026 ", "BV0" + b.idn);
    line("030 ", "a|1uc||||||37");
    line("036a", "XA-DE");
    line("037b", "ger");
    line("050 ", "a|||||||||||");
    // The number sits inside a longer text, for example "Stadtbücherei 17|Magazin", so a reader
    // has to pick it out. Without a number the whole line is missing, not just the digits.
    if (!b.number.empty())
        line("081 ", "Stadtbücherei " + b.number + "|Magazin");
    if (!b.author.empty())
        line("100 ", b.author);
    line("331 ", b.title);
    if (!b.subtitle.empty())
        line("335 ", b.subtitle);
    line("359 ", b.statement);
    if (!b.edition.empty())
        line("403 ", b.edition);
    line("410 ", b.place);
    line("412 ", b.publisher);
    line("425 ", b.year);
    line("433 ", b.pages + " S.");
    if (!b.series.empty()) {
        // The volume, 100 to 9099, follows the series title after a semicolon in the same field.
        line("451 ", b.series + " ; " + std::to_string(r.below(9000) + 100));
        line("453 ", "012345678");
    }
    if (!b.isbn.empty())
        line("540a", "ISBN " + hyphenated(b.isbn) + " " + b.binding + " : EUR " +
                         std::to_string(5 + r.below(30)) + ".95");
    line("700s", "GE " + std::to_string(r.below(9999)));
    // The continuation has no tag, so it bypasses line(), and only its place directly after 750c
    // ties it to the summary. Don't put another field between them.
    if (!b.summary.empty()) {
        line("750c", b.summary);
        // Now and then a continuation line without a field number.
        if (r.percent(10))
            out.append("     (Klappentext)\r\n");
    }
    line("902s", b.subject);
}

// Appends v with the characters that have a meaning in XML replaced. Going byte by byte is sound
// for UTF-8, because the bytes of a multi-byte letter are never equal to an ASCII character. The
// single pass also keeps the ampersands it inserts from being escaped again.
void xmlEscaped(std::string& out, const std::string& v)
{
    for (char c : v) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
}

// The counterpart of mabRecord() for the same Book, but with fewer random draws. With equal
// options both formats therefore start with the same book and differ from the second one on,
// whereas the choice of encoding leaves the books alone.
void marcRecord(std::string& out, const Book& b, Random& r)
{
    struct Sub
    {
        char code;
        std::string value;
    };
    // Control fields hold bare text, without the indicators and subfields that field() writes.
    auto control = [&out](const char* tag, const std::string& v) {
        out.append("    <controlfield tag=\"").append(tag).append("\">");
        xmlEscaped(out, v);
        out.append("</controlfield>\n");
    };
    // Tags, indicators and subfield codes go out as given, and only the values are escaped;
    // callers pass plain literals for the rest.
    auto field = [&out](const char* tag, char i1, char i2, std::initializer_list<Sub> subs) {
        out.append("    <datafield tag=\"").append(tag).append("\" ind1=\"");
        out += i1;
        out.append("\" ind2=\"");
        out += i2;
        out.append("\">\n");
        for (const Sub& s : subs) {
            out.append("      <subfield code=\"");
            out += s.code;
            out.append("\">");
            xmlEscaped(out, s.value);
            out.append("</subfield>\n");
        }
        out.append("    </datafield>\n");
    };
    out.append("  <record type=\"Bibliographic\">\n");
    out.append("    <leader>00000nam a2200000 c 4500</leader>\n");
    control("001", b.idn);
    control("003", "DE-101");
    control("005", "20200115123456.0");
    // This field is read by position. The text before the year is 7 characters, the year 4 and the
    // rest 29, which makes the 40 that MARC prescribes; changing any length shifts what follows,
    // such as the language code.
    control("008", "200115s" + b.year + "    gw |||||r|||| 00| 0 ger c");
    field("016", '7', ' ', {{'a', b.idn}, {'2', "DE-101"}});
    if (!b.isbn.empty()) {
        // The same ISBN appears twice, hyphenated here and as bare digits in 024. One made with a
        // wrong check digit is wrong in both.
        field("020", ' ', ' ', {{'a', hyphenated(b.isbn)}, {'c', b.binding + " : EUR 9,95"}});
        field("024", '3', ' ', {{'a', b.isbn}});
    }
    field("035", ' ', ' ', {{'a', "(DE-599)DNB" + b.idn}});
    field("040", ' ', ' ', {{'a', "1145"}, {'b', "ger"}, {'c', "1145"}, {'e', "rda"}});
    field("041", ' ', ' ', {{'a', "ger"}});
    if (!b.author.empty())
        field("100", '1', ' ', {{'a', b.author}, {'e', "Verfasser"}, {'4', "aut"}});
    // Two calls, because a braced list can't leave out an element by condition, and a book without
    // a subtitle should have no subfield b instead of an empty one.
    if (b.subtitle.empty())
        field("245", '1', '0', {{'a', b.title}, {'c', b.statement}});
    else
        field("245", '1', '0', {{'a', b.title}, {'b', b.subtitle}, {'c', b.statement}});
    if (!b.edition.empty())
        field("250", ' ', ' ', {{'a', b.edition}});
    field("264", ' ', '1', {{'a', b.place}, {'b', b.publisher}, {'c', "[" + b.year + "]"}});
    field("300", ' ', ' ',
          {{'a', b.pages + " Seiten"}, {'c', std::to_string(18 + r.below(8)) + " cm"}});
    field("336", ' ', ' ', {{'a', "Text"}, {'b', "txt"}, {'2', "rdacontent"}});
    field("337", ' ', ' ', {{'a', "ohne Hilfsmittel zu benutzen"}, {'b', "n"}, {'2', "rdamedia"}});
    field("338", ' ', ' ', {{'a', "Band"}, {'b', "nc"}, {'2', "rdacarrier"}});
    if (!b.series.empty())
        field("490", '1', ' ', {{'a', b.series}, {'v', std::to_string(r.below(9000) + 100)}});
    if (!b.summary.empty())
        field("520", ' ', ' ', {{'a', b.summary}});
    field("650", ' ', '7', {{'0', "(DE-588)4000000-0"}, {'a', b.subject}, {'2', "gnd"}});
    if (!b.number.empty())
        field("852", ' ', ' ', {{'a', "Stadtbücherei"}, {'p', b.number}});
    out.append("  </record>\n");
}

// The result 2 is the exit code for wrong arguments, apart from the 1 that main() returns when
// writing or renaming fails.
int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <target> [--records N] [--format mab|marcxml] [--encoding utf8|dos]\n"
                 "       [--first N] [--without-number PERCENT] [--seed S]\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString target;
    long records = 100000, first = 1;
    int withoutNumber = 0;
    std::uint64_t seed = 1;
    QString format = QStringLiteral("mab"), encoding = QStringLiteral("utf8");
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // An option given last, without its value, matches none of the branches that need one. It
        // falls through to the check for "--" and ends in the usage text, like an unknown option.
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--records") && hasValue)
            records = args.at(++i).toLong(&ok);
        else if (a == QLatin1String("--first") && hasValue)
            first = args.at(++i).toLong(&ok);
        else if (a == QLatin1String("--without-number") && hasValue)
            withoutNumber = args.at(++i).toInt(&ok);
        else if (a == QLatin1String("--seed") && hasValue)
            seed = args.at(++i).toULongLong(&ok);
        else if (a == QLatin1String("--format") && hasValue)
            format = args.at(++i);
        else if (a == QLatin1String("--encoding") && hasValue)
            encoding = args.at(++i);
        else if (a.startsWith(QLatin1String("--")) || !target.isEmpty())
            return usage(argv[0]);
        else
            target = a;
        // Only the numeric conversions can clear ok. Without this check, "--records abc" would
        // count as 0 and give a file without records.
        if (!ok)
            return usage(argv[0]);
    }
    const bool marc = format == QLatin1String("marcxml");
    const bool dos = encoding == QLatin1String("dos");
    // DOS is refused for XML because the header written below declares UTF-8. Zero records is
    // allowed and gives an empty MAB file or an empty collection.
    if (target.isEmpty() || records < 0 || first < 0 || withoutNumber < 0 || withoutNumber > 100 ||
        (!marc && format != QLatin1String("mab")) || (!dos && encoding != QLatin1String("utf8")) ||
        (marc && dos))
        return usage(argv[0]);

    QElapsedTimer timer;
    timer.start();
    Random r(seed);
    std::string out;
    // An estimate of the bytes per record that spares repeated regrowth: the default 100000 MAB
    // records reserve 70 million bytes. If it falls short, the string simply grows.
    out.reserve(std::size_t(records) * (marc ? 2600 : 700));
    if (marc)
        out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<collection xmlns=\"http://www.loc.gov/MARC21/slim\">\n");
    // Making a book and writing it alternate on the same generator, so the draws of one record
    // come before those of the next book.
    for (long i = 0; i < records; ++i) {
        const Book b = makeBook(r, i, first, withoutNumber);
        if (marc)
            marcRecord(out, b, r);
        else
            mabRecord(out, b, r);
    }
    if (marc)
        out.append("</collection>\n");
    // Converted once over the finished text, so the record code deals with UTF-8 only. The size
    // checked and reported below is that of the converted bytes.
    if (dos)
        out = toDos(out);

    // The name extends the target's, so the file lies in the same directory and the rename needn't
    // cross file systems. The process id keeps two runs for one target from writing into the same
    // file.
    const QString temporary = target + QStringLiteral(".%1.unfertig").arg(app.applicationPid());
    QFile f(temporary);
    // The conditions run in order and stop at the first failure. A short write counts as one, and
    // flush() brings out errors still held back by buffering, such as a full disk, before the old
    // target is touched.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(out.data(), qint64(out.size())) != qint64(out.size()) || !f.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(temporary));
        QFile::remove(temporary);
        return 1;
    }
    f.close();
    // QFile::rename() doesn't replace an existing file, so the old one has to go first. The result
    // is ignored because a missing target is normal; one that can't be removed makes the rename
    // fail.
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        std::fprintf(stderr, "cannot rename %s\n", qPrintable(temporary));
        QFile::remove(temporary);
        return 1;
    }
    // The megabytes are units of 1048576 bytes, and the time covers generating, converting and
    // writing together.
    std::printf("%s: %ld records, %s%s, %.1f MB in %.1f s\n", qPrintable(target), records,
                marc ? "MARC21-XML" : "MAB2", marc ? "" : (dos ? " (DOS)" : " (UTF-8)"),
                double(out.size()) / (1 << 20), double(timer.elapsed()) / 1000.0);
    return 0;
}

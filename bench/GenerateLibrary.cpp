// lesarie-generate: writes a large, realistic library database in the shipped
// schema, for trying the program by hand and for measuring it.
//
//   lesarie-generate <target.mdb> [--books N] [--persons N] [--loans N]
//                    [--seed S] [--today yyyy-mm-dd] [--data DIR] [--demo]
//
// The file starts as the shipped database (schema and seed rows of the data
// folder) and is filled in one transaction. It is built under a temporary
// name beside the target and renamed into place only when complete; an
// existing file is never overwritten.
//
// The content depends only on the seed and on "today" (loan dates are placed
// relative to it, so that some loans are open since today and some are
// overdue); --today pins that day for a reproducible file.

#include "FileConnection.h"
#include "ShippedDatabase.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#ifndef LESARIE_DATA_DIR
// Builds a complete library in memory and then writes it to a new database. main() reads the
// arguments into Options, Generator::run() makes books, persons and loans in that order, and
// fill() lets a Writer insert them into a file that already has the schema. The values come from
// one Random stream, so adding, removing or reordering a draw changes what follows it for the same
// seed. Loans name books and persons by their position in the vectors, which holds only while the
// rows are inserted in that same order.
#define LESARIE_DATA_DIR "data"
#endif

namespace {

// ---------------------------------------------------------------------------
// Deterministic random numbers: the same seed gives the same library on every
// machine and compiler (std:: distributions do not promise that).
class Random
{
public:
    // Zero is a usable seed too, since next() adds its constant before it mixes.
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    // The state moves on by an odd constant and wraps at 64 bits, so it passes through every
    // 64-bit value before it repeats. The mixing works on a copy; only the sum is kept.
    std::uint64_t next()
    {
        // splitmix64
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1).
    double real() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // In [lo, hi], both included.
    int range(int lo, int hi)
    {
        // The width is worked out in 64 bits, so a wide range does not overflow int. range(0, 11)
        // takes the remainder by 12 and gives 0 to 11. The caller must keep lo <= hi: with hi = lo
        // - 1 the divisor would be 0.
        return lo + int(next() % std::uint64_t(std::int64_t(hi) - lo + 1));
    }
    // Uses up one draw whatever p is. As real() stays below 1, a p of 1 is certain and a p of 0
    // impossible.
    bool chance(double p) { return real() < p; }
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& a)
    {
        // Every entry has the same chance, so a list gives an entry more weight by repeating it.
        return a[std::size_t(next() % N)];
    }
    // An index in [0, n) that favours the low end: u^power spreads the picks
    // like the popularity of books and the reading habits of borrowers.
    int skewed(int n, double power) { return std::min(n - 1, int(std::pow(real(), power) * n)); }

private:
    std::uint64_t m_state;
};

template <typename T> void shuffle(std::vector<T>& v, Random& rnd)
{
    // Fisher-Yates from the back: position i - 1 is swapped with one of the positions 0 to i - 1,
    // itself included. An empty vector or one with a single element uses no draws.
    for (std::size_t i = v.size(); i > 1; --i)
        std::swap(v[i - 1], v[std::size_t(rnd.next() % i)]);
}

// ---------------------------------------------------------------------------
// Word lists.

enum class Gender { M, F, N };
// The gender decides the article in article() and the ending of the adjective in indefinite().
struct Noun
{
    const char* word;
    Gender gender;
};

// The size must match the number of entries. With a size too large the rest would be filled with
// null words, which pick() would then hand to the title. The same holds for the other lists.
constexpr std::array<Noun, 72> Nouns{{
    {"Garten", Gender::M},     {"Sommer", Gender::M},    {"Winter", Gender::M},
    {"Wald", Gender::M},       {"Fluss", Gender::M},     {"Turm", Gender::M},
    {"Brief", Gender::M},      {"Traum", Gender::M},     {"Schatten", Gender::M},
    {"Weg", Gender::M},        {"Himmel", Gender::M},    {"Leuchtturm", Gender::M},
    {"Zauberer", Gender::M},   {"Mond", Gender::M},      {"Sturm", Gender::M},
    {"Kapitän", Gender::M},    {"Fuchs", Gender::M},     {"Bär", Gender::M},
    {"Drache", Gender::M},     {"Schlüssel", Gender::M}, {"Spiegel", Gender::M},
    {"Nebel", Gender::M},      {"Hafen", Gender::M},     {"König", Gender::M},
    {"Apfelbaum", Gender::M},  {"Wolf", Gender::M},      {"Fremde", Gender::M},
    {"Reise", Gender::F},      {"Insel", Gender::F},     {"Stadt", Gender::F},
    {"Nacht", Gender::F},      {"Brücke", Gender::F},    {"Stimme", Gender::F},
    {"Geschichte", Gender::F}, {"Tochter", Gender::F},   {"Frau", Gender::F},
    {"Liebe", Gender::F},      {"Zeit", Gender::F},      {"Stille", Gender::F},
    {"Spur", Gender::F},       {"Mühle", Gender::F},     {"Küste", Gender::F},
    {"Erinnerung", Gender::F}, {"Wahrheit", Gender::F},  {"Heimkehr", Gender::F},
    {"Prinzessin", Gender::F}, {"Katze", Gender::F},     {"Legende", Gender::F},
    {"Sehnsucht", Gender::F},  {"Hexe", Gender::F},      {"Apotheke", Gender::F},
    {"Geheimnis", Gender::N},  {"Haus", Gender::N},      {"Meer", Gender::N},
    {"Licht", Gender::N},      {"Erbe", Gender::N},      {"Schweigen", Gender::N},
    {"Dorf", Gender::N},       {"Tagebuch", Gender::N},  {"Versprechen", Gender::N},
    {"Mädchen", Gender::N},    {"Schloss", Gender::N},   {"Lied", Gender::N},
    {"Feuer", Gender::N},      {"Spiel", Gender::N},     {"Land", Gender::N},
    {"Zimmer", Gender::N},     {"Fenster", Gender::N},   {"Vermächtnis", Gender::N},
    {"Glück", Gender::N},      {"Pferd", Gender::N},     {"Gartenhaus", Gender::N},
}};

// Adjectives in the form they take after the definite article (nominative).
constexpr std::array<const char*, 22> Adjectives{
    "alte",   "letzte", "dunkle",  "verlorene", "stille",     "weiße",  "blaue",      "rote",
    "fremde", "kleine", "große",   "kalte",     "vergessene", "zweite", "glückliche", "gläserne",
    "wilde",  "ewige",  "geheime", "goldene",   "schwarze",   "späte",
};

// Stand alone as a whole title, so they need no gender.
constexpr std::array<const char*, 18> Compounds{
    "Winterkinder",    "Sommerfrische",  "Nebelherz",      "Sternenstaub",   "Mitternachtsblau",
    "Apfelblütenzeit", "Zugvögel",       "Schattenspiel",  "Lindenblüten",   "Kirschenzeit",
    "Wolkenreiter",    "Brombeersommer", "Heimatlos",      "Schneegestöber", "Möwenschrei",
    "Fischerglück",    "Morgenröte",     "Herbstzeitlose",
};

// Follow "von", "aus", "in" and "nach" directly, so only names that take no article fit here.
constexpr std::array<const char*, 26> Places{
    "Lindenau",  "Birkenwerder", "Falkenstein", "Eichenhain", "Rabenfels",  "Sonnenberg",
    "Wiesental", "Hohenlinden",  "Mühlbach",    "Königsau",   "Tannhausen", "Rosenhagen",
    "Grünwalde", "Altenbrück",   "Süderhafen",  "Berlin",     "Hamburg",    "München",
    "Köln",      "Dresden",      "Venedig",     "Paris",      "Lissabon",   "Prag",
    "Wien",      "Husum",
};

// Each entry ends with the preposition that the place name follows.
constexpr std::array<const char*, 8> Travel{
    "Reise nach", "Rückkehr nach", "Abschied von", "Sommer in",
    "Winter in",  "Ankunft in",    "Briefe aus",   "Ein Jahr in",
};

// Plurals, as they follow "Das große Buch der".
constexpr std::array<const char*, 14> NonFictionThings{
    "Pilze",  "Vögel",  "Bäume",       "Sterne",         "Dinosaurier", "Gewürze",    "Kräuter",
    "Ritter", "Pferde", "Erfindungen", "Schmetterlinge", "Planeten",    "Edelsteine", "Burgen",
};
constexpr std::array<const char*, 12> Subjects{
    "Fotografie",     "Gartenarbeit", "Astronomie", "Aquarellmalerei", "Schach",     "Imkerei",
    "Ahnenforschung", "Brotbacken",   "Vogelkunde", "Programmieren",   "Buchbinden", "Yoga",
};
// Each entry brings its own preposition and article, as it is put straight after "Wandern".
constexpr std::array<const char*, 8> Regions{
    "im Schwarzwald", "an der Mosel", "in der Eifel", "im Allgäu",
    "an der Ostsee",  "im Harz",      "in der Rhön",  "am Bodensee",
};

constexpr std::array<const char*, 42> MaleNames{
    "Peter",    "Michael", "Thomas",    "Andreas",  "Stefan", "Jürgen",     "Klaus",
    "Wolfgang", "Uwe",     "Frank",     "Matthias", "Jörg",   "Günter",     "Horst",
    "Lukas",    "Jonas",   "Leon",      "Paul",     "Felix",  "Maximilian", "Ben",
    "Finn",     "Elias",   "Noah",      "Tim",      "Jan",    "Sören",      "Björn",
    "Hans",     "Karl",    "Friedrich", "Heinrich", "Ernst",  "Walter",     "Dieter",
    "René",     "André",   "Mehmet",    "Florian",  "Tobias", "Moritz",     "Niklas",
};
// A letter outside a-z that mailPart() has no entry for would drop out of the mail address, so a
// name with a new accent needs an entry there as well.
constexpr std::array<const char*, 42> FemaleNames{
    "Anna",   "Maria",   "Ursula",    "Monika",  "Petra",   "Sabine",    "Renate",
    "Helga",  "Karin",   "Brigitte",  "Claudia", "Susanne", "Andrea",    "Birgit",
    "Lena",   "Leonie",  "Hannah",    "Emma",    "Mia",     "Sophie",    "Marie",
    "Lea",    "Johanna", "Clara",     "Greta",   "Frieda",  "Käthe",     "Jülide",
    "Gisela", "Ingrid",  "Hildegard", "Elke",    "Jutta",   "Gabriele",  "Heike",
    "Anja",   "Katrin",  "Nicole",    "Zoë",     "Chloé",   "Charlotte", "Luise",
};
constexpr std::array<const char*, 80> LastNames{
    "Müller", "Schmidt",   "Schneider", "Fischer", "Weber",   "Meyer",      "Wagner",
    "Becker", "Schulz",    "Hoffmann",  "Schäfer", "Koch",    "Bauer",      "Richter",
    "Klein",  "Wolf",      "Schröder",  "Neumann", "Schwarz", "Zimmermann", "Braun",
    "Krüger", "Hofmann",   "Hartmann",  "Lange",   "Schmitt", "Werner",     "Krause",
    "Meier",  "Lehmann",   "Schmid",    "Schulze", "Maier",   "Köhler",     "Herrmann",
    "König",  "Walter",    "Mayer",     "Huber",   "Kaiser",  "Fuchs",      "Peters",
    "Lang",   "Scholz",    "Möller",    "Weiß",    "Jung",    "Hahn",       "Schubert",
    "Vogel",  "Friedrich", "Keller",    "Günther", "Frank",   "Berger",     "Winkler",
    "Roth",   "Beck",      "Lorenz",    "Baumann", "Franke",  "Albrecht",   "Böhm",
    "Jäger",  "Groß",      "Sommer",    "Krämer",  "Vogt",    "Stein",      "Brückner",
    "Dörr",   "Löffler",   "Grünewald", "Nüßlein", "Öztürk",  "Kowalski",   "Süß",
    "Heß",    "Voß",       "Kühn",
};

constexpr std::array<const char*, 30> Publishers{
    "Lindenblatt Verlag",     "Verlag Hohe Warte",   "Eichhorn & Söhne",
    "Rabenstein Verlag",      "Sonnenweg Verlag",    "Mühlenberg Verlag",
    "Verlagshaus Adler",      "Kranich Verlag",      "Edition Nordlicht",
    "Tintenfass Verlag",      "Buchhaus Grünwald",   "Verlag am Fluss",
    "Schwalbe & Partner",     "Wendelstein Verlag",  "Steinbock Verlag",
    "Verlag Zur Alten Mühle", "Kleeblatt Verlag",    "Edition Wolkenbruch",
    "Birkenrinde Verlag",     "Leuchtfeuer Verlag",  "Verlag Dreiländereck",
    "Hasenbrück Verlag",      "Quellwasser Verlag",  "Verlag der Bücherfreunde",
    "Möwe & Anker",           "Uhlenhorst Verlag",   "Silberdistel Verlag",
    "Sternwarte Verlag",      "Kastanienhof Verlag", "Edition Gänseblümchen",
};

// "Roman" stands here three times so that it is drawn for 3 of 16 subtitles.
constexpr std::array<const char*, 16> Subtitles{
    "Roman",
    "Roman",
    "Roman",
    "Erzählungen",
    "Ein Kriminalroman",
    "Eine Familiengeschichte",
    "Gedichte",
    "Ein Reiseführer",
    "Mit vielen Abbildungen",
    "Neu bearbeitete Ausgabe",
    "Ein Bilderbuch",
    "Historischer Roman",
    "Erinnerungen",
    "Ein Abenteuer",
    "Band 2",
    "Band 3",
};

constexpr std::array<const char*, 12> DescriptionLines{
    "Ein Sommer, der alles verändert.",
    "Spannend bis zur letzten Seite.",
    "Mit Karten und Register.",
    "Schutzumschlag leicht beschädigt.",
    "Vom Förderverein gespendet.",
    "Eine Geschichte über Freundschaft und Mut.",
    "Ausgezeichnet mit dem Preis der Leseratten.",
    "Zum Vorlesen geeignet.",
    "Großdruck.",
    "Mit Widmung des Verfassers.",
    "Fortsetzung folgt im nächsten Band.",
    "Nach einer wahren Begebenheit.",
};

constexpr std::array<const char*, 40> Streets{
    "Hauptstraße",   "Am Markt",       "Lindenweg",    "Bahnhofstraße",     "Schulstraße",
    "Gartenstraße",  "Dorfstraße",     "Kirchweg",     "Mühlenweg",         "Birkenallee",
    "Rosenstraße",   "Waldstraße",     "Bergstraße",   "Am Anger",          "Goethestraße",
    "Schillerplatz", "Ringstraße",     "Feldweg",      "Eichendorffstraße", "Am Sportplatz",
    "Wiesengrund",   "Talstraße",      "Ahornweg",     "Kastanienallee",    "Brunnengasse",
    "Am Mühlbach",   "Friedhofstraße", "Jahnstraße",   "Tulpenweg",         "Im Winkel",
    "Lerchenstraße", "Zum Steinbruch", "Uferstraße",   "Marktplatz",        "Grüner Weg",
    "Heideweg",      "Klosterhof",     "Schloßstraße", "Querstraße",        "Sonnenhang",
};

// The codes are text, since a dialling code such as "05521" would lose its leading zero as a
// number.
struct Town
{
    const char* name;
    const char* postalCode;
    const char* diallingCode;
};
// The library's own town comes first; most borrowers live there.
constexpr std::array<Town, 14> Towns{{
    {"Lindenau", "37412", "05521"},
    {"Birkenwerder am See", "37414", "05522"},
    {"Falkenstein", "37418", "05524"},
    {"Eichenhain", "37431", "05528"},
    {"Mühlbach", "37434", "05529"},
    {"Rosenhagen", "37441", "05523"},
    {"Oberlindenau", "37413", "05521"},
    {"Königsau", "37445", "05527"},
    {"Süderhafen", "37449", "05525"},
    {"Grünwalde", "37452", "05526"},
    {"Tannhausen", "37455", "05530"},
    {"Altenbrück", "37460", "05531"},
    {"Göttingen", "37073", "0551"},
    {"Kassel", "34117", "0561"},
}};

constexpr std::array<const char*, 6> MailDomains{
    "web.de", "gmx.de", "t-online.de", "posteo.de", "mailbox.org", "example.org",
};

constexpr std::array<const char*, 10> Remarks{
    "Kinderausweis",
    "Mitglied im Förderverein",
    "Neue Adresse erfragen",
    "Gibt Bücher oft verspätet zurück",
    "Hilft samstags bei der Ausleihe",
    "Wünscht Benachrichtigung bei neuen Krimis",
    "Ausweis verloren, Ersatz ausgestellt",
    "Lehrerin der Grundschule",
    "Liest gern Großdruck",
    "Familienausweis",
};

// Genre keys of the seed rows with their weights: novels, children's books
// and crime are what a small library lends most.
constexpr std::array<std::pair<int, int>, 16> GenreWeights{{
    {1, 22},
    {2, 18},
    {3, 10},
    {4, 14},
    {5, 8},
    {6, 4},
    {7, 2},
    {8, 3},
    {9, 3},
    {10, 3},
    {11, 2},
    {12, 3},
    {13, 2},
    {14, 1},
    {15, 3},
    {16, 2},
}};

// ---------------------------------------------------------------------------
// Generated records.

struct Book
{
    // Text, as an own number may carry a letter ("123a") and the numbers of external batches
    // contain letters, dashes or slashes.
    std::string number;
    std::string title;
    // An empty optional, here and in the fields below, is written as NULL and not as empty text.
    std::optional<std::string> subtitle;
    std::optional<std::string> author;
    std::optional<std::string> publisher;
    std::optional<std::string> year;
    std::optional<std::string> edition;
    int genre = 1;
    int condition = 1;
    std::optional<std::string> description;
    int recordedDay = 0; // Julian day
    // Set by makeLoans(): 1 while the book has an open loan, 2 or 3 for the few that are away
    // without a borrower, otherwise 0.
    int status = 0;
    std::optional<std::string> isbn;
};

// One borrower. The position in Generator::persons, counted from 1, becomes the person's number
// and is also the key that the loans refer to.
struct Person
{
    std::string firstName;
    std::string lastName;
    std::string street;
    std::optional<std::string> houseNumber;
    std::string postalCode;
    std::string town;
    std::optional<std::string> diallingCode;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    int changedDay = 0;
    std::optional<std::string> remarks;
};

// One lending of one book. The days are Julian days like those of the books and persons, so they
// can be compared and subtracted as plain integers.
struct Loan
{
    int book = 0;   // index into the books as inserted (ObjektID - 1)
    int person = 0; // index into the persons (PersonenID - 1)
    int lentDay = 0;
    int returnedDay = -1; // -1: open
};

// What the command line can set, with the defaults. The Generator keeps only a reference to it, so
// it must outlive the Generator.
struct Options
{
    QString target;
    QString dataDir = QStringLiteral(LESARIE_DATA_DIR);
    int books = 100000;
    int persons = 10000;
    int loans = 300000;
    std::uint64_t seed = 1;
    QDate today = QDate::currentDate();
};

// The form in which all dates are stored: Julian day 2451545 becomes "2000-01-01". In this form
// the order of the texts is also the order of the dates.
std::string dateText(int julianDay)
{
    return QDate::fromJulianDay(julianDay).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string article(Gender g)
{
    return g == Gender::M ? "Der" : g == Gender::F ? "Die" : "Das";
}

// "ein alter Garten", "eine alte Reise", "ein altes Haus".
std::string indefinite(Gender g, const std::string& adjective)
{
    // Adding only the last letter works because every entry of Adjectives ends in "e": "alte"
    // becomes "alter" here and "altes" below, and the feminine form stays as it is.
    if (g == Gender::M)
        return "Ein " + adjective + "r";
    if (g == Gender::F)
        return "Eine " + adjective;
    return "Ein " + adjective + "s";
}

// Changes only an ASCII capital. A leading umlaut is made of two UTF-8 bytes outside A-Z and is
// left whole.
std::string lowerFirst(std::string s)
{
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z')
        s[0] = char(s[0] - 'A' + 'a');
    return s;
}

// Draws a noun first, also for the shapes that do not use one, and then one of twelve shapes. The
// two plainest shapes own two numbers each, so each of them makes up a sixth of the titles, and
// each of the others a twelfth.
std::string makeTitle(Random& rnd)
{
    const Noun& n = rnd.pick(Nouns);
    switch (rnd.range(0, 11)) {
    case 0:
    case 1:
        return article(n.gender) + " " + n.word;
    case 2:
    case 3:
        return article(n.gender) + " " + rnd.pick(Adjectives) + " " + n.word;
    case 4:
        return article(n.gender) + " " + n.word + " von " + rnd.pick(Places);
    case 5:
        return rnd.pick(Compounds);
    case 6:
        return indefinite(n.gender, rnd.pick(Adjectives)) + " " + n.word + " in " +
               rnd.pick(Places);
    case 7:
        return std::string(rnd.pick(Travel)) + " " + rnd.pick(Places);
    case 8:
        // The article moves into the middle of the title and so needs a small letter: "Lena und
        // der Fuchs".
        return std::string(rnd.chance(0.5) ? rnd.pick(FemaleNames) : rnd.pick(MaleNames)) +
               " und " + lowerFirst(article(n.gender)) + " " + n.word;
    case 9:
        return article(n.gender) + " " + n.word + " aus " + rnd.pick(Places);
    case 10:
        return std::string("Das große Buch der ") + rnd.pick(NonFictionThings);
    default:
        return rnd.chance(0.5) ? std::string(rnd.pick(Subjects)) + " für Einsteiger"
                               : std::string("Wandern ") + rnd.pick(Regions);
    }
}

// Both spellings occur in the catalogue on purpose of the caller: describe() asks for "Koch, Lena"
// more often than for "Lena Koch".
std::string personName(Random& rnd, bool surnameFirst)
{
    const std::string first = rnd.chance(0.5) ? rnd.pick(FemaleNames) : rnd.pick(MaleNames);
    const std::string last = rnd.pick(LastNames);
    return surnameFirst ? last + ", " + first : first + " " + last;
}

// ISBN-13 of a German-language book: prefix 978-3, eight digits, check digit.
std::string isbn13(std::uint64_t body)
{
    std::string s = "9783";
    // Eight digits and the closing null. The remainder by 100000000 keeps the number to eight
    // digits, and %08llu fills shorter ones with zeros.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08llu",
                  static_cast<unsigned long long>(body % 100000000ull));
    s += digits;
    // The digits count 1 and 3 in turn, and the check digit brings the sum to a multiple of ten.
    // For body 0 the digits 978300000000 give 9 + 21 + 8 + 9 = 47, so the check digit is 3. The
    // outer remainder turns a 10 into 0 when the sum already ends in 0.
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (s[std::size_t(i)] - '0') * (i % 2 == 0 ? 1 : 3);
    s += char('0' + (10 - sum % 10) % 10);
    return s;
}

// Folds a name into the characters of a mail address.
std::string mailPart(const std::string& s)
{
    std::string out;
    // Compared as UTF-8 bytes, so one entry covers the two bytes of its letter. Capital umlauts
    // map straight to small letters, because mapped text skips the lower-casing below: "Öztürk"
    // becomes "oeztuerk".
    const std::pair<std::string_view, std::string_view> map[] = {
        {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"Ä", "ae"}, {"Ö", "oe"},
        {"Ü", "ue"}, {"ß", "ss"}, {"é", "e"},  {"ë", "e"},  {"è", "e"},
    };
    for (std::size_t i = 0; i < s.size();) {
        bool mapped = false;
        for (const auto& [from, to] : map) {
            if (std::string_view(s).substr(i, from.size()) == from) {
                out += to;
                i += from.size();
                mapped = true;
                break;
            }
        }
        if (mapped)
            continue;
        // Any byte without a rule is passed over. The index moves on here and in each match above,
        // so the loop comes to an end.
        const char c = s[i++];
        if (c >= 'A' && c <= 'Z')
            out += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (c == ' ' || c == '-')
            out += '-';
    }
    return out;
}

// Makes the records without touching the database. run() fills the public vectors and counters,
// which the Writer and the closing message then read. It is meant to be called once: a second
// run() would append to the same vectors.
class Generator
{
public:
    // Multiplying by an odd number modulo 2^64 is reversible, so two different seeds cannot lead
    // to the same starting state.
    explicit Generator(const Options& o) : m_o(o), m_rnd(o.seed * 0x2545F4914F6CDD1Dull + 7) {}

    void run()
    {
        // Books and persons must exist before the loans, which pick from both, take the recording
        // dates of the books and set their status.
        makeBooks();
        makePersons();
        makeLoans();
    }

    // In the final order: the book at index i gets the key i + 1 when it is written.
    std::vector<Book> books;
    std::vector<Person> persons;
    std::vector<Loan> loans;
    int externalBatches = 0;
    int externalBooks = 0;
    int openLoans = 0;

private:
    int todayDay() const { return int(m_o.today.toJulianDay()); }

    // Fills title, authors, publisher and the other catalogue fields.
    void describe(Book& b)
    {
        // The caller must have set b.recordedDay already, since the publication year below is
        // limited by it.
        b.title = makeTitle(m_rnd);
        if (m_rnd.chance(0.3))
            b.subtitle = m_rnd.pick(Subtitles);
        // One draw splits the books: 70% surname first, 20% first name first, 6% two authors, 2%
        // "unbekannt", and the last 2% keep no author at all.
        const double a = m_rnd.real();
        if (a < 0.70)
            b.author = personName(m_rnd, true);
        else if (a < 0.90)
            b.author = personName(m_rnd, false);
        else if (a < 0.96)
            b.author = personName(m_rnd, true) + " / " + personName(m_rnd, true);
        else if (a < 0.98)
            b.author = "unbekannt";
        if (m_rnd.chance(0.97))
            b.publisher = m_rnd.pick(Publishers);

        // Publication year: mostly recent, never after the book was recorded.
        const int recordedYear = QDate::fromJulianDay(b.recordedDay).year();
        // Goes back 0 to 75 years from 2025. The power favours recent years: a draw of 0.5 gives
        // 0.218 * 76 = 16 years, so 2009, where an even spread would give 1987.
        int year = 2025 - int(std::pow(m_rnd.real(), 2.2) * 76);
        year = std::clamp(std::min(year, recordedYear), 1950, 2025);
        // One book in twenty shows no year. The local year still decides below whether the book
        // gets an ISBN.
        if (m_rnd.chance(0.95))
            b.year = std::to_string(year);
        // 60% are first editions, 20% a later one from 2 to 12 with the low numbers favoured, and
        // the rest have none. A draw of 0.5 gives 0.125 * 11 = 1 and so edition 3.
        const double e = m_rnd.real();
        if (e < 0.60)
            b.edition = "1";
        else if (e < 0.80)
            b.edition = std::to_string(2 + int(std::pow(m_rnd.real(), 3.0) * 11));

        int total = 0;
        for (const auto& [key, weight] : GenreWeights)
            total += weight;
        // Walks through the weights, which add up to 100, and takes each off until the rest falls
        // into one. A pick of 45 passes 22 and 18, leaves 5, and lands in the third entry with its
        // weight of 10.
        int pick = m_rnd.range(0, total - 1);
        for (const auto& [key, weight] : GenreWeights) {
            if (pick < weight) {
                b.genre = key;
                break;
            }
            pick -= weight;
        }
        if (m_rnd.chance(0.01))
            b.genre = 9999; // taken in by the MAB import
        const double c = m_rnd.real();
        // Shares of 5, 45, 25, 20 and 5 percent for the conditions 0 to 4.
        b.condition = c < 0.05 ? 0 : c < 0.50 ? 1 : c < 0.75 ? 2 : c < 0.95 ? 3 : 4;

        if (m_rnd.chance(0.25)) {
            // One to three different lines.
            const int n = int(DescriptionLines.size());
            const int first = m_rnd.range(0, n - 1);
            // The lines taken lie at most 2 * 4 = 8 places apart in a list of 12, so none comes up
            // twice. With first 10, step 4 and k starting at 2 they are entries 6, 2 and 10. A
            // shorter or longer list keeps this through n / 3.
            const int step = m_rnd.range(1, n / 3);
            std::string d;
            for (int k = m_rnd.range(0, 2); k >= 0; --k)
                d += std::string(d.empty() ? "" : "\n") +
                     DescriptionLines[std::size_t((first + k * step) % n)];
            b.description = d;
        }
        // Books from before ISBNs have none; of the rest most carry one.
        if (year >= 1970 && m_rnd.chance(0.93))
            b.isbn = freshIsbn();
    }

    // Draws until the number is new. There are 100 million possible bodies and at most 20 million
    // books, so a free one turns up soon. A second copy of a title does not come through here and
    // keeps the ISBN of its source.
    std::string freshIsbn()
    {
        for (;;) {
            std::string s = isbn13(m_rnd.next());
            if (m_isbns.insert(s).second)
                return s;
        }
    }

    // Plans the external batches first, since the number of own books is what they leave over; so
    // the total is exactly the number asked for. Then makes the own books, then the batch books,
    // and merges both by date.
    void makeBooks()
    {
        const int n = m_o.books;
        if (n <= 0)
            return;
        const int today = todayDay();
        // The catalogue was started about twelve years ago.
        const int start = today - 12 * 365;

        // External batches: a few hundred books each, taken in on one day.
        struct Batch
        {
            int day;
            int size;
            // Chooses the form of the number in batchNumber().
            int style;
        };
        std::vector<Batch> batches;
        // Too small a library gets no batches. With 300 books the count is raised to 2 and the
        // budget is 37: the first batch takes 20 to 22 books and the second the 15 to 17 that are
        // left.
        if (n >= 60) {
            const int count = std::clamp(n / 12000, 2, 40);
            std::unordered_set<int> days;
            int budget = n / 8; // never more than an eighth of the stock
            for (int i = 0; i < count && budget > 0; ++i) {
                int day;
                // Each batch gets a day of its own. At most 40 days are drawn from 2171, so the
                // loop finds a free one quickly.
                do {
                    day = today - m_rnd.range(20, 6 * 365);
                } while (!days.insert(day).second);
                const int size = std::min({20 + m_rnd.range(0, n / 150), 900, budget});
                budget -= size;
                batches.push_back({day, size, i % 5});
            }
        }
        for (const Batch& b : batches)
            externalBooks += b.size;
        externalBatches = int(batches.size());

        // The library's own books, numbered in the order they were recorded.
        const int own = n - externalBooks;
        std::vector<Book> ownBooks;
        ownBooks.reserve(std::size_t(own));
        // How many second copies were made from each own book, by index. A copy counts as a book
        // of its own and starts at 0.
        std::vector<unsigned char> copies;
        copies.reserve(std::size_t(own));
        // The last plain number given out; letter is the last suffix used with it, 0 for none.
        int number = 0;
        char letter = 0;
        for (int i = 0; i < own; ++i) {
            // Spreads the books evenly over the twelve years. The product is formed in double
            // because 4380 days times a large index does not fit an int. The days never go down as
            // i grows, also with Sundays moved to Monday, and the merge at the end relies on that.
            int day = start + int(double(today - start) * i / std::max(1, own));
            if (QDate::fromJulianDay(day).dayOfWeek() == 7)
                ++day; // the library is closed on Sundays
            day = std::min(day, today);

            Book b;
            // A second copy of a recently recorded title: same ISBN, own number.
            const int source = i > 0 ? i - 1 - m_rnd.range(0, std::min(i - 1, 400)) : -1;
            // The source is one of the last 401 own books, and none is copied more than twice.
            if (source >= 0 && copies[std::size_t(source)] < 2 && m_rnd.chance(0.015)) {
                // Takes over the source's date and number as well; both are replaced further down.
                // The publication year stays valid, because the copy is recorded no earlier than
                // its source.
                b = ownBooks[std::size_t(source)];
                b.condition = m_rnd.range(1, 3);
                ++copies[std::size_t(source)];
            } else {
                // Set before describe(), which reads it.
                b.recordedDay = day;
                describe(b);
            }
            b.recordedDay = day;
            copies.push_back(0);

            // Mostly plain numbers; now and then a volume of the previous
            // number gets a letter ("123a"), as long as that keeps the number
            // within six characters.
            if (number > 0 && number < 100000 && letter < 'e' && m_rnd.chance(0.004)) {
                // After "123" come "123a", "123b" and so on up to "123e"; the next plain number is
                // 124 and clears the letter. The limit of 100000 leaves room for five digits and a
                // letter.
                letter = letter == 0 ? 'a' : char(letter + 1);
                b.number = std::to_string(number) + letter;
            } else {
                letter = 0;
                b.number = std::to_string(++number);
            }
            ownBooks.push_back(std::move(b));
        }

        // Shared by all batches, because two of them can have the same style and year and their
        // serials may overlap.
        std::unordered_set<std::string> external;
        std::vector<Book> batchBooks;
        for (std::size_t bi = 0; bi < batches.size(); ++bi) {
            const Batch& batch = batches[bi];
            const QDate d = QDate::fromJulianDay(batch.day);
            const int serialBase = m_rnd.range(1, 400);
            for (int j = 0; j < batch.size; ++j) {
                Book b;
                b.recordedDay = batch.day;
                describe(b);
                // A number already taken moves on by 1000 until it is free: after "K-2021-017" the
                // next try is "K-2021-1017". The printed widths are minimum widths, so the longer
                // serial is kept whole.
                for (int serial = serialBase + j;; serial += 1000) {
                    b.number = batchNumber(batch.style, int(bi), d, serial);
                    if (external.insert(b.number).second)
                        break;
                }
                batchBooks.push_back(std::move(b));
            }
        }

        // The catalogue in the order the books were recorded, so that the
        // keys grow with the date as in a library that has been in use.
        books.reserve(std::size_t(n));
        std::size_t e = 0;
        // Batches were made in random order of date. As each has its own day, a stable sort moves
        // them as blocks and keeps the serials within a batch in order.
        std::stable_sort(batchBooks.begin(), batchBooks.end(), [](const Book& a, const Book& b) {
            return a.recordedDay < b.recordedDay;
        });
        for (Book& b : ownBooks) {
            // Strictly earlier, so a batch comes after the own books recorded on the same day.
            while (e < batchBooks.size() && batchBooks[e].recordedDay < b.recordedDay)
                books.push_back(std::move(batchBooks[e++]));
            books.push_back(std::move(b));
        }
        // What is left are the batches that no later own book has pushed in.
        while (e < batchBooks.size())
            books.push_back(std::move(batchBooks[e++]));
    }

    // Numbers of an external batch: longer than six characters, so they stay
    // out of the library's own numbering.
    static std::string batchNumber(int style, int batch, const QDate& d, int serial)
    {
        char buf[32];
        switch (style) {
        case 0: // "2019001234"
            std::snprintf(buf, sizeof buf, "%04d%06d", d.year(), serial);
            break;
        case 1: // "K-2021-017"
            std::snprintf(buf, sizeof buf, "K-%04d-%03d", d.year(), serial);
            break;
        case 2: // "FK19/0123"
            std::snprintf(buf, sizeof buf, "FK%02d/%04d", d.year() % 100, serial);
            break;
        case 3: // "9001234"
            // The leading digit is 9, 8 or 7 depending on the batch: batch 3 starts with 9, batch
            // 8 with 7, since 8 % 3 is 2.
            std::snprintf(buf, sizeof buf, "%d%06d", 9 - batch % 3, serial);
            break;
        default: // "21050017"
            std::snprintf(buf, sizeof buf, "%02d%02d%04d", d.year() % 100, d.month(), serial);
            break;
        }
        return buf;
    }

    // Makes the borrowers one by one, independent of each other and of the books. Equal names may
    // occur, as in real life, and only the position tells such persons apart.
    void makePersons()
    {
        const int today = todayDay();
        // A negative count would become a huge unsigned size, so it is raised to 0.
        persons.reserve(std::size_t(std::max(0, m_o.persons)));
        for (int i = 0; i < m_o.persons; ++i) {
            Person p;
            p.firstName = m_rnd.chance(0.55) ? m_rnd.pick(FemaleNames) : m_rnd.pick(MaleNames);
            p.lastName = m_rnd.pick(LastNames);
            if (m_rnd.chance(0.03))
                p.lastName += "-" + std::string(m_rnd.pick(LastNames));
            p.street = m_rnd.pick(Streets);
            if (!m_rnd.chance(0.04)) {
                // House numbers from 1 to 140 with the low ones favoured: a draw of 0.5 gives 0.25
                // * 140 = 35 and so number 36. About one in seventeen gets a letter from a to d.
                std::string h = std::to_string(1 + int(std::pow(m_rnd.real(), 2.0) * 140));
                if (m_rnd.chance(0.06))
                    h += char('a' + m_rnd.range(0, 3));
                p.houseNumber = h;
            }
            // The second pick can also hit the first town, so its share is 60% plus a fourteenth
            // of the other 40%, about 63%.
            const Town& t = m_rnd.chance(0.6) ? Towns[0] : m_rnd.pick(Towns);
            p.postalCode = t.postalCode;
            p.town = t.name;
            if (!m_rnd.chance(0.06)) {
                // A few persons have a number but no dialling code, while a code without a number
                // does not occur.
                if (!m_rnd.chance(0.08))
                    p.diallingCode = t.diallingCode;
                p.phone = std::to_string(m_rnd.range(1000, 99999999));
            }
            if (m_rnd.chance(0.35)) {
                // Nothing keeps two persons of the same name from getting the same address; the
                // digits added to some only make it rarer.
                std::string mail =
                    mailPart(p.firstName) + (m_rnd.chance(0.5) ? "." : "") + mailPart(p.lastName);
                if (m_rnd.chance(0.3))
                    mail += std::to_string(m_rnd.range(1, 99));
                p.email = mail + "@" + m_rnd.pick(MailDomains);
            }
            p.changedDay = today - m_rnd.range(0, 10 * 365);
            if (m_rnd.chance(0.04))
                p.remarks = m_rnd.pick(Remarks);
            persons.push_back(std::move(p));
        }
    }

    // Makes the open loans first, at most one per book, and then fills the history up to the
    // number asked for. The start of an open loan limits the history of its book, so the order of
    // the two parts matters. Needs the books in their final order, because the loans store their
    // positions.
    void makeLoans()
    {
        const int nBooks = int(books.size());
        const int nPersons = int(persons.size());
        if (m_o.loans <= 0 || nBooks == 0 || nPersons == 0)
            return;
        const int today = todayDay();

        // Borrowers and books in a random order of popularity.
        std::vector<int> personRank(static_cast<std::size_t>(nPersons));
        for (int i = 0; i < nPersons; ++i)
            personRank[std::size_t(i)] = i;
        // personRank turns a rank of popularity into a person. Without the shuffle the persons
        // with the lowest keys would be the keenest readers; the same goes for the books.
        shuffle(personRank, m_rnd);
        std::vector<int> bookRank(static_cast<std::size_t>(nBooks));
        for (int i = 0; i < nBooks; ++i)
            bookRank[std::size_t(i)] = i;
        shuffle(bookRank, m_rnd);
        // With the power 1.3 a draw of 0.5 becomes 0.406, so about 41% of the borrowers account
        // for half of the loans.
        auto somePerson = [&] { return personRank[std::size_t(m_rnd.skewed(nPersons, 1.3))]; };

        // About 3% of the books are out now.
        std::vector<int> openDay(static_cast<std::size_t>(nBooks), -1);
        // At least one, and no more than the loans asked for: 300 books give 9. It cannot exceed
        // the number of books either, so the index into order below stays in range.
        openLoans = std::min(m_o.loans, std::max(1, int(std::lround(nBooks * 0.03))));
        {
            // Shuffled again, so being out now has nothing to do with popularity; bookRank itself
            // stays as it is for the history. The first openLoans entries are the lent books and
            // the ones after them the missing ones, so no book is both.
            std::vector<int> order(bookRank);
            shuffle(order, m_rnd);
            for (int k = 0; k < openLoans; ++k) {
                const int b = order[std::size_t(k)];
                const double u = m_rnd.real();
                int back;
                if (u < 0.02)
                    back = 0; // lent today
                else if (u < 0.72)
                    back = m_rnd.range(1, 28);
                else if (u < 0.92)
                    back = m_rnd.range(29, 90); // overdue
                else
                    back = m_rnd.range(91, 400); // long overdue
                // A book recorded only recently cannot have been lent before that, so its loan
                // starts on the day of recording at the earliest.
                const int day = std::max(today - back, books[std::size_t(b)].recordedDay);
                openDay[std::size_t(b)] = day;
                books[std::size_t(b)].status = 1;
                loans.push_back({b, somePerson(), day, -1});
            }
            // A few books are lost or at the bookbinder's; nobody holds them.
            for (int k = openLoans; k < nBooks && k < openLoans + nBooks / 400; ++k)
                books[std::size_t(order[std::size_t(k)])].status = m_rnd.range(2, 3);
        }

        // The lending history: closed loans spread over each book's life,
        // popular books lent more often.
        const int closed = m_o.loans - openLoans;
        // The last day a closed loan of this book may start or end: the start of its open loan,
        // otherwise today.
        auto lastDay = [&](int b) {
            return openDay[std::size_t(b)] >= 0 ? openDay[std::size_t(b)] : today;
        };
        // A book is lent at most about once a fortnight over its life in the
        // catalogue; a small catalogue with many loans gets a shorter period.
        // Halving the period keeps the total capacity above the loans wanted,
        // even with the rounding down per book.
        std::int64_t lifetime = 0;
        for (int b = 0; b < nBooks; ++b)
            lifetime += lastDay(b) - books[std::size_t(b)].recordedDay + 1;
        // Days per loan, at most 14. A total lifetime of 4000 days and 1000 closed loans give 4000
        // / 2000 = 2. It becomes 0 when there are fewer than two days for each loan, and then
        // capacity() sets no real limit.
        const int period = int(
            std::clamp<std::int64_t>(lifetime / (2 * std::int64_t(std::max(1, closed))), 0, 14));
        auto capacity = [&](int b) {
            const int days = lastDay(b) - books[std::size_t(b)].recordedDay + 1;
            // The sum over all books is at least the number of books, through the max, and at
            // least twice the closed loans minus the number of books, after rounding down. One of
            // the two reaches the closed loans, so the search for a free book below comes to an
            // end.
            return period > 0 ? std::max(1, days / period) : closed;
        };
        std::vector<std::vector<int>> starts(static_cast<std::size_t>(nBooks));
        for (int k = 0; k < closed; ++k) {
            int b = bookRank[std::size_t(m_rnd.skewed(nBooks, 1.3))];
            // A popular book that is full passes the loan on to any book with equal chances, and
            // this repeats until one has room.
            while (int(starts[std::size_t(b)].size()) >= capacity(b))
                b = m_rnd.range(0, nBooks - 1);
            const int from = books[std::size_t(b)].recordedDay;
            // Start days may coincide; the loop below then turns the earlier of the two into a
            // loan returned on the same day.
            starts[std::size_t(b)].push_back(from + m_rnd.range(0, std::max(0, lastDay(b) - from)));
        }
        for (int b = 0; b < nBooks; ++b) {
            std::vector<int>& s = starts[std::size_t(b)];
            if (s.empty())
                continue;
            // Needed because the loop reads s[i + 1] as the next loan of the book.
            std::sort(s.begin(), s.end());
            const int end = lastDay(b);
            for (std::size_t i = 0; i < s.size(); ++i) {
                // Loans of one book do not overlap: a return comes before the
                // next loan and never after today or the open loan.
                int back = s[i] + 3 + int(std::pow(m_rnd.real(), 0.7) * 40);
                // A loan from day 100 with a drawn return on day 125 ends on day 110 if the next
                // one starts then.
                if (i + 1 < s.size())
                    back = std::min(back, s[i + 1]);
                // Cuts off the last loan of the book as well, which has no successor to limit it.
                back = std::min(back, end);
                loans.push_back({b, somePerson(), s[i], std::max(back, s[i])});
            }
        }

        // Rows in the order the desk wrote them.
        std::stable_sort(loans.begin(), loans.end(), [](const Loan& a, const Loan& b) {
            if (a.lentDay != b.lentDay)
                return a.lentDay < b.lentDay;
            // Makes the order of one day follow the books instead of the way the loans were made.
            // Equal pairs of day and book stay in the order they were added.
            return a.book < b.book;
        });
    }

    const Options& m_o;
    Random m_rnd;
    // The ISBNs given out by freshIsbn(), for own and external books together.
    std::unordered_set<std::string> m_isbns;
};

// ---------------------------------------------------------------------------
// Writing.

constexpr char SqlInsertBook[] =
    "INSERT INTO Objekte (Buchnummer, Titel, Untertitel, Verfasser, Verlag, Erscheinungsjahr, "
    "Auflage, Genre, Zustand, Inhaltskurzinfo, Erfassungsdatum, Ausleihstatus, ISBNnr) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
// The bind positions in Writer::write() follow the order of these columns, so a change here has to
// be made there too. The key of the person is not given, only the number.
constexpr char SqlInsertPerson[] =
    "INSERT INTO Personen (PersonenNr, Vorname, Nachname, Strasse, HausNr, Postleitzahl, Ort, "
    "TelefonVorwahl, TelefonNachwahl, Email, Aenderungsdatum, Bemerkungen) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char SqlInsertLoan[] =
    "INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
    "VALUES (?, ?, ?, ?);";

// Puts a generated library into an open database. Its methods answer false on failure and keep the
// message in error(), so calls can be chained with && and the first failure is the one reported.
// The connection belongs to the caller.
class Writer
{
public:
    explicit Writer(FileConnection& db) : m_db(db) {}

    bool exec(const char* sql)
    {
        if (m_db.run(QString::fromUtf8(sql)) == 0)
            return true;
        m_error = m_db.errorMessage();
        return false;
    }

    // On failure *st holds an invalid statement and must not be stepped.
    bool prepare(const char* sql, FileConnection::Prepared* st)
    {
        *st = m_db.prepared(QString::fromUtf8(sql));
        if (st->isValid())
            return true;
        m_error = m_db.errorMessage();
        return false;
    }

    static void text(FileConnection::Prepared& st, int i, const std::string& s)
    {
        st.bindUtf8(i, s.data(), int(s.size()));
    }
    // Keeps an unknown value apart from an empty text by binding NULL. With a value it goes on to
    // the overload for plain strings.
    static void text(FileConnection::Prepared& st, int i, const std::optional<std::string>& s)
    {
        if (s)
            text(st, i, *s);
        else
            st.bindNull(i);
    }

    // An INSERT yields no rows, so Done is its only good result. The message is fetched before the
    // reset, which might replace it. Clearing the bindings keeps a value from slipping into the
    // next row.
    bool step(FileConnection::Prepared& st)
    {
        const bool ok = st.step() == SqlBackend::Statement::Step::Done;
        if (!ok)
            m_error = m_db.errorMessage();
        st.reset();
        st.clearBindings();
        return ok;
    }

    // Writes everything in one transaction, books and persons before the loans that refer to them.
    // Once ok is false the remaining loops are skipped and the transaction is rolled back instead
    // of committed.
    bool write(const Generator& g)
    {
        FileConnection::Prepared book, person, loan;
        bool ok = exec("BEGIN;") && prepare(SqlInsertBook, &book) &&
                  prepare(SqlInsertPerson, &person) && prepare(SqlInsertLoan, &loan);
        for (std::size_t i = 0; ok && i < g.books.size(); ++i) {
            const Book& b = g.books[i];
            text(book, 1, b.number);
            text(book, 2, b.title);
            text(book, 3, b.subtitle);
            text(book, 4, b.author);
            text(book, 5, b.publisher);
            text(book, 6, b.year);
            text(book, 7, b.edition);
            book.bindInteger(8, b.genre);
            book.bindInteger(9, b.condition);
            text(book, 10, b.description);
            text(book, 11, dateText(b.recordedDay));
            book.bindInteger(12, b.status);
            text(book, 13, b.isbn);
            ok = step(book);
        }
        for (std::size_t i = 0; ok && i < g.persons.size(); ++i) {
            const Person& p = g.persons[i];
            // The person's number counts from 1 and is bound as a floating-point value, unlike the
            // whole numbers of the other columns.
            person.bindReal(1, double(i + 1));
            text(person, 2, p.firstName);
            text(person, 3, p.lastName);
            text(person, 4, p.street);
            text(person, 5, p.houseNumber);
            text(person, 6, p.postalCode);
            text(person, 7, p.town);
            text(person, 8, p.diallingCode);
            text(person, 9, p.phone);
            text(person, 10, p.email);
            text(person, 11, dateText(p.changedDay));
            text(person, 12, p.remarks);
            ok = step(person);
        }
        // The keys of a fresh file are 1, 2, 3 ... in the order of insertion.
        for (std::size_t i = 0; ok && i < g.loans.size(); ++i) {
            const Loan& l = g.loans[i];
            // Index 0 is the row with key 1. This holds only if the table was empty before and the
            // rows went in without gaps in the order of the vector.
            loan.bindInteger(1, l.book + 1);
            loan.bindInteger(2, l.person + 1);
            text(loan, 3, dateText(l.lentDay));
            if (l.returnedDay >= 0)
                text(loan, 4, dateText(l.returnedDay));
            else
                loan.bindNull(4);
            ok = step(loan);
        }
        // The statements end before the transaction does.
        book = {};
        person = {};
        loan = {};
        // A failing COMMIT also makes the result false, and the caller then throws the file away.
        if (ok)
            ok = exec("COMMIT;");
        else
            m_db.run(QStringLiteral("ROLLBACK;"));
        return ok;
    }

    const QString& error() const { return m_error; }

private:
    FileConnection& m_db;
    QString m_error;
};

// The file is new and nobody else's until the rename, so the fill runs
// without a rollback journal (a failure deletes the file); the commit still
// waits until the data is on disk, before the rename makes the file visible.
bool fill(const QString& path, const Generator& g, QString* error)
{
    FileConnection db(path, FileConnection::Mode::ReadWrite);
    if (!db.isOpen()) {
        *error = db.errorMessage();
        return false;
    }
    Writer w(db);
    // The settings come before the write because SQLite does not let them change inside a
    // transaction. A negative cache size counts in KiB, so this is 64 MiB.
    const bool ok = w.exec("PRAGMA journal_mode=OFF;") && w.exec("PRAGMA synchronous=FULL;") &&
                    w.exec("PRAGMA cache_size=-65536;") && w.write(g);
    if (!ok)
        *error = w.error();
    // Closes in any case, as the file is renamed or deleted next. A failure to close is reported
    // only if nothing went wrong earlier, so the first message survives.
    if (db.close() != 0 && ok) {
        *error = QStringLiteral("cannot close the database");
        return false;
    }
    return ok;
}

// Answers the exit code for wrong arguments, so that a caller can return it directly.
int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <target.mdb> [--books N] [--persons N] [--loans N] [--seed S]\n"
                 "          [--today yyyy-mm-dd] [--data DIR] [--demo]\n"
                 "  Writes a new library database. Defaults: 100000 books, 10000 persons,\n"
                 "  300000 loans, seed 1, today's date; --demo makes a small library\n"
                 "  (300 books, 60 persons, 500 loans). An existing file is never overwritten.\n",
                 program);
    return 2;
}

// Refuses empty text, trailing letters, numbers beyond int, negative ones and those above max, and
// leaves *out untouched then.
bool readCount(const QString& text, int max, int* out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0 || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

// Checks whatever can be checked cheaply before the long generation starts. Answers 2 for wrong
// arguments, 1 when the file cannot be made and 0 when it stands under its final name.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Options o;
    bool demo = false;
    // Kept apart from the options so that counts given explicitly win over --demo wherever they
    // stand: "--books 1000 --demo" makes 1000 books, 60 persons and 500 loans.
    std::optional<int> books, persons, loans;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Moves i on to the value, so the loop does not take it for an argument of its own. False
        // when the option is the last argument.
        auto value = [&](QString* v) {
            if (i + 1 >= args.size())
                return false;
            *v = args.at(++i);
            return true;
        };
        QString v;
        int n = 0;
        if (a == QLatin1String("--demo")) {
            demo = true;
        } else if (a == QLatin1String("--books") || a == QLatin1String("--persons") ||
                   a == QLatin1String("--loans")) {
            if (!value(&v) || !readCount(v, 20000000, &n)) {
                std::fprintf(stderr, "%s: %s needs a whole number from 0 to 20000000\n", argv[0],
                             qPrintable(a));
                return 2;
            }
            (a == QLatin1String("--books")     ? books
             : a == QLatin1String("--persons") ? persons
                                               : loans) = n;
        } else if (a == QLatin1String("--seed")) {
            // Stays false when the value is missing, so one message serves both that and a value
            // that is no number.
            bool ok = false;
            if (value(&v))
                o.seed = v.toULongLong(&ok);
            if (!ok) {
                std::fprintf(stderr, "%s: --seed needs a whole number\n", argv[0]);
                return 2;
            }
        } else if (a == QLatin1String("--today")) {
            if (value(&v))
                o.today = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
            if (!o.today.isValid()) {
                std::fprintf(stderr, "%s: --today needs a date as yyyy-mm-dd\n", argv[0]);
                return 2;
            }
        } else if (a == QLatin1String("--data")) {
            if (!value(&o.dataDir)) {
                std::fprintf(stderr, "%s: --data needs a folder\n", argv[0]);
                return 2;
            }
        } else if (a.startsWith(QLatin1String("--")) || !o.target.isEmpty()) {
            // Reached by an unknown option and also by a second file name.
            return usage(argv[0]);
        } else {
            o.target = a;
        }
    }
    if (o.target.isEmpty())
        return usage(argv[0]);
    if (demo) {
        o.books = 300;
        o.persons = 60;
        o.loans = 500;
    }
    o.books = books.value_or(o.books);
    o.persons = persons.value_or(o.persons);
    o.loans = loans.value_or(o.loans);
    // The default of 300000 loans counts here too, so a library without books or persons needs
    // "--loans 0" as well.
    if (o.loans > 0 && (o.books == 0 || o.persons == 0)) {
        std::fprintf(stderr, "%s: loans need at least one book and one person\n", argv[0]);
        return 2;
    }

    if (QFileInfo::exists(o.target)) {
        std::fprintf(stderr,
                     "%s: %s exists already; it is left as it is. Choose a new file name.\n",
                     argv[0], qPrintable(o.target));
        return 1;
    }
    // createLibraryDatabase() gets the same folder later; a missing script is reported here before
    // any time is spent on generating.
    for (const char* script : {"schema.sql", "seed.sql"}) {
        if (!QFileInfo(o.dataDir + QLatin1Char('/') + QLatin1String(script)).isFile()) {
            std::fprintf(stderr, "%s: no %s in the data folder %s (use --data DIR)\n", argv[0],
                         script, qPrintable(o.dataDir));
            return 1;
        }
    }

    QElapsedTimer timer;
    timer.start();
    Generator g(o);
    g.run();

    // The process number keeps two runs with the same target from writing into one file.
    const QString tmp =
        o.target + QStringLiteral(".%1.unfertig").arg(QCoreApplication::applicationPid());
    QString error;
    // Lays down the schema and the seed rows, which fill() needs for its inserts.
    bool ok = createLibraryDatabase(tmp, o.dataDir, &error);
    if (ok)
        ok = fill(tmp, g, &error);
    // Covers a target that appeared during the run, after the check at the start.
    if (ok && !QFile::rename(tmp, o.target)) {
        // QFile::rename never replaces an existing file.
        error = QFileInfo::exists(o.target)
                    ? QStringLiteral("%1 appeared meanwhile; it is left as it is").arg(o.target)
                    : QStringLiteral("cannot rename %1 to %2").arg(tmp, o.target);
        ok = false;
    }
    // The one place that cleans up after a failed creation, fill or rename, so no half-made file
    // stays behind under the temporary name.
    if (!ok) {
        QFile::remove(tmp);
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], qPrintable(o.target),
                     qPrintable(error));
        return 1;
    }
    std::printf("%s: %d books (%d in %d external batches), %d persons, %d loans (%d open) "
                "in %.1f s\n",
                qPrintable(o.target), int(g.books.size()), g.externalBooks, g.externalBatches,
                int(g.persons.size()), int(g.loans.size()), g.openLoans,
                double(timer.elapsed()) / 1000.0);
    return 0;
}

#pragma once

#include "SortedKeys.h"

#include <QString>

#include <array>
#include <optional>
#include <span>

// The lists of the main window: the statements they are opened with and the
// column names a click on a grid column sorts by. The statements hold fixed
// text only; a sort clause appends one of the fixed names.
//
// Text is sorted through the program's collation (TextCompare), so "Äpfel"
// stands beside "Apfel" and letter case does not split the list.
namespace ListStatements {

// Books with their genre, condition and lending status (inner joins: a book
// whose genre, condition or status has no lookup row is not listed).
inline constexpr char Objekte[] =
    "SELECT o.ObjektID, o.Buchnummer, o.Titel, o.Untertitel, o.Verfasser, o.Verlag, "
    "o.Erscheinungsjahr, o.Auflage, G.GenreText, o.Genre, B.\"Buchqualität\", o.Zustand, "
    "o.Inhaltskurzinfo, o.Erfassungsdatum, a.Ausleihbezeichnung, o.Ausleihstatus, o.ISBNnr "
    "FROM Objekte AS o "
    "INNER JOIN Ausleihtyp AS a ON a.AusleihID = o.Ausleihstatus "
    "INNER JOIN Buchtyp AS B ON o.Zustand = B.BuchTypID "
    "INNER JOIN Genre AS G ON G.ID = o.Genre";

inline constexpr char Genre[] = "select * from Genre";
inline constexpr char GenreOrdered[] = "select * from Genre ORDER BY GenreText COLLATE NOCASE_DE;";
inline constexpr char Buchtyp[] = "select * from Buchtyp;";
inline constexpr char Ausleihtyp[] = "select * from Ausleihtyp;";

inline constexpr char Personen[] =
    "select PersonenID, PersonenNr, Vorname, Nachname, Strasse, HausNr, Postleitzahl, Ort, "
    "TelefonVorwahl, TelefonNachwahl, Email, Aenderungsdatum, Bemerkungen from PERSONEN";

// The composed columns are Null when one of their parts is Null, as the
// desk has always shown them. Their names are quoted: a server keeps an
// unquoted name only in lower case.
inline constexpr char PersonenAnzeige[] =
    "select PersonenID, PersonenNr, Nachname || ', ' || Vorname AS \"Name\", "
    "Strasse || ' ' || HausNr AS \"StrasseUndNr\", Postleitzahl || ' ' || Ort AS \"Wohnort\", "
    "TelefonVorwahl || ' ' || TelefonNachwahl AS \"Telefon\", Email, Aenderungsdatum, "
    "Bemerkungen from PERSONEN";

// Books that can be lent now.
inline constexpr char ObjekteAnzeigen[] =
    "SELECT o.ObjektID, o.Buchnummer, o.Titel, o.Untertitel, o.Verfasser, b.\"Buchqualität\", "
    "a.Ausleihbezeichnung, o.Ausleihstatus, o.ISBNnr "
    "FROM Objekte AS o "
    "INNER JOIN Ausleihtyp AS a ON a.AusleihID = o.Ausleihstatus "
    "INNER JOIN Buchtyp AS b ON o.Zustand = b.BuchTypID "
    "WHERE (o.Ausleihstatus=0)";

// Sort names for grid columns 1, 2, 3, ...
inline constexpr std::array<const char*, 13> SortObjekte{
    "Buchnummer",      "Titel",           "Untertitel",         "Verfasser", "Verlag",
    "Erscheinungsjahr", "Auflage",        "GenreText",          "\"Buchqualität\"",
    "Inhaltskurzinfo", "Erfassungsdatum", "Ausleihbezeichnung", "ISBNnr"};
inline constexpr std::array<const char*, 13> SortPersonen{
    "PersonenID",     "PersonenNr",      "Vorname", "Nachname",       "Strasse",
    "HausNr",         "Postleitzahl",    "Ort",     "TelefonVorwahl", "TelefonNachwahl",
    "Email",          "Aenderungsdatum", "Bemerkungen"};
// The composed columns sort by their first part.
inline constexpr std::array<const char*, 9> SortPersonenAnzeige{
    "PersonenID",     "PersonenNr", "Nachname",        "Strasse",    "Ort",
    "TelefonVorwahl", "Email",      "Aenderungsdatum", "Bemerkungen"};
inline constexpr std::array<const char*, 9> SortObjekteAnzeigen{
    "ObjektID",        "Buchnummer",         "Titel",         "Untertitel", "Verfasser",
    "\"Buchqualität\"", "Ausleihbezeichnung", "Ausleihstatus", "ISBNnr"};
inline constexpr std::array<const char*, 11> SortObjekteRueck{
    "o.ObjektID",       "Buchnummer",      "Titel",              "Untertitel",
    "Verfasser",        "T.TransaktDatum", "\"Buchqualität\"",   "Ausleihbezeichnung",
    "Ausleihstatus",    "T.PersonenID",    "ISBNnr"};

// Sort names of the columns that hold numbers or dates. A server refuses a
// collation on them; a file ignores it there.
inline constexpr std::array<const char*, 9> SortWithoutCollation{
    "PersonenID", "PersonenNr",    "Aenderungsdatum", "Erfassungsdatum", "ObjektID",
    "o.ObjektID", "Ausleihstatus", "T.PersonenID",    "T.TransaktDatum"};

// The key column of the list whose sort names these are (the tie-breaker of
// its order), or null.
const char* keyOf(std::span<const char* const> names);

} // namespace ListStatements

// The sort state of a grid: column 1 is the first data column.
struct SortState
{
    int column = 1;
    bool descending = false;
};

// `base` + " ORDER BY " + name of the column (+ " DESC") + ", " + the
// list's key (rows of equal values in the order of their keys) + ";". A column
// outside `names` gives the design-time statement: `base` + ";", unsorted.
// On a server the clause says where Null goes, as a file puts it: first
// when ascending, last when descending.
QString sortedStatement(const QString& base, std::span<const char* const> names, SortState s,
                        bool onServer = false);
bool sortColumnValid(std::span<const char* const> names, int column);

// How a windowed list on a file reads its keys in this sort state
// (SortedKeys): the key and the sort value of the rows of `base` whose keys
// lie between two values, and the key range of its table. None for an
// unsorted list or a list without a key.
std::optional<SortedKeys::Query> keyOrderOf(const QString& base,
                                            std::span<const char* const> names, SortState s);

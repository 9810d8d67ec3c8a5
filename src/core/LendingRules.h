#pragma once

#include <iterator>

// The rules every library keeps, whatever was booked and by how many desks:
// each a count of the rows that break it, so 0 everywhere is a sound
// library. Plain SQL that both backends run unchanged: dates compare as
// dates on a server and as 'yyyy-mm-dd' text in a file, which orders the
// same way. The move to a server checks them on both sides, and the load
// runs of many desks check them while the desks book.
namespace LendingRules {

struct Rule
{
    const char* description; // German, for a message naming what is wrong
    const char* sql;         // one count
};

inline constexpr Rule All[] = {
    {"Bücher mit mehr als einer offenen Ausleihe",
     "SELECT count(*) FROM (SELECT ObjektID FROM Transaktionen WHERE RueckgabeDatum IS NULL "
     "GROUP BY ObjektID HAVING count(*) > 1) AS mehrfach;"},
    {"ausgeliehene Bücher (Ausleihstatus 1) ohne offene Ausleihe",
     "SELECT count(*) FROM Objekte o WHERE o.Ausleihstatus = 1 AND NOT EXISTS (SELECT 1 FROM "
     "Transaktionen t WHERE t.ObjektID = o.ObjektID AND t.RueckgabeDatum IS NULL);"},
    {"Bücher mit offener Ausleihe, deren Ausleihstatus nicht 1 ist",
     "SELECT count(*) FROM Objekte o WHERE COALESCE(o.Ausleihstatus, -1) <> 1 AND EXISTS "
     "(SELECT 1 FROM Transaktionen t WHERE t.ObjektID = o.ObjektID AND t.RueckgabeDatum IS "
     "NULL);"},
    {"Ausleihen, die vor ihrem Ausleihdatum zurückgegeben wurden",
     "SELECT count(*) FROM Transaktionen WHERE RueckgabeDatum IS NOT NULL AND TransaktDatum > "
     "RueckgabeDatum;"},
    {"Ausleihen eines Buches, das es nicht gibt",
     "SELECT count(*) FROM Transaktionen t WHERE NOT EXISTS (SELECT 1 FROM Objekte o WHERE "
     "o.ObjektID = t.ObjektID);"},
    // An anonymised loan has no person (PersonenID Null): it breaks nothing.
    {"Ausleihen einer Person, die es nicht gibt",
     "SELECT count(*) FROM Transaktionen t WHERE t.PersonenID IS NOT NULL AND NOT EXISTS "
     "(SELECT 1 FROM Personen p WHERE p.PersonenID = t.PersonenID);"},
};

inline constexpr int Count = int(std::size(All));

} // namespace LendingRules

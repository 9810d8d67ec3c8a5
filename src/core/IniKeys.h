#pragma once

// Every key of Lesarie.ini with its section and default. Each part of the
// program reads and writes its settings through these names only.

#include <array>

namespace IniKeys {

struct IntKey
{
    const char* section;
    const char* key;
    int def;
};
struct BoolKey
{
    const char* section;
    const char* key;
    bool def;
};
struct TextKey
{
    const char* section;
    const char* key;
};

// Main window geometry, written at every closing.
inline constexpr IntKey Xpos{"HauptfensterX", "Xpos", 20};
inline constexpr IntKey Ypos{"HauptfensterY", "Ypos", 20};
inline constexpr IntKey Breite{"HauptfensterBreite", "Breite", 800};
inline constexpr IntKey Hoehe{"HauptfensterHoehe", "Hoehe", 600};

// Folder of Lesarie_DB.mdb, used as written (it must end in a separator);
// missing means the program folder.
inline constexpr TextKey DatenbankPfad{"Datenbank", "Pfad"};
// Where the library lives: "SQLite" (or missing) for the file above,
// "PostgreSQL" for a database on a server, named by the keys below. The
// password is never kept here: libpq reads it from the user's password file
// (~/.pgpass, or $PGPASSFILE) or a service file. Missing keys take libpq's
// own defaults (its environment variables, then the local socket).
inline constexpr TextKey DatenbankArt{"Datenbank", "Art"};
inline constexpr TextKey DatenbankServer{"Datenbank", "Server"};
inline constexpr IntKey DatenbankPort{"Datenbank", "Port", 0};
inline constexpr TextKey DatenbankName{"Datenbank", "Name"};
inline constexpr TextKey DatenbankBenutzer{"Datenbank", "Benutzer"};
// A service of pg_service.conf, for everything above in one name.
inline constexpr TextKey DatenbankDienst{"Datenbank", "Dienst"};

inline constexpr BoolKey DBcompress{"Einstellungen", "DBcompress", false};
inline constexpr BoolKey DatensicherungErfragen{"Einstellungen", "DatensicherungErfragen", false};
inline constexpr BoolKey VorbesitzerAnzeigen{"Einstellungen", "VorbesitzerAnzeigen", false};
// 0: desk "Referenz über Person"; any other value: desk "Referenz über Buch-Nr."
inline constexpr IntKey Buchungsmodus{"Einstellungen", "Buchungsmodus", 1};
inline constexpr IntKey AutoBuchnummerLaenge{"Einstellungen", "AutoBuchnummerLaenge", 6};
inline constexpr IntKey MaxAusleihtage{"Einstellungen", "MaxAusleihtage", 30};
inline constexpr BoolKey Automatischepruefung{"Update", "Automatischepruefung", true};
// The update check's control file on the maker's server, and the host whose
// reachability at start enables the manual check ("host" or "host:port";
// missing means the host and port of the control file's address).
inline constexpr TextKey UpdateSteuerdatei{"Update", "Steuerdatei"};
inline constexpr char UpdateSteuerdateiDefault[] =
    "https://www.lesarie.de/update/lesarie-update.ini";
inline constexpr TextKey UpdateServer{"Update", "Server"};
// Last backup target folder, ending in a separator.
inline constexpr TextKey SicherungPfad{"Sicherung", "Pfad"};

// Online title lookup ("Holen") and the direct searches on the settings
// tab. Each lookup service has a switch and a base address; it is asked when
// it is switched on and its address is not empty. The Google feed and
// ISBNdb's v1 API no longer exist: their addresses are empty by default.
inline constexpr BoolKey DnbAktiv{"ISBNAbfrage", "DNBAktiv", true};
inline constexpr TextKey DnbAdresse{"ISBNAbfrage", "DNBAdresse"};
inline constexpr char DnbAdresseDefault[] = "https://services.dnb.de/sru/dnb";
inline constexpr BoolKey OpenLibraryAktiv{"ISBNAbfrage", "OpenLibraryAktiv", true};
inline constexpr TextKey OpenLibraryAdresse{"ISBNAbfrage", "OpenLibraryAdresse"};
inline constexpr char OpenLibraryAdresseDefault[] = "https://openlibrary.org";
inline constexpr BoolKey GoogleAktiv{"ISBNAbfrage", "GoogleAktiv", true};
inline constexpr TextKey GoogleAdresse{"ISBNAbfrage", "GoogleAdresse"};
inline constexpr BoolKey ISBNdbAktiv{"ISBNAbfrage", "ISBNdbAktiv", true};
inline constexpr TextKey ISBNdbAdresse{"ISBNAbfrage", "ISBNdbAdresse"};
// 8 upper-case letters and digits, given by the ISBNdb service.
inline constexpr TextKey ISBNdbZugangsschluessel{"ISBNAbfrage", "ISBNdbZugangsschluessel"};
inline constexpr TextKey GoogleSuchseite{"ISBNAbfrage", "GoogleSuchseite"};
inline constexpr char GoogleSuchseiteDefault[] = "https://books.google.com";
inline constexpr TextKey ISBNdbSuchseite{"ISBNAbfrage", "ISBNdbSuchseite"};
inline constexpr char ISBNdbSuchseiteDefault[] = "https://isbndb.com";

// Labels and reader cards: the sheet chosen for each (an id of LabelSheet,
// or "frei" for the free layout), the free layout (sizes in millimetres with
// a decimal point), what a book label shows (Art 0: barcode, 1: spine
// label) and the library's name printed on labels and cards.
inline constexpr TextKey EtikettenBogen{"Etiketten", "Bogen"};
inline constexpr TextKey EtikettenAusweisBogen{"Etiketten", "AusweisBogen"};
inline constexpr IntKey EtikettenFreiSpalten{"Etiketten", "FreiSpalten", 3};
inline constexpr IntKey EtikettenFreiZeilen{"Etiketten", "FreiZeilen", 8};
inline constexpr TextKey EtikettenFreiBreite{"Etiketten", "FreiBreite"};
inline constexpr TextKey EtikettenFreiHoehe{"Etiketten", "FreiHoehe"};
inline constexpr TextKey EtikettenFreiRandLinks{"Etiketten", "FreiRandLinks"};
inline constexpr TextKey EtikettenFreiRandOben{"Etiketten", "FreiRandOben"};
inline constexpr TextKey EtikettenFreiAbstandWaagerecht{"Etiketten", "FreiAbstandWaagerecht"};
inline constexpr TextKey EtikettenFreiAbstandSenkrecht{"Etiketten", "FreiAbstandSenkrecht"};
inline constexpr IntKey EtikettenArt{"Etiketten", "Art", 0};
inline constexpr BoolKey EtikettenTitel{"Etiketten", "Titel", true};
inline constexpr BoolKey EtikettenVerfasser{"Etiketten", "Verfasser", true};
inline constexpr BoolKey EtikettenBibliotheksnameDrucken{"Etiketten", "BibliotheksnameDrucken",
                                                         false};
inline constexpr TextKey Bibliotheksname{"Etiketten", "Bibliotheksname"};

// Reminders for overdue books: the library's details on letters and
// e-mails (the name, until it is set here, the one the labels print), one
// text per level (line breaks written as "\n", a backslash as "\\"), the
// subject of the e-mails and the library's mail server. Its password is
// never kept here: it is asked for when the e-mails go out. The desk's
// reminders count overdue days from "MaxAusleihtage".
inline constexpr TextKey MahnungenBibliothek{"Mahnungen", "Bibliothek"};
inline constexpr TextKey MahnungenAnschrift{"Mahnungen", "Anschrift"};
inline constexpr TextKey MahnungenUnterschrift{"Mahnungen", "Unterschrift"};
inline constexpr TextKey MahnungenText1{"Mahnungen", "Text1"};
inline constexpr TextKey MahnungenText2{"Mahnungen", "Text2"};
inline constexpr TextKey MahnungenText3{"Mahnungen", "Text3"};
inline constexpr TextKey MahnungenBetreff{"Mahnungen", "Betreff"};
inline constexpr TextKey MahnungenAbsender{"Mahnungen", "Absender"};
inline constexpr TextKey MahnungenSmtpServer{"Mahnungen", "SmtpServer"};
inline constexpr IntKey MahnungenSmtpPort{"Mahnungen", "SmtpPort", 587};
// "STARTTLS", "TLS" or "keine".
inline constexpr TextKey MahnungenSmtpSicherheit{"Mahnungen", "SmtpSicherheit"};
inline constexpr TextKey MahnungenSmtpBenutzer{"Mahnungen", "SmtpBenutzer"};

// Annual statistics: the media group of each genre, one key per genre,
// "Genre<ID>" = the group's name; a genre without a key has no group.
inline constexpr char Jahresstatistik[] = "Jahresstatistik";
inline constexpr char JahresstatistikGenre[] = "Genre";

// Data protection: how many months after its return a loan stays linked to
// its borrower (0: not after the return; -1: for ever, the default, so that
// nothing is anonymised before the librarian chose so), and after how many
// years without a loan a person counts as inactive.
inline constexpr IntKey AnonymisierenNachMonaten{"Datenschutz", "AnonymisierenNachMonaten", -1};
inline constexpr IntKey InaktivNachJahren{"Datenschutz", "InaktivNachJahren", 3};

// Sort state of the sortable grids: one section each, keys "SortColumn"
// (grid column, 1 = first data column) and "SortOrderDes" (descending).
inline constexpr char SortColumn[] = "SortColumn";
inline constexpr char SortOrderDes[] = "SortOrderDes";
inline constexpr int SortColumnDefault = 1;
inline constexpr bool SortOrderDesDefault = false;

inline constexpr char SortBuecher[] = "DBGridBuecherSort";
inline constexpr char SortPersonen[] = "DBGridPersonenSort";
inline constexpr char SortBetriebPersonen[] = "DBGridBetriebPersonenSort";
inline constexpr char SortBetriebAusleihen[] = "DBGridBetriebAusleihenSort";
inline constexpr char SortBetriebRueckgabe[] = "DBGridBetriebRueckgabeSort";
// This one has no "Sort" at its end.
inline constexpr char SortAutoPersonen[] = "DBGridAutoPersonen";

inline constexpr std::array<const char*, 6> SortSections{SortBuecher,          SortPersonen,
                                                         SortBetriebPersonen,  SortBetriebAusleihen,
                                                         SortBetriebRueckgabe, SortAutoPersonen};

// Column layouts: "Col<n>" widths and "Pos<n>" order of six grids.
inline constexpr char LayoutBuecher[] = "ObjSpalten";
inline constexpr char LayoutPersonen[] = "PersonSpalten";
inline constexpr char LayoutBetriebPersonen[] = "BetriebPersonSpalten";
inline constexpr char LayoutBetriebAusleihen[] = "BetriebAusleihenSpalten";
inline constexpr char LayoutBetriebRueckgabe[] = "BetriebRueckgabeSpalten";
inline constexpr char LayoutAutoPersonen[] = "AutoPersonenSpalten";

inline constexpr std::array<const char*, 6> LayoutSections{
    LayoutBuecher,          LayoutPersonen,         LayoutBetriebPersonen,
    LayoutBetriebAusleihen, LayoutBetriebRueckgabe, LayoutAutoPersonen};

} // namespace IniKeys

#include "IniFile.h"

// Typed access through the key table.
inline int readKey(const IniDocument& d, const IniKeys::IntKey& k)
{
    return d.readInteger(QLatin1String(k.section), QLatin1String(k.key), k.def);
}
inline bool readKey(const IniDocument& d, const IniKeys::BoolKey& k)
{
    return d.readBool(QLatin1String(k.section), QLatin1String(k.key), k.def);
}
inline QString readKey(const IniDocument& d, const IniKeys::TextKey& k, const QString& def = {})
{
    return d.readString(QLatin1String(k.section), QLatin1String(k.key), def);
}
inline void writeKey(IniDocument& d, const IniKeys::IntKey& k, int v)
{
    d.writeInteger(QLatin1String(k.section), QLatin1String(k.key), v);
}
inline void writeKey(IniDocument& d, const IniKeys::BoolKey& k, bool v)
{
    d.writeBool(QLatin1String(k.section), QLatin1String(k.key), v);
}
inline void writeKey(IniDocument& d, const IniKeys::TextKey& k, const QString& v)
{
    d.writeString(QLatin1String(k.section), QLatin1String(k.key), v);
}
template <typename K> auto readKey(const IniFile& f, const K& k)
{
    return readKey(f.read(), k);
}
template <typename K, typename V>
bool writeKey(const IniFile& f, const K& k, const V& v, QString* error = nullptr)
{
    return f.update([&](IniDocument& d) { writeKey(d, k, v); }, error);
}

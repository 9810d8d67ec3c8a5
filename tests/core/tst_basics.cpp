// Text comparison, the INI file and its key table, the INI location at start,
// and the list statements.

#include "AppEnvironment.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "IniLocation.h"
#include "ListStatements.h"
#include "OtherUser.h"
#include "ScriptedServices.h"
#include "TextCompare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the bytes of the file, or a marker text when it cannot be opened, so that a comparison
// fails with a telling value instead of taking an unreadable file for an empty one.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Sets an environment variable for the life of the object (unset: a null value).
class EnvironmentValue
{
public:
    // The old state is taken in the initialiser list, before the body changes the variable. Only
    // the pointer to the name is kept, so the name must outlive the object; the tests pass string
    // literals.
    EnvironmentValue(const char* name, const QString& value)
        : m_name(name), m_was(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        // A null value and an empty one differ here: QString() removes the variable, "" leaves it
        // set with nothing in it. The rows for XDG_CONFIG_HOME need both cases.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    // Runs also when a failed QCOMPARE leaves the test function early, so that a changed HOME or
    // APPDATA does not reach the tests after it.
    ~EnvironmentValue()
    {
        if (m_was)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    // Whether the variable was set at all. The old value alone does not settle it on the way back:
    // putting back an empty value would set a variable that was unset before.
    bool m_was;
    QByteArray m_old;
};

} // namespace

// QTest runs the private slots in the order they are declared. A slot whose name ends in _data is
// no test of its own: it fills the table, and the slot without the ending runs once for each row.
// The tests share no members; those that need files work in a temporary folder of their own, so
// each can also be run alone.
class TstBasics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compareText_data();
    void compareText();
    void compareSortsGermanList();
    void sortKeysOrderAsTheCompare();
    void iniReadWrite();
    void iniDefaultsFromKeyTable();
    void iniWindowsFile();
    void iniSavedTwiceStaysTheSame_data();
    void iniSavedTwiceStaysTheSame();
    void iniLocation_data();
    void iniLocation();
    void iniWriteNeedsTheWholeFile_data();
    void iniWriteNeedsTheWholeFile();
    void appDataFallbackIsCreated_data();
    void appDataFallbackIsCreated();
    void sortedStatements();
};

static QByteArray u8(const char* s)
{
    return QByteArray(s);
}

// The expected values are exactly -1, 0 or 1, because compareText() checks for equality and
// negates them for the swapped pair. A row therefore needs to be given in one direction only.
void TstBasics::compareText_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("case") << "müller" << "MÜLLER" << 0;
    QTest::newRow("ascii case") << "Abc" << "aBC" << 0;
    // An umlaut counts only when the base letters are equal. "Müller" and "Muller" have the same
    // base letters, so the umlaut decides and comes second; against "Mullers" the missing s
    // decides first, so "Müller" comes before it. A collation that ranked ü as a letter of its own
    // after u would fail the second row.
    QTest::newRow("umlaut beside base") << "Muller" << "Müller" << -1;
    QTest::newRow("umlaut before next letter") << "Müller" << "Mullers" << -1;
    QTest::newRow("Ä with A") << "Äpfel" << "Birne" << -1;
    QTest::newRow("prefix") << "Haus" << "Hausboot" << -1;
    // ß has the weight of ss and comes after it only on a tie: "Straße" follows "Strasse", whose
    // letters are the same, but precedes "Strasze", since s is before z at the sixth letter.
    QTest::newRow("ß as ss") << "Strasse" << "Straße" << -1;
    QTest::newRow("ß before t") << "Straße" << "Strasze" << -1;
    QTest::newRow("empty") << "" << "a" << -1;
    QTest::newRow("apostrophe") << "O'Neill" << "o'neill" << 0;
}

// Puts each row through both forms of the comparison, QString and UTF-8, and in both directions,
// so that the two forms cannot drift apart and swapping the texts must turn the sign round.
void TstBasics::compareText()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(TextCompare::compare(a, b), expected);
    QCOMPARE(TextCompare::compare(b, a), -expected);
    const QByteArray ua = a.toUtf8(), ub = b.toUtf8();
    QCOMPARE(TextCompare::compareUtf8(ua.constData(), ua.size(), ub.constData(), ub.size()),
             expected);
    QCOMPARE(TextCompare::compareUtf8(ub.constData(), ub.size(), ua.constData(), ua.size()),
             -expected);
    // Equal exactly when the folded forms are equal: the filter and the
    // database agree on what matches.
    QCOMPARE(TextCompare::fold(a) == TextCompare::fold(b), expected == 0);
}

// Compares two texts by their sort keys alone, as a plain bytewise sort would: first the bytes
// both keys have, then the length. With keys of 3 and 5 bytes that agree in the first 3, memcmp
// gives 0 and the shorter key comes first, so the result is -1. An empty key compares no bytes and
// is settled by length. The result is brought to -1, 0 or 1, as memcmp promises only a sign.
static int sortKeyCompare(const QByteArray& a, const QByteArray& b)
{
    QByteArray ka, kb;
    TextCompare::appendSortKeyUtf8(ka, a.constData(), a.size());
    TextCompare::appendSortKeyUtf8(kb, b.constData(), b.size());
    const int c =
        std::memcmp(ka.constData(), kb.constData(), std::size_t(std::min(ka.size(), kb.size())));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return ka.size() == kb.size() ? 0 : (ka.size() < kb.size() ? -1 : 1);
}

// The bytewise keys a list is sorted by order every pair of texts as the
// collation does: broken UTF-8, a zero letter, letters beyond the basic
// plane and the letters other letters fold to included.
void TstBasics::sortKeysOrderAsTheCompare()
{
    // Texts with a zero byte are built with their length, as a QByteArray made from a bare literal
    // would end at the first zero. Upper and lower case, umlaut and base letter, and prefixes such
    // as "ab" beside "a" stand together so that ties and near ties come up among the pairs.
    const QList<QByteArray> texts{"",
                                  "a",
                                  "A",
                                  "ab",
                                  "a b",
                                  "Muller",
                                  "Müller",
                                  "MÜLLER",
                                  "Mullers",
                                  "Mueller",
                                  "Strasse",
                                  "Straße",
                                  "STRASSE",
                                  "Strasze",
                                  "Straßen",
                                  "ss",
                                  "ß",
                                  "st",
                                  "Äpfel",
                                  "apfel",
                                  "Birne",
                                  "\xE2\x84\xAA" /* Kelvin sign */,
                                  "k",
                                  "K",
                                  "\xC5\xBF" /* long s */,
                                  "s",
                                  "\xC3" /* broken */,
                                  "\xC3(",
                                  "\xFF",
                                  "\xEF\xBF\xBD",
                                  QByteArray("a\0b", 3),
                                  QByteArray("a\0", 2),
                                  QByteArray("\0", 1),
                                  "\xF0\x9F\x93\x9A" /* book */,
                                  "\xF4\x8F\xBF\xBF",
                                  "z",
                                  "\xC3\xA9",
                                  "e",
                                  "E\xCC\x81",
                                  "O'Neill",
                                  "0",
                                  "9",
                                  "~"};
    // Goes through all ordered pairs, each text with itself included, so that equality and both
    // directions are covered.
    for (const QByteArray& a : texts) {
        for (const QByteArray& b : texts) {
            const int c =
                TextCompare::compareUtf8(a.constData(), a.size(), b.constData(), b.size());
            // (c > 0) - (c < 0) reduces the result to its sign: 1, 0 or -1. A failing pair is
            // shown in hex because some of the texts are broken UTF-8 or hold zero bytes and would
            // not print as they are.
            QVERIFY2(sortKeyCompare(a, b) == (c > 0) - (c < 0),
                     QByteArray(a.toHex() + " / " + b.toHex()).constData());
        }
    }
}

// Checks the order of a whole list rather than of single pairs. "Mueller" stays ahead of "muller",
// as e is before l: ue is not taken for ü. "Öhler" comes before "ohm", as l is before m once the
// umlaut is set aside.
void TstBasics::compareSortsGermanList()
{
    QStringList names{"Zander", "äbert", "Abel", "Öhler", "ohm", "Mueller", "Müller", "muller",
                      "Weiss", "Weiß", "weiss"};
    // The sort must be stable: "Weiss" and "weiss" compare as equal, so only their order in the
    // input puts "Weiss" first in the expected list.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return TextCompare::compare(a, b) < 0; });
    const QStringList expected{"Abel", "äbert", "Mueller", "muller", "Müller", "Öhler", "ohm",
                               "Weiss", "weiss", "Weiß", "Zander"};
    QCOMPARE(names, expected);
    Q_UNUSED(u8);
}

void TstBasics::iniReadWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lesarie.ini"));
    const IniFile ini(path);
    QVERIFY(!ini.exists());
    // Reading from a file that does not exist gives the default passed in and is no error.
    QCOMPARE(ini.readInteger("Einstellungen", "Buchungsmodus", 1), 1);

    // The first write creates the file; the ones after it add to it.
    QVERIFY(ini.writeInteger("Einstellungen", "Buchungsmodus", 0));
    QVERIFY(ini.writeBool("Update", "Automatischepruefung", false));
    QVERIFY(ini.writeString("Sicherung", "Pfad", "/srv/sicherung/"));
    // Section and key names compare without regard to case.
    QCOMPARE(ini.readInteger("EINSTELLUNGEN", "buchungsmodus", 1), 0);
    QCOMPARE(ini.readBool("update", "AUTOMATISCHEPRUEFUNG", true), false);
    QCOMPARE(ini.readString("Sicherung", "Pfad"), QStringLiteral("/srv/sicherung/"));
    // Overwriting keeps one entry.
    QVERIFY(ini.writeInteger("einstellungen", "BUCHUNGSMODUS", 1));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Counts the spelling of the first write without its capital. The later write named the key in
    // capitals, so one hit means that the entry was changed in place and kept its spelling.
    QCOMPARE(bytes.count("uchungsmodus="), 1);
    // The default 7 is neither the old value 0 nor the new value 1, so a lost key cannot pass for
    // a written one.
    QCOMPARE(ini.readInteger("Einstellungen", "Buchungsmodus", 7), 1);
}

void TstBasics::iniDefaultsFromKeyTable()
{
    // Missing keys and keys that hold no number read as their defaults;
    // a boolean is true for any integer other than 0.
    const IniDocument doc = IniDocument::parse("[Einstellungen]\nAutoBuchnummerLaenge=abc\n"
                                               "DatensicherungErfragen=2\n[HauptfensterX]\nXpos=\n");
    // Two kinds of unusable value: "abc" is no number and reads as 6, while Xpos is present but
    // empty and reads as 20. Breite and the two integer keys after it do not occur in the text at
    // all.
    QCOMPARE(readKey(doc, IniKeys::AutoBuchnummerLaenge), 6);
    QCOMPARE(readKey(doc, IniKeys::Xpos), 20);
    QCOMPARE(readKey(doc, IniKeys::Breite), 800);
    QCOMPARE(readKey(doc, IniKeys::Buchungsmodus), 1);
    QCOMPARE(readKey(doc, IniKeys::MaxAusleihtage), 30);
    // Neither of these two keys occurs in the text, and their defaults differ, so a missing
    // boolean must come from the key table and not from one fixed answer.
    QCOMPARE(readKey(doc, IniKeys::Automatischepruefung), true);
    QCOMPARE(readKey(doc, IniKeys::DBcompress), false);
    QCOMPARE(readKey(doc, IniKeys::DatensicherungErfragen), true);

    // Every key of the table survives a write and a read of the file.
    QTemporaryDir dir;
    const IniFile ini(dir.filePath("round.ini"));
    // All values are written to one document within a single update, so this also shows that they
    // do not overwrite each other. Xpos and Ypos get 111 and 112, neighbours but not equal, so
    // that a mix-up of the two keys would show.
    QVERIFY(ini.update([](IniDocument& d) {
        writeKey(d, IniKeys::Xpos, 111);
        writeKey(d, IniKeys::Ypos, 112);
        writeKey(d, IniKeys::Breite, 1000);
        writeKey(d, IniKeys::Hoehe, 900);
        // The ü in the path checks that text beyond ASCII survives being saved and read.
        writeKey(d, IniKeys::DatenbankPfad, QStringLiteral("/daten/bücherei/"));
        writeKey(d, IniKeys::DBcompress, true);
        writeKey(d, IniKeys::DatensicherungErfragen, true);
        writeKey(d, IniKeys::VorbesitzerAnzeigen, true);
        writeKey(d, IniKeys::Buchungsmodus, 0);
        writeKey(d, IniKeys::AutoBuchnummerLaenge, 4);
        writeKey(d, IniKeys::MaxAusleihtage, 21);
        writeKey(d, IniKeys::Automatischepruefung, false);
        writeKey(d, IniKeys::SicherungPfad, QStringLiteral("/media/stick/"));
        // The sort keys have the same names in every section, so they are written with the section
        // given by hand instead of through writeKey().
        for (const char* s : IniKeys::SortSections) {
            d.writeInteger(s, IniKeys::SortColumn, 3);
            d.writeBool(s, IniKeys::SortOrderDes, true);
        }
    }));
    // Read from the file again, not taken from the document that was written, so that the
    // comparisons below cover saving and parsing.
    const IniDocument back = ini.read();
    QCOMPARE(readKey(back, IniKeys::Xpos), 111);
    QCOMPARE(readKey(back, IniKeys::Ypos), 112);
    QCOMPARE(readKey(back, IniKeys::Breite), 1000);
    QCOMPARE(readKey(back, IniKeys::Hoehe), 900);
    QCOMPARE(readKey(back, IniKeys::DatenbankPfad), QStringLiteral("/daten/bücherei/"));
    QCOMPARE(readKey(back, IniKeys::DBcompress), true);
    QCOMPARE(readKey(back, IniKeys::DatensicherungErfragen), true);
    QCOMPARE(readKey(back, IniKeys::VorbesitzerAnzeigen), true);
    QCOMPARE(readKey(back, IniKeys::Buchungsmodus), 0);
    QCOMPARE(readKey(back, IniKeys::AutoBuchnummerLaenge), 4);
    QCOMPARE(readKey(back, IniKeys::MaxAusleihtage), 21);
    QCOMPARE(readKey(back, IniKeys::Automatischepruefung), false);
    QCOMPARE(readKey(back, IniKeys::SicherungPfad), QStringLiteral("/media/stick/"));
    for (const char* s : IniKeys::SortSections) {
        // The defaults 1 and false differ from the written 3 and true, so a section that was not
        // saved fails here.
        QCOMPARE(back.readInteger(s, IniKeys::SortColumn, 1), 3);
        QCOMPARE(back.readBool(s, IniKeys::SortOrderDes, false), true);
    }
}

void TstBasics::iniWindowsFile()
{
    // An INI file written on Windows: ANSI text, CR LF, comments.
    QByteArray bytes = "; Lesarie\r\n[Sicherung]\r\nPfad=D:\\Sicherung\\B\xfc" "cher\\\r\n\r\n"
                       "[Einstellungen]\r\nBuchungsmodus=0\r\n";
    // The literal above is split after \xfc because the escape would otherwise take the c of
    // "cher" as another hex digit. That byte followed by a plain letter is not valid UTF-8, so the
    // parser has to read the text as ANSI, where it is ü.
    IniDocument doc = IniDocument::parse(bytes);
    QCOMPARE(doc.readString("Sicherung", "Pfad"), QStringLiteral("D:\\Sicherung\\Bücher\\"));
    QCOMPARE(doc.readInteger("Einstellungen", "Buchungsmodus", 1), 0);
    doc.writeInteger("Einstellungen", "AutoBuchnummerLaenge", 5);
    const QByteArray out = doc.toBytes();
    // Saving keeps the comment line but ends it with a bare line feed, although the input had CR
    // LF.
    QVERIFY(out.startsWith("; Lesarie\n"));
    const IniDocument again = IniDocument::parse(out);
    // The saved bytes are parsed afresh: the ü must come back whichever encoding the saved file
    // uses, and the value added must stand beside it.
    QCOMPARE(again.readString("Sicherung", "Pfad"), QStringLiteral("D:\\Sicherung\\Bücher\\"));
    QCOMPARE(again.readInteger("Einstellungen", "AutoBuchnummerLaenge", 6), 5);
}

// Inputs the fuzz target found: a file once read and saved must read back as
// the same file, or every save would change it a little more.
void TstBasics::iniSavedTwiceStaysTheSame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("pfad"); // what [Sicherung] Pfad reads as

    QTest::newRow("a line ending in several carriage returns")
        << QByteArray("; alt\r\r\r\r\n[Sicherung]\r\nPfad=D:\\\r\r\n") << QStringLiteral("D:\\");
    // If only the first mark were skipped, the others would stand before "[Sicherung]", the line
    // would not be seen as a section and Pfad would not be found.
    QTest::newRow("several byte-order marks before the first section")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF[Sicherung]\nPfad=/media/stick/\n")
        << QStringLiteral("/media/stick/");
}

// The first saved form is compared with the second, not with the input: the first save may tidy
// the bytes, but from then on nothing may change. The value is read before and after, so that a
// stable but damaged file would fail too.
void TstBasics::iniSavedTwiceStaysTheSame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, pfad);
    const IniDocument doc = IniDocument::parse(bytes);
    QCOMPARE(doc.readString("Sicherung", "Pfad"), pfad);
    const QByteArray once = doc.toBytes();
    const IniDocument again = IniDocument::parse(once);
    QCOMPARE(again.toBytes(), once);
    QCOMPARE(again.readString("Sicherung", "Pfad"), pfad);
}

void TstBasics::iniLocation_data()
{
    // Files present before the start: "old" = INI beside the program,
    // "vorlage" = the template, "appini" = INI already in the APPDATA folder.
    QTest::addColumn<bool>("withAppData");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("appDataIsFile"); // the folder "DieLesarie" cannot be made
    QTest::addColumn<QString>("expected");   // "app", "prog" or "" (program stops)
    QTest::addColumn<QStringList>("messages");
    // Names the files that must exist afterwards; those not listed must be gone or never made. The
    // INI in the APPDATA folder is called "app" here but "appini" in the column "present".
    QTest::addColumn<QStringList>("remaining");

    // Without APPDATA the path beside the program is the answer even when no file is there yet,
    // and nothing is created.
    QTest::newRow("no APPDATA") << false << QStringList{} << false << "prog" << QStringList{}
                                << QStringList{};
    QTest::newRow("no APPDATA, old file stays") << false << QStringList{"old", "vorlage"} << false
                                                << "prog" << QStringList{}
                                                << QStringList{"old", "vorlage"};
    // "old" is missing from the remaining files: the INI is moved, not copied, and the template is
    // not used although it is there.
    QTest::newRow("old installation moved")
        << true << QStringList{"old", "vorlage"} << false << "app" << QStringList{}
        << QStringList{"app", "vorlage"};
    QTest::newRow("both: APPDATA wins, old stays")
        << true << QStringList{"appini", "old"} << false << "app" << QStringList{}
        << QStringList{"app", "old"};
    QTest::newRow("template copied") << true << QStringList{"vorlage"} << false << "app"
                                     << QStringList{} << QStringList{"app", "vorlage"};
    // With neither an old INI nor a template both steps fail, and the two messages must come in
    // this order before the empty path tells the program to stop.
    QTest::newRow("no template: stop")
        << true << QStringList{} << false << ""
        << QStringList{"Fehler beim Kopieren der Vorlage.INI-Datei nach APPDATA-Pfad. Datei bleibt im "
                       "Programm-Pfad",
                       "Fehler beim Erstellen der INI-Datei anhand der Vorlage.INI. Programm muss "
                       "gestoppt werden!"}
        << QStringList{};
    // @APPDIR@ stands for the folder in the message, as the temporary path is known only when the
    // test runs.
    QTest::newRow("folder cannot be made")
        << true << QStringList{"vorlage"} << true << ""
        << QStringList{"Das Zielverzeichnis kann nicht angelegt werden. Programm muss gestoppt "
                       "werden\r\n@APPDIR@"}
        << QStringList{"vorlage"};
}

// Builds the files a row asks for, runs locateIniFile() once and checks three things: the path
// returned, the messages shown and which files are left. The content is then read to tell where
// the INI came from.
void TstBasics::iniLocation()
{
    QFETCH(bool, withAppData);
    QFETCH(QStringList, present);
    QFETCH(bool, appDataIsFile);
    QFETCH(QString, expected);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, remaining);

    QTemporaryDir dir;
    QDir(dir.path()).mkpath("prog");
    QDir(dir.path()).mkpath("appdata");
    const QString prog = dir.filePath("prog/Lesarie");
    const QString oldIni = dir.filePath("prog/Lesarie.ini");
    const QString vorlage = dir.filePath("prog/Vorlage.ini");
    const QString appDir = dir.filePath("appdata/DieLesarie");
    const QString appIni = appDir + "/Lesarie.ini";
    // The file is closed when the lambda ends, so its content is on disk before locateIniFile()
    // looks at it.
    auto write = [](const QString& path, const QByteArray& content) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    // Each source has content of its own: Buchungsmodus=0 in the old INI, AutoBuchnummerLaenge 5
    // in the template and 4 in the INI already in APPDATA. The reads at the end pass 1 and 6 as
    // defaults, so a value that came from no file is seen as well.
    if (present.contains("old"))
        write(oldIni, "[Einstellungen]\nBuchungsmodus=0\n");
    if (present.contains("vorlage"))
        write(vorlage, "[Einstellungen]\nAutoBuchnummerLaenge=5\n");
    if (present.contains("appini")) {
        QDir().mkpath(appDir);
        write(appIni, "[Einstellungen]\nAutoBuchnummerLaenge=4\n");
    }
    // A plain file takes the name of the folder, so the folder cannot be made. This works only
    // while no row combines it with "appini", which creates that folder first.
    if (appDataIsFile)
        write(appDir, "not a folder");

    ScriptedMessages msgs;
    const QString result =
        locateIniFile(prog, withAppData ? dir.filePath("appdata") : QString(), msgs);

    const QString expectedPath = expected == "app" ? appIni : expected == "prog" ? oldIni : QString();
    QCOMPARE(result, expectedPath);
    QStringList want = messages;
    want.replaceInStrings("@APPDIR@", QDir::toNativeSeparators(appDir));
    QCOMPARE(msgs.texts(), want);

    const QMap<QString, QString> files{{"old", oldIni}, {"vorlage", vorlage}, {"app", appIni}};
    // Compares in both directions: a file that is listed must exist, and one that is not listed
    // must not.
    for (auto it = files.begin(); it != files.end(); ++it)
        QCOMPARE(QFileInfo(it.value()).isFile(), remaining.contains(it.key()));
    // Moved and copied files keep their content.
    if (present.contains("old") && expected == "app" && !present.contains("appini"))
        QCOMPARE(IniFile(appIni).readInteger("Einstellungen", "Buchungsmodus", 1), 0);
    if (present == QStringList{"vorlage"} && expected == "app")
        QCOMPARE(IniFile(appIni).readInteger("Einstellungen", "AutoBuchnummerLaenge", 6), 5);
    if (present.contains("appini"))
        QCOMPARE(IniFile(appIni).readInteger("Einstellungen", "AutoBuchnummerLaenge", 6), 4);
}

// A write changes one value of the file as it is; a file that exists but
// cannot be read is left alone, never replaced by that one value.
void TstBasics::iniWriteNeedsTheWholeFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("written");

    QTest::newRow("readable file") << "file" << true;
    QTest::newRow("no file yet") << "missing" << true;
    QTest::newRow("a folder in its place") << "folder" << false;
    QTest::newRow("a file the user may not read") << "unreadable" << false;
}

// Writes one setting over each kind of target. Where the write must be refused, the target has to
// be unchanged afterwards; where it must succeed, the other settings have to be still there.
void TstBasics::iniWriteNeedsTheWholeFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, written);
    const bool otherUser = kind == "unreadable";
    // File permissions do not keep root from reading, so the unreadable file can only be met by a
    // process that runs under another user.
    if (otherUser && !OtherUser::available())
        QSKIP("needs root and setpriv to run the writer as another user");

    QTemporaryDir dir;
    const QString folder = dir.filePath("appdata");
    const QString path = folder + "/Lesarie.ini";
    QDir().mkpath(folder);
    const QByteArray settings = "[Datenbank]\nPfad=/srv/bibliothek/\n[Einstellungen]\n"
                                "Buchungsmodus=0\nAutoBuchnummerLaenge=5\n";
    // A folder under the file's name exists but cannot be read as a file, which works without a
    // change of user. The unreadable case takes the other branch and gets the same settings as the
    // readable one.
    if (kind == "folder") {
        QDir().mkpath(path);
    } else if (kind != "missing") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(settings);
    }

    QString answer;
    if (otherUser) {
        // The settings are root's alone; the folder is the writer's, who could
        // replace the file with one of his own.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), OtherUser::Uid, OtherUser::Gid), 0);
        // The probe ends with exit code 0 for "written" and for "refused" alike, so the code only
        // shows that it ran; the outcome is in the line it printed, trimmed of its line feed.
        const OtherUser::Result r =
            OtherUser::run(PROBE_FILE, {"ini-write", path, "Einstellungen", "DBcompress", "1"},
                           QProcessEnvironment::systemEnvironment(), dir.filePath("bin"));
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.err));
        answer = r.out.trimmed();
    } else {
        QString error;
        // Puts the answer in the probe's words, so that the checks below serve both ways of
        // writing.
        answer = IniFile(path).update(
                     [](IniDocument& d) { writeKey(d, IniKeys::DBcompress, true); }, &error)
                     ? QStringLiteral("written")
                     : QStringLiteral("refused: ") + error;
    }

    // Only the start of the message is compared; the reason after the colon depends on the kind of
    // failure. Then the target must be as it was: still a folder, or byte for byte the same
    // settings.
    if (!written) {
        QVERIFY2(answer.startsWith("refused: Die Einstellungsdatei '" + path +
                                   "' kann nicht gelesen werden: "),
                 qPrintable(answer));
        if (kind == "folder")
            QVERIFY(QFileInfo(path).isDir());
        else
            QCOMPARE(contentOf(path), settings);
        return;
    }
    QCOMPARE(answer, QStringLiteral("written"));
    const IniDocument d = IniDocument::load(path);
    QCOMPARE(readKey(d, IniKeys::DBcompress), true);
    // 0 and 5 differ from the defaults 1 and 6, so these reads show that the old settings were
    // kept. With no file before, there is nothing more to compare.
    if (kind == "file") {
        QCOMPARE(readKey(d, IniKeys::DatenbankPfad), QStringLiteral("/srv/bibliothek/"));
        QCOMPARE(readKey(d, IniKeys::Buchungsmodus), 0);
        QCOMPARE(readKey(d, IniKeys::AutoBuchnummerLaenge), 5);
    }
}

// Without APPDATA the settings live in the XDG config folder, which a fresh
// account or a service user does not have yet: start-up makes it, as Windows
// always has its APPDATA folder.
void TstBasics::appDataFallbackIsCreated_data()
{
    QTest::addColumn<QString>("xdgConfigHome"); // null: not set
    QTest::addColumn<QString>("expected");

    QTest::newRow("~/.config") << QString() << "home/.config";
    QTest::newRow("empty XDG_CONFIG_HOME") << ""
                                           << "home/.config";
    // The @ is replaced by the temporary folder in the test, which makes the path absolute. None
    // of xdg, a and b exists beforehand, so the whole chain has to be created.
    QTest::newRow("XDG_CONFIG_HOME several levels deep") << "@/xdg/a/b"
                                                         << "xdg/a/b";
    // The XDG rules allow only absolute paths here; a relative one is treated as if it were not
    // set.
    QTest::newRow("relative XDG_CONFIG_HOME ignored") << "xdg"
                                                      << "home/.config";
}

// Plays the first start of a fresh account: home exists, .config does not, and a template lies
// beside the program. First the folder is found and made, then the INI location is worked out
// inside it.
void TstBasics::appDataFallbackIsCreated()
{
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("home"));
    QDir().mkpath(dir.filePath("prog"));
    {
        QFile vorlage(dir.filePath("prog/Vorlage.ini"));
        QVERIFY(vorlage.open(QIODevice::WriteOnly));
        vorlage.write("[Einstellungen]\nAutoBuchnummerLaenge=5\n");
    }
    // APPDATA must be unset, or the fallback would not be reached. The three guards are named
    // variables so that they last to the end of the test; an unnamed object would restore its
    // variable at once.
    const EnvironmentValue appData("APPDATA", QString());
    const EnvironmentValue home("HOME", dir.filePath("home"));
    const EnvironmentValue xdg("XDG_CONFIG_HOME", xdgConfigHome.isNull()
                                                      ? QString()
                                                      : xdgConfigHome.replace("@", dir.path()));

    // Asking for the folder is also what creates it; nothing before this line has made it.
    const QString folder = AppEnvironment::appDataFolder();
    QCOMPARE(folder, dir.filePath(expected));
    QVERIFY(QFileInfo(folder).isDir());
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // Only the owner may enter the folder. The mask cuts off the file type, which st_mode holds as
    // well. For the deep path just the last folder is checked.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));

    ScriptedMessages msgs;
    const QString ini = locateIniFile(dir.filePath("prog/Lesarie"), folder, msgs);
    QVERIFY(msgs.shown().isEmpty());
    QCOMPARE(ini, folder + "/DieLesarie/Lesarie.ini");
    // 5 comes from the template, while the default is 6, so the INI was really filled from the
    // template and not created empty.
    QCOMPARE(IniFile(ini).readInteger("Einstellungen", "AutoBuchnummerLaenge", 6), 5);
}

// The braces hold the column, counted from 1, and whether the order is descending. The ID follows
// as a second key, so that rows with equal text keep a fixed order; it stays ascending even when
// the column is descending.
void TstBasics::sortedStatements()
{
    // Ascending, descending, and a stored column outside the grid.
    QCOMPARE(sortedStatement("SELECT x FROM t", ListStatements::SortObjekte, {3, false}),
             QStringLiteral("SELECT x FROM t ORDER BY Untertitel COLLATE NOCASE_DE, ObjektID;"));
    QCOMPARE(
        sortedStatement("SELECT x FROM t", ListStatements::SortObjekte, {3, true}),
        QStringLiteral("SELECT x FROM t ORDER BY Untertitel COLLATE NOCASE_DE DESC, ObjektID;"));
    // Sorting by the ID itself needs no second key, so it is not named twice.
    QCOMPARE(sortedStatement("SELECT x FROM t", ListStatements::SortPersonen, {1, false}),
             QStringLiteral("SELECT x FROM t ORDER BY PersonenID COLLATE NOCASE_DE;"));
    // The last argument adds NULLS LAST to the chosen column only, not to the ID behind it.
    QCOMPARE(sortedStatement("SELECT x FROM t", ListStatements::SortPersonen, {4, true}, true),
             QStringLiteral("SELECT x FROM t ORDER BY Nachname COLLATE NOCASE_DE DESC NULLS LAST, "
                            "PersonenID;"));
    // Column 14 lies beyond the list and 0 before it. Both leave out ORDER BY and still give a
    // complete statement, so a stale number in the INI cannot break the list.
    QCOMPARE(sortedStatement("SELECT x FROM t", ListStatements::SortObjekte, {14, false}),
             QStringLiteral("SELECT x FROM t;"));
    QCOMPARE(sortedStatement("SELECT x FROM t", ListStatements::SortObjekte, {0, false}),
             QStringLiteral("SELECT x FROM t;"));
}

// Supplies main() and runs the slots of the class. The moc file is included after it because a
// class with Q_OBJECT declared in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(TstBasics)
#include "tst_basics.moc"

// The MAB import: reading MAB files in the DOS code page and in UTF-8 and
// MARC21-XML files into records, the import of the records into a real
// library, the upgrade that gives an older library the keys of imported
// books, and the dialog as the librarian works it.

#include "FormRun.h"
#include "IniKeys.h"
#include "ListStatements.h"
#include "MabFormat.h"
#include "MabImport.h"
#include "MarcXml.h"
#include "OtherUser.h"
#include "SchemaVersion.h"
#include "ScriptedServices.h"
#include "SettingsTab.h"
#include "TdlgImportMAB.h"
#include "TestLibrary.h"
#include "TestRows.h"
#include "ValueLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

using Slots = std::array<QString, MabRecord::SlotCount>;

// A MAB file of the given lines, with DOS line breaks.
QByteArray mabFile(const QList<QByteArray>& lines)
{
    // The last line gets its CR LF too, so a file of n entries has n lines. The line counts and
    // line numbers that tests expect rest on this: the seven entries of the dialog test give
    // "enthält 7 Zeilen".
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

// Goes through the three steps of a reading: prepareInput settles encoding and text, CompressInput
// picks the lines worth keeping, ConvertToArray fills the records. The lines are only offsets and
// lengths into in.text, so both later steps must get that very text and not the raw bytes. A
// problem found by the first step is printed as a warning and the reading goes on; tests that care
// about refusal call prepareInput themselves.
QList<MabRecord> readMab(const QByteArray& bytes)
{
    const Mab::PreparedInput in = Mab::prepareInput(bytes);
    if (!in.problem.isEmpty())
        qWarning("%s", qPrintable(in.problem));
    const Mab::Compressed c = Mab::CompressInput(in.text, in.lines);
    return Mab::ConvertToArray(in.text, c.lines, in.encoding);
}

// Names only the slots a test cares about; the others stay empty strings. A slot given twice keeps
// its last value.
MabRecord record(std::initializer_list<std::pair<MabRecord::Slot, QString>> values)
{
    MabRecord r;
    for (const auto& [slot, value] : values)
        r.slot[std::size_t(slot)] = value;
    return r;
}

// True only when the file could be opened and took all the bytes. The file object closes at the
// return, so the dialog can read the file right afterwards.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// What one import leaves behind, taken from the job after it has finished, so that a test can
// compare log, message boxes and totals after the job itself is gone.
struct ImportOutcome
{
    // The whole log, with its three opening lines and the five lines of totals; body() cuts these
    // off.
    QStringList lines;
    // Texts that the dialog would show in message boxes, in the order they came.
    QStringList boxes;
    MabImport::Totals totals;
    int position = 0;
};

// Runs a whole import without a dialog. Messages go into a list instead of a box, so nothing waits
// for a click.
ImportOutcome runImport(Database& db, const QList<MabRecord>& records,
                        MabImport::Options options = {})
{
    // A fixed clock unless the test brings its own: the log's opening line then reads 14.03.2026
    // 09:41 and the books get the date 2026-03-14 on whatever day the test runs.
    if (!options.now.isValid())
        options.now = QDateTime(QDate(2026, 3, 14), QTime(9, 41));
    ImportOutcome out;
    MabImport job(db, records, options);
    // Set before start(), so that no message of the run is missed.
    job.showError = [&out](const QString& t) { out.boxes << t; };
    job.start();
    // work() does a portion and returns, as the dialog needs it to stay responsive; here nothing
    // happens between the portions.
    while (!job.finished())
        job.work(1000);
    out.lines = job.takeLines();
    out.totals = job.totals();
    out.position = job.position();
    return out;
}

// The lines of one import between its opening lines and its totals.
QStringList body(const QStringList& lines)
{
    const qsizetype from = lines.indexOf(QString()) + 1;
    const qsizetype to = lines.lastIndexOf(QString(35, QLatin1Char('=')));
    return lines.mid(from, to - from);
}

// The arguments stand in the same order as the members of MabImport::Totals, so totalsLines(2, 2,
// 0, 4) and Totals{2, 2, 0, 4} speak of the same run. The result has five lines and opens with the
// separator that body() looks for; tests that take the last five lines of a log count on this.
QStringList totalsLines(int rejected, int duplicates, int errors, int ok)
{
    return {QString(35, QLatin1Char('=')),
            QStringLiteral("Abgewiesen              %1").arg(rejected),
            QStringLiteral("Doppelt                 %1").arg(duplicates),
            QStringLiteral("Datenbankfehler         %1").arg(errors),
            QStringLiteral("OK !                    %1").arg(ok)};
}

int bookCount(Database& db)
{
    return db.scalar("SELECT count(*) FROM Objekte;").toInt();
}

// The values of the first book with this number, or an empty list when there is none;
// overlongTitle tells a refused book by the empty list. The number is compared as text, so "300"
// and "0300" are two books. The columns are pasted into the statement, since column names cannot
// be bound as parameters.
QVariantList book(Database& db, const QString& number, const QString& columns)
{
    QSqlQuery q = db.query(
        "SELECT " + columns + " FROM Objekte WHERE Buchnummer = ? ORDER BY ObjektID;", {number});
    QVariantList out;
    // A server gives dates as dates; the file holds them as text.
    if (q.next())
        for (int i = 0; i < q.record().count(); ++i)
            out << (q.value(i).typeId() == QMetaType::QDate
                        ? QVariant(q.value(i).toDate().toString(Qt::ISODate))
                        : q.value(i));
    return out;
}

// A MARC21-XML document of the given records (the inner XML of each).
QByteArray marcFile(const QList<QByteArray>& records, const QByteArray& root = "collection")
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root +
                     " xmlns=\"http://www.loc.gov/MARC21/slim\">\n";
    for (const QByteArray& r : records)
        out += "  <record>" + r + "</record>\n";
    return out + "</" + root + ">\n";
}

// The values go in unescaped on purpose: rows pass entities, CDATA sections, comments and broken
// markup through here. A value with a plain ampersand must therefore be written as &amp; by the
// caller. Both indicators are blank unless given, and the publication rows set the second one.
QByteArray field(const char* tag, std::initializer_list<std::pair<char, QByteArray>> subfields,
                 char ind1 = ' ', char ind2 = ' ')
{
    QByteArray out =
        QByteArray("<datafield tag=\"") + tag + "\" ind1=\"" + ind1 + "\" ind2=\"" + ind2 + "\">";
    for (const auto& [code, value] : subfields)
        out += QByteArray("<subfield code=\"") + code + "\">" + value + "</subfield>";
    return out + "</datafield>";
}

// Messages that move the focus as a real message box does: the window
// loses it while the box is up and gets it back when the box closes. They
// also note a box shown under the wait cursor, where the librarian could
// not tell that the program waits for the box.
class FocusMovingMessages : public ScriptedMessages
{
public:
    // Stays true once any box came up under the wait cursor, so one look at the end of a test
    // covers all its boxes.
    bool underWaitCursor = false;

    void show(const QString& text) override
    {
        // The base class notes the text first, so the box is recorded even when no widget has the
        // focus and the method returns early.
        ScriptedMessages::show(text);
        const QCursor* c = QGuiApplication::overrideCursor();
        underWaitCursor = underWaitCursor || (c && c->shape() == Qt::WaitCursor);
        QWidget* focus = QApplication::focusWidget();
        // Nothing has the focus, for instance while no window is active; then there is nothing to
        // take away and give back.
        if (!focus)
            return;
        // sendEvent delivers at once, so the widget has handled the loss before it gets the focus
        // back, and both are over when show() returns. ActiveWindowFocusReason is the reason Qt
        // itself gives when a window loses or regains activation. QApplication::focusWidget() does
        // not change by this; only the widget's handlers see the events.
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(focus, &out);
        QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(focus, &in);
    }
};

// One program run with the import dialog, as the program entry builds it.
// With `realFocus`, its main window shows messages that move the focus as
// real message boxes do.
struct ImportRun : FormRun
{
    // Null unless the run was built with realFocus. The form keeps using this object, so it must
    // outlive the form.
    std::unique_ptr<FocusMovingMessages> moving;
    TdlgImportMAB* dialog = nullptr;

    explicit ImportRun(bool realFocus = false)
    {
        // The form made by the base class is replaced by one that talks to the focus-moving
        // messages. The replaced form takes its end-of-program callback with it, so the new one
        // needs its own, which notes the exit codes in endedWith.
        if (realFocus) {
            moving = std::make_unique<FocusMovingMessages>();
            form = std::make_unique<TLesarieForm>(Services{*moving, shell}, SplashHooks{});
            form->setEndProgram([this](int code) { endedWith << code; });
        }
        // Only after the form has its final object: a dialog built on the replaced form would
        // refer to something already destroyed.
        dialog = new TdlgImportMAB(*form);
    }
    // The form sits in the base class, whose members are destroyed after those of this struct.
    // Without the reset here, `moving` would go first and the form would be left with a dangling
    // reference to it during its own destruction.
    ~ImportRun() override { form.reset(); }

    // The messages the form really uses. In a run with realFocus `messages` of the base class
    // receives nothing, so tests of that kind must ask here.
    ScriptedMessages& shown() { return moving ? *moving : messages; }
    // Takes the librarian's way, over the settings page and its button, instead of calling the
    // dialog directly. False when the program does not start or the dialog is not on the screen
    // afterwards.
    bool open()
    {
        if (!start())
            return false;
        pages()->setCurrentIndex(TLesarieForm::PageEinstellungen);
        click("btnImportStart");
        return dialog->isVisible();
    }
    // A name that does not exist, or exists with another widget type, ends the test program with
    // the name in the message. Callers can therefore use the result without asking for null.
    template <typename T = QWidget> T* in(const char* name) const
    {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    // The answer has to be in place before the click, because the click asks for the file and
    // reads it before it returns. Log, counters and buttons can be checked straight after this
    // call.
    void choose(const QString& path)
    {
        shown().answerFile(path);
        QTest::mouseClick(in<QToolButton>("btnInputFilename"), Qt::LeftButton);
    }
    // An empty log gives a list with one empty string, not an empty list; dialogUnreadableFile
    // compares with exactly that.
    QStringList log() const
    {
        return in<QPlainTextEdit>("memoLog")->toPlainText().split(QLatin1Char('\n'));
    }
    QString count(const char* name) const { return in<QLabel>(name)->text(); }
    // The import runs inside the click, so it is over when this returns. A test that wants to act
    // during the import must queue its action beforehand, as dialogCancel does with a timer.
    void import() { QTest::mouseClick(in<QPushButton>("btnImport"), Qt::LeftButton); }
};

// What an unprivileged child of the test reports when the import dialog
// reads a file it may not read: the texts the dialog showed, one per line.
int readAsChild(const char* path)
{
    // The child has a library and settings of its own and shares only the given path with its
    // parent.
    TestLibrary lib;
    writeIni(lib);
    ImportRun run;
    // An exit code of its own for a dialog that did not open, so the parent does not take it for a
    // file that was read without a message.
    if (!run.open())
        return 2;
    // Calls the reading directly and not through the file chooser. The prompt "Importdatei
    // auswählen" is therefore missing from the output, and the parent expects the error as the
    // only line.
    run.dialog->ReadInput(QString::fromLocal8Bit(path));
    // Message texts separate their lines by a carriage return. It becomes a blank here so that one
    // text stays one line of output for the parent to compare.
    for (const QString& t : run.messages.texts())
        std::printf("%s\n", qPrintable(QString(t).replace(QLatin1Char('\r'), QLatin1Char(' '))));
    return 0;
}

} // namespace

// Three groups of tests: the readers alone, the import job on a library, and the dialog around
// both. Qt calls init() before each test function and before each row of its _data function, so no
// row sees the books of another. Tests marked with onServer() behave differently because the same
// suite runs with a library file and with a library on a server.
class TstMabImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    // Reading files into records.
    void oemNachAnsi_data();
    void oemNachAnsi();
    void oemNachAnsiIsCodePage850();
    void lines_data();
    void lines();
    void compressInput_data();
    void compressInput();
    void convertToArray();
    void encodings_data();
    void encodings();
    void refusedFiles_data();
    void refusedFiles();
    void deriveBook_data();
    void deriveBook();
    void marcRecords_data();
    void marcRecords();
    void marcFaults_data();
    void marcFaults();

    // The import into the library.
    void importDecisions();
    void freeNumbers();
    void missingLookupRows();
    void recordErrorGoesOn();
    void overlongTitle();
    void droppedBatchIsDoneAgain();
    void refusedBookInLongBatch_data();
    void refusedBookInLongBatch();
    void repeatedNumberInLongBatch_data();
    void repeatedNumberInLongBatch();
    void refusedIsbnInLongBatch();
    void cancelKeepsBatchSent();
    void refusingDatabaseStops();
    void failedCommitLosesNoLogLine();
    void upgradeAddsImportKeys_data();
    void upgradeAddsImportKeys();
    void sameBooksOnServerAsOnFile();
    void brokenServerConnection();

    // The dialog.
    void dialogImportsBothEncodings_data();
    void dialogImportsBothEncodings();
    void dialogImportsMarcXml();
    void dialogRefusesBadFiles_data();
    void dialogRefusesBadFiles();
    void dialogUnreadableFile();
    void dialogStartsAfresh();
    void dialogCancel();
    void dialogFocusAfterErrorBox();

private:
    // Replaced by init(), also when a test calls init() itself; a Database reference taken before
    // that must not be used afterwards.
    std::unique_ptr<TestLibrary> m_lib;
};

void TstMabImport::init()
{
    // The old library goes first. Assigning the new one directly would build it while the old one
    // still existed.
    m_lib.reset();
    m_lib = std::make_unique<TestLibrary>();
    QVERIFY(m_lib->isValid());
    writeIni(*m_lib);
}

// ---------------------------------------------------------------------------
// Reading files into records

void TstMabImport::oemNachAnsi_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // One byte per character, for example 0x81 for ü and 0xE1 for ß.
    QTest::newRow("umlauts and sharp s")
        << QByteArray("\x81\x84\x8E\x94\x99\x9A\xE1") << QString::fromUtf8("üäÄöÖÜß");
    // The plain apostrophe becomes an acute accent (U+00B4). The same holds for UTF-8 files and
    // for MARC21-XML, as later rows show, so a name is stored alike whatever file it came from.
    QTest::newRow("apostrophe") << QByteArray("O'Brien") << QString::fromUtf8("O´Brien");
    // Real DOS files of libraries: code page 850, with MAB's non-sorting
    // mark 0xAA (¬) around articles.
    QTest::newRow("accents of code page 850")
        << QByteArray("Horv\xA0th, Th\x82"
                      "baud, Kristj\xA0nsson, \xE0lafur")
        << QString::fromUtf8("Horváth, Thébaud, Kristjánsson, Ólafur");
    // Only the marks go; the blank after the second one stays and separates the words. The literal
    // is cut in two because a hexadecimal escape takes all hex digits that follow it: "\xAADas"
    // would swallow the D and the a. The same cut appears wherever a byte stands before a letter
    // from a to f.
    QTest::newRow("non-sorting marks are removed") << QByteArray("\xAA"
                                                                 "Das\xAA Einmaleins der Skepsis")
                                                   << QStringLiteral("Das Einmaleins der Skepsis");
    QTest::newRow("ASCII") << QByteArray("Titel 1") << QStringLiteral("Titel 1");
}

void TstMabImport::oemNachAnsiIsCodePage850()
{
    // Every byte outside ASCII but the non-sorting mark reads as in code
    // page 850.
    QStringDecoder cp850("IBM 850");
    // Qt itself brings the Unicode encodings and Latin-1; a DOS code page comes to it through ICU.
    // Where that is lacking the test fails here instead of comparing with empty strings.
    QVERIFY(cp850.isValid());
    // An int runs through the bytes, since a char could not reach 0x100 to end the loop. 0xAA is
    // left out because the code page gives it a character, while OemNachAnsi removes it; 127 of
    // the 128 bytes are compared.
    for (int b = 0x80; b < 0x100; ++b) {
        if (b == 0xAA)
            continue;
        const QByteArray byte(1, char(b));
        QCOMPARE(Mab::OemNachAnsi(byte), QString(cp850(byte)));
    }
}

void TstMabImport::oemNachAnsi()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Mab::OemNachAnsi(bytes), text);
}

void TstMabImport::lines_data()
{
    // CR LF together is one break, and a CR or an LF alone is one as well. A break at the very end
    // of the text closes the last line and opens no further one.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("LF, last without break") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("CR alone") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    // The first LF ends "a", the second LF and the CR LF each end an empty line. Empty lines must
    // count, or the line numbers in messages would not match those an editor shows.
    QTest::newRow("empty lines count") << QByteArray("a\n\n\r\nb") << QStringList{"a", "", "", "b"};
    // Only the order CR LF is joined. Here the LF ends "a" and the CR ends an empty line before
    // "b".
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    // No bytes, no line: the count is 0 and not 1.
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TstMabImport::lines()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QStringList got;
    // A line is a position and a length in the text, without its break, so the text must live as
    // long as the lines are used.
    for (const Mab::Line& l : Mab::splitLines(text))
        got << QString::fromLatin1(text.mid(l.begin, l.length));
    QCOMPARE(got, lines);
    // The count shown to the librarian must agree with the lines the reader works on.
    QCOMPARE(Mab::prepareInput(text).lineCount, lines.size());
}

void TstMabImport::compressInput_data()
{
    // Two kinds of lines are kept: headers, which begin with "### " including the blank and are
    // counted as books, and lines whose first three characters give a number. Everything else is
    // dropped and not counted.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("books");
    QTest::newRow("headers and fields") << mabFile({"### 1", "331 Titel", "100 Autor"})
                                        << QStringList{"### 1", "331 Titel", "100 Autor"} << 1;
    // "###" and "###x" lack the blank and open no record, so only "### " counts and the result is
    // one book. The field before it is kept all the same; dropping fields ahead of the first
    // header is left to ConvertToArray.
    QTest::newRow("header without blank is dropped")
        << mabFile({"###", "331 Titel", "### ", "###x"}) << QStringList{"331 Titel", "### "} << 1;
    // "    Titel" starts with three blanks and "Fortsetzung" with "For", neither of which is a
    // number, so only the first line of a long title survives.
    QTest::newRow("continuation lines are lost")
        << mabFile({"### ", "331 Ein langer", "    Titel", "Fortsetzung"})
        << QStringList{"### ", "331 Ein langer"} << 1;
    // "  3" and "-1 " become 3 and -1 once trimmed, "+12" is a number with its sign, and "12" is
    // kept though it has only two characters. "- 1" has a blank between sign and digit and "1a2" a
    // letter, so both go. No header means 0 books.
    QTest::newRow("number in the first three characters, trimmed")
        << mabFile({"  3 x", "+12x", "-1 y", "- 1", "12", "1a2 z"})
        << QStringList{"  3 x", "+12x", "-1 y", "12"} << 0;
    // 0x1A is the end-of-file character that DOS programs append. It stands on a line of its own
    // here and falls out like any line without a number.
    QTest::newRow("empty and blank lines") << QByteArray("### \r\n\r\n   \t\r\n\x1A\r\n331 T\r\n")
                                           << QStringList{"### ", "331 T"} << 1;
    // The first three characters of " ### " are a blank and two signs, so the line is neither a
    // header nor a field.
    QTest::newRow("header indented is no header")
        << mabFile({" ### ", "### "}) << QStringList{"### "} << 1;
}

void TstMabImport::compressInput()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, kept);
    QFETCH(int, books);
    const Mab::Compressed c = Mab::CompressInput(text, Mab::splitLines(text));
    QStringList got;
    for (const Mab::Line& l : c.lines)
        got << QString::fromLatin1(text.mid(l.begin, l.length));
    QCOMPARE(got, kept);
    QCOMPARE(c.books, books);
}

void TstMabImport::convertToArray()
{
    // The first title stands before any header and is dropped. In record 1 "Zweiter Titel"
    // replaces the earlier title. "331a" is a tag of its own and does not touch the title, and
    // neither does a bare "331" without a blank after it. Record 2 shows the contrast: "331 " with
    // the blank is a title line with empty text and clears the title.
    const QList<MabRecord> records = readMab(mabFile({
        "331 vor dem ersten Satz",
        "### 1",
        "081 12",
        "331   Erster Titel  ",
        "331 Zweiter Titel",
        "335 Zusatz",
        "100 Autor",
        "359 Angabe",
        "412 Verlag",
        "425 1999",
        "403 2. Aufl.",
        "700s 1",
        "750c Kurz",
        "451 Reihe",
        "540a ISBN 3-442-41158-0",
        "331a anderes Feld",
        "331",
        "### 2",
        "331 Dritter",
        "331 ",
    }));
    // Two headers, two records; the check also guards the indexes used below.
    QCOMPARE(records.size(), 2);
    // The order of the slots as MAB tags: 081, 331, 335, 100, 359, 412, 425, 403, 700s, 750c, 451,
    // 540a. The expected lists of the MARC tests further down use the same order.
    const Slots first{"12",   "Zweiter Titel", "Zusatz", "Autor", "Angabe", "Verlag",
                      "1999", "2. Aufl.",      "1",      "Kurz",  "Reihe",  "ISBN 3-442-41158-0"};
    QCOMPARE(records[0].slot, first);
    // A later line of the same tag wins, also when it is empty.
    QCOMPARE(records[1].slot[MabRecord::Title], QString());
}

void TstMabImport::encodings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("title");
    const QByteArray dos = mabFile({"### ", "331 M\x81ller's Stra\xE1"
                                            "e"});
    // The source is written in UTF-8, so these letters reach the file as UTF-8 bytes, two each for
    // ü and ß. The title expected below differs from it only in the apostrophe.
    const QByteArray utf8 = mabFile({"### ", "331 Müller's Straße"});
    const QString title = QString::fromUtf8("Müller´s Straße");
    QTest::newRow("DOS") << dos << int(Mab::TextEncoding::Dos) << title;
    QTest::newRow("UTF-8") << utf8 << int(Mab::TextEncoding::Utf8) << title;
    QTest::newRow("UTF-8 with byte-order mark")
        << "\xEF\xBB\xBF" + utf8 << int(Mab::TextEncoding::Utf8) << title;
    // A u followed by the combining diaeresis U+0308 (bytes CC 88) must come out as the single
    // letter ü. Otherwise two spellings that look the same would not compare equal.
    QTest::newRow("UTF-8, decomposed umlaut")
        << mabFile({"### ", "331 Mu\xCC\x88ller's Stra\xC3\x9F"
                            "e"})
        << int(Mab::TextEncoding::Utf8) << title;
    // The UTF-16 file is built by hand: the mark FF FE, then the low byte before the high byte of
    // each character. The # (U+0023) becomes 23 00 and the ü (U+00FC) becomes FC 00.
    QString utf16Text = QStringLiteral("### \r\n331 Müller's Straße\r\n");
    QByteArray utf16 = "\xFF\xFE";
    for (QChar c : utf16Text) {
        utf16 += char(c.unicode() & 0xFF);
        utf16 += char(c.unicode() >> 8);
    }
    QTest::newRow("UTF-16") << utf16 << int(Mab::TextEncoding::Utf16) << title;
    // Plain ASCII is the same in both encodings, so either reading gives the right text; the
    // reported encoding is DOS.
    QTest::newRow("ASCII reads as DOS")
        << mabFile({"### ", "331 Plain"}) << int(Mab::TextEncoding::Dos) << "Plain";
    // C0 AF is a two-byte form of a character that fits in one byte, which UTF-8 forbids. The
    // bytes are thus no UTF-8 and come out as the three DOS characters.
    QTest::newRow("overlong UTF-8 form is DOS")
        << mabFile({"### ", "331 \xC0\xAF\x81"}) << int(Mab::TextEncoding::Dos)
        << QString::fromUtf8("└»ü");
    // ED A0 80 would be U+D800, half of a surrogate pair, which must not occur in UTF-8.
    QTest::newRow("UTF-8 surrogate is DOS")
        << mabFile({"### ", "331 \xED\xA0\x80"}) << int(Mab::TextEncoding::Dos)
        << QString::fromUtf8("ÝáÇ");
    // C3 opens a sequence of two bytes and the text ends before the second. There is no line break
    // after it, so the check has to look at the very end of the text.
    QTest::newRow("cut UTF-8 sequence at the end is DOS")
        << QByteArray("### \n331 \xC3") << int(Mab::TextEncoding::Dos) << QString::fromUtf8("├");
    // The union catalogue of serials brackets articles with U+0098 and U+009C.
    QTest::newRow("UTF-8 non-sorting marks are removed")
        << mabFile({"### ", "331 \xC2\x98"
                            "De\xC2\x9C Gruyter"})
        << int(Mab::TextEncoding::Utf8) << "De Gruyter";
    // The file as a whole still counts as UTF-8 because of its other lines, yet the title line
    // with the lone byte E1 is no UTF-8 and is read as DOS. Without this fallback the ß would be
    // lost.
    QTest::newRow("one DOS line in a UTF-8 file")
        << mabFile({"### ", "100 Müller", "335 Für alle",
                    "331 Stra\xE1"
                    "e"})
        << int(Mab::TextEncoding::Utf8) << QString::fromUtf8("Straße");
}

void TstMabImport::encodings()
{
    QFETCH(QByteArray, text);
    QFETCH(int, encoding);
    QFETCH(QString, title);
    // The encoding is checked on prepareInput directly, the title on the whole way through
    // readMab, which prepares the raw bytes a second time.
    const Mab::PreparedInput in = Mab::prepareInput(text);
    QVERIFY(in.problem.isEmpty());
    QCOMPARE(int(in.encoding), encoding);
    const QList<MabRecord> records = readMab(text);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].slot[MabRecord::Title], title);
}

void TstMabImport::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem"); // the beginning of it
    QTest::newRow("NUL byte") << QByteArray("### \r\n331 a\r\n\x01\x02\0\x03", 16)
                              << "Sie enthält in Zeile 3 ein Nullbyte";
    QTest::newRow("binary at the start")
        << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << "Sie enthält in Zeile 3 ein Nullbyte";
    // The zero high bytes of "<" and "a" are ordinary UTF-16 and must not be complained about. It
    // is the last pair of zeros, a real NUL character, that the file is refused for.
    QTest::newRow("UTF-16 text with a NUL character")
        << QByteArray("\xFF\xFE<\0a\0\0\0", 8) << "Sie enthält in Zeile 1 ein Nullbyte";
    // 10 * 1024 * 1024 letters and the four characters "331 " make 10485764; the line break is not
    // counted.
    QTest::newRow("10 MB line") << "### \r\n331 " + QByteArray(10 * 1024 * 1024, 'x') + "\r\n"
                                << "Zeile 2 der Datei ist 10485764 Zeichen lang";
    QTest::newRow("unknown XML encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"x-klingon\"?><collection/>")
        << "Der Zeichensatz x-klingon der XML-Deklaration der Datei ist unbekannt.";
    // If the declaration were true, it could not be read one byte per character. A file that
    // contradicts itself is refused instead of guessed at.
    QTest::newRow("UTF-16 declared, UTF-8 written")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-16\"?><collection/>")
        << "Die XML-Deklaration der Datei nennt den Zeichensatz UTF-16";
}

void TstMabImport::refusedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    const Mab::PreparedInput in = Mab::prepareInput(bytes);
    // Only the beginning is compared, so the rows need not repeat the full wording;
    // dialogRefusesBadFiles compares complete messages.
    QVERIFY2(in.problem.startsWith(problem), qPrintable(in.problem));
}

void TstMabImport::deriveBook_data()
{
    QTest::addColumn<MabRecord>("record");
    QTest::addColumn<QStringList>("expected"); // number, title, subtitle, author, publisher,
                                               // year, edition, description, isbn
    using R = MabRecord;
    // Only the part before the bar counts, and in it only the digits: "A 123|456 B" gives 123. The
    // row below has digits only after the bar and so has no number at all.
    QTest::newRow("letter, blank, digits, bar")
        << record({{R::BookNumber, "A 123|456 B"}, {R::Title, "T"}})
        << QStringList{"123", "T", "", "", "", "0", "0", "", ""};
    QTest::newRow("no digit") << record({{R::BookNumber, "ABC|12"}, {R::Title, "T"}})
                              << QStringList{"", "T", "", "", "", "0", "0", "", ""};
    // The number is text. "0042" must keep its zeros, or it would become another book than the one
    // with that label.
    QTest::newRow("leading zeros stay") << record({{R::BookNumber, " 0042 "}, {R::Title, "T"}})
                                        << QStringList{"0042", "T", "", "", "", "0", "0", "", ""};
    // With a title addition the title stays the title, the addition becomes the subtitle, and the
    // series is not used. The contrast is the next row.
    QTest::newRow("title addition")
        << record(
               {{R::Title, " Haupt "}, {R::TitleAddition, " Zusatz "}, {R::SeriesTitle, "Reihe"}})
        << QStringList{"", "Haupt", "Zusatz", "", "", "0", "0", "", ""};
    // Without an addition the series moves into the title and the record's own title becomes the
    // subtitle, so "Band 3" is found under "Die Reihe".
    QTest::newRow("series without title addition")
        << record({{R::Title, "Band 3"}, {R::SeriesTitle, "Die Reihe"}})
        << QStringList{"", "Die Reihe", "Band 3", "", "", "0", "0", "", ""};
    // Tag 359 stands in only when there is no author; a record with both, as in the next row,
    // keeps the author.
    QTest::newRow("author statement when no author")
        << record({{R::AuthorStatement, " von Anna "}, {R::Publisher, " Verlag "}})
        << QStringList{"", "", "", "von Anna", "Verlag", "0", "0", "", ""};
    QTest::newRow("author wins") << record({{R::Author, "Eco, U."}, {R::AuthorStatement, "x"}})
                                 << QStringList{"", "", "", "Eco, U.", "", "0", "0", "", ""};
    // The edition takes the first digits found in the text, the year must be a number as a whole.
    // Compare the next row, where "ca. 1998" gives 0 although it contains a year, and "Neuausg."
    // has no digits and gives 0 too.
    QTest::newRow("year and edition")
        << record({{R::Year, "1998"}, {R::Edition, "Neuausg., 2. Aufl."}})
        << QStringList{"", "", "", "", "", "1998", "2", "", ""};
    QTest::newRow("year with a word, edition without digits")
        << record({{R::Year, "ca. 1998"}, {R::Edition, "Neuausg."}})
        << QStringList{"", "", "", "", "", "0", "0", "", ""};
    // 99999999999 does not fit into a 32-bit integer and yields 0, not a cut number. The edition
    // is a number, unlike the book number, so "007" becomes 7.
    QTest::newRow("year too large, edition leading zeros")
        << record({{R::Year, "99999999999"}, {R::Edition, "007. Aufl."}})
        << QStringList{"", "", "", "", "", "0", "7", "", ""};
    // A sign is part of a number and is accepted in the year.
    QTest::newRow("year with sign")
        << record({{R::Year, "-44"}}) << QStringList{"", "", "", "", "", "-44", "0", "", ""};
    QTest::newRow("description trimmed") << record({{R::Description, "  kurz  "}})
                                         << QStringList{"", "", "", "", "", "0", "0", "kurz", ""};
    // The prefix "ISBN" goes, the text after the number goes with its binding and price, and the
    // hyphens are taken out: 3442411580 remains. Whether the check digit fits is not decided here
    // but in the import.
    QTest::newRow("ISBN, hyphens, binding note")
        << record({{R::Isbn, "ISBN 3-442-41158-0 kart. : DM 9.80"}})
        << QStringList{"", "", "", "", "", "0", "0", "", "3442411580"};
    QTest::newRow("ISBN alone") << record({{R::Isbn, "ISBN 3-442-41158-0"}})
                                << QStringList{"", "", "", "", "", "0", "0", "", "3442411580"};
    QTest::newRow("ISBN without prefix")
        << record({{R::Isbn, "978-3-442-41158-0 (Pp.)"}})
        << QStringList{"", "", "", "", "", "0", "0", "", "9783442411580"};
    QTest::newRow("ISBN prefix with colon")
        << record({{R::Isbn, "isbn:3-442-41158-0"}})
        << QStringList{"", "", "", "", "", "0", "0", "", "3442411580"};
    // With nothing after the prefix the ISBN is empty, so the word itself is never stored as a
    // number.
    QTest::newRow("prefix only") << record({{R::Isbn, "ISBN"}})
                                 << QStringList{"", "", "", "", "", "0", "0", "", ""};
}

void TstMabImport::deriveBook()
{
    QFETCH(MabRecord, record);
    QFETCH(QStringList, expected);
    // The result depends on the record alone, no library is needed. Year and edition are turned
    // into text so that one comparison covers all nine values.
    const Mab::BookValues b = Mab::deriveBook(record);
    QCOMPARE(
        (QStringList{b.number, b.title, b.subtitle, b.author, b.publisher, QString::number(b.year),
                     QString::number(b.edition), b.description, b.isbn}),
        expected);
}

void TstMabImport::marcRecords_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QList<Slots>>("records");

    // Two texts stay empty although the row fills the rest: the slot of 700s, and the series,
    // which MARC's field 490 does not fill. The number comes from 852 $p and not from the control
    // number 123 in field 001. Of the two 020 fields the first counts, and "ISBN " is put in front
    // of it, as the MAB field has it. The price in $c is passed over.
    const QByteArray full =
        "<leader>00000nam a2200000 c 4500</leader>"
        "<controlfield tag=\"001\">123</controlfield>"
        "<controlfield tag=\"008\">200101s2019    gw |||||r|||| 00| 0 ger c</controlfield>" +
        field("020", {{'a', "978-3-446-12936-8"}, {'c', "Pp. : EUR 9.99"}}) +
        field("020", {{'a', "3499234564"}}) +
        field("100", {{'a', "Eco, Umberto"}, {'4', "aut"}}, '1') +
        field("245", {{'a', "Der Name der Rose"}, {'b', "Roman"}, {'c', "Umberto Eco"}}, '1', '0') +
        field("250", {{'a', "3. Auflage"}}) +
        field("264", {{'a', "München"}, {'b', "Hanser"}, {'c', "[2019]"}}, ' ', '1') +
        field("490", {{'a', "Hanser-Reihe"}}) + field("520", {{'a', "Ein Kloster; ein Mord."}}) +
        field("852", {{'p', "4711"}});
    QTest::newRow("all twelve texts")
        << marcFile({full})
        << QList<Slots>{{"4711", "Der Name der Rose", "Roman", "Eco, Umberto", "Umberto Eco",
                         "Hanser", "2019", "3. Auflage", "", "Ein Kloster; ein Mord.", "",
                         "ISBN 978-3-446-12936-8"}};

    // The letter a at position 18 of the leader means that the record carries ISBD punctuation.
    // The closing " :", " /" and "," are cut off, and the stop after "J.R.R. Tolkien." as well.
    // The stops of the heading "Tolkien, J. R. R." and of the description "A tale." stay, since
    // they belong to the text. "c1937." gives 1937, and 952 $p serves as book number like 852 $p.
    QTest::newRow("ISBD punctuation, final stop by the leader")
        << marcFile(
               {"<leader>00000cam a2200000 a 4500</leader>" +
                field("245", {{'a', "The hobbit :"},
                              {'b', "or there and back again /"},
                              {'c', "J.R.R. Tolkien."}}) +
                field("100", {{'a', "Tolkien, J. R. R."}}) +
                field("260", {{'a', "London :"}, {'b', "Allen &amp; Unwin,"}, {'c', "c1937."}}) +
                field("490", {{'a', "Classics ;"}}) + field("520", {{'a', "A tale."}}) +
                field("952", {{'p', "B-0815"}})})
        << QList<Slots>{{"B-0815", "The hobbit", "or there and back again", "Tolkien, J. R. R.",
                         "J.R.R. Tolkien", "Allen & Unwin", "1937", "", "", "A tale.", "", ""}};
    // As the national library delivers them: a volume of a series without
    // title addition keeps its own title, and the part's number and name
    // belong to it.
    QTest::newRow("a volume of a series keeps its title")
        << marcFile({field("245", {{'a', "Kommunikationspsychologische Miniaturen"}}) +
                     field("490", {{'a', "Rororo"}, {'v', "61968"}})})
        << QList<Slots>{{"", "Kommunikationspsychologische Miniaturen", "", "", "", "", "", "", "",
                         "", "", ""}};
    // Number and name of the part are appended to the title: a stop before $n, a comma before $p.
    // The series "Klett-Cotta" does not push the title aside.
    QTest::newRow("number and name of the part")
        << marcFile(
               {field("245", {{'a', "Der Herr der Ringe"}, {'n', "1"}, {'p', "Die Gefährten"}}) +
                field("490", {{'a', "Klett-Cotta"}})})
        << QList<Slots>{{"", QString::fromUtf8("Der Herr der Ringe. 1, Die Gefährten"), "", "", "",
                         "", "", "", "", "", "", ""}};
    QTest::newRow("non-sorting marks around the article")
        << marcFile({field("245", {{'a', "\xC2\x98Le\xC2\x9C Figaro"}}) +
                     field("264",
                           {{'b', "\xC2\x98"
                                  "De\xC2\x9C Gruyter"}},
                           ' ', '1')})
        << QList<Slots>{{"", "Le Figaro", "", "", "", "De Gruyter", "", "", "", "", "", ""}};
    // Here position 18 of the leader holds a c, which means that the punctuation was left out. A
    // stop at the end then belongs to the title and must stay.
    QTest::newRow("no final stop removed without ISBD leader")
        << marcFile({"<leader>00000nam a2200000 c 4500</leader>" + field("245", {{'a', "Ende."}})})
        << QList<Slots>{{"", "Ende.", "", "", "", "", "", "", "", "", "", ""}};

    // The order of the fields in the record does not matter: 264 with second indicator 1, the
    // publication, wins over 260 and over the distributor although it comes last.
    QTest::newRow("publication 264 ind2 1 before 260 and other 264")
        << marcFile({field("264", {{'b', "Vertrieb"}, {'c', "2001"}}, ' ', '2') +
                     field("260", {{'b', "Alt"}, {'c', "1999"}}) +
                     field("264", {{'b', "Verlag"}, {'c', "2020"}}, ' ', '1') +
                     field("245", {{'a', "T"}})})
        << QList<Slots>{{"", "T", "", "", "", "Verlag", "2020", "", "", "", "", ""}};
    // 260 wins over a 264 that is not the publication. Of "1999-2003" the first four digits make
    // the year.
    QTest::newRow("260 before another 264")
        << marcFile({field("264", {{'b', "Vertrieb"}, {'c', "2001"}}, ' ', '2') +
                     field("260", {{'b', "Alt"}, {'c', "1999-2003"}}) + field("245", {{'a', "T"}})})
        << QList<Slots>{{"", "T", "", "", "", "Alt", "1999", "", "", "", "", ""}};
    // 260 has only a place. If it were chosen all the same, publisher and year would stay empty
    // although the 264 field has both.
    QTest::newRow("a publication field without publisher or date does not count")
        << marcFile({field("260", {{'a', "Ort"}}) +
                     field("264", {{'b', "Verlag"}, {'c', "[2019]"}}, ' ', '4') +
                     field("245", {{'a', "T"}})})
        << QList<Slots>{{"", "T", "", "", "", "Verlag", "2019", "", "", "", "", ""}};
    // U+02CC inside an element name and U+FEFF at the start of a processing instruction's target
    // are letters only since the fifth edition. The file is well-formed and simply has no records,
    // so it must not be reported as faulty.
    QTest::newRow("names with letters of XML 1.0, fifth edition")
        << QByteArray("<collection xmlns='http://www.loc.gov/MARC21/slim'><m\xCB\x8Cx/>"
                      "<?\xEF\xBB\xBFpi x?></collection>")
        << QList<Slots>{};
    // "[ca. 20. Jh.]" has no four digits in a row, so the year comes from field 008, after the six
    // digits of the entry date and the type letter: 200101 s 2018. The corporate name in 110 fills
    // in for a missing 100.
    QTest::newRow("year from 008 when $c has none, corporate author")
        << marcFile({"<controlfield tag=\"008\">200101s2018    gw</controlfield>" +
                     field("264", {{'b', "V"}, {'c', "[ca. 20. Jh.]"}}, ' ', '1') +
                     field("110", {{'a', "Deutsche Bibliothek"}}) + field("245", {{'a', "T"}})})
        << QList<Slots>{{"", "T", "", "Deutsche Bibliothek", "", "V", "2018", "", "", "", "", ""}};
    // "19uu" marks an uncertain year. It is not a number, so the slot stays empty instead of
    // holding 19.
    QTest::newRow("008 without four digits")
        << marcFile({"<controlfield tag=\"008\">200101s19uu</controlfield>" +
                     field("245", {{'a', "T"}})})
        << QList<Slots>{{"", "T", "", "", "", "", "", "", "", "", "", ""}};

    // A reference to the apostrophe ends as the acute accent like a typed one, CDATA gives its
    // characters as text, and the comment vanishes so that W and elt join. In the subtitle the CR
    // LF counts as one break and becomes one blank; with the two blanks after it that makes three.
    // The tab becomes a blank as well.
    QTest::newRow("references, CDATA, comments, line breaks, apostrophe")
        << marcFile({field("245", {{'a', "Tom &amp; Jerry&#x27;s <![CDATA[<Tag>]]> W<!-- x -->elt"},
                                   {'b', "Zeile\r\n  zwei\tdrei"}})})
        << QList<Slots>{{"", QString::fromUtf8("Tom & Jerry´s <Tag> Welt"), "Zeile   zwei drei", "",
                         "", "", "", "", "", "", "", ""}};
    QTest::newRow("decomposed umlauts are composed")
        << marcFile({field("245", {{'a', "Mu\xCC\x88"
                                         "ller"}})})
        << QList<Slots>{{"", QString::fromUtf8("Müller"), "", "", "", "", "", "", "", "", "", ""}};
    // "Erster" wins over a second $a and over a second 245. The first 852 has no $p, so the search
    // goes on to the next one, whose first $p is 2.
    QTest::newRow("first occurrence counts")
        << marcFile({field("245", {{'a', "Erster"}, {'a', "Zweiter"}}) +
                     field("245", {{'a', "Dritter"}}) + field("852", {{'x', "1"}}) +
                     field("852", {{'p', "2"}, {'p', "3"}})})
        << QList<Slots>{{"2", "Erster", "", "", "", "", "", "", "", "", "", ""}};
    // The prefix m stands for the same namespace, so names must be compared by namespace and not
    // by their spelling. A single record may be the root without a collection around it.
    QTest::newRow("prefixed namespace, one record as root")
        << QByteArray("<m:record xmlns:m=\"http://www.loc.gov/MARC21/slim\">"
                      "<m:datafield tag=\"245\" ind1=\"0\" ind2=\"0\">"
                      "<m:subfield code=\"a\">Präfix</m:subfield></m:datafield></m:record>")
        << QList<Slots>{{"", QString::fromUtf8("Präfix"), "", "", "", "", "", "", "", "", "", ""}};
    // Four traps in one file: a record and a data field in another namespace, an element inside a
    // subfield whose text "nein" must not be added, and a record nested in <extra> that is no
    // record of the collection. One record with the title "ja" remains.
    QTest::newRow("other namespaces and nesting are passed over")
        << QByteArray("<collection xmlns=\"http://www.loc.gov/MARC21/slim\" xmlns:x=\"urn:x\">"
                      "<x:record><datafield tag=\"245\"><subfield code=\"a\">no</subfield>"
                      "</datafield></x:record>"
                      "<record><x:datafield tag=\"245\"><subfield code=\"a\">no</subfield>"
                      "</x:datafield>"
                      "<datafield tag=\"245\"><subfield code=\"a\">ja<x:b>nein</x:b></subfield>"
                      "</datafield><extra><record/></extra></record></collection>")
        << QList<Slots>{{"", "ja", "", "", "", "", "", "", "", "", "", ""}};
    QTest::newRow("empty collection") << marcFile({}) << QList<Slots>{};
    // A record without fields is still a record with twelve empty slots, unlike the empty
    // collection above, which gives none. The import rejects it later for its missing title.
    QTest::newRow("empty record") << QByteArray("<record xmlns='http://www.loc.gov/MARC21/slim'/>")
                                  << QList<Slots>{Slots{}};
}

void TstMabImport::marcRecords()
{
    QFETCH(QByteArray, xml);
    QFETCH(QList<Slots>, records);
    const Mab::MarcXmlResult r = Mab::readMarcXml(xml);
    QVERIFY2(r.outcome == Mab::MarcXmlResult::Outcome::Read, qPrintable(r.error));
    // Must hold before the loop, which uses the index of the expected list for both lists.
    QCOMPARE(r.records.size(), records.size());
    // Compared slot by slot, so that a failure names the record and the slot instead of only
    // saying that the lists differ.
    for (qsizetype i = 0; i < records.size(); ++i)
        for (std::size_t k = 0; k < MabRecord::SlotCount; ++k)
            QVERIFY2(r.records[i].slot[k] == records[i][k],
                     qPrintable(QStringLiteral("record %1 slot %2: %3")
                                    .arg(i)
                                    .arg(k)
                                    .arg(r.records[i].slot[k])));
}

void TstMabImport::marcFaults_data()
{
    // Lines and columns count from 1. A fault at the end of the file is placed one column behind
    // the last character.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("notMarc");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("error"); // beginning

    const QByteArray good = marcFile({field("245", {{'a', "T"}})});
    QTest::newRow("truncated file") << good.left(good.size() - 30) << false << 3 << 87
                                    << "Die Datei endet, bevor das Element <datafield>";
    QTest::newRow("truncated in a tag")
        << good.left(80) << false << 2 << 42 << "Die Datei endet mitten im Markup";
    // <record> takes columns 1 to 8; the fault is placed at the start of the end tag, column 9.
    QTest::newRow("wrong end tag")
        << QByteArray("<collection xmlns=\"http://www.loc.gov/MARC21/slim\">\n<record></recrd>")
        << false << 2 << 9 << "Das Endtag </recrd> passt nicht zum Element <record>";
    // XML knows only five named entities without a document type; &nbsp; comes from HTML. The text
    // before the ampersand ends at column 69.
    QTest::newRow("unknown entity") << marcFile({field("245", {{'a', "a&nbsp;b"}})}) << false << 3
                                    << 70 << "Die Entität &nbsp; ist nicht deklariert";
    // The declaration is refused where it stands, before any entity is defined or expanded,
    // although this file is otherwise well-formed.
    QTest::newRow("document type declaration")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE c [<!ENTITY a \"aaaa\">]>\n<c/>") << false
        << 2 << 1 << "Dokumenttypdeklarationen";
    QTest::newRow("invalid UTF-8") << QByteArray("<collection>\xFF</collection>") << false << 1
                                   << 13 << "Die Bytefolge ist kein gültiges UTF-8";
    QTest::newRow("control character") << QByteArray("<a>\n\x01</a>") << false << 2 << 1
                                       << "Das Zeichen U+0001 ist in XML nicht erlaubt";
    QTest::newRow("two root elements")
        << good + "<collection/>" << false << 5 << 1 << "Nach dem Ende des Wurzelelements";
    QTest::newRow("undeclared prefix") << QByteArray("<marc:collection/>") << false << 1 << 2
                                       << "Das Namensraumpräfix marc ist nicht deklariert";
    // The column is that of the second a, not of the first: 50 characters up to the end of the
    // namespace, 6 for the first attribute, and a blank.
    QTest::newRow("attribute twice")
        << QByteArray("<collection xmlns=\"http://www.loc.gov/MARC21/slim\" a='1' a=\"2\"/>")
        << false << 1 << 58 << "Das Attribut a steht doppelt";
    // p and q stand for the same namespace u, so p:a and q:a are one attribute. The spelling
    // differs, and the check has to come after the prefixes are resolved.
    QTest::newRow("same attribute through two prefixes")
        << QByteArray("<c xmlns:p='u' xmlns:q='u' p:a='1' q:a='2'/>") << false << 1 << 36
        << "Das Attribut q:a steht doppelt";
    QTest::newRow("attribute name beginning with a tilde")
        << QByteArray("<collection xmlns='http://www.loc.gov/MARC21/slim' ~n='1'/>") << false << 1
        << 52 << "Name erwartet";
    QTest::newRow("attribute name with an at sign")
        << QByteArray("<collection xmlns='http://www.loc.gov/MARC21/slim' i@d='1'/>") << false << 1
        << 53 << "'=' nach dem Attributnamen erwartet";
    // What follows xmlns: is a prefix, and a prefix must begin with a letter or an underscore.
    QTest::newRow("namespace prefix beginning with a digit")
        << QByteArray("<collection xmlns:0='http://www.loc.gov/MARC21/slim'/>") << false << 1 << 13
        << "Der Attributname xmlns:0 hat keine gültige Form";
    QTest::newRow("namespace declared twice")
        << QByteArray("<m:collection xmlns:m='http://www.loc.gov/MARC21/slim' xmlns:m='u'/>")
        << false << 1 << 56 << "Das Attribut xmlns:m steht doppelt";
    QTest::newRow("double hyphen in a comment")
        << QByteArray(
               "<collection xmlns='http://www.loc.gov/MARC21/slim'><!-- a -- b --></collection>")
        << false << 1 << 59 << "'--' ist in einem Kommentar";
    QTest::newRow("character reference to NUL")
        << QByteArray("<record xmlns='http://www.loc.gov/MARC21/slim'>&#0;</record>") << false << 1
        << 48 << "Ungültige Zeichenreferenz";
    // The XML declaration is no element. It takes version, encoding and standalone in this order
    // and nothing else, so the namespace is a fault at its first letter.
    QTest::newRow("namespace declared in the XML declaration")
        << QByteArray("<?xml version=\"1.0\" xmlns:ng=\"UTF-9\"?><collection/>") << false << 1 << 21
        << "In der XML-Deklaration wird '?>' erwartet";
    QTest::newRow("encoding given twice in the XML declaration")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-8\"?><collection/>")
        << false << 1 << 38 << "In der XML-Deklaration wird '?>' erwartet";
    // The target of a processing instruction is a name, which ends at the @. Only white space or
    // the closing mark may follow, hence column 4.
    QTest::newRow("processing instruction target without a blank after it")
        << QByteArray("<?x@?>\n<collection/>") << false << 1 << 4 << "Leerraum oder '?>' erwartet";
    QTest::newRow("XML version 1.1")
        << QByteArray("<?xml version=\"1.1\"?><a/>") << false << 1 << 20 << "XML-Version 1.1";
    // The root is level 1, so MaxXmlDepth - 1 of the <a> elements still fit and the next one is
    // too deep. The root's tag takes 51 columns and each <a> three; the 2 leads past the bracket
    // to the name of the element that is refused. The column follows the constant when the limit
    // changes.
    QTest::newRow("nesting beyond the limit")
        << QByteArray("<collection xmlns=\"http://www.loc.gov/MARC21/slim\">") +
               QByteArray("<a>").repeated(Mab::MaxXmlDepth)
        << false << 1 << 51 + 3 * (Mab::MaxXmlDepth - 1) + 2 << "Die Elemente sind tiefer";
    QTest::newRow("text before the root")
        << QByteArray("Titel\n<collection/>") << false << 1 << 1 << "Text vor dem ersten Element";
    QTest::newRow("nothing but a declaration") << QByteArray("<?xml version=\"1.0\"?>\n") << false
                                               << 2 << 1 << "Die Datei enthält kein Element";
    // Well-formed, but not MARC: the right element name without the namespace does not count. Such
    // files have no place of a fault, so line, column and text of these two rows are not compared.
    QTest::newRow("root in no namespace")
        << QByteArray("<collection><record/></collection>") << true << 0 << 0 << "";
    QTest::newRow("root of another format")
        << QByteArray("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>")
        << true << 0 << 0 << "";
}

void TstMabImport::marcFaults()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, notMarc);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, error);
    const Mab::MarcXmlResult r = Mab::readMarcXml(xml);
    // Holds for both kinds of refusal: a faulty file gives no records, not even those complete
    // before the fault.
    QVERIFY(r.records.isEmpty());
    if (notMarc) {
        QCOMPARE(r.outcome, Mab::MarcXmlResult::Outcome::NotMarc);
        return;
    }
    QCOMPARE(r.outcome, Mab::MarcXmlResult::Outcome::Malformed);
    QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
    QCOMPARE(r.line, line);
    QCOMPARE(r.column, column);
}

// ---------------------------------------------------------------------------
// The import into the library

void TstMabImport::importDecisions()
{
    Database& db = m_lib->database();
    // Three books for three decisions: 100 has no ISBN and can get one, 200 has one that must
    // stay, and 0300 shows that the 300 in the file is a different number.
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, ISBNnr) VALUES "
            "('100', 'Alt', 'Alter Autor', 1, 1, NULL), ('200', 'Mit ISBN', 'A', 1, 1, "
            "'3499234564'), ('0300', 'Null', 'A', 1, 1, '');");
    // One decision per record: new book, ISBN filled in, ISBN already there, number differing by a
    // zero, no title, no number, wrong check digit, and author statement with an uncertain year.
    // The "%2" in the title of record 6 must reach the log as it stands and not be taken for a
    // placeholder.
    const QList<MabRecord> records = readMab(mabFile({
        "### 1",
        "081 A 101|x",
        "331 Der Name der Rose",
        "335 Roman",
        "100 Eco, Umberto",
        "412 Hanser",
        "425 1982",
        "403 3. Aufl.",
        "750c Ein Kloster.",
        "540a ISBN 3-446-12936-7 Pp.",
        "### 2",
        "081 100",
        "331 Anderer Titel",
        "540a ISBN 3-442-41158-0",
        "### 3",
        "081 200",
        "331 X",
        "540a ISBN 3-442-41158-0",
        "### 4",
        "081 300",
        "331 Dreihundert",
        "### 5",
        "081 400",
        "### 6",
        "331 Ohne Nummer 100%2",
        "### 7",
        "081 500",
        "331 Band 3",
        "451 Die Reihe",
        "540a ISBN 3-442-41158-1",
        "### 8",
        "081 600",
        "331 O'Brien",
        "359 von Anna M\x81ller",
        "425 ca. 1990",
    }));
    QCOMPARE(records.size(), 8);
    const ImportOutcome out = runImport(db, records);

    QCOMPARE(out.lines.mid(0, 3),
             (QStringList{QString(40, QLatin1Char('-')),
                          "Der Import in die Datenbank wird gestartet 14.03.2026 09:41", ""}));
    // Record 7 is stored in spite of its ISBN. For 3442411580 the weighted digits sum to 176,
    // which is 16 times 11; with a final 1 the sum is 177, so the number is reported and the book
    // goes in without it.
    QCOMPARE(body(out.lines),
             (QStringList{
                 "++ BuchNr. 101 hinzugefügt.",
                 ">> BuchNr : 100 existiert schon!  ISBN-Nr nachgetragen",
                 ">> BuchNr : 200 existiert schon!  Wird ignoriert",
                 "++ BuchNr. 300 hinzugefügt (Verfasser unbekannt).",
                 ">> Kein Titel bei BuchNr. 400 gefunden. Satz wird ignoriert",
                 ">> Keine BuchNr. für Buch mit Titel Ohne Nummer 100%2 gefunden. Satz-Nr. 6 "
                 "wird ignoriert",
                 "++ ISBNNr. 3442411581 ist ungültig (Prüfziffer!)",
                 "++ BuchNr. 500 hinzugefügt (Verfasser unbekannt).",
                 "++ BuchNr. 600 hinzugefügt.",
             }));
    // Rejected are records 5 and 6, duplicates are 2 and 3, and 1, 4, 7 and 8 are new, which makes
    // eight.
    QCOMPARE(out.lines.mid(out.lines.size() - 5), totalsLines(2, 2, 0, 4));
    QVERIFY(out.boxes.isEmpty());

    // The existing book got its ISBN and nothing else.
    QCOMPARE(book(db, "100", "Titel, Verfasser, Genre, ISBNnr"),
             (QVariantList{"Alt", "Alter Autor", 1, "3442411580"}));
    QCOMPARE(book(db, "200", "ISBNnr"), QVariantList{"3499234564"});
    // Besides the values of the file an imported book gets genre 9999, condition 0, the loan
    // status 0 and the day of the import. Year and edition are stored as text.
    QCOMPARE(book(db, "101",
                  "Titel, Untertitel, Verfasser, Verlag, Erscheinungsjahr, Auflage, "
                  "Genre, Zustand, Inhaltskurzinfo, Erfassungsdatum, Ausleihstatus, "
                  "ISBNnr"),
             (QVariantList{"Der Name der Rose", "Roman", "Eco, Umberto", "Hanser", "1982", "3",
                           9999, 0, "Ein Kloster.", "2026-03-14", 0, "3446129367"}));
    QCOMPARE(book(db, "500", "Titel, Untertitel, Verfasser, Erscheinungsjahr, ISBNnr"),
             (QVariantList{"Die Reihe", "Band 3", "unbekannt", "0", ""}));
    QCOMPARE(
        book(db, "600", "Titel, Verfasser, Erscheinungsjahr"),
        (QVariantList{QString::fromUtf8("O´Brien"), QString::fromUtf8("von Anna Müller"), "0"}));
    QCOMPARE(book(db, "0300", "Titel"), QVariantList{"Null"});
    // The three books from the start and the four new ones.
    QCOMPARE(bookCount(db), 7);
    // Imported books appear in the book list, whose joins are inner joins.
    QCOMPARE(
        db.scalar("SELECT count(*) FROM (" + QString::fromUtf8(ListStatements::Objekte) + ") AS t;")
            .toInt(),
        7);

    // The same reading again: every number exists now.
    const ImportOutcome again = runImport(db, records);
    // The two records without title or number are rejected again, the six others are duplicates
    // now. Nothing is stored a second time.
    QCOMPARE(again.totals, (MabImport::Totals{2, 6, 0, 0}));
    QCOMPARE(bookCount(db), 7);
}

void TstMabImport::freeNumbers()
{
    Database& db = m_lib->database();
    // 10000 has five characters: with N = 4 it takes no part in the highest
    // number, but it is taken.
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES "
            "('9998', 'a', 1, 1), ('10000', 'b', 1, 1), ('7A', 'c', 1, 1);");
    // The third record has nothing before the bar and so no number. The last has a title tag
    // without a blank and so no title.
    QList<MabRecord> records = readMab(mabFile({
        "### ", "331 Ohne 1",                    //
        "### ", "081 0009999", "331 Mit Nummer", // seven characters: no part in the highest
        "### ", "081 |x", "331 Ohne 2",          //
        "### ", "331 Ohne 3", "081 9999",        // the highest number of the file
        "### ", "081 kein", "331",               // no title: rejected before any number
    }));
    // With free numbers of length 4, the search starts from the highest number of at most four
    // characters, in the library and in the whole file. 9998 in the library and 9999 in record 4
    // give 9999, so the next would be 10000.
    MabImport::Options options;
    options.autoNumbers = true;
    options.numberLength = 4;
    // 10000 is taken, so record 1 gets 10001 and record 3 gets 10002. Record 1 already has to
    // respect the 9999 that stands three records further on, so the file's numbers must be known
    // before the first free one is given.
    const ImportOutcome out = runImport(db, records, options);
    QCOMPARE(body(out.lines), (QStringList{
                                  "++ Satz-Nr. 1 hat keine BuchNr.: freie BuchNr. 10001 vergeben",
                                  "++ BuchNr. 10001 hinzugefügt (Verfasser unbekannt).",
                                  "++ BuchNr. 0009999 hinzugefügt (Verfasser unbekannt).",
                                  "++ Satz-Nr. 3 hat keine BuchNr.: freie BuchNr. 10002 vergeben",
                                  "++ BuchNr. 10002 hinzugefügt (Verfasser unbekannt).",
                                  "++ BuchNr. 9999 hinzugefügt (Verfasser unbekannt).",
                                  ">> Kein Titel bei BuchNr.  gefunden. Satz wird ignoriert",
                              }));
    // The record without a title is rejected before it gets a number, hence the empty number in
    // its log line and no gap in the numbers given.
    QCOMPARE(out.totals, (MabImport::Totals{1, 0, 0, 4}));
    QCOMPARE(book(db, "10002", "Titel"), QVariantList{"Ohne 2"});

    // Without numbers in the library the count starts at 1.
    init();
    // init() has put a new library in place of the old one. The reference db from above belongs to
    // the old one and must not be used, so the database is fetched again.
    records = readMab(mabFile({"### ", "331 Erstes"}));
    QCOMPARE(body(runImport(m_lib->database(), records, options).lines).first(),
             "++ Satz-Nr. 1 hat keine BuchNr.: freie BuchNr. 1 vergeben");
}

void TstMabImport::missingLookupRows()
{
    Database& db = m_lib->database();
    // The two rows every imported book refers to. Without them the inner joins of the book list
    // would hide the books.
    db.exec("DELETE FROM Genre WHERE ID = 9999;");
    db.exec("DELETE FROM Buchtyp WHERE BuchTypID = 0;");
    const ImportOutcome out = runImport(db, readMab(mabFile({"### ", "081 1", "331 T"})));
    // The notes stand right after the three opening lines, before the first book.
    QCOMPARE(out.lines.mid(3, 2),
             (QStringList{"Genre 9999 \"Importiert (MAB)\" fehlte in der Datenbank und wurde "
                          "angelegt.",
                          "Zustand 0 \"unbekannt\" fehlte in der Datenbank und wurde angelegt."}));
    QCOMPARE(
        db.scalar("SELECT count(*) FROM (" + QString::fromUtf8(ListStatements::Objekte) + ") AS t;")
            .toInt(),
        1);
    // Present rows are left alone and not mentioned.
    db.exec("UPDATE Genre SET GenreText = 'Von außen' WHERE ID = 9999;");
    // The changed text shows that the import looks for the key and does not write its own text
    // over a row that is there.
    const ImportOutcome second = runImport(db, readMab(mabFile({"### ", "081 2", "331 T"})));
    QCOMPARE(body(second.lines), QStringList{"++ BuchNr. 2 hinzugefügt (Verfasser unbekannt)."});
    QCOMPARE(db.scalar("SELECT GenreText FROM Genre WHERE ID = 9999;").toString(), "Von außen");
}

// A title longer than its column is declared: a file takes it whole; a
// database that holds the width refuses that book alone and says so. Never is
// it stored cut, nor the next book lost.
void TstMabImport::overlongTitle()
{
    Database& db = m_lib->database();
    // 300 characters, longer than the column's declared width.
    const QByteArray title = QByteArray(300, 'x');
    const ImportOutcome out = runImport(
        db, readMab(mabFile({"### ", "081 1", "331 " + title, "### ", "081 2", "331 Zwei"})));
    QCOMPARE(body(out.lines).last(), "++ BuchNr. 2 hinzugefügt (Verfasser unbekannt).");
    const QVariantList stored = book(db, "1", "Titel");
    // SQLite keeps a declared width as a mere note and stores the whole title; PostgreSQL enforces
    // it and refuses the book. No stored row therefore means the refusal, which must then show in
    // totals, log and box.
    if (stored.isEmpty()) {
        QCOMPARE(out.totals, (MabImport::Totals{0, 0, 1, 1}));
        QVERIFY2(body(out.lines).first().startsWith(">> Datenbankfehler: "),
                 qPrintable(body(out.lines).first()));
        QCOMPARE(out.boxes.size(), 1);
    } else {
        QCOMPARE(stored, QVariantList{QString::fromLatin1(title)});
        QCOMPARE(out.totals, (MabImport::Totals{0, 0, 0, 2}));
    }
}

void TstMabImport::recordErrorGoesOn()
{
    Database& db = m_lib->database();
    // A trigger that refuses one title stands in for any error of a single record. The message
    // must reach log and box in the database's own words.
    TestRows::refuse(db, "kein_kaputt", "BEFORE INSERT ON Objekte", "NEW.Titel = 'Kaputt'",
                     "Titel nicht erlaubt");
    const ImportOutcome out = runImport(
        db, readMab(mabFile({"### ", "081 1", "331 Gut", "### ", "081 2", "331 Kaputt", "100 A",
                             "412 V", "425 2001", "403 4", "### ", "081 3", "331 Gut"})));
    // The values of the refused record, so that the librarian can enter the book by hand.
    const QStringList details{
        "impBuchNr. = 2",          "impTitel   = Kaputt",         "impVerfasser  = A",
        "impVerlag. = V",          "impErscheinungsjahr. = 2001", "impAuflage. = 4",
        "------------------------"};
    QCOMPARE(body(out.lines), QStringList{"++ BuchNr. 1 hinzugefügt (Verfasser unbekannt)."} +
                                  QStringList{">> Datenbankfehler: Titel nicht erlaubt"} + details +
                                  QStringList{"++ BuchNr. 3 hinzugefügt (Verfasser unbekannt)."});
    // The box holds the same lines as the log, joined by carriage returns.
    QCOMPARE(out.boxes, QStringList{"Datenbankfehler: Titel nicht erlaubt\r" +
                                    details.join(QLatin1Char('\r'))});
    QCOMPARE(out.totals, (MabImport::Totals{0, 0, 1, 2}));
    QCOMPARE(bookCount(db), 2);
}

// A trigger that rolls back the whole transaction: the books of the batch
// before the failing record are stored all the same, each logged once. (A
// server gives up the transaction after any failed statement.)
void TstMabImport::droppedBatchIsDoneAgain()
{
    Database& db = m_lib->database();
    // In a file RAISE(ROLLBACK) undoes the whole open transaction, not just the failing statement.
    // On a server an ordinary refusal is enough, since the transaction is unusable after it.
    if (db.onServer())
        TestRows::refuse(db, "zurueck", "BEFORE INSERT ON Objekte", "NEW.Titel = 'Kaputt'",
                         "alles zurück");
    else
        db.exec("CREATE TRIGGER zurueck BEFORE INSERT ON Objekte WHEN NEW.Titel = 'Kaputt' "
                "BEGIN SELECT RAISE(ROLLBACK, 'alles zurück'); END;");
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('2', 'da', 1, 1);");
    // Before the failing third record lie a new book and an ISBN for an existing one, so both
    // kinds of change are undone with it and have to be made again.
    const ImportOutcome out =
        runImport(db, readMab(mabFile({"### ", "081 1", "331 Eins", "### ", "081 2", "331 Zwei",
                                       "540a ISBN 3442411580", "### ", "081 3", "331 Kaputt",
                                       "### ", "081 4", "331 Vier"})));
    // The values of the refused record stand between the third line and the last and are not
    // compared here.
    const QStringList b = body(out.lines);
    QCOMPARE(b.mid(0, 3), (QStringList{"++ BuchNr. 1 hinzugefügt (Verfasser unbekannt).",
                                       ">> BuchNr : 2 existiert schon!  ISBN-Nr nachgetragen",
                                       ">> Datenbankfehler: alles zurück"}));
    QCOMPARE(b.last(), "++ BuchNr. 4 hinzugefügt (Verfasser unbekannt).");
    // Record 2 is the duplicate, 3 the error, 1 and 4 are new. Counting a repeated book twice
    // would show here.
    QCOMPARE(out.totals, (MabImport::Totals{0, 1, 1, 2}));
    QCOMPARE(out.boxes.size(), 1);
    // The first text is for a library file, the second for a server, since the two databases name
    // the joining function differently.
    QCOMPARE(db.scalar(Database::Dialect{
                           "SELECT group_concat(Buchnummer, ',') FROM "
                           "(SELECT Buchnummer FROM Objekte ORDER BY Buchnummer);",
                           "SELECT string_agg(Buchnummer, ',' ORDER BY Buchnummer) FROM Objekte;"})
                 .toString(),
             "1,2,4");
    // The ISBN had been undone as well, so it too must be written a second time.
    QCOMPARE(book(db, "2", "ISBNnr"), QVariantList{"3442411580"});
}

// The books of a batch go out many at a time: a book refused among them,
// early, late or at the edge of what goes out at once, fails alone; every
// other book is stored once and logged once, in the order of the file.
void TstMabImport::refusedBookInLongBatch_data()
{
    QTest::addColumn<int>("books");
    QTest::addColumn<int>("refused");
    // 500 and 501 lie on the two sides of the border between two sendings. If the number of books
    // sent at once changes, these two rows have to move with it, or they test nothing special any
    // more.
    QTest::newRow("first of many") << 1200 << 1;
    QTest::newRow("in the middle") << 1200 << 700;
    QTest::newRow("last of the first send") << 1200 << 500;
    QTest::newRow("first of the second send") << 1200 << 501;
    QTest::newRow("last of all") << 1200 << 1200;
}

void TstMabImport::refusedBookInLongBatch()
{
    QFETCH(int, books);
    QFETCH(int, refused);
    Database& db = m_lib->database();
    TestRows::refuse(db, "kein_kaputt", "BEFORE INSERT ON Objekte", "NEW.Titel = 'Kaputt'",
                     "Titel nicht erlaubt");
    QList<QByteArray> lines;
    QStringList expected;
    for (int n = 1; n <= books; ++n) {
        lines << "### "
              << "081 " + QByteArray::number(n)
              << (n == refused ? QByteArray("331 Kaputt") : "331 Buch " + QByteArray::number(n));
        // At the refused place a single word stands for the error, which in the log takes several
        // lines.
        if (n == refused)
            expected << "Datenbankfehler";
        else
            expected << QStringLiteral("++ BuchNr. %1 hinzugefügt (Verfasser unbekannt).").arg(n);
    }
    const ImportOutcome out = runImport(db, readMab(mabFile(lines)));
    // Brings the log into the form of the expected list: the error line shrinks to the one word,
    // lines of new books stay, and the values of the refused record fall away. The order of the
    // lines is kept and so is compared too.
    QStringList b;
    for (const QString& l : body(out.lines)) {
        if (l.startsWith(QLatin1String(">> Datenbankfehler: Titel nicht erlaubt")))
            b << "Datenbankfehler";
        else if (l.startsWith(QLatin1String("++ ")))
            b << l;
    }
    QCOMPARE(b, expected);
    // A duplicate in the log would have been filtered out above; the 0 for duplicates makes sure
    // there was none.
    QCOMPARE(out.totals, (MabImport::Totals{0, 0, 1, books - 1}));
    QCOMPARE(out.boxes.size(), 1);
    QCOMPARE(bookCount(db), books - 1);
    // As many different numbers as books: sending the books again after the refusal must not store
    // one twice.
    QCOMPARE(db.scalar("SELECT count(DISTINCT Buchnummer) FROM Objekte;").toInt(), books - 1);
    QCOMPARE(
        db.scalar("SELECT count(*) FROM Objekte WHERE Buchnummer = ?;", {QString::number(refused)})
            .toInt(),
        0);
}

namespace {

// `count` books numbered 1, 2, 3 ... without ISBN, in one statement.
void addNumberedBooks(Database& db, int count)
{
    // The recursion begins with 1 and adds one until the bound count is reached; a count of 3
    // gives 1, 2, 3. The numbers are cast because Buchnummer is text, and ISBNnr is not named, so
    // it stays null.
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus) "
            "SELECT CAST(i AS TEXT), 'schon da', 1, 1, 0 FROM n;",
            {count});
}

} // namespace

// A number twice in a row, many times over, so that both records of a number
// fall into the same sending of many books and the same look-up of many
// numbers: the second record sees what the first did (the new book, the
// ISBN it got).
void TstMabImport::repeatedNumberInLongBatch_data()
{
    // The columns say whether the books exist beforehand, whether the first record of a pair has
    // an ISBN, the two log lines with %1 for the number, and the ISBN that must be stored in the
    // end. The second record always brings 3442411599. Since only a missing ISBN is filled in, it
    // wins only where the first record had none.
    QTest::addColumn<bool>("bookThere");
    QTest::addColumn<bool>("firstHasIsbn");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("secondLine");
    QTest::addColumn<QString>("storedIsbn");
    QTest::newRow("book there, ISBN twice")
        << true << true << ">> BuchNr : %1 existiert schon!  ISBN-Nr nachgetragen"
        << ">> BuchNr : %1 existiert schon!  Wird ignoriert"
        << "3442411580";
    QTest::newRow("book there, ISBN with the second")
        << true << false << ">> BuchNr : %1 existiert schon!  Wird ignoriert"
        << ">> BuchNr : %1 existiert schon!  ISBN-Nr nachgetragen"
        << "3442411599";
    // The first record creates the book with its ISBN. The second must find the book though it may
    // not have been sent yet, and must see that the ISBN is taken.
    QTest::newRow("new book, ISBN twice")
        << false << true << "++ BuchNr. %1 hinzugefügt (Verfasser unbekannt)."
        << ">> BuchNr : %1 existiert schon!  Wird ignoriert"
        << "3442411580";
    // The book and the later addition of its ISBN can be on their way together, so the order in
    // which they reach the database matters.
    QTest::newRow("new book, ISBN with the second")
        << false << false << "++ BuchNr. %1 hinzugefügt (Verfasser unbekannt)."
        << ">> BuchNr : %1 existiert schon!  ISBN-Nr nachgetragen"
        << "3442411599";
}

void TstMabImport::repeatedNumberInLongBatch()
{
    QFETCH(bool, bookThere);
    QFETCH(bool, firstHasIsbn);
    QFETCH(QString, firstLine);
    QFETCH(QString, secondLine);
    QFETCH(QString, storedIsbn);
    // 700 numbers make 1400 records, enough for several sendings.
    constexpr int Numbers = 700;
    Database& db = m_lib->database();
    if (bookThere)
        addNumberedBooks(db, Numbers);
    QList<QByteArray> lines;
    QStringList expected;
    for (int n = 1; n <= Numbers; ++n) {
        lines << "### "
              << "081 " + QByteArray::number(n) << "331 Buch " + QByteArray::number(n);
        // The optional line belongs to the first record, since the next header comes only after
        // it.
        if (firstHasIsbn)
            lines << "540a ISBN 3442411580";
        lines << "### "
              << "081 " + QByteArray::number(n) << "331 Buch " + QByteArray::number(n)
              << "540a ISBN 3442411599";
        expected << firstLine.arg(n) << secondLine.arg(n);
    }
    const ImportOutcome out = runImport(db, readMab(mabFile(lines)));
    QCOMPARE(body(out.lines), expected);
    // When the books are there, both records of each pair are duplicates, 1400 in all. Otherwise
    // the first creates the book and the second is the duplicate, 700 each.
    QCOMPARE(out.totals,
             (MabImport::Totals{0, bookThere ? 2 * Numbers : Numbers, 0, bookThere ? 0 : Numbers}));
    QCOMPARE(bookCount(db), Numbers);
    QCOMPARE(db.scalar("SELECT count(DISTINCT Buchnummer) FROM Objekte;").toInt(), Numbers);
    QCOMPARE(db.scalar("SELECT count(*) FROM Objekte WHERE ISBNnr = ?;", {storedIsbn}).toInt(),
             Numbers);
}

// The ISBNs for books already there go out many at a time: the one the
// database refuses, in the middle of them, fails alone; every other book
// gets its ISBN, and the import goes on.
void TstMabImport::refusedIsbnInLongBatch()
{
    // The refused book lies well inside a sending, with others before and after it.
    constexpr int Books = 1200;
    constexpr int Refused = 700;
    Database& db = m_lib->database();
    addNumberedBooks(db, Books);
    // The trigger looks at updates only, so it does not touch the books already inserted.
    TestRows::refuse(db, "keine_isbn", "BEFORE UPDATE ON Objekte", "NEW.ISBNnr = '3499228084'",
                     "ISBN nicht erlaubt");
    QList<QByteArray> lines;
    QStringList expected;
    for (int n = 1; n <= Books; ++n) {
        lines << "### "
              << "081 " + QByteArray::number(n) << "331 Buch"
              << (n == Refused ? QByteArray("540a ISBN 3499228084")
                               : QByteArray("540a ISBN 3442411580"));
        // The refused ISBN takes two log lines in place of the usual one, the second with the
        // database's words.
        if (n == Refused)
            expected << ">> Datenbankfehler beim Setzen der ISBN-Nr."
                     << "--->ISBN nicht erlaubt";
        else
            expected
                << QStringLiteral(">> BuchNr : %1 existiert schon!  ISBN-Nr nachgetragen").arg(n);
    }
    const ImportOutcome out = runImport(db, readMab(mabFile(lines)));
    QCOMPARE(body(out.lines), expected);
    // The failed ISBN still counts as a duplicate, not as a database error, because the book was
    // there before and no book was lost.
    QCOMPARE(out.totals, (MabImport::Totals{0, Books, 0, 0}));
    QCOMPARE(db.scalar("SELECT count(*) FROM Objekte WHERE ISBNnr = '3442411580';").toInt(),
             Books - 1);
    // After the refusal the field is null as before, neither empty nor half written.
    QVERIFY(book(db, QString::number(Refused), "ISBNnr").value(0).isNull());
}

// "Abbruch" in the middle of a batch whose books and ISBNs are still on
// their way: what the log claims is stored, and nothing after it.
void TstMabImport::cancelKeepsBatchSent()
{
    constexpr int There = 600;
    constexpr int Records = 1200;
    // Beyond the 600 books already there, so that at the time of the cancel ISBNs for old books
    // and 177 new books are both under way.
    constexpr int CancelAfter = 777;
    Database& db = m_lib->database();
    addNumberedBooks(db, There);
    QList<QByteArray> lines;
    for (int n = 1; n <= Records; ++n)
        lines << "### "
              << "081 " + QByteArray::number(n) << "331 Buch"
              << "540a ISBN 3442411580";
    const QList<MabRecord> records = readMab(mabFile(lines));
    MabImport::Options options;
    options.now = QDateTime(QDate(2026, 3, 14), QTime(9, 41));
    // The job is driven by hand because runImport would carry it to the end.
    MabImport job(db, records, options);
    job.start();
    // With 0 as its argument a call of work() goes on by single records, so the loop can stop
    // exactly at 777; the comparison after it would catch an overshoot.
    while (job.position() < CancelAfter)
        job.work(0);
    QCOMPARE(job.position(), CancelAfter);
    job.cancel();
    QVERIFY(job.finished());
    const QStringList log = job.takeLines();
    const QStringList b = body(log);
    // One line for each of the 777 records and the line about the cancel.
    QCOMPARE(b.size(), CancelAfter + 1);
    QCOMPARE(b[There - 1],
             QStringLiteral(">> BuchNr : %1 existiert schon!  ISBN-Nr nachgetragen").arg(There));
    QCOMPARE(b[CancelAfter - 1],
             QStringLiteral("++ BuchNr. %1 hinzugefügt (Verfasser unbekannt).").arg(CancelAfter));
    QCOMPARE(b.last(), QStringLiteral("Import abgebrochen nach Satz-Nr. %1 von %2. Die bis dahin "
                                      "übernommenen Bücher bleiben gespeichert.")
                           .arg(CancelAfter)
                           .arg(Records));
    // 600 duplicates and 177 new books; together with the 600 that were there the library must
    // hold 777.
    QCOMPARE(job.totals(), (MabImport::Totals{0, There, 0, CancelAfter - There}));
    QCOMPARE(bookCount(db), CancelAfter);
    // Old and new books have their ISBN alike, so the changes the log speaks of were written
    // before cancel() returned.
    QCOMPARE(db.scalar("SELECT count(*) FROM Objekte WHERE ISBNnr = '3442411580';").toInt(),
             CancelAfter);
}

void TstMabImport::refusingDatabaseStops()
{
    Database& db = m_lib->database();
    // Two records, so that one is left over which must not be tried once the database refuses.
    const QList<MabRecord> records =
        readMab(mabFile({"### ", "081 1", "331 Eins", "### ", "081 2", "331 Zwei"}));
    // A read-only file refuses the batch as it begins; a server session
    // refuses the first book, which counts as the one database error.
    db.exec(Database::Dialect{"PRAGMA query_only = 1;", "SET default_transaction_read_only = on;"});
    const ImportOutcome out = runImport(db, records);
    // Takes the ban back, so that the same connection can be used as usual afterwards.
    db.exec(
        Database::Dialect{"PRAGMA query_only = 0;", "SET default_transaction_read_only = off;"});
    // Where the refusal comes with the first book, that record counts as done and as an error.
    // Where it comes before, neither the position nor the totals move.
    const int refused = db.onServer() ? 1 : 0;
    QCOMPARE(out.boxes.size(), 1);
    QVERIFY2(out.boxes[0].startsWith("Datenbankfehler: "), qPrintable(out.boxes[0]));
    QCOMPARE(
        body(out.lines).last(),
        QStringLiteral("Import nach Satz-Nr. %1 von 2 beendet: die Datenbank nimmt keine "
                       "Bücher mehr an. Die bis dahin übernommenen Bücher bleiben gespeichert.")
            .arg(refused));
    QCOMPARE(out.totals, (MabImport::Totals{0, 0, refused, 0}));
    QCOMPARE(bookCount(db), 0);
}

// A change the database refuses only at the commit (a deferred foreign key):
// the batch is not stored, and the log claims none of its books.
void TstMabImport::failedCommitLosesNoLogLine()
{
    Database& db = m_lib->database();
    // The key is checked only at the commit, so the insert of 42, which has no parent row,
    // succeeds at first. The trigger on the title "Waise" does this in the middle of the import.
    db.exec("CREATE TABLE Eltern (id INTEGER PRIMARY KEY);");
    db.exec("CREATE TABLE Kinder (eltern INTEGER REFERENCES Eltern(id) "
            "DEFERRABLE INITIALLY DEFERRED);");
    if (db.onServer()) {
        // PostgreSQL triggers call a function, while SQLite holds the statements in the trigger
        // itself; both do the same.
        db.exec("CREATE FUNCTION verwaist() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "IF NEW.Titel = 'Waise' THEN INSERT INTO Kinder VALUES (42); END IF; "
                "RETURN NEW; END $$;");
        db.exec("CREATE TRIGGER verwaist AFTER INSERT ON Objekte FOR EACH ROW "
                "EXECUTE FUNCTION verwaist();");
    } else {
        db.exec("CREATE TRIGGER verwaist AFTER INSERT ON Objekte WHEN NEW.Titel = 'Waise' "
                "BEGIN INSERT INTO Kinder VALUES (42); END;");
        // SQLite checks foreign keys only when told to, for each connection, and ignores the
        // setting inside a transaction. It is therefore set before the import and taken back after
        // it.
        db.exec("PRAGMA foreign_keys = ON;");
    }
    const ImportOutcome out = runImport(
        db, readMab(mabFile({"### ", "081 1", "331 Eins", "### ", "081 2", "331 Waise"})));
    if (!db.onServer())
        db.exec("PRAGMA foreign_keys = OFF;");
    QStringList lines = body(out.lines);
    // The database's own words for the refused key: a server names it.
    QVERIFY(!lines.isEmpty());
    // The server's text names table and key, so only its core is checked; then it is replaced by
    // SQLite's wording and one expected list serves both.
    if (db.onServer()) {
        QVERIFY2(lines[0].startsWith(">> Datenbankfehler: ") &&
                     lines[0].contains("violates foreign key constraint"),
                 qPrintable(lines[0]));
        lines[0] = ">> Datenbankfehler: FOREIGN KEY constraint failed";
    }
    // Book 1 was fine by itself, but it went down with the batch. Its line must therefore be
    // missing, and the position is 0 and not 2.
    QCOMPARE(lines,
             (QStringList{">> Datenbankfehler: FOREIGN KEY constraint failed",
                          "Import nach Satz-Nr. 0 von 2 beendet: die Datenbank nimmt keine Bücher "
                          "mehr an. Die bis dahin übernommenen Bücher bleiben gespeichert."}));
    QCOMPARE(out.totals, MabImport::Totals{});
    QCOMPARE(bookCount(db), 0);
}

// Every book of a library, each column as text, in the order of their keys.
QStringList allBooks(Database& db)
{
    // Ordered by key, so a comparison of two libraries also notices books stored in a different
    // order.
    QSqlQuery q =
        db.query("SELECT Buchnummer, Titel, Untertitel, Verfasser, Verlag, "
                 "Erscheinungsjahr, Auflage, Genre, Zustand, Inhaltskurzinfo, "
                 "Erfassungsdatum, Ausleihstatus, ISBNnr FROM Objekte ORDER BY ObjektID;");
    QStringList out;
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i) {
            const QVariant v = q.value(i);
            // A null must look different from an empty text, for the import stores both kinds in
            // ISBNnr. Dates are written in ISO form because a server returns them as dates and a
            // file as text.
            row << (v.isNull()                       ? QStringLiteral("<Null>")
                    : v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate)
                                                     : v.toString());
        }
        out << row.join(QLatin1Char('|'));
    }
    return out;
}

// One file imported into a library on the server and into a library file
// that hold the same books: the same books afterwards and the same log, with
// free numbers, numbers already there, a book the database refuses and the
// books after it.
void TstMabImport::sameBooksOnServerAsOnFile()
{
    if (!m_lib->onServer())
        QSKIP("compares a library on the server with one in a file");
    // A connection name of its own, so that both libraries can be open side by side.
    Database file(QStringLiteral("mab-beside-server"));
    file.setConnectionString(Database::connectionString(m_lib->folder()));
    file.open();
    QList<QByteArray> lines;
    // A mix made by remainders: every 7th record has no number, every 11th has two zeros in front,
    // every 3rd lacks author and publisher, every 5th has year and edition. Every 8th has a good
    // ISBN, and the other multiples of 4 one with a wrong check digit. Record 120 has a number and
    // is the one the database refuses.
    for (int i = 1; i <= 240; ++i) {
        lines << "### ";
        if (i % 7 != 0)
            lines << (i % 11 == 0 ? "081 00" : "081 ") + QByteArray::number(i);
        lines << (i == 120 ? QByteArray("331 Kaputt")
                           : "331 Grüße aus Ærø, Band " + QByteArray::number(i));
        if (i % 3 != 0)
            lines << "100 Müller, Ännchen"
                  << "412 Verlag Straße";
        if (i % 5 == 0)
            lines << "425 19" + QByteArray::number(10 + i % 90)
                  << "403 " + QByteArray::number(i % 4);
        if (i % 4 == 0)
            lines << (i % 8 == 0 ? "540a ISBN 3442411580" : "540a ISBN 3442411581");
    }
    const QList<MabRecord> records = readMab(mabFile(lines));
    MabImport::Options options;
    options.autoNumbers = true;
    options.numberLength = 4;
    std::array<ImportOutcome, 2> out;
    int side = 0;
    // Both libraries get the same six books and the same refusing trigger, then the same records.
    // 13, 16, 26 and 0022 meet a record of the file, 16 without an ISBN and 26 with one. 999 sets
    // the highest number, and 12345 is too long to take part in it.
    for (Database* db : {&m_lib->database(), &file}) {
        for (const auto& [number, isbn] : {std::pair<QString, QVariant>{"13", QVariant()},
                                           {"16", QVariant()},
                                           {"26", QVariant("9783442411580")},
                                           {"0022", QVariant()},
                                           {"999", QVariant()},
                                           {"12345", QVariant()}})
            db->exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, ISBNnr, "
                     "Ausleihstatus) VALUES (?, 'schon da', 1, 1, ?, 0);",
                     {number, isbn});
        TestRows::refuse(*db, "kein_kaputt", "BEFORE INSERT ON Objekte", "NEW.Titel = 'Kaputt'",
                         "Titel nicht erlaubt");
        out[std::size_t(side++)] = runImport(*db, records, options);
    }
    QCOMPARE(out[0].lines, out[1].lines);
    QCOMPARE(out[0].boxes, out[1].boxes);
    QCOMPARE(out[0].totals, out[1].totals);
    QCOMPARE(out[0].totals.databaseErrors, 1);
    QVERIFY(out[0].totals.duplicates >= 2);
    // Every record but the refused one either meets an existing number or becomes a new book.
    QCOMPARE(out[0].totals.inserted, 240 - 1 - out[0].totals.duplicates);
    // Record 7 is the first without a number, and the highest with at most four characters is 999,
    // so it gets 1000.
    QVERIFY(out[0].lines.contains("++ Satz-Nr. 7 hat keine BuchNr.: freie BuchNr. 1000 vergeben"));
    const QStringList onServer = allBooks(m_lib->database());
    QCOMPARE(onServer.size(), 6 + out[0].totals.inserted);
    QVERIFY(out[0].lines.contains(">> BuchNr : 16 existiert schon!  ISBN-Nr nachgetragen"));
    QCOMPARE(onServer, allBooks(file));
}

// The server connection breaks under an import. Before a batch: the import
// stops and says so, and claims no book. While the librarian reads a message
// box and the program opens the connection again: the import goes on there.
void TstMabImport::brokenServerConnection()
{
    if (!m_lib->onServer())
        QSKIP("a file has no connection to lose");
    Database& db = m_lib->database();
    // Ends the server processes of all connections to this library except the one that runs the
    // statement. It is sent through a separate connection, or it would spare the very one it is
    // meant for.
    const QString cut =
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                       "'%1' AND pid <> pg_backend_pid();")
            .arg(m_lib->server().name);
    const QList<MabRecord> records = readMab(mabFile(
        {"### ", "081 1", "331 Kaputt", "### ", "081 2", "331 Zwei", "### ", "081 3", "331 Drei"}));
    {
        // The options in order: no free numbers, number length 6, the fixed time.
        MabImport job(db, records, {false, 6, QDateTime(QDate(2026, 3, 14), QTime(9, 41))});
        QStringList boxes;
        job.showError = [&boxes](const QString& t) { boxes << t; };
        job.start();
        // The cut falls between start() and the first portion of work, so the job finds the
        // connection dead when it first needs it for a batch.
        execOnTestServer(cut);
        while (!job.finished())
            job.work(1000);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("Die Verbindung zum Datenbankserver ist unterbrochen"),
                 qPrintable(boxes[0]));
        QCOMPARE(body(job.takeLines()).last(),
                 "Import nach Satz-Nr. 0 von 3 beendet: die Datenbank nimmt keine Bücher mehr an. "
                 "Die bis dahin übernommenen Bücher bleiben gespeichert.");
        QCOMPARE(job.totals(), MabImport::Totals{});
    }
    QCOMPARE(bookCount(db), 0); // the connection is open again

    // Refuses the first record so that a message box comes up, the moment at which the second cut
    // is made. The trigger lives in the library and outlasts the new connection.
    TestRows::refuse(db, "kein_kaputt", "BEFORE INSERT ON Objekte", "NEW.Titel = 'Kaputt'",
                     "Titel nicht erlaubt");
    MabImport job(db, records, {false, 6, QDateTime(QDate(2026, 3, 14), QTime(9, 41))});
    // Plays the librarian who leaves the box open while the connection breaks. The job's own
    // connection is replaced inside this call, so the job may not rely on a transaction from
    // before the box.
    job.showError = [&](const QString&) {
        execOnTestServer(cut);
        // The query after the cut may fail, and then it has to be for the lost connection. The
        // next query must work on the connection opened again.
        try {
            db.scalar("SELECT 1;");
        } catch (const DbError& e) {
            QVERIFY(e.connectionLost());
        }
        QCOMPARE(db.scalar("SELECT 1;").toInt(), 1);
    };
    job.start();
    while (!job.finished())
        job.work(1000);
    const QStringList lines = job.takeLines();
    // The refused record is the one error; records 2 and 3 are stored over the new connection. The
    // log is printed when the totals differ.
    QVERIFY2(job.totals() == (MabImport::Totals{0, 0, 1, 2}), qPrintable(lines.join('\n')));
    QCOMPARE(body(lines).last(), "++ BuchNr. 3 hinzugefügt (Verfasser unbekannt).");
    QCOMPARE(bookCount(db), 2);
}

void TstMabImport::upgradeAddsImportKeys_data()
{
    QTest::addColumn<QString>("version");
    // Empty means that the library has no genre 9999 before the upgrade.
    QTest::addColumn<QString>("genreBefore");
    QTest::addColumn<QString>("genreAfter");
    QTest::newRow("1631 without the keys") << "1631"
                                           << ""
                                           << "Importiert (MAB)";
    QTest::newRow("1630 without the keys") << "1630"
                                           << ""
                                           << "Importiert (MAB)";
    // A library may have used the key for a genre of its own, whose text must survive the upgrade.
    QTest::newRow("own genre 9999 stays") << "1631"
                                          << "Eigenes"
                                          << "Eigenes";
}

void TstMabImport::upgradeAddsImportKeys()
{
    QFETCH(QString, version);
    QFETCH(QString, genreBefore);
    QFETCH(QString, genreAfter);
    Database& db = m_lib->database();
    // A fresh test library has both rows, so they are taken out to make it look like an older one.
    db.exec("DELETE FROM Genre WHERE ID = 9999;");
    db.exec("DELETE FROM Buchtyp WHERE BuchTypID = 0;");
    if (!genreBefore.isEmpty())
        db.exec("INSERT INTO Genre (ID, GenreText) VALUES (9999, ?);", {genreBefore});
    db.exec("UPDATE Info SET Version = ?;", {version});
    ScriptedMessages messages;
    // Answers the question before the upgrade asks it.
    messages.answer(true);
    QCOMPARE(SchemaVersion::checkAndUpgrade(db, "1632", messages),
             SchemaVersion::Outcome::Continue);
    QCOMPARE(db.scalar("SELECT GenreText FROM Genre WHERE ID = 9999;").toString(), genreAfter);
    // The condition 0 is added in each of the rows, also where the genre was already there.
    QCOMPARE(db.scalar("SELECT \"Buchqualität\" FROM Buchtyp WHERE BuchTypID = 0;").toString(),
             "unbekannt");
    QCOMPARE(db.scalar("SELECT Version FROM Info;").toString(), "1632");
}

// ---------------------------------------------------------------------------
// The dialog

void TstMabImport::dialogImportsBothEncodings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("encodingLine");
    QTest::addColumn<QString>("otherLine"); // of the records in the other encoding
    QTest::newRow("DOS") << mabFile({"### 1", "081 7",
                                     "331 Gr\x94\xE1"
                                     "e",
                                     "100 O'Neill", "### 2", "081 8",
                                     "331 \x8E"
                                     "pfel"})
                         << "Zeichensatz: DOS (OEM-Codepage, Umlaute umgesetzt)"
                         << "";
    QTest::newRow("UTF-8") << mabFile({"### 1", "081 7", "331 Größe", "100 O'Neill", "### 2",
                                       "081 8", "331 Äpfel"})
                           << "Zeichensatz: UTF-8"
                           << "";
    // One record with a DOS byte garbles neither the others nor itself.
    QTest::newRow("UTF-8 with one DOS record")
        << mabFile({"### 1", "081 7", "331 Größe", "100 O´Neill", "### 2", "081 8",
                    "331 \x8E"
                    "pfel"})
        << "Zeichensatz: UTF-8"
        << "Nicht in UTF-8 geschrieben und daher im Zeichensatz DOS gelesen: Satz-Nr. 2";
}

void TstMabImport::dialogImportsBothEncodings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, encodingLine);
    QFETCH(QString, otherLine);
    // A name with "%1" and "%2" in it stays as it is in every log line.
    const QString path = m_lib->path("buecher %2 %1.MAB");
    QVERIFY(writeFile(path, file));

    ImportRun run;
    QVERIFY(run.open());
    QCOMPARE(run.dialog->windowTitle(), "Die Lesarie - Import von MAB Daten");
    QVERIFY(run.dialog->isModal());
    // Nothing has been read yet, so there is nothing to import.
    QVERIFY(!run.in<QPushButton>("btnImport")->isEnabled());
    QCOMPARE(run.in<QPushButton>("btnImportCancel")->text(), "Abbruch");
    run.choose(path);
    QCOMPARE(run.in<QLineEdit>("editbtnInputFilename")->text(), path);
    // The log is compared as a whole, so the order of the steps counts too: the encoding is named
    // before the books are counted, and the note about records in the other encoding comes after
    // the conversion has begun.
    QCOMPARE(
        run.log(),
        (QStringList{"Lese MAB Datei " + path + " ein.", path + " enthält 7 Zeilen",
                     "Dateiformat: MAB2 (eine Zeile je Feld)", encodingLine,
                     "Importdaten werden komprimiert", "Es wurden 2 Bücher gefunden.",
                     "Daten werden in neue Liste aufbereitet"} +
         (otherLine.isEmpty() ? QStringList() : QStringList{otherLine}) +
         QStringList{"Liste mit Schlüsseln für 2 Büchern wurde erstellt.",
                     "Import in die Daten ist jetzt möglich. Drücken Sie den \"Import\"-Knopf"}));
    QCOMPARE(run.count("lblBuchCount"), "2");
    QCOMPARE(run.count("lblArrayCount"), "2");
    // The label shows only the number; its accessible text carries the caption, so that a screen
    // reader says what is counted.
    QCOMPARE(ValueLabel::accessibleText(run.in<QLabel>("lblBuchCount")),
             "Anzahl Bücher in Importdatei: 2");
    QVERIFY(run.in<QPushButton>("btnImport")->isEnabled());
    // The prompt of the file chooser is the only message, so the reading gave no error.
    QVERIFY(run.messages.texts() == QStringList{"Importdatei auswählen"});

    run.import();
    const QStringList log = run.log();
    // Two lines for the books and five for the totals.
    QCOMPARE(log.mid(log.size() - 7),
             (QStringList{"++ BuchNr. 7 hinzugefügt.",
                          "++ BuchNr. 8 hinzugefügt (Verfasser unbekannt)."} +
              totalsLines(0, 0, 0, 2)));
    // After the run the button is off, so a second click cannot send the same records again; the
    // other button changes from "Abbruch" to "Fertig".
    QVERIFY(!run.in<QPushButton>("btnImport")->isEnabled());
    QCOMPARE(run.in<QPushButton>("btnImportCancel")->text(), "Fertig");
    QCOMPARE(run.in<QProgressBar>("pbImport")->value(), 2);
    // The three files differ in their bytes but must leave the same books.
    QCOMPARE(book(m_lib->database(), "7", "Titel, Verfasser"),
             (QVariantList{QString::fromUtf8("Größe"), QString::fromUtf8("O´Neill")}));
    QCOMPARE(book(m_lib->database(), "8", "Titel"), QVariantList{QString::fromUtf8("Äpfel")});

    // "Fertig" closes the dialog; the books tab sees them when it reopens.
    QTest::mouseClick(run.in<QPushButton>("btnImportCancel"), Qt::LeftButton);
    QVERIFY(!run.dialog->isVisible());
}

void TstMabImport::dialogImportsMarcXml()
{
    const QString path = m_lib->path("dnb.xml");
    QVERIFY(writeFile(
        path,
        marcFile({field("245", {{'a', "Mit Nummer"}}) + field("852", {{'p', "12"}}),
                  field("245", {{'a', "Aus der DNB"}}) + field("100", {{'a', "Müller, Anna"}}) +
                      field("020", {{'a', "978-3-442-41158-0"}})})));
    // 41 is the highest number of at most six characters, above the 12 in the file, so the record
    // without a number gets 42.
    m_lib->database().exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES "
                           "('41', 'x', 1, 1);");
    ImportRun run;
    QVERIFY(run.open());
    // The length for free numbers is not set in the dialog; it comes from the settings page.
    run.form->settingsTab()->SpinEdtAutoBuchnummerLaenge()->setValue(6);
    run.in<QCheckBox>("cbFehlendeBuchnummern")->click();
    run.choose(path);
    QVERIFY(run.log().contains("Dateiformat: MARC21-XML"));
    QVERIFY(run.log().contains("Zeichensatz: UTF-8"));
    QCOMPARE(run.count("lblArrayCount"), "2");
    run.import();
    const QStringList log = run.log();
    // Three lines for the two books, one of them for the number given, and the five lines of
    // totals.
    QCOMPARE(log.mid(log.size() - 8),
             (QStringList{"++ BuchNr. 12 hinzugefügt (Verfasser unbekannt).",
                          "++ Satz-Nr. 2 hat keine BuchNr.: freie BuchNr. 42 vergeben",
                          "++ BuchNr. 42 hinzugefügt."} +
              totalsLines(0, 0, 0, 2)));
    QCOMPARE(book(m_lib->database(), "42", "Titel, Verfasser, ISBNnr"),
             (QVariantList{"Aus der DNB", QString::fromUtf8("Müller, Anna"), "9783442411580"}));
}

void TstMabImport::dialogRefusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("message"); // after "Die Datei <name> wird nicht eingelesen:\r"

    // The literal is cut after \x7F because the E of ELF is a hex digit. The length of 10 takes in
    // the three NUL bytes at the end.
    QTest::newRow("binary file") << QByteArray("\x7F"
                                               "ELF\x02\x01\x01\0\0\0",
                                               10)
                                 << 1
                                 << "Sie enthält in Zeile 1 ein Nullbyte, also Binärdaten; eine "
                                    "MAB- oder MARC21-XML-Datei ist eine Textdatei.";
    // 6 bytes for the first line and 12 for the second, the NUL and the break included.
    QTest::newRow("NUL byte in a MAB file")
        << QByteArray("### \r\n331 T\0itel\r\n", 18) << 2
        << "Sie enthält in Zeile 2 ein Nullbyte, also Binärdaten; eine MAB- oder "
           "MARC21-XML-Datei ist eine Textdatei.";
    QTest::newRow("10 MB line") << mabFile({"### ", "081 1", "331 " + QByteArray(10 << 20, 'x')})
                                << 3
                                << "Zeile 3 der Datei ist 10485764 Zeichen lang; eine MAB-Zeile "
                                   "hat höchstens 99999.";
    const QByteArray xml = marcFile({field("245", {{'a', "T"}})});
    QTest::newRow("truncated XML")
        << xml.left(xml.size() - 20) << 3
        << "Sie ist kein vollständiges, gültiges XML (Zeile 3, Spalte 97): Die Datei endet, bevor "
           "das Element <record> geschlossen ist; sie ist wohl unvollständig.";
    // The limit applies to the text of one element here and not to the line, since XML may stand
    // on a single line. The place is the name of the <subfield> whose text is too long.
    QTest::newRow("MARC21-XML with a 10 MB title")
        << marcFile({field("245", {{'a', QByteArray(10 << 20, 'x')}})}) << 4
        << "Zeile 3, Spalte 51: Der Text des Elements <subfield> ist 10485760 Zeichen lang; ein "
           "MARC21-Feld hat höchstens 99999.";
    QTest::newRow("XML of another kind")
        << QByteArray("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"/>")
        << 2
        << "Sie ist eine XML-Datei, aber keine MARC21-XML-Datei mit Buchdaten: sie beginnt mit "
           "<html>, Buchdaten in MARC21-XML beginnen mit <collection> oder <record>.";
    // The name fits and the namespace does not, so the message has to give a different reason than
    // for <html>.
    QTest::newRow("MARC's element names in another schema")
        << QByteArray("<?xml version=\"1.0\"?>\n<collection xmlns=\"urn:other\"/>") << 2
        << "Sie ist eine XML-Datei, aber keine MARC21-XML-Datei mit Buchdaten: sie beginnt zwar "
           "mit <collection>, folgt aber nicht dem MARC21-Schema der Library of Congress (MARC21 "
           "slim). Vielleicht wurde sie in einem anderen Format exportiert.";
    // Well-formed, but refused for what a document type may define.
    QTest::newRow("a document type declaration")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE collection>\n"
                      "<collection xmlns=\"http://www.loc.gov/MARC21/slim\"/>")
        << 3
        << "Sie beginnt mit einer Dokumenttyp-Angabe (<!DOCTYPE …>, Zeile 2). MARC21-XML-Dateien "
           "der Bibliotheken haben keine; aus Sicherheitsgründen werden Dateien mit einer solchen "
           "Angabe nicht eingelesen.";
}

void TstMabImport::dialogRefusesBadFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(int, lines);
    QFETCH(QString, message);
    // A good file is read first, so that the test can see the bad one wipe out its records.
    const QString good = m_lib->path("gut.mab");
    QVERIFY(writeFile(good, mabFile({"### ", "081 1", "331 T"})));
    const QString bad = m_lib->path("schlecht.mab");
    QVERIFY(writeFile(bad, file));

    // With messages that move the focus, which also watch the cursor: the check at the end needs
    // them.
    ImportRun run(true);
    QVERIFY(run.open());
    run.choose(good);
    QVERIFY(run.in<QPushButton>("btnImport")->isEnabled());
    // Forgets the prompt of the first choice; what follows compares the messages of the second
    // alone.
    run.shown().clear();
    run.choose(bad);

    const QString text = "Die Datei " + bad + " wird nicht eingelesen:\r" + message;
    QCOMPARE(run.shown().texts(), (QStringList{"Importdatei auswählen", text}));
    // The lines are counted and logged before the file is refused, so the librarian sees how far
    // the reading came.
    QVERIFY(run.log().contains(bad + QStringLiteral(" enthält %1 Zeilen").arg(lines)));
    // The box joins the two parts by a carriage return, the log gives each a line.
    QCOMPARE(run.log().mid(run.log().size() - 2),
             (QStringList{"Die Datei " + bad + " wird nicht eingelesen:", message}));
    // The earlier reading is gone: nothing can be imported.
    QVERIFY(!run.in<QPushButton>("btnImport")->isEnabled());
    QVERIFY(run.dialog->records().isEmpty());
    QCOMPARE(run.count("lblBuchCount"), "0");
    QCOMPARE(run.count("lblArrayCount"), "0");
    QCOMPARE(bookCount(m_lib->database()), 0);
    // The wait cursor of the reading must be gone before the box asks for a click.
    QVERIFY(!run.moving->underWaitCursor);
}

void TstMabImport::dialogUnreadableFile()
{
    ImportRun run;
    QVERIFY(run.open());

    // A missing file is passed over without a word.
    run.choose(m_lib->path("fehlt.mab"));
    // Only the prompt and no error; the log has not even begun.
    QCOMPARE(run.messages.texts(), QStringList{"Importdatei auswählen"});
    QCOMPARE(run.log(), QStringList{""});

    // A folder cannot be read as a file.
    const QString folder = m_lib->path("ordner.mab");
    QVERIFY(QDir().mkpath(folder));
    run.messages.clear();
    run.choose(folder);
    // The prompt and the error. The reason after the carriage return comes from the system, so
    // only the beginning is compared.
    QCOMPARE(run.messages.texts().size(), 2);
    QVERIFY2(
        run.messages.texts()[1].startsWith("Die Datei " + folder + " kann nicht gelesen werden:\r"),
        qPrintable(run.messages.texts()[1]));

    // A file the user may not read, read by an unprivileged child.
    if (!OtherUser::available())
        QSKIP("needs root and setpriv to start a child as another user");
    // A folder outside the test library, which the other user might not be able to enter.
    QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/mabimport-XXXXXX"));
    QVERIFY(shared.isValid());
    // Others may pass through the folder but not list it. They can thus reach the program copy and
    // the file by name, and the failure comes from the file's own permissions and not from the
    // folder's.
    QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ExeGroup | QFile::ExeOther);
    const QString secret = shared.filePath("geheim.mab");
    QVERIFY(writeFile(secret, mabFile({"### ", "081 1", "331 T"})));
    // Only the owner may read the file, which the child is not.
    QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner);
    // The child reads the file beside a library file of its own: the
    // server's password file is not for other users. It runs from a copy of
    // this program (with the library's scripts) in the shared folder, since
    // the checkout may lie where that user cannot read.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LESARIE_TEST_BACKEND"));
    // The two arguments lead main() into its branch for the child.
    const OtherUser::Result child =
        OtherUser::run(QCoreApplication::applicationFilePath(), {"--read-as-child", secret}, env,
                       shared.filePath("child"));
    QVERIFY(child.finished);
    QVERIFY2(child.exitCode == 0, qPrintable(child.err));
    // Just this line and no prompt, since the child reads the file without the chooser. The blank
    // after the colon was a carriage return.
    QCOMPARE(child.out, "Die Datei " + secret + " kann nicht gelesen werden: Permission denied\n");
}

void TstMabImport::dialogStartsAfresh()
{
    const QString path = m_lib->path("a.mab");
    QVERIFY(writeFile(path, mabFile({"### ", "081 1", "331 T"})));
    ImportRun run;
    QVERIFY(run.open());
    run.choose(path);
    run.import();
    QTest::mouseClick(run.in<QPushButton>("btnImportCancel"), Qt::LeftButton);
    // Taken after "Fertig", so that the comparison below covers whatever closing might have added.
    const QStringList firstLog = run.log();

    // The next start: nothing to import until a file is read, the log of
    // this run stays.
    run.click("btnImportStart");
    QVERIFY(run.dialog->isVisible());
    QVERIFY(!run.in<QPushButton>("btnImport")->isEnabled());
    QCOMPARE(run.count("lblBuchCount"), "0");
    QCOMPARE(run.count("lblArrayCount"), "0");
    QVERIFY(run.in<QLineEdit>("editbtnInputFilename")->text().isEmpty());
    QCOMPARE(run.in<QPushButton>("btnImportCancel")->text(), "Abbruch");
    QCOMPARE(run.log(), firstLog);
    // Closing without an import keeps the records until the next reading.
    QCOMPARE(run.dialog->records().size(), 1);

    // A double click on the file name chooses a file as the folder button does.
    run.messages.answerFile(path);
    QTest::mouseDClick(run.in<QLineEdit>("editbtnInputFilename"), Qt::LeftButton);
    QCOMPARE(run.in<QLineEdit>("editbtnInputFilename")->text(), path);
    // The new reading writes behind the old log, so its first line has the old size as its index.
    QCOMPARE(run.log().at(firstLog.size()), "Lese MAB Datei " + path + " ein.");
    QVERIFY(run.in<QPushButton>("btnImport")->isEnabled());

    // And from the keyboard: Enter in the file name.
    run.messages.clear();
    // The answer comes after clear(), which would otherwise be free to drop it.
    run.messages.answerFile(path);
    QTest::keyClick(run.in<QLineEdit>("editbtnInputFilename"), Qt::Key_Return);
    QCOMPARE(run.messages.texts(), QStringList{"Importdatei auswählen"});
}

void TstMabImport::dialogCancel()
{
    QList<QByteArray> lines;
    // Enough books for the import to be still running when the dialog first looks at waiting
    // events.
    for (int i = 1; i <= 20000; ++i)
        lines << "### "
              << "081 " + QByteArray::number(i) << "331 Titel " + QByteArray::number(i);
    const QString path = m_lib->path("gross.mab");
    QVERIFY(writeFile(path, mabFile(lines)));
    ImportRun run;
    QVERIFY(run.open());
    run.choose(path);
    // "Abbruch" while the import runs: the first look at it stops the import.
    QTimer::singleShot(0, run.dialog, [&run] {
        QTest::mouseClick(run.in<QPushButton>("btnImportCancel"), Qt::LeftButton);
    });
    // The timer has to be set before this call, which returns only when the import has ended. It
    // fires as soon as the dialog lets events through between two portions.
    run.import();

    QVERIFY(run.dialog->isVisible());
    QCOMPARE(run.in<QPushButton>("btnImportCancel")->text(), "Fertig");
    const QStringList log = run.log();
    // Counted from the end: five lines of totals, before them the line about the stop, and before
    // that the last book.
    const QString stopLine = log.at(log.size() - 6);
    const QRegularExpression stop(QStringLiteral(
        "^Import abgebrochen nach Satz-Nr\\. (\\d+) von 20000\\. Die bis dahin übernommenen "
        "Bücher bleiben gespeichert\\.$"));
    const QRegularExpressionMatch m = stop.match(stopLine);
    QVERIFY2(m.hasMatch(), qPrintable(stopLine));
    const int done = m.captured(1).toInt();
    // Neither end will do: 0 would mean that nothing was imported before the cancel, 20000 that it
    // came too late. Where exactly it stops depends on the speed of the machine, so the number is
    // read from the log and the rest compared with it.
    QVERIFY(done > 0 && done < 20000);
    QCOMPARE(bookCount(m_lib->database()), done);
    QCOMPARE(log.mid(log.size() - 5), totalsLines(0, 0, 0, done));
    QCOMPARE(log.at(log.size() - 7),
             QStringLiteral("++ BuchNr. %1 hinzugefügt (Verfasser unbekannt).").arg(done));
    // The bar stays where the import stopped and does not jump to the end.
    QCOMPARE(run.in<QProgressBar>("pbImport")->value(), done);
}

// After an import whose database error showed a real message box, the
// focus is on "Fertig", so Enter closes the dialog.
void TstMabImport::dialogFocusAfterErrorBox()
{
    TestRows::refuse(m_lib->database(), "kein_kaputt", "BEFORE INSERT ON Objekte",
                     "NEW.Titel = 'Kaputt'", "nein");
    const QString path = m_lib->path("a.mab");
    QVERIFY(writeFile(path, mabFile({"### ", "081 1", "331 Kaputt", "### ", "081 2", "331 Gut"})));
    ImportRun run(true);
    QVERIFY(run.open());
    run.choose(path);
    // Without an active window no widget has the focus, and the messages would then send no focus
    // events at all.
    QVERIFY(QTest::qWaitForWindowActive(run.dialog));
    run.in<QPushButton>("btnImport")->setFocus();
    // The space bar starts the import, and the error box comes up while the button has the focus
    // but is part of a running import.
    QTest::keyClick(run.in<QPushButton>("btnImport"), Qt::Key_Space);
    // The first line of the box only; the values of the refused record follow after carriage
    // returns.
    QCOMPARE(run.shown().texts().last().section('\r', 0, 0), "Datenbankfehler: nein");
    QCOMPARE(bookCount(m_lib->database()), 1);
    // Waits for a while, since a change of focus may arrive only with later events.
    QTRY_COMPARE(QApplication::focusWidget(), run.in<QPushButton>("btnImportCancel"));
    // Sent to whatever has the focus, as a real key would be, so the dialog closes only if that is
    // "Fertig".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!run.dialog->isVisible());
}

int main(int argc, char** argv)
{
    // Tells the child started by dialogUnreadableFile from a normal test run, which would take the
    // unknown option for an error of its own.
    if (argc == 3 && qstrcmp(argv[1], "--read-as-child") == 0) {
        QApplication app(argc, argv);
        return readAsChild(argv[2]);
    }
    QApplication app(argc, argv);
    TstMabImport test;
    // QTEST_MAIN would set the source path itself; with a main() of our own it has to be done
    // here, before the tests run, so that Qt can find files beside the source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mabimport.moc"

// Tests of the version block and of the LesarieSplash library, driven through
// its three C exports the way the program calls them. This test program
// carries its own version block ("9.8.7.6", "01.02.2030", "Testfassung"),
// unlike the library's, so the labels show whose version the splash reads.
//
// The splash tests share the library's one window and run in the order of a
// program's start-up: nothing, shown, texts, hidden, shown again, timed out.

#include "LesarieSplash.h"
#include "VersionBlock.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

// These values must match the block the build embeds in this program, and labels_data repeats them
// as literals, so all three places change together.
const VersionInfo TestProgramVersion{QStringLiteral("9.8.7.6"), QStringLiteral("01.02.2030"),
                                     QStringLiteral("Testfassung"), true};

// Finds the window by class name, so the tests need no declaration of the library's window class.
// topLevelWidgets also lists hidden windows, which is why a closed splash still counts.
QList<QWidget*> splashWindows()
{
    QList<QWidget*> found;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        // className returns a C string, so strcmp compares the characters; == would compare
        // addresses.
        if (std::strcmp(window->metaObject()->className(), "TfrmLesarieSplash") == 0)
            found.append(window);
    }
    return found;
}

// Returns null both for no window and for more than one, so a duplicate window also fails the
// tests that go through here.
QWidget* splashWindow()
{
    const QList<QWidget*> windows = splashWindows();
    return windows.size() == 1 ? windows.first() : nullptr;
}

// Looks the label up by its object name and gives null when there is no single splash window, so
// callers check the result before using it.
QLabel* splashLabel(const QString& name)
{
    QWidget* window = splashWindow();
    return window ? window->findChild<QLabel*>(name) : nullptr;
}

// The timer is found as a named child of the window, which lets the tests check and fire it
// without access to the library's internals.
QTimer* hideTimer()
{
    QWidget* window = splashWindow();
    return window ? window->findChild<QTimer*>(QStringLiteral("SplashHideTimer")) : nullptr;
}

// Bytes that look like machine code: every value, NULs included, but no marker.
QByteArray binaryFiller(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // The step 37 is odd, so any 256 bytes in a row hold each value exactly once. The seed shifts
    // the start: seed 1 begins 11, 48, 85, seed 2 begins 22, 59, 96.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 37 + seed * 11) & 0xff);
    return bytes;
}

// One block entry: the text and its closing NUL. The NUL is added with an explicit length, as a
// QByteArray made from a literal leaves the terminator out of its size.
QByteArray entry(const QByteArray& text)
{
    return text + QByteArray(1, '\0');
}

// An unreadable file and an empty one both give an empty array, so a caller that counts matches
// has to rule out emptiness first.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

// Qt Test runs the private slots in the order they are declared here and pairs each _data slot
// with the test of the same name. The splash tests hand the window's state on to the next one, so
// moving a slot or running a late one alone makes its opening checks fail.
class TestSplash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The version block.
    void readVersionBlock_data();
    void readVersionBlock();
    void unreadablePathsHaveNoBlock();
    void builtProgramsCarryTheirBlock();
    void markerOnlyInsideBlocks_data();
    void markerOnlyInsideBlocks();
    void runningProgramReadsItsOwnFile_data();
    void runningProgramReadsItsOwnFile();

    // The splash library, in the order of a start-up.
    void nothingBeforeShowsplash();
    void showsplashShowsTheWindow();
    void labels_data();
    void labels();
    void pictureIsDrawn();
    void showsplashAgainKeepsOneWindow();
    void setSplashText_data();
    void setSplashText();
    void setSplashTextRunsPendingEvents();
    void hidesplashHidesButKeepsTheWindow();
    void showsplashAfterHideShowsTheSameWindow();
    void hideTimerClosesTheWindow();
};

// Each row gives the bytes of a file and what reading them must yield. Where found is false the
// three texts are expected empty, so values from a half-read block must not leak out.
void TestSplash::readVersionBlock_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("fileVersion");
    QTest::addColumn<QString>("datum");
    QTest::addColumn<QString>("arbeitsfassung");

    // The markers come from functions; written out as literals here they would be in this
    // program's file a second time, and markerOnlyInsideBlocks allows only one of each.
    const QByteArray begin = versionBlockBeginMarker();
    const QByteArray end = versionBlockEndMarker();
    const QByteArray head = binaryFiller(3000, 1);
    const QByteArray tail = binaryFiller(5000, 2);
    const QByteArray whole =
        versionBlockBytes({QStringLiteral("1.2.3.4"), QStringLiteral("05.06.2007"),
                           QStringLiteral("Nachtbau"), true});
    // Differs from the first block in every value, so a row shows which of the two blocks was
    // read. Its Arbeitsfassung is empty on purpose and must read back as empty.
    const QByteArray other = versionBlockBytes(
        {QStringLiteral("4.3.2.1"), QStringLiteral("07.06.2005"), QString(), true});
    const QString none;

    QTest::newRow("empty file") << QByteArray() << false << none << none << none;
    QTest::newRow("text without block")
        << QByteArray("Ein Programm ohne Versionsblock\n").repeated(200) << false << none << none
        << none;
    QTest::newRow("block amid binary data") << head + whole + tail << true << "1.2.3.4"
                                            << "05.06.2007"
                                            << "Nachtbau";
    QTest::newRow("block at the start") << whole + tail << true << "1.2.3.4"
                                        << "05.06.2007"
                                        << "Nachtbau";
    QTest::newRow("block at the very end") << head + whole << true << "1.2.3.4"
                                           << "05.06.2007"
                                           << "Nachtbau";
    // Only the first '=' of an entry separates key from value; the second one, in "Größe=Ä €", has
    // to stay part of the value.
    QTest::newRow("utf-8 text and '=' in a value")
        << head + versionBlockBytes({QStringLiteral("1.0.0.0"), QStringLiteral("31.12.1999"),
                                     QStringLiteral("Größe=Ä €"), true})
        << true << "1.0.0.0"
        << "31.12.1999" << QStringLiteral("Größe=Ä €");
    // Keys are matched by name, not by position: Arbeitsfassung comes first here and FileVersion
    // last, and Erbauer is passed over without spoiling the block.
    QTest::newRow("other order, unknown key skipped")
        << head + entry(begin) + entry("Erbauer=Werkstatt") + entry("Arbeitsfassung=B") +
               entry("Datum=D") + entry("FileVersion=F") + entry(end) + tail
        << true << "F"
        << "D"
        << "B";
    // A block is whole once its entries are well formed and both markers are there; keys it lacks
    // leave their fields empty while found stays true.
    QTest::newRow("missing keys read empty")
        << entry(begin) + entry("FileVersion=3") + entry(end) << true << "3" << none << none;
    QTest::newRow("first whole block counts") << head + whole + tail + other << true << "1.2.3.4"
                                              << "05.06.2007"
                                              << "Nachtbau";
    // The begin marker followed by "Kaputt", which has no '=', must not end the search: the reader
    // has to go on and reach the whole block after the filler.
    QTest::newRow("broken block before a whole one")
        << head + entry(begin) + entry("Kaputt") + tail + other << true << "4.3.2.1"
        << "07.06.2005" << none;
    // FileVersion=1 is well formed, yet without an end marker it must not be reported.
    QTest::newRow("end marker missing, file ends")
        << head + entry(begin) + entry("FileVersion=1") << false << none << none << none;
    QTest::newRow("end marker missing, binary follows")
        << head + entry(begin) + entry("FileVersion=1") + tail << false << none << none << none;
    // One malformed entry discards the whole block, although a valid entry precedes it and the end
    // marker follows.
    QTest::newRow("entry without '='")
        << entry(begin) + entry("FileVersion=1") + entry("Kaputt") + entry(end) << false << none
        << none << none;
    // The begin marker counts only with a NUL directly behind it. Here a "2" stands between the
    // marker and the otherwise intact rest of the block.
    QTest::newRow("marker runs on without NUL")
        << begin + "2" + whole.mid(begin.size()) << false << none << none << none;
    // The entry is 5010 characters long, 10 for "Kommentar=" and 5000 for its value. The block is
    // complete, but its end marker lies too far from the start to be accepted.
    QTest::newRow("end marker beyond the size limit")
        << entry(begin) + entry("Kommentar=" + QByteArray(5000, 'x')) + entry(end) << false << none
        << none << none;
}

// Writes the row's bytes to a temporary file, since the reader takes a path and not a buffer.
void TestSplash::readVersionBlock()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    QFETCH(QString, fileVersion);
    QFETCH(QString, datum);
    QFETCH(QString, arbeitsfassung);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("Programm")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    // Closing flushes the buffered bytes; without it the reader, which opens the file by name,
    // could see a shorter file.
    file.close();

    // The leading :: picks the free function; inside this class the plain name means the test
    // slot.
    const VersionInfo info = ::readVersionBlock(file.fileName());
    QCOMPARE(info.found, found);
    QCOMPARE(info.fileVersion, fileVersion);
    QCOMPARE(info.datum, datum);
    QCOMPARE(info.arbeitsfassung, arbeitsfassung);
}

void TestSplash::unreadablePathsHaveNoBlock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file that does not exist, a directory and an empty path: each must give an empty result
    // instead of an error.
    for (const QString& path : {dir.filePath(QStringLiteral("fehlt")), dir.path(), QString()}) {
        const VersionInfo info = ::readVersionBlock(path);
        QVERIFY2(!info.found, qPrintable(path));
        QVERIFY(info.fileVersion.isEmpty() && info.datum.isEmpty() &&
                info.arbeitsfassung.isEmpty());
    }
}

// Checks the build's side of the matter: blocks embedded in real binaries, read once by explicit
// path and once through runningProgramVersion, which finds the file itself.
void TestSplash::builtProgramsCarryTheirBlock()
{
    // The block the build put into this program, read from its file.
    const VersionInfo own = ::readVersionBlock(QCoreApplication::applicationFilePath());
    QVERIFY(own.found);
    QCOMPARE(own.fileVersion, TestProgramVersion.fileVersion);
    QCOMPARE(own.datum, TestProgramVersion.datum);
    QCOMPARE(own.arbeitsfassung, TestProgramVersion.arbeitsfassung);

    const VersionInfo running = runningProgramVersion();
    QVERIFY(running.found);
    QCOMPARE(running.fileVersion, TestProgramVersion.fileVersion);
    QCOMPARE(running.datum, TestProgramVersion.datum);
    QCOMPARE(running.arbeitsfassung, TestProgramVersion.arbeitsfassung);

    // The CMake function writes exactly the documented layout.
    QVERIFY(fileBytes(QCoreApplication::applicationFilePath())
                .contains(versionBlockBytes(TestProgramVersion)));

    // The library has a version of its own, different from this program's.
    const VersionInfo library = ::readVersionBlock(QStringLiteral(SPLASH_LIBRARY_FILE));
    QVERIFY(library.found);
    QCOMPARE(library.fileVersion, QStringLiteral(SPLASH_LIBRARY_VERSION));
    // Were both versions equal, the lblVersionNr row of labels could no longer tell whose version
    // the splash shows.
    QVERIFY(library.fileVersion != TestProgramVersion.fileVersion);
}

void TestSplash::markerOnlyInsideBlocks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("blocks");

    // Each of these binaries contains the reading code; only the embedded
    // block may hold the markers.
    QTest::newRow("this test program") << QCoreApplication::applicationFilePath() << 1;
    QTest::newRow("splash library") << QStringLiteral(SPLASH_LIBRARY_FILE) << 1;
    // This row proves that the reading code alone brings no marker into a binary.
    QTest::newRow("program without block") << QStringLiteral(PROBE_PLAIN_FILE) << 0;
    QTest::newRow("program with block") << QStringLiteral(PROBE_UTF8_FILE) << 1;
}

void TestSplash::markerOnlyInsideBlocks()
{
    QFETCH(QString, path);
    QFETCH(int, blocks);

    const QByteArray bytes = fileBytes(path);
    // Without this check an unreadable file would count zero markers and let the row that expects
    // no block pass.
    QVERIFY2(!bytes.isEmpty(), qPrintable(path));
    QCOMPARE(bytes.count(versionBlockBeginMarker()), blocks);
    QCOMPARE(bytes.count(versionBlockEndMarker()), blocks);
    // The reader must agree with the raw count: a block is found exactly where markers are
    // present.
    QCOMPARE(::readVersionBlock(path).found, blocks > 0);
}

void TestSplash::runningProgramReadsItsOwnFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("copyElsewhere");
    QTest::addColumn<QStringList>("expected");

    // The four lines the probe prints, in its order. This block has no Datum, so the third line is
    // empty, and the fourth checks that umlauts, '=' and the euro sign survive the trip through
    // UTF-8 output.
    const QStringList withBlock{QStringLiteral("found"), QStringLiteral("2.0.0.1"), QString(),
                                QStringLiteral("Prüfstand ä=ö €")};
    QTest::newRow("without block")
        << QStringLiteral(PROBE_PLAIN_FILE) << false
        << QStringList{QStringLiteral("missing"), QString(), QString(), QString()};
    QTest::newRow("with block") << QStringLiteral(PROBE_UTF8_FILE) << false << withBlock;
    // The copy shows that the program reads the file it was started from, not a path or name fixed
    // by the build.
    QTest::newRow("with block, copied under another name")
        << QStringLiteral(PROBE_UTF8_FILE) << true << withBlock;
}

void TestSplash::runningProgramReadsItsOwnFile()
{
    QFETCH(QString, program);
    QFETCH(bool, copyElsewhere);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (copyElsewhere) {
        // The blank and the umlauts in the folder name test how the running program finds its own
        // path.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Mein Ordner äöü")));
        const QString copy = dir.filePath(QStringLiteral("Mein Ordner äöü/Ein Programm"));
        QVERIFY(QFile::copy(program, copy));
        // From here on both the start and the later read from outside use the copy.
        program = copy;
    }

    QProcess process;
    // With a separate argument list the program path is taken as it is, so the blanks in the
    // copied path do not split it.
    process.start(program, {});
    // Also fails when the program could not be started at all; errorString then tells why.
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // The probe ends each value with a newline, so splitting yields one empty part too many:
    // "missing\n\n\n\n" becomes five parts. takeLast removes the last one and leaves the four
    // expected lines.
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines, expected);

    // Reading the file from outside gives the same.
    const VersionInfo info = ::readVersionBlock(program);
    QCOMPARE(info.found, expected.at(0) == QLatin1String("found"));
    QCOMPARE(info.fileVersion, expected.at(1));
    QCOMPARE(info.datum, expected.at(2));
    QCOMPARE(info.arbeitsfassung, expected.at(3));
}

// Has to be the first splash test, as the window stays in existence once Showsplash has created
// it.
void TestSplash::nothingBeforeShowsplash()
{
    QVERIFY(splashWindows().isEmpty());
    // Texts and hiding before the first Showsplash have nowhere to go.
    SetSplashText("Applikations-Daten bereit stellen");
    Hidesplash();
    QVERIFY(splashWindows().isEmpty());
}

void TestSplash::showsplashShowsTheWindow()
{
    Showsplash();

    QCOMPARE(splashWindows().size(), 1);
    QWidget* window = splashWindow();
    QVERIFY(window->isVisible());
    // Without a parent the splash is a window of its own, independent of any form of the program.
    QCOMPARE(window->parentWidget(), nullptr);
    QCOMPARE(window->objectName(), QStringLiteral("TfrmLesarieSplash"));
    QCOMPARE(window->windowTitle(), QStringLiteral("SplashScreen"));
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(window->size(), QSize(296, 330));
    QCOMPARE(window->geometry().center(), QGuiApplication::primaryScreen()->geometry().center());

    QTimer* timer = hideTimer();
    QVERIFY(timer);
    // Milliseconds: the splash closes by itself after 20 seconds if nobody calls Hidesplash.
    QCOMPARE(timer->interval(), 20000);
    QVERIFY(timer->isActive());
}

// Expected look right after the first Showsplash. The lblSplashText row holds the start text, so
// this runs before setSplashText replaces it; it also shows that the text sent before the first
// Showsplash was not kept for later.
void TestSplash::labels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("fixedWidth"); // 0: sized to its text
    QTest::addColumn<QString>("text");

    QTest::newRow("Version") << "lblVersion" << QPoint(48, 184) << 19 << 0 << "Version ";
    QTest::newRow("Datum") << "lblDatum" << QPoint(48, 208) << 19 << 0 << "Datum ";
    // The loading program's version, not the library's.
    QTest::newRow("lblVersionNr") << "lblVersionNr" << QPoint(144, 184) << 19 << 0 << "9.8.7.6";
    QTest::newRow("lblVersionDatum")
        << "lblVersionDatum" << QPoint(144, 208) << 19 << 0 << "01.02.2030";
    // The only label here with a fixed width, 89 pixels whatever its text.
    QTest::newRow("lblVersionHinweis")
        << "lblVersionHinweis" << QPoint(88, 240) << 19 << 89 << "Testfassung";
    QTest::newRow("lblSplashText")
        << "lblSplashText" << QPoint(8, 304) << 13 << 0 << "Programm wird gestartet - bitte warten";
}

void TestSplash::labels()
{
    QFETCH(QString, name);
    QFETCH(QPoint, position);
    QFETCH(int, pixelSize);
    QFETCH(int, fixedWidth);
    QFETCH(QString, text);

    QLabel* label = splashLabel(name);
    QVERIFY(label);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), text);
    QCOMPARE(label->pos(), position);
    // family() returns the name that was asked for, so this holds even on a machine without
    // Verdana, where another font is drawn.
    QCOMPARE(label->font().family(), QStringLiteral("Verdana"));
    QCOMPARE(label->font().pixelSize(), pixelSize);
    if (fixedWidth > 0) {
        QCOMPARE(label->width(), fixedWidth);
    } else {
        // Sized to its text: nothing is cut off.
        QVERIFY(label->width() >= QFontMetrics(label->font()).horizontalAdvance(text));
    }
}

void TestSplash::pictureIsDrawn()
{
    QWidget* window = splashWindow();
    QVERIFY(window);
    // The upper part holds the picture only (the labels start at y = 184).
    const QImage picture = window->grab(QRect(0, 0, 296, 176)).toImage();
    QSet<QRgb> colours;
    // Samples every second pixel in both directions, 148 x 88 = 13024 points at a device pixel
    // ratio of 1. An empty background would give one colour or a few; more than 50 means that a
    // picture was painted.
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    }
    QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));
}

void TestSplash::showsplashAgainKeepsOneWindow()
{
    // QPointer turns null when the window is deleted, so the later checks notice a window that was
    // destroyed and made anew.
    const QPointer<QWidget> first = splashWindow();
    QVERIFY(first);
    Showsplash();
    QCOMPARE(splashWindows().size(), 1);
    QCOMPARE(splashWindow(), first.data());
    QVERIFY(first->isVisible());
    QVERIFY(hideTimer()->isActive());
}

// The input is the raw bytes the program passes, the expectation is the text the label must hold
// after decoding as windows-1252.
void TestSplash::setSplashText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("stage text") << QByteArray("Datenbank wird initialisiert")
                                << "Datenbank wird initialisiert";
    // The literal is split after \xf6 because a hex escape takes in all hex digits that follow,
    // and the two f of "ffnet" would count as such.
    QTest::newRow("umlaut in windows-1252") << QByteArray("Datenbank wird ge\xf6"
                                                          "ffnet")
                                            << QStringLiteral("Datenbank wird geöffnet");
    // Bytes 0x80 to 0x9f tell windows-1252 from Latin-1: 0x80 is the euro sign here, but a control
    // character in Latin-1.
    QTest::newRow("characters beyond Latin-1") << QByteArray("\x80 \x84Gr\xfc\xdf"
                                                             "e\x93 \x96 \x85")
                                               << QStringLiteral("€ „Grüße“ – …");
    // 80 times 8 characters plus 4 make 644, all of which must arrive uncut.
    const QByteArray longText = QByteArray("Schritt ").repeated(80) + "Ende";
    QTest::newRow("more than 500 characters") << longText << QString::fromLatin1(longText);
    // The tags must come through as they are, neither removed nor escaped.
    QTest::newRow("markup stays text") << QByteArray("<b>fett</b>") << "<b>fett</b>";
    QTest::newRow("empty text") << QByteArray("") << QString();
}

void TestSplash::setSplashText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    SetSplashText(bytes.constData());
    QLabel* label = splashLabel(QStringLiteral("lblSplashText"));
    QVERIFY(label);
    QCOMPARE(label->text(), shown);
    QVERIFY(splashWindow()->isVisible());
}

// The program calls SetSplashText during start-up, so the call itself has to process events for
// the splash to be repainted.
void TestSplash::setSplashTextRunsPendingEvents()
{
    bool ran = false;
    // A queued call runs only when events are processed. No event loop turns between here and the
    // check, so ran can become true only inside SetSplashText.
    QMetaObject::invokeMethod(
        qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    QVERIFY(!ran);
    SetSplashText("Applikations-Daten bereit stellen");
    QVERIFY(ran);

    // A null pointer counts as an empty text, not as a crash.
    SetSplashText(nullptr);
    QCOMPARE(splashLabel(QStringLiteral("lblSplashText"))->text(), QString());
}

// Needs the window still visible from the tests before, and leaves it hidden for the next one.
void TestSplash::hidesplashHidesButKeepsTheWindow()
{
    const QPointer<QWidget> window = splashWindow();
    QVERIFY(window && window->isVisible());

    Hidesplash();
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    QCOMPARE(splashWindows().size(), 1);
    QTimer* timer = hideTimer();
    QVERIFY(timer);
    // Hiding must stop the timer as well, or it would still fire for a window already closed.
    QVERIFY(!timer->isActive());

    // A second call on a hidden window must change nothing.
    Hidesplash();
    QVERIFY(window);
    QVERIFY(!window->isVisible());

    // A text set while closed changes the hidden label and shows nothing.
    SetSplashText("Datenbank wird ge\xf6"
                  "ffnet");
    QVERIFY(window);
    QLabel* label = splashLabel(QStringLiteral("lblSplashText"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Datenbank wird geöffnet"));
    QVERIFY(!window->isVisible());
}

void TestSplash::showsplashAfterHideShowsTheSameWindow()
{
    const QPointer<QWidget> window = splashWindow();
    QVERIFY(window && !window->isVisible());

    Showsplash();
    QCOMPARE(splashWindows().size(), 1);
    // The same address as before: the hidden window is shown again, not replaced.
    QCOMPARE(splashWindow(), window.data());
    QVERIFY(window->isVisible());
    // Hidesplash had stopped the timer, so showing the window must start it again.
    QVERIFY(hideTimer()->isActive());
    QCOMPARE(splashLabel(QStringLiteral("lblVersionNr"))->text(), TestProgramVersion.fileVersion);
}

void TestSplash::hideTimerClosesTheWindow()
{
    const QPointer<QWidget> window = splashWindow();
    QTimer* timer = hideTimer();
    QVERIFY(window && window->isVisible());
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 20000);

    // Fire the timer now instead of waiting for it.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    // Invoking the signal by hand does not stop a QTimer, so the stop seen here comes from what
    // the library does on timeout.
    QVERIFY(!timer->isActive());

    // The program's own Hidesplash comes later and does no harm; its later
    // stage texts still reach the hidden label.
    Hidesplash();
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    SetSplashText("Datenbank wird initialisiert");
    QVERIFY(window);
    QLabel* label = splashLabel(QStringLiteral("lblSplashText"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Datenbank wird initialisiert"));
    QVERIFY(!window->isVisible());
}

// Creates the QApplication that the widgets need before the first slot runs.
QTEST_MAIN(TestSplash)
#include "tst_splash.moc"

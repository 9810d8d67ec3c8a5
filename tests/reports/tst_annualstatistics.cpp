// The annual statistics: each figure of a year against the numbers the
// small library below was made to give, and against a count over the tables
// written differently from the program's own; the genre groups kept in the
// settings file; the dialog's table, chart values, CSV file and printout.

#include "../catalogue/TestRows.h"
#include "AnnualStatistics.h"
#include "CsvFormat.h"
#include "IniFile.h"
#include "PrintTarget.h"
#include "ScriptedServices.h"
#include "TdlgJahresstatistik.h"
#include "TestLibrary.h"

#include <QComboBox>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using GroupMap = QMap<int, QString>;

namespace {

// Books: 1 Roman (2020), 2 Sachbuch recorded on 31.12.2024, 3 Kinderbuch
// recorded on 1.1.2025, 4 Roman recorded on 31.12.2025 and lent that day,
// 5 Krimi without a recording day (lent), 6 Sachbuch of 2026; book 7 was
// deleted and left two loans of 2025. Persons: Anna borrows since 2024,
// Bert since 2025, Cora only in 2026, Dora never. One loan of 2025 is
// anonymised.
constexpr const char* Fill[] = {
    "INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Genre, Zustand, Erfassungsdatum, "
    "Ausleihstatus) VALUES "
    "(1, 'A1', 'Der Garten', 1, 1, '2020-03-01', 0), "
    "(2, 'A2', 'Die Bienen', 5, 1, '2024-12-31', 0), "
    "(3, 'A3', 'Der kleine Bär', 2, 1, '2025-01-01', 0), "
    "(4, 'A4', 'Die Brücke', 1, 1, '2025-12-31', 1), "
    "(5, 'A5', 'Das Feuer', 4, 1, NULL, 1), "
    "(6, 'A6', 'Die Sterne', 5, 1, '2026-01-01', 0);",
    "INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname) VALUES "
    "(1, 1, 'Anna', 'Albrecht'), (2, 2, 'Bert', 'Baum'), (3, 3, 'Cora', 'Clemens'), "
    "(4, 4, 'Dora', 'Dorn');",
    "INSERT INTO Transaktionen (TransaktID, ObjektID, PersonenID, TransaktDatum, "
    "RueckgabeDatum) VALUES "
    "(1, 1, 1, '2024-12-20', '2025-01-10'), "
    "(2, 2, 1, '2025-01-05', '2025-01-20'), "
    "(3, 3, 2, '2025-03-03', '2025-03-30'), "
    "(4, 7, 2, '2025-06-15', '2025-07-01'), "
    "(5, 7, 1, '2025-12-31', '2026-01-15'), "
    "(6, 1, NULL, '2025-08-08', '2025-08-20'), "
    "(7, 5, 3, '2026-01-02', NULL), "
    "(8, 4, 2, '2025-12-31', NULL);",
};

void fill(Database& db)
{
    for (const char* sql : Fill)
        db.exec(QString::fromUtf8(sql));
    TestRows::keysFollowRows(db);
}

// The counts over the tables, written another way: closed ranges of the
// year's first and last day, stock as the catalogue minus what came later,
// borrowers from the register's side.
struct Independent
{
    Database& db;
    int year;
    QString first() const { return QStringLiteral("%1-01-01").arg(year); }
    QString last() const { return QStringLiteral("%1-12-31").arg(year); }
    qlonglong n(const char* sql, const QVariantList& binds) const
    {
        return db.scalar(QString::fromLatin1(sql), binds).toLongLong();
    }
    qlonglong stockAtEnd() const
    {
        return n("SELECT (SELECT count(*) FROM Objekte) - "
                 "(SELECT count(*) FROM Objekte WHERE Erfassungsdatum > ?);",
                 {last()});
    }
    qlonglong stockAtStart() const
    {
        return n("SELECT (SELECT count(*) FROM Objekte) - "
                 "(SELECT count(*) FROM Objekte WHERE Erfassungsdatum >= ?);",
                 {first()});
    }
    qlonglong newBooks() const
    {
        return n("SELECT count(*) FROM Objekte WHERE Erfassungsdatum BETWEEN ? AND ?;",
                 {first(), last()});
    }
    qlonglong loans() const
    {
        return n("SELECT sum(CASE WHEN TransaktDatum BETWEEN ? AND ? THEN 1 ELSE 0 END) "
                 "FROM Transaktionen;",
                 {first(), last()});
    }
    qlonglong loansInMonth(int month) const
    {
        const QDate d(year, month, 1);
        return n("SELECT count(*) FROM Transaktionen WHERE TransaktDatum BETWEEN ? AND ?;",
                 {d.toString(Qt::ISODate), d.addMonths(1).addDays(-1).toString(Qt::ISODate)});
    }
    qlonglong activeBorrowers() const
    {
        return n("SELECT count(*) FROM Personen p WHERE EXISTS (SELECT 1 FROM Transaktionen t "
                 "WHERE t.PersonenID = p.PersonenID AND t.TransaktDatum BETWEEN ? AND ?);",
                 {first(), last()});
    }
    qlonglong newBorrowers() const
    {
        return n("SELECT count(*) FROM Personen p WHERE EXISTS (SELECT 1 FROM Transaktionen t "
                 "WHERE t.PersonenID = p.PersonenID AND t.TransaktDatum BETWEEN ? AND ?) "
                 "AND NOT EXISTS (SELECT 1 FROM Transaktionen t WHERE t.PersonenID = "
                 "p.PersonenID AND t.TransaktDatum < ?);",
                 {first(), last(), first()});
    }
    qlonglong removedWithLoans() const
    {
        return n("SELECT count(*) FROM (SELECT DISTINCT ObjektID FROM Transaktionen WHERE "
                 "TransaktDatum BETWEEN ? AND ? AND ObjektID NOT IN (SELECT ObjektID FROM "
                 "Objekte)) AS weg;",
                 {first(), last()});
    }
};

QMap<int, QString> groups()
{
    return {{1, QStringLiteral("Schöne Literatur")},
            {2, QStringLiteral("Kinder- und Jugendliteratur")},
            {5, QStringLiteral("Sachliteratur")}};
}

qlonglong group(const AnnualStatistics::Figures& f, const QString& name)
{
    for (const auto& g : f.loansPerGroup)
        if (g.first == name)
            return g.second;
    return -1; // not listed
}

QString pdfText(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TstAnnualStatistics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void figuresOfAYear_data();
    void figuresOfAYear();
    void loansPerGroup_data();
    void loansPerGroup();
    void groupsInTheSettings();
    void dialogShowsPrintsAndSaves();
};

void TstAnnualStatistics::figuresOfAYear_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<qlonglong>("stockAtStart");
    QTest::addColumn<qlonglong>("stockAtEnd");
    QTest::addColumn<qlonglong>("newBooks");
    QTest::addColumn<qlonglong>("removed");
    QTest::addColumn<qlonglong>("loans");
    QTest::addColumn<qlonglong>("anonymised");
    QTest::addColumn<qlonglong>("active");
    QTest::addColumn<qlonglong>("newBorrowers");
    QTest::addColumn<QList<qlonglong>>("perMonth");
    QTest::addColumn<double>("turnover");

    // December lent and January returned counts in December's year; the
    // book of 31 December 2024 is new in 2024 and stock at the start of 2025.
    QTest::newRow("2024") << 2024 << 2LL << 3LL << 1LL << 0LL << 1LL << 0LL << 1LL << 1LL
                          << QList<qlonglong>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1} << 1.0 / 3.0;
    // The deleted book's two loans count, in June and on 31 December; the
    // anonymised loan counts as a loan of nobody.
    QTest::newRow("2025") << 2025 << 3LL << 5LL << 2LL << 1LL << 6LL << 1LL << 2LL << 1LL
                          << QList<qlonglong>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 2} << 6.0 / 5.0;
    QTest::newRow("2026") << 2026 << 5LL << 6LL << 1LL << 0LL << 1LL << 0LL << 1LL << 1LL
                          << QList<qlonglong>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} << 1.0 / 6.0;
    // Before the first book: the book without a recording day is stock.
    QTest::newRow("2019") << 2019 << 1LL << 1LL << 0LL << 0LL << 0LL << 0LL << 0LL << 0LL
                          << QList<qlonglong>(12, 0) << 0.0;
}

void TstAnnualStatistics::figuresOfAYear()
{
    QFETCH(int, year);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    const AnnualStatistics::Figures f = AnnualStatistics::compute(db, year, groups());
    const Independent count{db, year};

    QFETCH(qlonglong, stockAtStart);
    QCOMPARE(f.stockAtStart, stockAtStart);
    QCOMPARE(f.stockAtStart, count.stockAtStart());
    QFETCH(qlonglong, stockAtEnd);
    QCOMPARE(f.stockAtEnd, stockAtEnd);
    QCOMPARE(f.stockAtEnd, count.stockAtEnd());
    QFETCH(qlonglong, newBooks);
    QCOMPARE(f.newBooks, newBooks);
    QCOMPARE(f.newBooks, count.newBooks());
    QFETCH(qlonglong, removed);
    QCOMPARE(f.removedBooksWithLoans, removed);
    QCOMPARE(f.removedBooksWithLoans, count.removedWithLoans());
    QFETCH(qlonglong, loans);
    QCOMPARE(f.loans, loans);
    QCOMPARE(f.loans, count.loans());
    QFETCH(qlonglong, anonymised);
    QCOMPARE(f.anonymisedLoans, anonymised);
    QFETCH(qlonglong, active);
    QCOMPARE(f.activeBorrowers, active);
    QCOMPARE(f.activeBorrowers, count.activeBorrowers());
    QFETCH(qlonglong, newBorrowers);
    QCOMPARE(f.newBorrowers, newBorrowers);
    QCOMPARE(f.newBorrowers, count.newBorrowers());
    QFETCH(QList<qlonglong>, perMonth);
    QCOMPARE(f.loansPerMonth, perMonth);
    for (int m = 1; m <= 12; ++m)
        QCOMPARE(f.loansPerMonth[m - 1], count.loansInMonth(m));
    qlonglong byGroup = 0;
    for (const auto& g : f.loansPerGroup)
        byGroup += g.second;
    QCOMPARE(byGroup, f.loans);
    QFETCH(double, turnover);
    QVERIFY(qAbs(f.turnover() - turnover) < 1e-9);
}

void TstAnnualStatistics::loansPerGroup_data()
{
    QTest::addColumn<GroupMap>("mapping");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qlonglong>>("counts");

    const QStringList standard = AnnualStatistics::standardGroups();
    const QString none = AnnualStatistics::unassignedGroup();
    const QString gone = AnnualStatistics::removedBookGroup();
    // Without a mapping every loan of a book still there has no group.
    QTest::newRow("no mapping") << GroupMap() << QStringList{none, gone} << QList<qlonglong>{4, 2};
    QTest::newRow("three genres mapped")
        << groups()
        << QStringList{QStringLiteral("Sachliteratur"), QStringLiteral("Schöne Literatur"),
                       QStringLiteral("Kinder- und Jugendliteratur"), gone, none}
        << QList<qlonglong>{1, 2, 1, 2, -1};
    // A group of the library's own, and two genres in one group.
    QTest::newRow("own group") << GroupMap{{1, QStringLiteral("Belletristik")},
                                           {5, QStringLiteral("Belletristik")}}
                               << QStringList{QStringLiteral("Belletristik"), none, gone,
                                              standard.first()}
                               << QList<qlonglong>{3, 1, 2, 0};
}

void TstAnnualStatistics::loansPerGroup()
{
    QFETCH(GroupMap, mapping);
    QFETCH(QStringList, names);
    QFETCH(QList<qlonglong>, counts);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    fill(lib.database());
    const AnnualStatistics::Figures f = AnnualStatistics::compute(lib.database(), 2025, mapping);
    for (int i = 0; i < int(names.size()); ++i)
        QCOMPARE(group(f, names[i]), counts[i]);
}

void TstAnnualStatistics::groupsInTheSettings()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    const IniFile ini(lib.path(QStringLiteral("Lesarie.ini")));
    QVERIFY(AnnualStatistics::writeGroups(ini, groups()));
    QCOMPARE(AnnualStatistics::readGroups(ini, {1, 2, 3, 5}), groups());
    // A genre taken out of the mapping is gone from the file, not left empty.
    QVERIFY(AnnualStatistics::writeGroups(ini, {{2, QStringLiteral("Zeitschriften")}, {3, "  "}}));
    const QMap<int, QString> expected{{2, QStringLiteral("Zeitschriften")}};
    QCOMPARE(AnnualStatistics::readGroups(ini, {1, 2, 3, 5}), expected);
    QCOMPARE(ini.readString(QStringLiteral("Jahresstatistik"), QStringLiteral("Genre2")),
             QStringLiteral("Zeitschriften"));
    QVERIFY(!ini.read().hasKey(QStringLiteral("Jahresstatistik"), QStringLiteral("Genre1")));
}

void TstAnnualStatistics::dialogShowsPrintsAndSaves()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    fill(lib.database());
    const QString iniPath = lib.path(QStringLiteral("Lesarie.ini"));
    ScriptedMessages messages;
    PrintTarget print(messages);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("drucker.pdf"));
    print.setDefaultPrinter([pdf] {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(pdf);
        return p;
    });
    TdlgJahresstatistik dialog(lib.database(), messages, print, iniPath);
    dialog.setYear(2025);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The group of "Roman", chosen in its editor and saved, counts at once.
    auto* roman = dialog.findChild<QComboBox*>(QStringLiteral("cbxGruppeGenre1"));
    QVERIFY(roman);
    QCOMPARE(roman->accessibleName(), QStringLiteral("Roman"));
    roman->setCurrentText(QStringLiteral("Schöne Literatur"));
    QTest::mouseClick(
        dialog.findChild<QPushButton*>(QStringLiteral("btnJahresstatistikGruppenSpeichern")),
        Qt::LeftButton);
    QCOMPARE(
        IniFile(iniPath).readString(QStringLiteral("Jahresstatistik"), QStringLiteral("Genre1")),
        QStringLiteral("Schöne Literatur"));

    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("gridJahresstatistik"));
    QMap<QString, QString> shown;
    for (int r = 0; r < table->rowCount(); ++r)
        shown.insert(table->item(r, 0)->text(), table->item(r, 1)->text());
    QCOMPARE(shown.value(QStringLiteral("Entleihungen")), QStringLiteral("6"));
    QCOMPARE(shown.value(QStringLiteral("Bestand am 31.12.2025")), QStringLiteral("5"));
    QCOMPARE(shown.value(QStringLiteral("Entleihungen Schöne Literatur")), QStringLiteral("2"));
    QCOMPARE(shown.value(QStringLiteral("Abgänge")), QStringLiteral("nicht erfasst"));
    QCOMPARE(shown.value(QStringLiteral("Umsatz (Entleihungen je Buch des Bestands)")),
             QStringLiteral("1,20"));

    // Each bar is readable: the charts list their values.
    auto* months = dialog.findChild<BarChart*>(QStringLiteral("chartJahresstatistikMonate"));
    QVERIFY(months->accessibleDescription().contains(QStringLiteral("Dez: 2")));
    auto* perGroup = dialog.findChild<BarChart*>(QStringLiteral("chartJahresstatistikGruppen"));
    QVERIFY(perGroup->accessibleDescription().contains(QStringLiteral("Schöne Literatur: 2")));

    // CSV as the reports write it, read back cell for cell.
    const QString csv = dir.filePath(QStringLiteral("jahr.csv"));
    messages.answerFile(csv);
    dialog.saveCsv();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(CsvFormat::read(CsvFormat::decodeFile(f.readAll())), dialog.cells());

    // Printed on the default printer, here a PDF file.
    dialog.printFigures();
    QVERIFY(QFile::exists(pdf));
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        const QString text = pdfText(pdf);
        QVERIFY2(text.contains(QStringLiteral("Jahresstatistik 2025")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Entleihungen Dezember")), qPrintable(text));
    }
    // Only the file dialog was shown: no error, no question.
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("Jahresstatistik als CSV speichern")});

    // Another year from the spin box.
    dialog.findChild<QSpinBox*>(QStringLiteral("spinJahresstatistikJahr"))->setValue(2024);
    QCOMPARE(dialog.figures().loans, 1LL);
}

QTEST_MAIN(TstAnnualStatistics)
#include "tst_annualstatistics.moc"

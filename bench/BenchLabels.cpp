// lesarie-bench-labels: how long the librarian waits for the labels of a
// large batch of books.
//
//   lesarie-bench-labels <folder with Lesarie_DB.mdb> [--runs N] [--server]
//                        [--keep <file.pdf>]
//
// Works on a copy of the library in a temporary folder (--server: moved into
// a database of its own on the PostgreSQL server of the PG* variables). Takes
// the first 2,000 books of the catalogue and times, N times each, from the
// keys to the finished PDF file: the rows read from the library, the barcodes
// made by libzint and every page painted, for
//   - barcode labels with library name, title and author on 3 × 8 sheets,
//   - the same on 4 × 11 sheets,
//   - spine labels on 4 × 11 sheets.
// --keep copies the PDF of the first kind to the file, to look at it.
// Budget: 2,000 labels in at most 3 s.

#include "BenchSupport.h"
#include "Database.h"
#include "LabelPages.h"
#include "LabelRecords.h"
#include "LabelSheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPdfWriter>
#include <QSqlQuery>

#include <cstdio>
#include <vector>

namespace {

constexpr int Books = 2000;
constexpr double BudgetMs = 3000.0;
constexpr char SqlFirstBooks[] = "SELECT ObjektID FROM Objekte ORDER BY ObjektID;";

struct Kind
{
    const char* what;
    const char* sheet;
    LabelPages::Kind kind;
};

} // namespace

int main(int argc, char** argv)
{
    // --keep <file> is this benchmark's own; the rest goes to the common reader.
    std::vector<char*> args(argv, argv + argc);
    const QString keep = takeOption(args, "--keep");
    int count = int(args.size());
    LibraryCopy library;
    if (const int rc = prepareLibraryCopy(
            count, args.data(), 5, 100,
            "  Times the labels of 2,000 books into a PDF file (default 5 runs each).\n"
            "  --keep <file.pdf> keeps the barcode labels of the first kind.\n",
            library))
        return rc;
    QApplication app(count, args.data());
    if (!library.moveOntoServerIfAsked())
        return 1;

    Database db(QStringLiteral("bench"));
    library.connect(db);
    QList<qlonglong> keys;
    try {
        db.open();
        QSqlQuery q = db.query(QString::fromLatin1(SqlFirstBooks));
        while (q.next() && keys.size() < Books)
            keys.append(q.value(0).toLongLong());
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    std::printf("library %s%s: %lld books taken\n", qPrintable(library.sourceFile),
                library.server ? " (on the server)" : "", qlonglong(keys.size()));

    const Kind kinds[] = {
        {"barcode labels, 3 x 8 sheets", "3x8-70x37", LabelPages::Kind::Barcode},
        {"barcode labels, 4 x 11 sheets", "4x11-48,5x25,4", LabelPages::Kind::Barcode},
        {"spine labels, 4 x 11 sheets", "4x11-48,5x25,4", LabelPages::Kind::Spine},
    };
    bool withinBudget = true;
    bool first = true;
    for (const Kind& k : kinds) {
        Timings total;
        Timings reading;
        qint64 bytes = 0;
        int pages = 0;
        const LabelSheet::Layout layout =
            LabelSheet::sheetById(QString::fromLatin1(k.sheet)).layout;
        LabelPages::Options options;
        options.kind = k.kind;
        options.libraryName = true;
        options.library = QStringLiteral("Gemeindebücherei am Markt");
        const QString file = library.folder + QStringLiteral("labels.pdf");
        for (int run = 0; run < library.runs; ++run) {
            QFile::remove(file);
            QElapsedTimer t;
            t.start();
            QList<LabelPages::Item> items;
            try {
                items = LabelRecords::booksByKeys(db, keys);
            } catch (const DbError& e) {
                std::fprintf(stderr, "%s\n", qPrintable(e.message()));
                return 1;
            }
            reading.add(ms(t.nsecsElapsed()));
            {
                QPdfWriter writer(file);
                writer.setResolution(1200);
                const QString error = LabelPages::paint(writer, layout, 0, items, options);
                if (!error.isEmpty()) {
                    std::fprintf(stderr, "%s\n", qPrintable(error));
                    return 1;
                }
            }
            total.add(ms(t.nsecsElapsed()));
            bytes = QFileInfo(file).size();
            pages = LabelSheet::pageCount(layout, 0, int(items.size()));
        }
        if (first && !keep.isEmpty()) {
            QFile::remove(keep);
            QFile::copy(file, keep);
        }
        first = false;
        const bool ok = total.max() <= BudgetMs;
        withinBudget = withinBudget && ok;
        std::printf("%-32s median %7.0f ms, max %7.0f ms (rows %4.0f ms), %d pages, %lld kB: %s\n",
                    k.what, total.median(), total.max(), reading.median(), pages, bytes / 1024,
                    ok ? "within budget" : "OVER BUDGET");
    }
    std::printf("budget %.0f ms for %d labels: %s\n", BudgetMs, Books,
                withinBudget ? "met" : "NOT MET");
    return withinBudget ? 0 : 1;
}

// lesarie-bench-backup: the backup of a library file and its restore, timed.
//
// Works on a copy of the library (prepareLibraryCopy): a checked snapshot of
// the open library into another folder (as the backup dialog writes it), and
// the restore of that snapshot into the open library (as the restore does,
// without its questions), each N times. Prints the median of each.

#include "BenchSupport.h"
#include "Database.h"
#include "DbError.h"
#include "LibraryBackup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

constexpr char Usage[] = "lesarie-bench-backup <folder with Lesarie_DB.mdb> [--runs N]\n";

} // namespace

int main(int argc, char** argv)
{
    LibraryCopy copy;
    if (const int rc = prepareLibraryCopy(argc, argv, 5, 50, Usage, copy); rc != 0)
        return rc;
    QCoreApplication app(argc, argv);
    Database db;
    try {
        openBenchLibrary(db, copy.folder);
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const QString target = copy.work.filePath(QStringLiteral("Sicherung.mdb"));
    std::vector<double> backups, restores;
    for (int i = 0; i < copy.runs; ++i) {
        QFile::remove(target);
        QElapsedTimer t;
        t.start();
        const LibraryBackup::Result b = LibraryBackup::snapshotDatabase(db, target);
        backups.push_back(ms(t.nsecsElapsed()));
        if (!b.ok) {
            std::fprintf(stderr, "backup: %s\n", qPrintable(b.reason));
            return 1;
        }
        t.start();
        const LibraryBackup::Result r = LibraryBackup::restoreInto(db, target);
        restores.push_back(ms(t.nsecsElapsed()));
        if (!r.ok) {
            std::fprintf(stderr, "restore: %s\n", qPrintable(r.reason));
            return 1;
        }
    }
    std::printf("backup (checked snapshot): %.0f ms (median of %d)\n", median(backups),
                copy.runs);
    std::printf("restore (pages replaced): %.0f ms (median of %d)\n", median(restores),
                copy.runs);
    return 0;
}

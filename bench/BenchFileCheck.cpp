// lesarie-bench-filecheck: times the checks of a library file that start-up
// and the work on a file run on connections of their own.
//
//   lesarie-bench-filecheck <folder with Lesarie_DB.mdb> [--runs N]
//
// Each run times, on a copy of the library in a temporary folder:
//   - the check of every page beside the lists (LibraryFileCheck::pagesOnOwnConnection),
//   - the whole check before work that must know the file is a library
//     (LibraryFileCheck::check: the file's first bytes, its tables and
//     columns, every page).
// Prints the median of each. Reads only.

#include "BenchSupport.h"
#include "LibraryFileCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString folder;
    int runs = 7;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size())
            runs = args.at(++i).toInt();
        else
            folder = args.at(i);
    }
    const QString source = QDir(folder).filePath(QStringLiteral("Lesarie_DB.mdb"));
    if (folder.isEmpty() || runs < 1 || !QFileInfo(source).isFile()) {
        std::fprintf(stderr, "usage: %s <folder with Lesarie_DB.mdb> [--runs N]\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lesarie_DB.mdb"));
    if (!dir.isValid() || !copyLibrary(source, path)) {
        std::fprintf(stderr, "%s: cannot copy %s\n", argv[0], qPrintable(source));
        return 1;
    }
    std::vector<double> pages, whole;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const QString p = LibraryFileCheck::pagesOnOwnConnection(path);
        pages.push_back(ms(t.nsecsElapsed()));
        t.restart();
        const QString w = LibraryFileCheck::check(path);
        whole.push_back(ms(t.nsecsElapsed()));
        if (!p.isEmpty() || !w.isEmpty()) {
            std::fprintf(stderr, "%s: the check failed: %s\n", argv[0],
                         qPrintable(p.isEmpty() ? w : p));
            return 1;
        }
        std::printf("run %d: pages %.1f ms, whole check %.1f ms\n", r + 1, pages.back(),
                    whole.back());
    }
    std::printf("pages beside the lists: %.1f ms (median of %d)\n", median(pages), runs);
    std::printf("whole check: %.1f ms (median of %d)\n", median(whole), runs);
    return 0;
}

// Build step: writes the shipped library database into the program folder,
// but only when none is there. A database in the program folder may hold a
// library's data; a rebuild must never replace it.

#include "ShippedDatabase.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s <target Lesarie_DB.mdb> <data folder>\n", argv[0]);
        return 2;
    }
    if (QFileInfo::exists(args.at(1))) {
        std::printf("%s exists; left as it is\n", qPrintable(args.at(1)));
        return 0;
    }
    QString error;
    if (!createLibraryDatabase(args.at(1), args.at(2), &error)) {
        std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(args.at(1)), qPrintable(error));
        return 1;
    }
    std::printf("created %s\n", qPrintable(args.at(1)));
    return 0;
}

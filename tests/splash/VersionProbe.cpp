// A real program for the splash tests: prints the version block of its own
// file, one value a line (found/missing, file version, Datum, Arbeitsfassung),
// UTF-8. Built once without a block and once with one.
#include "VersionBlock.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const VersionInfo info = runningProgramVersion();
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    out << (info.found ? "found" : "missing") << '\n'
        << info.fileVersion << '\n'
        << info.datum << '\n'
        << info.arbeitsfassung << '\n';
    return 0;
}

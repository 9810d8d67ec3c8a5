// lesarie-bench-takeover: the takeover of a Jet file of the Windows program
// (default: the 20,000-book fixture), timed, a few runs.
//
//   lesarie-bench-takeover [<Jet-Datei>] [--runs N] [--keep <Ziel>]

#include "JetTakeover.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

// Runs JetTakeover::convert() on one Jet file several times and prints each time in milliseconds,
// then the median, best and worst. The first failed run prints its message and ends the program
// with 1, without a summary. Targets go to numbered files in a temporary folder that is deleted at
// the end, or to the one file named by --keep.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    QString source = QStringLiteral(LESARIE_JET_FIXTURES "/lesarie-gross.mdb");
    QString keep;
    int runs = 5;
    for (int i = 0; i < args.size(); ++i) {
        // Text that is no number reads as 0 and becomes one run, so the summary has at least one
        // time to work with.
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--keep") && i + 1 < args.size())
            keep = args[++i];
        else
            source = args[i];
    }
    QTextStream out(stdout);
    QTemporaryDir dir;
    QList<qint64> ms;
    for (int run = 0; run < runs; ++run) {
        const QString target =
            keep.isEmpty() ? dir.filePath(QStringLiteral("run%1.sqlite").arg(run)) : keep;
        // Each run writes the same kept file, so the one before it, or a file already there, is
        // deleted first.
        if (!keep.isEmpty())
            QFile::remove(keep);
        QElapsedTimer t;
        t.start();
        const JetTakeover::Result r = JetTakeover::convert(source, target);
        ms << t.elapsed();
        if (!r.ok) {
            out << r.message << Qt::endl;
            return 1;
        }
        if (run == 0)
            out << QString(r.message).replace(QLatin1Char('\r'), QLatin1Char('\n')) << Qt::endl;
        out << QStringLiteral("run %1: %2 ms").arg(run + 1).arg(ms.last()) << Qt::endl;
    }
    std::sort(ms.begin(), ms.end());
    out << QStringLiteral("takeover of %1: median %2 ms, best %3 ms, worst %4 ms over %5 runs")
               .arg(QFileInfo(source).fileName())
               .arg(ms[ms.size() / 2])
               .arg(ms.first())
               .arg(ms.last())
               .arg(runs)
        << Qt::endl;
    return 0;
}

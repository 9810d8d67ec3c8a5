// lesarie-bench-mab: the MAB import of a large file, as the librarian runs it.
//
//   lesarie-bench-mab <file> [--library <folder with Lesarie_DB.mdb>] [--runs N]
//                     [--auto-numbers] [--server]
//
// Each run works on a fresh library in a temporary folder: a copy of the
// given one (SQLite's backup, a consistent snapshot), or the shipped database
// without books; with --server that library is moved into a database of its
// own on the PostgreSQL server of the PG* variables. It starts the real main window offscreen with silent
// services, opens the import dialog with "Importvorgang starten", chooses the
// file with the folder button and clicks "Importieren", and measures
//   - reading: from the click on the folder button until the records are
//     built and the dialog has painted,
//   - importing: from the click on "Importieren" until the totals are in the
//     log pane and the dialog has painted (duplicate checks, inserts, log),
// and their sum against the budget of 3 s. Also printed: the parser alone on
// the same bytes, the books in the library afterwards and the peak memory.

#include "BenchSupport.h"
#include "Database.h"
#include "LesarieApplication.h"
#include "MabFormat.h"
#include "MabImport.h"
#include "MarcXml.h"
#include "ShippedDatabase.h"
#include "SilentMessages.h"
#include "SilentShell.h"
#include "TLesarieForm.h"
#include "TdlgImportMAB.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

namespace {

constexpr double BudgetMs = 3000.0;

// Silent, but the file dialog answers with the file to import.
class BenchMessages : public SilentMessages
{
public:
    explicit BenchMessages(QString file) : m_file(std::move(file)) {}
    QString openFileName(const QString&, const QString&, const QString&) override { return m_file; }

private:
    QString m_file;
};

// CPU time of the process (user and system), in milliseconds: on a machine
// shared with other work the wall time says more about the load than about
// the import.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
           (double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

double peakMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <file> [--library <folder with Lesarie_DB.mdb>] [--runs N] "
                 "[--auto-numbers] [--server]\n",
                 program);
    return 2;
}

struct Run
{
    double read = 0, importing = 0;
    double readCpu = 0, importCpu = 0;
    int books = 0;
    int logLines = 0;
};

bool runOnce(const QString& file, const QString& source, bool autoNumbers, bool server,
             const QString& work, int index, Run* run)
{
    const QString library = work + QStringLiteral("/library%1/").arg(index);
    QDir().mkpath(library);
    const QString db = library + QLatin1String(Database::FileName);
    QString error;
    const bool made = source.isEmpty()
                          ? createLibraryDatabase(db, QStringLiteral(LESARIE_DATA_DIR), &error)
                          : copyLibrary(source + QLatin1String(Database::FileName), db);
    BenchServerLibrary onServer; // the run's library, when on a server
    if (!made || (server && !onServer.create(db)) || !writeBenchIni(work, library, 1)) {
        std::fprintf(stderr, "cannot prepare the library %s %s\n", qPrintable(db),
                     qPrintable(error));
        return false;
    }

    BenchMessages messages(file);
    SilentShell shell;
    TLesarieForm form(Services{messages, shell}, SplashHooks{});
    form.setEndProgram([](int) {});
    auto* dialog = new TdlgImportMAB(form);
    form.show();
    if (form.startupResult() != TLesarieForm::StartupResult::Complete) {
        std::fprintf(stderr, "start-up did not complete\n");
        return false;
    }
    form.pageControl()->setCurrentIndex(TLesarieForm::PageEinstellungen);
    QCoreApplication::processEvents();
    childOrExit<QAbstractButton>(form, "btnImportStart")->click();
    if (autoNumbers)
        childOrExit<QCheckBox>(*dialog, "cbFehlendeBuchnummern")->setChecked(true);
    QCoreApplication::processEvents();

    QElapsedTimer t;
    t.start();
    double cpu = cpuMs();
    childOrExit<QAbstractButton>(*dialog, "btnInputFilename")->click();
    QCoreApplication::processEvents();
    run->read = ms(t.nsecsElapsed());
    run->readCpu = cpuMs() - cpu;
    if (dialog->records().isEmpty()) {
        std::fprintf(stderr, "no records read from %s\n", qPrintable(file));
        return false;
    }

    auto* importButton = childOrExit<QAbstractButton>(*dialog, "btnImport");
    t.restart();
    cpu = cpuMs();
    importButton->click();
    QCoreApplication::processEvents();
    run->importing = ms(t.nsecsElapsed());
    run->importCpu = cpuMs() - cpu;

    run->books = form.database().scalar(QStringLiteral("SELECT count(*) FROM Objekte;")).toInt();
    run->logLines = childOrExit<QPlainTextEdit>(*dialog, "memoLog")->blockCount();
    dialog->close();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    qputenv("APPDATA", QFile::encodeName(work.path()));
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work.path()));

    LesarieApplication app(argc, argv);
    QString file, source;
    int runs = 3;
    bool autoNumbers = false;
    bool server = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--runs") && i + 1 < args.size()) {
            bool ok = false;
            runs = args.at(++i).toInt(&ok);
            if (!ok || runs < 1 || runs > 50)
                return usage(argv[0]);
        } else if (a == QLatin1String("--library") && i + 1 < args.size()) {
            source = QDir(args.at(++i)).absolutePath() + QLatin1Char('/');
        } else if (a == QLatin1String("--auto-numbers")) {
            autoNumbers = true;
        } else if (a == QLatin1String("--server")) {
            server = true;
        } else if (a.startsWith(QLatin1String("--")) || !file.isEmpty()) {
            return usage(argv[0]);
        } else {
            file = QFileInfo(a).absoluteFilePath();
        }
    }
    if (file.isEmpty())
        return usage(argv[0]);

    // The parser alone, on bytes already in memory.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
        return 1;
    }
    const QByteArray bytes = f.readAll();
    f.close();
    Timings parse, parseCpu;
    qsizetype records = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const double cpu = cpuMs();
        Mab::PreparedInput in = Mab::prepareInput(bytes);
        if (in.format == Mab::FileFormat::Mab) {
            const Mab::Compressed c = Mab::CompressInput(in.text, in.lines);
            records = Mab::ConvertToArray(in.text, c.lines, in.encoding).size();
        } else {
            records = Mab::readMarcXml(in.text).records.size();
        }
        parse.add(ms(t.nsecsElapsed()));
        parseCpu.add(cpuMs() - cpu);
    }
    std::printf("%s: %.1f MB, %lld records; library: %s%s%s\n", qPrintable(file),
                double(bytes.size()) / (1 << 20), qlonglong(records),
                source.isEmpty() ? "shipped, no books" : qPrintable(source),
                server ? ", on the server" : "", autoNumbers ? "; missing numbers given" : "");
    std::printf("  parser alone                 median %7.0f ms  max %7.0f ms  (CPU %.0f ms)\n",
                parse.median(), parse.max(), parseCpu.median());

    // The database side alone: the records of the parser into a fresh
    // library, without the dialog and its log pane.
    {
        Mab::PreparedInput in = Mab::prepareInput(bytes);
        QList<MabRecord> list;
        if (in.format == Mab::FileFormat::Mab)
            list = Mab::ConvertToArray(in.text, Mab::CompressInput(in.text, in.lines).lines,
                                       in.encoding);
        else
            list = Mab::readMarcXml(in.text).records;
        Timings alone, aloneCpu;
        for (int i = 0; i < runs; ++i) {
            const QString folder = work.path() + QStringLiteral("/alone%1/").arg(i);
            QDir().mkpath(folder);
            const QString path = folder + QLatin1String(Database::FileName);
            QString error;
            const bool made =
                source.isEmpty()
                    ? createLibraryDatabase(path, QStringLiteral(LESARIE_DATA_DIR), &error)
                    : copyLibrary(source + QLatin1String(Database::FileName), path);
            BenchServerLibrary onServer;
            if (!made || (server && !onServer.create(path))) {
                std::fprintf(stderr, "cannot prepare %s %s\n", qPrintable(path), qPrintable(error));
                return 1;
            }
            Database db(QStringLiteral("alone%1").arg(i));
            if (server)
                db.setServer(onServer.server());
            else
                db.setConnectionString(Database::connectionString(folder));
            db.open();
            MabImport::Options options;
            options.autoNumbers = autoNumbers;
            options.now = QDateTime::currentDateTime();
            QElapsedTimer t;
            t.start();
            const double cpu = cpuMs();
            MabImport job(db, list, options);
            job.start();
            while (!job.finished())
                job.work(1000);
            alone.add(ms(t.nsecsElapsed()));
            aloneCpu.add(cpuMs() - cpu);
        }
        std::printf("  database side alone          median %7.0f ms  max %7.0f ms  (CPU %.0f ms)\n",
                    alone.median(), alone.max(), aloneCpu.median());
    }

    SilentMessages quiet;
    app.setMessages(&quiet);
    Timings read, importing, total, readCpu, importCpu, totalCpu;
    Run last;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(file, source, autoNumbers, server, work.path(), i, &run))
            return 1;
        read.add(run.read);
        importing.add(run.importing);
        total.add(run.read + run.importing);
        readCpu.add(run.readCpu);
        importCpu.add(run.importCpu);
        totalCpu.add(run.readCpu + run.importCpu);
        last = run;
        std::printf("  run %d: reading %6.0f ms, importing %6.0f ms, total %6.0f ms "
                    "(CPU %.0f + %.0f ms)\n",
                    i + 1, run.read, run.importing, run.read + run.importing, run.readCpu,
                    run.importCpu);
    }
    std::printf("  reading (file to records)    median %7.0f ms  max %7.0f ms  (CPU %.0f ms)\n",
                read.median(), read.max(), readCpu.median());
    std::printf("  importing (records to books) median %7.0f ms  max %7.0f ms  (CPU %.0f ms)\n",
                importing.median(), importing.max(), importCpu.median());
    std::printf("  total                        median %7.0f ms  max %7.0f ms  (CPU %.0f ms)  %s\n",
                total.median(), total.max(), totalCpu.median(),
                total.median() <= BudgetMs ? "within budget (3 s)" : "OVER BUDGET (3 s)");
    std::printf("  books in the library afterwards: %d; log pane: %d lines; peak RSS %.0f MB\n",
                last.books, last.logLines, peakMb());
    return 0;
}

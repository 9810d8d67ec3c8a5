// lesarie-bench-reminders: how long the librarian waits for the reminder
// letters of a large run.
//
//   lesarie-bench-reminders <folder with Lesarie_DB.mdb> [--runs N] [--server]
//                           [--keep <file.pdf>]
//
// Works on a copy of the library in a temporary folder (--server: moved into
// a database of its own on the PostgreSQL server of the PG* variables). In
// the copy, 3,000 open loans are made overdue (dated 31 to 150 days back;
// the generator leaves fewer than that overdue) and every other open loan is
// dated today. Then times, N times each, from the click to the finished PDF
// file: the overdue loans read and grouped by borrower, one letter per
// borrower composed and every page painted, with a progress bar on screen
// that is moved after each letter as the dialog does. Everyone gets a
// letter (the e-mail addresses are set aside), so all 3,000 loans are on
// paper. The history rows of the run are written once at the end and timed
// on their own.
// Budget: the PDF of 3,000 overdue loans in at most 5 s.

#include "BenchSupport.h"
#include "Database.h"
#include "ReminderLetters.h"
#include "ReminderRecords.h"
#include "ReminderRun.h"
#include "ReminderTemplates.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPdfWriter>
#include <QProgressBar>
#include <QSqlQuery>

#include <cstdio>
#include <vector>

namespace {

constexpr int OverdueLoans = 3000;
constexpr int AllowedDays = 30;
constexpr double BudgetMs = 5000.0;

// In the copy only: every open loan dated today, then the first 3,000 by
// key spread over 31 to 150 days back.
constexpr char SqlOpenLoansToday[] =
    "UPDATE Transaktionen SET TransaktDatum = ? WHERE RueckgabeDatum IS NULL;";
constexpr char SqlFirstOpenLoans[] =
    "SELECT TransaktID FROM Transaktionen WHERE RueckgabeDatum IS NULL ORDER BY TransaktID;";
constexpr char SqlDateLoan[] = "UPDATE Transaktionen SET TransaktDatum = ? WHERE TransaktID = ?;";

QString dayText(const QDate& d)
{
    return d.toString(Qt::ISODate);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    const QString keep = takeOption(args, "--keep");
    int count = int(args.size());
    LibraryCopy library;
    if (const int rc = prepareLibraryCopy(
            count, args.data(), 5, 100,
            "  Times the reminder letters of 3,000 overdue loans into a PDF file (default 5 "
            "runs).\n"
            "  --keep <file.pdf> keeps the letters of the first run.\n",
            library))
        return rc;
    QApplication app(count, args.data());
    if (!library.moveOntoServerIfAsked())
        return 1;

    Database db(QStringLiteral("bench"));
    library.connect(db);
    const QDate today = QDate::currentDate();
    int made = 0;
    try {
        db.open();
        Database::Transaction tx(db);
        db.exec(QString::fromLatin1(SqlOpenLoansToday), {dayText(today)});
        QList<qlonglong> keys;
        QSqlQuery q = db.query(QString::fromLatin1(SqlFirstOpenLoans));
        while (q.next() && keys.size() < OverdueLoans)
            keys.append(q.value(0).toLongLong());
        q.finish();
        for (qlonglong key : keys) {
            db.exec(QString::fromLatin1(SqlDateLoan),
                    {dayText(today.addDays(-(AllowedDays + 1 + made % 120))), key});
            ++made;
        }
        tx.commit();
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    std::printf("library %s%s: %d open loans made overdue\n", qPrintable(library.sourceFile),
                library.server ? " (on the server)" : "", made);
    if (made < OverdueLoans)
        std::printf("(the library has fewer open loans than %d)\n", OverdueLoans);

    ReminderSettings settings;
    settings.texts = {ReminderTemplates::defaultText(1), ReminderTemplates::defaultText(2),
                      ReminderTemplates::defaultText(3)};
    settings.subject = ReminderTemplates::defaultSubject();
    settings.library = {QStringLiteral("Gemeindebücherei am Markt"),
                        QStringLiteral("Marktplatz 1\n48143 Münster"),
                        QStringLiteral("Ihr Büchereiteam")};

    QProgressBar bar;
    bar.resize(400, 24);
    bar.show();

    Timings total, reading;
    int pages = 0, borrowersCount = 0, loans = 0;
    qint64 bytes = 0;
    QList<ReminderRules::Borrower> lastRun;
    const QString file = library.folder + QStringLiteral("mahnungen.pdf");
    for (int run = 0; run < library.runs; ++run) {
        QFile::remove(file);
        QElapsedTimer t;
        t.start();
        QList<ReminderRules::Borrower> borrowers;
        try {
            borrowers = ReminderRun::load(db, today, AllowedDays);
        } catch (const DbError& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.message()));
            return 1;
        }
        for (ReminderRules::Borrower& b : borrowers)
            b.email.clear();
        reading.add(ms(t.nsecsElapsed()));
        const QList<ReminderLetters::Letter> letters =
            ReminderRun::letters(borrowers, settings, today);
        {
            QPdfWriter writer(file);
            writer.setResolution(1200);
            const QString error = ReminderLetters::paint(
                writer, letters, settings.library, today, [&bar](int done, int all) {
                    bar.setRange(0, all);
                    bar.setValue(done);
                    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                    return true;
                });
            if (!error.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
        }
        total.add(ms(t.nsecsElapsed()));
        bytes = QFileInfo(file).size();
        borrowersCount = int(letters.size());
        loans = 0;
        for (const ReminderRules::Borrower& b : borrowers)
            loans += int(b.loans.size());
        lastRun = borrowers;
        if (run == 0 && !keep.isEmpty()) {
            QFile::remove(keep);
            QFile::copy(file, keep);
        }
    }
    Q_UNUSED(pages);
    QElapsedTimer t;
    t.start();
    try {
        ReminderRecords::record(db, lastRun, today, ReminderRecords::ByLetter);
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    const double recording = ms(t.nsecsElapsed());
    const bool ok = total.max() <= BudgetMs;
    std::printf(
        "%d loans, %d letters: median %7.0f ms, max %7.0f ms (rows %4.0f ms), %lld kB: %s\n", loans,
        borrowersCount, total.median(), total.max(), reading.median(), bytes / 1024,
        ok ? "within budget" : "OVER BUDGET");
    std::printf("history rows of the run written in %.0f ms\n", recording);
    std::printf("budget %.0f ms for %d overdue loans: %s\n", BudgetMs, OverdueLoans,
                ok ? "met" : "NOT MET");
    return ok ? 0 : 1;
}

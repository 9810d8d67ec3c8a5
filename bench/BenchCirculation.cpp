// lesarie-bench-circulation: how long the librarian waits at the two lending
// desks on a large library.
//
//   lesarie-bench-circulation <folder with Lesarie_DB.mdb> [--runs N] [--server]
//
// Works on a copy of the library in a temporary folder, as the bookings
// change it (--server: moved into a database of its own on the PostgreSQL
// server of the PG* variables). Starts the real main window with both desks
// on the offscreen platform and silent services, then times, N times each:
//   - a booking at each desk, from the button click until the desk is ready
//     for the next book: the statements, the reopened lists (the catalogue's
//     book list of all books and the desk's own views), the search reset;
//   - a search on the book-number desk (lent, available, unknown book
//     number, ISBN; an available book after a person was changed).
// Waits the desks make on purpose (500 ms after an extension, 700 ms for
// "Nichts gefunden") are not slept here; they are listed apart.
// Budgets (2 cores, 100,000 books, 10,000 persons, 300,000 loans): a booking
// under 300 ms, a search under 50 ms.

#include "BenchSupport.h"
#include "BookNumberDesk.h"
#include "DataSet.h"
#include "Database.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LesarieApplication.h"
#include "LibraryLists.h"
#include "PersonDesk.h"
#include "SettingsTab.h"
#include "SilentMessages.h"
#include "SilentShell.h"
#include "TLesarieForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#ifndef LESARIE_DATA_DIR
#define LESARIE_DATA_DIR "data"
#endif

namespace {

constexpr double BookingBudgetMs = 300.0;
constexpr double SearchBudgetMs = 50.0;

// Waits let events run but do not sleep; the designed pauses are counted.
class BenchShell : public SilentShell
{
public:
    void pumpFor(int ms) override
    {
        waited += ms;
        QCoreApplication::processEvents();
    }
    int waited = 0;
};

void print(const char* what, const Timings& f, double budget)
{
    std::printf("  %-48s median %7.1f ms  max %7.1f ms  (%zu)%s\n", what, f.median(), f.max(),
                f.values.size(),
                budget > 0 ? (f.max() <= budget ? "  within budget" : "  OVER BUDGET") : "");
    std::fflush(stdout);
}

double timeOf(const std::function<void()>& fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    return ms(t.nsecsElapsed());
}

QStringList column(Database& db, const QString& sql, int limit)
{
    QStringList out;
    QSqlQuery q = db.query(sql, {limit});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    LibraryCopy library;
    if (const int rc = prepareLibraryCopy(
            argc, argv, 10, 200,
            "  Times bookings and book-number searches at the lending desks on a copy\n"
            "  of that library (default 10 of each).\n",
            library))
        return rc;
    const QString& sourceFile = library.sourceFile;
    const QString& folder = library.folder;
    const int runs = library.runs;

    LesarieApplication app(argc, argv);
    SilentMessages messages;
    BenchShell shell;
    app.setMessages(&messages);
    if (!library.moveOntoServerIfAsked() || !writeBenchIni(library.work.path(), folder, 0))
        return 1;

    TLesarieForm form(Services{messages, shell}, SplashHooks{});
    form.setEndProgram([](int) {});
    auto* personDesk = new PersonDesk(form);
    auto* bookDesk = new BookNumberDesk(form);
    QElapsedTimer started;
    started.start();
    form.show();
    if (form.startupResult() != TLesarieForm::StartupResult::Complete) {
        std::fprintf(stderr, "start-up did not complete\n");
        return 1;
    }
    QCoreApplication::processEvents();
    LibraryLists& lists = form.lists();
    Database& db = form.database();
    std::printf("library %s: %d books, %d lendable, %d persons; start-up with the person-first "
                "desk %.0f ms\n",
                qPrintable(sourceFile), lists.ADODataSet_Objekte->recordCount(),
                lists.ADODataSet_ObjekteAnzeigen->recordCount(),
                lists.ADODataSet_PersonenAnzeige->recordCount(), ms(started.nsecsElapsed()));

    // Books and persons to work with: unique book numbers only.
    const QString uniqueAvailable = QStringLiteral(
        "SELECT Buchnummer FROM Objekte o WHERE Ausleihstatus = 0 AND ISBNnr IS NULL AND "
        "(SELECT count(*) FROM Objekte x WHERE x.Buchnummer = o.Buchnummer) = 1 "
        "ORDER BY ObjektID DESC LIMIT ?;");
    const QString uniqueLent =
        QStringLiteral("SELECT Buchnummer FROM Objekte o WHERE Ausleihstatus = 1 AND "
                       "(SELECT count(*) FROM Objekte x WHERE x.Buchnummer = o.Buchnummer) = 1 "
                       "ORDER BY ObjektID LIMIT ?;");
    const QStringList available = column(db, uniqueAvailable, 4 * runs);
    const QStringList lent = column(db, uniqueLent, 4 * runs);
    const QStringList isbns = column(
        db,
        QStringLiteral("SELECT ISBNnr FROM Objekte WHERE length(ISBNnr) = 13 GROUP BY ISBNnr "
                       "HAVING count(*) = 1 LIMIT ?;"),
        runs);
    if (available.size() < 4 * runs || lent.size() < 2 * runs || isbns.size() < runs) {
        std::fprintf(stderr, "the library has too few books for %d runs\n", runs);
        return 1;
    }

    std::printf("lists reopened alone:\n");
    {
        Timings books, lendable, borrowers;
        for (int i = 0; i < runs; ++i) {
            books.add(timeOf([&] { lists.ADODataSet_Objekte->refresh(); }));
            lendable.add(timeOf([&] { lists.ADODataSet_ObjekteAnzeigen->refresh(); }));
            borrowers.add(timeOf([&] { lists.ADODataSet_AutoPersonenAnzeigen->refresh(); }));
        }
        print("catalogue book list (all books)", books, 0);
        print("lendable books of the person-first desk", lendable, 0);
        print("borrower list of the book-number desk", borrowers, 0);
    }

    // ---- Person-first desk ------------------------------------------------
    std::printf("person-first desk, one booking from click to ready:\n");
    auto* book = childOrExit<QPushButton>(form, "btnBetriebAktionBuchen");
    auto* availableNumber = childOrExit<QLineEdit>(form, "edtBetriebAusleihenSucheBuchnr");
    auto* loansNumber = childOrExit<QLineEdit>(form, "edtBetriebRueckgabeSucheBuchnr");
    DataSet* persons = lists.ADODataSet_PersonenAnzeige;
    const int before = messages.count();
    {
        Timings loans, returns, extensions;
        for (int i = 0; i < runs; ++i) {
            personDesk->loanChoice();
            persons->setCurrentRow((i * 37) % persons->recordCount());
            availableNumber->setText(available.at(i));
            loans.add(timeOf([&] { book->click(); }));
        }
        print("loan", loans, BookingBudgetMs);
        for (int i = 0; i < runs; ++i) {
            persons->setCurrentRow((i * 37) % persons->recordCount());
            personDesk->extensionChoice();
            loansNumber->setText(available.at(i));
            const int waited = shell.waited;
            extensions.add(timeOf([&] { book->click(); }));
            if (shell.waited - waited != 500)
                std::fprintf(stderr, "extension %d did not pause as designed\n", i);
        }
        print("extension (its designed 500 ms pause not slept)", extensions, BookingBudgetMs);
        for (int i = 0; i < runs; ++i) {
            persons->setCurrentRow((i * 37) % persons->recordCount());
            personDesk->returnChoice();
            loansNumber->setText(available.at(i));
            returns.add(timeOf([&] { book->click(); }));
        }
        print("return", returns, BookingBudgetMs);
    }
    if (messages.count() - before != 3 * runs)
        std::fprintf(stderr, "expected %d success messages, got %d\n", 3 * runs,
                     messages.count() - before);

    // ---- Book-number desk -------------------------------------------------
    form.settingsTab()->setBookingModeIndex(1);
    auto* entry = childOrExit<QLineEdit>(form, "edtAutoBuchNrEingeben");
    auto search = [&](const QString& text) {
        entry->setText(text);
        return timeOf([&] { bookDesk->search(); });
    };
    std::printf("book-number desk, one search (Enter):\n");
    {
        Timings lentSearch, availableSearch, unknown, isbn;
        for (int i = 0; i < runs; ++i) {
            lentSearch.add(search(lent.at(i)));
            availableSearch.add(search(available.at(runs + i)));
            unknown.add(search(QStringLiteral("ZZ%1").arg(i)));
            isbn.add(search(isbns.at(i)));
        }
        print("lent book (with its borrower)", lentSearch, SearchBudgetMs);
        print("available book (with the borrower list)", availableSearch, SearchBudgetMs);
        print("book number not in the catalogue", unknown, SearchBudgetMs);
        print("ISBN of one book", isbn, SearchBudgetMs);
        // A person changed meanwhile (as by another desk): the borrower list
        // reads that person again.
        Timings afterChange;
        for (int i = 0; i < runs; ++i) {
            db.exec(QStringLiteral("UPDATE Personen SET Bemerkungen = ? WHERE PersonenID = ?;"),
                    {QStringLiteral("Bank %1").arg(i), 1 + (i * 7919) % 1000});
            afterChange.add(search(available.at(3 * runs + i)));
        }
        print("available book, a person changed before", afterChange, SearchBudgetMs);
    }

    std::printf("book-number desk, one booking from click to ready:\n");
    {
        auto* loanButton = childOrExit<QPushButton>(form, "btnAutoAktionAusleiheBuchen");
        auto* returnButton = childOrExit<QPushButton>(form, "btnAutoAktionRueckgabeBuchen");
        auto* extendButton = childOrExit<QPushButton>(form, "btnAutoAktionVerlaengerungBuchen");
        DataSet* borrowers = lists.ADODataSet_AutoPersonenAnzeigen;
        Timings loans, returns, extensions;
        const int messagesBefore = messages.count();
        for (int i = 0; i < runs; ++i) {
            search(lent.at(runs + i));
            extensions.add(timeOf([&] { extendButton->click(); }));
            search(lent.at(runs + i));
            returns.add(timeOf([&] { returnButton->click(); }));
            search(available.at(2 * runs + i));
            borrowers->setCurrentRow((i * 53) % borrowers->recordCount());
            loans.add(timeOf([&] { loanButton->click(); }));
        }
        print("return", returns, BookingBudgetMs);
        print("loan", loans, BookingBudgetMs);
        print("extension", extensions, BookingBudgetMs);
        if (messages.count() - messagesBefore != 3 * runs)
            std::fprintf(stderr, "expected %d success messages, got %d\n", 3 * runs,
                         messages.count() - messagesBefore);
    }
    return 0;
}

// lesarie-bench-desk-load: many lending desks booking without pause on one
// library, and a checker of the lending rules beside them.
//
//   lesarie-bench-desk-load <folder with Lesarie_DB.mdb> [--desks N] [--seconds S] [--server]
//
// Works on a copy of the library (with --server, moved onto the test
// server). Starts N child processes of this tool, each a desk that books for
// S seconds through the program's booking frame on a small set of busy books
// and persons: it reads the book's open loan as a desk's view does, then
// lends it when it has none, else returns or extends that loan row (its key,
// as the desks pass it). Views go stale meanwhile as at real desks; the
// lending rules refuse what another desk booked first.
//
// Each desk writes one line per booking into a log of its own: the keys of
// a booking done, or the text the desk was shown. Meanwhile the parent
// checks the rules on the library about once a second, and at the end once
// more, together with every booking a desk reported done. One figure per
// line; exit code 1 on any violation or booking missing, 2 on a wrong
// command line.
//
// The child: lesarie-bench-desk-load --desk <library folder> <log file>
//            <seconds> <seed> <book keys,...> <person keys,...>

#include "BenchSupport.h"
#include "Database.h"
#include "DbError.h"
#include "LendingOperations.h"
#include "LendingRules.h"
#include "Messages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int DefaultDesks = 8;
constexpr int MaxDesks = 64;
constexpr int DefaultSeconds = 60;
constexpr int MaxSeconds = 900;
constexpr int BusyBooks = 40;
constexpr int BusyPersons = 20;
// How long after their time the desks may take to end before they are
// killed (a booking waits for the library at most a little over 15 s).
constexpr int GraceMs = 60000;
constexpr int CheckIntervalMs = 1000;

const char Usage[] =
    "  --desks N    lending desks, each a process of its own (default 8, at most 64)\n"
    "  --seconds S  how long they book (default 60, at most 900)\n"
    "  --server     the library copy on the PostgreSQL server of PG*\n";

// The desk's view of a book: its open loan row, if any.
constexpr char SqlOpenLoanOfBook[] = "SELECT TransaktID, PersonenID FROM Transaktionen "
                                     "WHERE ObjektID = ? AND RueckgabeDatum IS NULL;";

// The busy books: lendable ones (available or lent), the first by key.
constexpr char SqlBusyBooks[] = "SELECT ObjektID FROM Objekte WHERE Ausleihstatus IN (0, 1) "
                                "ORDER BY ObjektID LIMIT ?;";
constexpr char SqlBusyPersons[] = "SELECT PersonenID FROM Personen ORDER BY PersonenID LIMIT ?;";
constexpr char SqlLastLoanKey[] = "SELECT MAX(TransaktID) FROM Transaktionen;";

// The rows of one busy book, for the check of the bookings done.
constexpr char SqlRowsOfBook[] =
    "SELECT TransaktID, PersonenID, RueckgabeDatum FROM Transaktionen WHERE ObjektID = ?;";

// The lending rules, as the move to a server checks them.
constexpr int RuleCount = LendingRules::Count;

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text.simplified();
}

// ---------------------------------------------------------------- the desk

// Keeps the last text the desk was shown; the question after a busy library
// ("Noch einmal versuchen?") is answered no, so the booking fails with it.
class DeskMessages : public Messages
{
public:
    void show(const QString& text) override { m_last = text; }
    void error(const QString& text, const QString&) override { m_last = text; }
    void information(const QString& text, const QString&) override { m_last = text; }
    bool confirm(const QString& text) override
    {
        m_last = text;
        return false;
    }
    bool askYesNo(const QString& text, const QString&) override { return confirm(text); }
    bool askYesNoCancel(const QString& text, const QString&) override { return confirm(text); }
    QString openFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString folderName(const QString&, const QString&) override { return {}; }

    void clear() { m_last.clear(); }
    const QString& last() const { return m_last; }

private:
    QString m_last;
};

// Log lines: "L <book> <person>", "R <book> <loan>", "E <book> <loan>" for a
// booking done; "refused\t<op>\t<text>", "failed\t<op>\t<text>" and
// "view\t<text>" (the view could not be read) otherwise.
int runDesk(const QStringList& args)
{
    const QString folder = args[2];
    QFile log(args[3]);
    const int seconds = args[4].toInt();
    QRandomGenerator rnd(args[5].toUInt());
    const QStringList books = args[6].split(QLatin1Char(','));
    const QStringList persons = args[7].split(QLatin1Char(','));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate) || books.isEmpty() ||
        persons.isEmpty() || seconds < 1)
        return 2;
    QTextStream out(&log);

    Database db;
    try {
        openBenchLibrary(db, folder);
    } catch (const DbError& e) {
        out << "failed\topen\t" << oneLine(e.message()) << '\n';
        return 1;
    }
    const QSet<QString> refusals{lendingConflictText(LendingConflict::BookNotAvailable),
                                 lendingConflictText(LendingConflict::PersonGone),
                                 lendingConflictText(LendingConflict::AlreadyReturned),
                                 lendingConflictText(LendingConflict::LoanClosed)};
    DeskMessages messages;
    BookingFrame frame(db, messages);
    const QDeadlineTimer end{std::chrono::seconds(seconds)};
    while (!end.hasExpired()) {
        const QString book = books[int(rnd.bounded(quint32(books.size())))];
        QString loan, holder;
        try {
            QSqlQuery q = db.query(QString::fromLatin1(SqlOpenLoanOfBook), {book.toLongLong()});
            if (q.next()) {
                loan = q.value(0).toString();
                holder = q.value(1).toString();
            }
        } catch (const DbError& e) {
            out << "view\t" << oneLine(e.message()) << '\n';
            continue;
        }
        LendingOperation op = LendingOperation::Loan;
        QString person = holder;
        if (loan.isEmpty())
            person = persons[int(rnd.bounded(quint32(persons.size())))];
        else
            op = rnd.bounded(2) ? LendingOperation::Return : LendingOperation::Extension;

        messages.clear();
        bool done = false;
        frame.run({op,
                   nullptr,
                   [&] {
                       return BookingFrame::Keys{book, person, loan};
                   },
                   [&](bool ok) { done = ok; },
                   {},
                   {}});
        const char* name = op == LendingOperation::Loan     ? "loan"
                           : op == LendingOperation::Return ? "return"
                                                            : "extension";
        if (done) {
            switch (op) {
            case LendingOperation::Loan:
                out << "L " << book << ' ' << person << '\n';
                break;
            case LendingOperation::Return:
                out << "R " << book << ' ' << loan << '\n';
                break;
            case LendingOperation::Extension:
                out << "E " << book << ' ' << loan << '\n';
                break;
            }
        } else {
            const QString text = messages.last();
            out << (refusals.contains(text) ? "refused\t" : "failed\t") << name << '\t'
                << oneLine(text.isEmpty() ? QStringLiteral("(no message)") : text) << '\n';
        }
    }
    out.flush();
    return log.error() == QFileDevice::NoError ? 0 : 1;
}

// ------------------------------------------------------------- the checker

// The rules' counts, or false when the library could not be read (busy).
bool checkRules(Database& db, int (&counts)[RuleCount], QString* error)
{
    try {
        for (int i = 0; i < RuleCount; ++i)
            counts[i] = db.scalar(QString::fromLatin1(LendingRules::All[i].sql)).toInt();
        return true;
    } catch (const DbError& e) {
        *error = e.message();
        return false;
    }
}

QStringList keysOf(Database& db, const char* sql, int limit)
{
    QStringList keys;
    QSqlQuery q = db.query(QString::fromLatin1(sql), {limit});
    while (q.next())
        keys << q.value(0).toString();
    return keys;
}

struct Tally
{
    long done[3] = {0, 0, 0}; // loan, return, extension
    long refused = 0;
    long failed = 0;
    long viewFailed = 0;
    long uncertain = 0;
    QMap<QString, long> refusedTexts, failedTexts, viewTexts;
    // Done loans per "book person"; done returns and extensions by loan key
    // (with their book).
    std::map<std::pair<QString, QString>, long> loans;
    std::vector<std::pair<QString, QString>> returns, extensions;
};

bool readLog(const QString& path, Tally& t)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&f);
    const QString uncertain = oneLine(lendingConflictText(LendingConflict::ConnectionUncertain));
    QString line;
    while (in.readLineInto(&line)) {
        if (line.size() > 2 && line[1] == QLatin1Char(' ')) {
            const QStringList p = line.mid(2).split(QLatin1Char(' '));
            if (p.size() != 2)
                return false;
            if (line[0] == QLatin1Char('L')) {
                ++t.done[0];
                ++t.loans[{p[0], p[1]}];
            } else if (line[0] == QLatin1Char('R')) {
                ++t.done[1];
                t.returns.emplace_back(p[0], p[1]);
            } else if (line[0] == QLatin1Char('E')) {
                ++t.done[2];
                t.extensions.emplace_back(p[0], p[1]);
            } else {
                return false;
            }
            continue;
        }
        const QStringList p = line.split(QLatin1Char('\t'));
        if (p.size() == 3 && p[0] == QLatin1String("refused")) {
            ++t.refused;
            ++t.refusedTexts[p[2]];
        } else if (p.size() == 3 && p[0] == QLatin1String("failed")) {
            ++t.failed;
            ++t.failedTexts[p[2]];
            if (p[2] == uncertain)
                ++t.uncertain;
        } else if (p.size() == 2 && p[0] == QLatin1String("view")) {
            ++t.viewFailed;
            ++t.viewTexts[p[1]];
        } else {
            return false;
        }
    }
    return true;
}

double share(long part, long whole)
{
    return whole > 0 ? 100.0 * double(part) / double(whole) : 0.0;
}

void printTexts(const char* kind, const QMap<QString, long>& texts, long whole)
{
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        std::printf("  %s %ld (%.2f%%): %s\n", kind, it.value(), share(it.value(), whole),
                    qPrintable(it.key()));
}

int runLoad(int argc, char** argv)
{
    int desks = DefaultDesks, seconds = DefaultSeconds;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if ((a == "--desks" || a == "--seconds") && i + 1 < argc) {
            bool ok = false;
            const int n = QByteArray(argv[++i]).toInt(&ok);
            const int max = a == "--desks" ? MaxDesks : MaxSeconds;
            if (!ok || n < 1 || n > max) {
                std::fprintf(stderr,
                             "usage: %s <folder with Lesarie_DB.mdb> [--desks N] "
                             "[--seconds S] [--server]\n%s",
                             argv[0], Usage);
                return 2;
            }
            (a == "--desks" ? desks : seconds) = n;
        } else {
            rest.push_back(argv[i]);
        }
    }
    LibraryCopy copy;
    if (const int rc = prepareLibraryCopy(int(rest.size()), rest.data(), 1, 1, Usage, copy))
        return rc;
    QCoreApplication app(argc, argv);
    if (!copy.moveOntoServerIfAsked())
        return 1;

    Database db(QStringLiteral("checker"));
    QStringList books, persons;
    qlonglong lastKeyBefore = 0;
    QSet<QString> openBefore;
    int counts[RuleCount] = {};
    int worst[RuleCount] = {};
    try {
        openBenchLibrary(db, copy.folder);
        books = keysOf(db, SqlBusyBooks, BusyBooks);
        persons = keysOf(db, SqlBusyPersons, BusyPersons);
        lastKeyBefore = db.scalar(QString::fromLatin1(SqlLastLoanKey)).toLongLong();
        for (const QString& b : books) {
            QSqlQuery q = db.query(QString::fromLatin1(SqlOpenLoanOfBook), {b.toLongLong()});
            while (q.next())
                openBefore.insert(q.value(0).toString());
        }
    } catch (const DbError& e) {
        std::fprintf(stderr, "cannot read the library: %s\n", qPrintable(e.message()));
        return 1;
    }
    if (books.size() < 2 || persons.isEmpty()) {
        std::fprintf(stderr, "the library has too few lendable books or persons\n");
        return 1;
    }
    QString error;
    if (!checkRules(db, counts, &error)) {
        std::fprintf(stderr, "cannot check the library: %s\n", qPrintable(error));
        return 1;
    }
    bool cleanStart = true;
    for (int i = 0; i < RuleCount; ++i)
        if (counts[i]) {
            std::printf("before the run: %d %s\n", counts[i], LendingRules::All[i].description);
            cleanStart = false;
        }
    if (!cleanStart) {
        std::printf("the library breaks the lending rules already; no run\n");
        return 1;
    }

    std::printf("cores %u\n", std::thread::hardware_concurrency());
    std::printf("library %s, %lld loan rows before, %d busy books (%d lent), %d persons\n",
                db.onServer() ? "on the server" : "in a file", lastKeyBefore, int(books.size()),
                int(openBefore.size()), int(persons.size()));
    std::printf("desks %d x %d s\n", desks, seconds);
    std::fflush(stdout);

    std::vector<std::unique_ptr<QProcess>> children;
    QStringList logs;
    for (int d = 0; d < desks; ++d) {
        logs << copy.folder + QStringLiteral("desk-%1.log").arg(d);
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--desk"), copy.folder, logs.back(), QString::number(seconds),
                  QString::number(1000 + d), books.join(QLatin1Char(',')),
                  persons.join(QLatin1Char(','))});
        children.push_back(std::move(p));
    }
    for (auto& p : children)
        if (!p->waitForStarted(10000)) {
            std::fprintf(stderr, "a desk did not start: %s\n", qPrintable(p->errorString()));
            for (auto& q : children)
                q->kill();
            for (auto& q : children)
                q->waitForFinished(10000);
            return 1;
        }

    // The checker beside the desks, until the last desk has ended.
    QElapsedTimer wall;
    wall.start();
    long passes = 0, unreadable = 0;
    QMap<QString, long> checkerTexts;
    const QDeadlineTimer limit(qint64(seconds) * 1000 + GraceMs);
    auto running = [&] {
        for (auto& p : children)
            if (p->state() != QProcess::NotRunning)
                return true;
        return false;
    };
    while (running() && !limit.hasExpired()) {
        const QDeadlineTimer next(CheckIntervalMs);
        if (checkRules(db, counts, &error)) {
            ++passes;
            for (int i = 0; i < RuleCount; ++i)
                worst[i] = std::max(worst[i], counts[i]);
        } else {
            ++unreadable;
            ++checkerTexts[oneLine(error)];
        }
        for (auto& p : children)
            if (p->state() != QProcess::NotRunning)
                p->waitForFinished(int(std::max<qint64>(1, next.remainingTime())));
    }
    const double elapsed = double(wall.elapsed()) / 1000.0;
    bool killed = false;
    for (auto& p : children)
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(10000);
            killed = true;
        }
    int deskErrors = 0;
    for (auto& p : children)
        if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
            ++deskErrors;

    Tally t;
    bool logsRead = true;
    for (const QString& l : logs)
        logsRead = readLog(l, t) && logsRead;

    // The end: the rules once more, and every booking done in the library.
    bool finalRead = checkRules(db, counts, &error);
    if (finalRead)
        for (int i = 0; i < RuleCount; ++i)
            worst[i] = std::max(worst[i], counts[i]);
    long missing = 0, unaccounted = 0, returnedTwice = 0;
    QStringList missingWhat;
    try {
        // Loan key -> (book, person, returned).
        struct Row
        {
            QString book, person;
            bool returned;
        };
        std::map<qlonglong, Row> rows;
        for (const QString& b : books) {
            QSqlQuery q = db.query(QString::fromLatin1(SqlRowsOfBook), {b.toLongLong()});
            while (q.next())
                rows[q.value(0).toLongLong()] = {b, q.value(1).toString(), !q.value(2).isNull()};
        }
        // Loans: the new rows of each book and person, as many as done.
        std::map<std::pair<QString, QString>, long> newRows;
        for (const auto& [key, row] : rows)
            if (key > lastKeyBefore)
                ++newRows[{row.book, row.person}];
        for (const auto& [pair, n] : t.loans) {
            const long found = newRows.count(pair) ? newRows[pair] : 0;
            if (found < n) {
                missing += n - found;
                missingWhat << QStringLiteral("loan %1 %2").arg(pair.first, pair.second);
            }
        }
        long extraRows = 0;
        for (const auto& [pair, n] : newRows) {
            const long done = t.loans.count(pair) ? t.loans.at(pair) : 0;
            extraRows += std::max(0L, n - done);
        }
        // Returns: each row returned once, and closed; no row closed without.
        QSet<qlonglong> returnedKeys;
        for (const auto& [book, loan] : t.returns) {
            const qlonglong key = loan.toLongLong();
            if (returnedKeys.contains(key))
                ++returnedTwice;
            returnedKeys.insert(key);
            const auto it = rows.find(key);
            if (it == rows.end() || !it->second.returned || it->second.book != book) {
                ++missing;
                missingWhat << QStringLiteral("return %1 %2").arg(book, loan);
            }
        }
        long closedWithout = 0;
        for (const auto& [key, row] : rows)
            if (row.returned &&
                (key > lastKeyBefore || openBefore.contains(QString::number(key))) &&
                !returnedKeys.contains(key))
                ++closedWithout;
        // Extensions: the row they were booked on is there.
        for (const auto& [book, loan] : t.extensions) {
            const auto it = rows.find(loan.toLongLong());
            if (it == rows.end() || it->second.book != book) {
                ++missing;
                missingWhat << QStringLiteral("extension %1 %2").arg(book, loan);
            }
        }
        // A booking whose outcome was uncertain may be stored after all.
        unaccounted = std::max(0L, extraRows + closedWithout - t.uncertain);
    } catch (const DbError& e) {
        finalRead = false;
        error = e.message();
    }

    const long doneAll = t.done[0] + t.done[1] + t.done[2];
    const long attempted = doneAll + t.refused + t.failed;
    std::printf("wall time %.1f s\n", elapsed);
    std::printf("bookings attempted %ld\n", attempted);
    std::printf("bookings done %ld (%.0f per second): loans %ld, returns %ld, extensions %ld\n",
                doneAll, elapsed > 0 ? double(doneAll) / elapsed : 0.0, t.done[0], t.done[1],
                t.done[2]);
    std::printf("bookings refused by the lending rules %ld (%.2f%%)\n", t.refused,
                share(t.refused, attempted));
    printTexts("refused", t.refusedTexts, attempted);
    std::printf("bookings failed %ld (%.2f%%)\n", t.failed, share(t.failed, attempted));
    printTexts("failed", t.failedTexts, attempted);
    std::printf("views not read %ld\n", t.viewFailed);
    printTexts("view", t.viewTexts, attempted);
    std::printf("checker passes %ld, not read %ld\n", passes, unreadable);
    printTexts("checker", checkerTexts, passes + unreadable);
    long violations = 0;
    for (int i = 0; i < RuleCount; ++i) {
        std::printf("violations: %s %d\n", LendingRules::All[i].description, worst[i]);
        violations += worst[i];
    }
    std::printf("violations: a return done twice on one loan row %ld\n", returnedTwice);
    std::printf("violations: changes no desk reported done %ld\n", unaccounted);
    violations += returnedTwice + unaccounted;
    std::printf("bookings reported done but missing %ld\n", missing);
    for (const QString& m : missingWhat.mid(0, 20))
        std::printf("  missing %s\n", qPrintable(m));
    std::printf("violations %ld\n", violations);
    bool ok = violations == 0 && missing == 0;
    if (!finalRead) {
        std::printf("the final check could not read the library: %s\n", qPrintable(oneLine(error)));
        ok = false;
    }
    if (!logsRead || deskErrors || killed) {
        std::printf("desks that ended badly %d%s%s\n", deskErrors, killed ? " (killed)" : "",
                    logsRead ? "" : ", a log unreadable");
        ok = false;
    }
    std::fflush(stdout);
    db.close();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && QByteArray(argv[1]) == "--desk") {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return runDesk(app.arguments());
    }
    return runLoad(argc, argv);
}

// lesarie-bench-borrowers: measures the tab "Personen" on a large library.
//
//   lesarie-bench-borrowers [<folder with Lesarie_DB.mdb>] [--saves N] [--server]
//
// Without a folder, a library of the default size (100,000 books, 10,000
// persons, 300,000 loans) is generated with lesarie-generate, which lies
// beside this tool. A given library is copied into a temporary folder first,
// so the saves never change it. --server moves the copy into a database of
// its own on the PostgreSQL server of the PG* variables and runs on that.
//
// The real main window is started offscreen with silent services and the
// persons tab; then
// - keystrokes in the surname and street search fields: the time from the
//   key until the grid is narrowed, and until it has also been painted;
// - saves: "Verändern", a changed remark, "Speichern", which posts the person
//   and shows the change in the person list (with its four drop-down lists)
//   and the two person lists of the desks, each re-reading the saved row;
//   and one new person with "Freie Personen-Nr.".

#include "BenchSupport.h"
#include "DataSet.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LesarieApplication.h"
#include "LibraryLists.h"
#include "PersonsTab.h"
#include "SilentMessages.h"
#include "SilentShell.h"
#include "TLesarieForm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#ifndef LESARIE_DATA_DIR
#define LESARIE_DATA_DIR "data"
#endif

namespace {

constexpr double KeystrokeBudgetMs = 30.0;
constexpr double SaveBudgetMs = 500.0;

void sendKey(QWidget* w, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

// Types `word` into the field one character at a time, then takes it back
// with Backspace; every keystroke is measured.
void measureTyping(QLineEdit* field, DataSet* list, const QString& word, Timings& narrowed,
                   Timings& painted, int& fewestRows)
{
    field->setFocus();
    QCoreApplication::processEvents();
    auto one = [&](int key, const QString& text) {
        QElapsedTimer t;
        t.start();
        sendKey(field, key, text);
        narrowed.values.push_back(ms(t.nsecsElapsed()));
        QCoreApplication::processEvents();
        painted.values.push_back(ms(t.nsecsElapsed()));
        fewestRows = std::min(fewestRows, list->recordCount());
    };
    for (QChar c : word)
        one(Qt::Key_unknown, QString(c));
    for (qsizetype i = 0; i < word.size(); ++i)
        one(Qt::Key_Backspace, QString());
}

int run(LesarieApplication& app, const QString& appData, const QString& libraryFolder, int saves)
{
    SilentMessages messages;
    SilentShell shell;
    app.setMessages(&messages);
    if (!writeBenchIni(appData, libraryFolder, 1)) {
        std::fprintf(stderr, "cannot write the INI file\n");
        return 1;
    }

    auto form = std::make_unique<TLesarieForm>(Services{messages, shell}, SplashHooks{});
    form->setEndProgram([](int) {});
    new PersonsTab(*form);
    QElapsedTimer t;
    t.start();
    form->show();
    if (form->startupResult() != TLesarieForm::StartupResult::Complete) {
        std::fprintf(stderr, "start-up did not complete\n");
        return 1;
    }
    const double startup = ms(t.nsecsElapsed());
    form->pageControl()->setCurrentIndex(TLesarieForm::PageLeser);
    QCoreApplication::processEvents();

    LibraryLists& lists = form->lists();
    DataSet* persons = lists.ADODataSet_Personen;
    std::printf("library: %d persons, %d books; start-up with the tab %.0f ms\n",
                persons->recordCount(), lists.ADODataSet_Objekte->recordCount(), startup);
    if (persons->recordCount() < 100) {
        std::fprintf(stderr, "the library has too few persons to measure\n");
        return 1;
    }

    // Search: a surname and a street of persons in the middle of the list.
    const QString surname = persons->displayText(persons->recordCount() / 2,
                                                 persons->fieldIndex(QStringLiteral("Nachname")));
    const QString street = persons->displayText(persons->recordCount() / 3,
                                                persons->fieldIndex(QStringLiteral("Strasse")));
    Timings narrowed, painted;
    int fewest = persons->recordCount();
    measureTyping(childOrExit<QLineEdit>(*form, "edtPersonSucheNachname"), persons, surname.left(5),
                  narrowed, painted, fewest);
    measureTyping(childOrExit<QLineEdit>(*form, "edtPersonSucheStrasse"), persons, street.left(6),
                  narrowed, painted, fewest);
    std::printf("keystroke in a search field (%zu keys, \"%s\" and \"%s\", down to %d rows):\n"
                "  grid narrowed: median %.2f ms, max %.2f ms; with painting: median %.2f ms, "
                "max %.2f ms\n",
                narrowed.values.size(), qPrintable(surname.left(5)), qPrintable(street.left(6)),
                fewest, narrowed.median(), narrowed.max(), painted.median(), painted.max());
    childOrExit<QPushButton>(*form, "btnPersonenSuchFelderleeren")->click();

    // Saves of changed persons.
    auto* edit = childOrExit<QPushButton>(*form, "btnPersonRecEdit");
    auto* post = childOrExit<QPushButton>(*form, "btnPersonRecPost");
    auto* remarks = childOrExit<QPlainTextEdit>(*form, "DBMemoPersonEdtBemerkungen");
    Timings saveTimings, savePainted;
    const int before = messages.count();
    for (int i = 0; i < saves; ++i) {
        persons->setCurrentRow((i + 1) * persons->recordCount() / (saves + 1));
        edit->click();
        remarks->setPlainText(QStringLiteral("Messlauf %1").arg(i + 1));
        QElapsedTimer s;
        s.start();
        post->click();
        saveTimings.values.push_back(ms(s.nsecsElapsed()));
        QCoreApplication::processEvents();
        savePainted.values.push_back(ms(s.nsecsElapsed()));
        if (persons->state() != DataSet::State::Browse) {
            std::fprintf(stderr, "save %d did not complete\n", i + 1);
            return 1;
        }
    }

    // A new person with the proposed number.
    childOrExit<QPushButton>(*form, "btnPersonRecInsert")->click();
    childOrExit<QPushButton>(*form, "btnPersonBearbeitenFreieNr")->click();
    childOrExit<QLineEdit>(*form, "edtPersonEdtVorname")->setText(QStringLiteral("Mara"));
    childOrExit<QLineEdit>(*form, "edtPersonEdtNachname")->setText(QStringLiteral("Messlauf"));
    childOrExit<QComboBox>(*form, "dbcbPersonEdtStrasse")->setEditText(QStringLiteral("Am Prüfstand"));
    childOrExit<QComboBox>(*form, "dbcbPersonEdtPlz")->setEditText(QStringLiteral("79100"));
    childOrExit<QComboBox>(*form, "dbcbPersonEdtOrt")->setEditText(QStringLiteral("Freiburg"));
    const int countBefore = persons->recordCount();
    QElapsedTimer s;
    s.start();
    post->click();
    const double newSave = ms(s.nsecsElapsed());
    QCoreApplication::processEvents();
    const double newPainted = ms(s.nsecsElapsed());
    if (persons->recordCount() != countBefore + 1 || messages.count() != before) {
        std::fprintf(stderr, "the new person was not saved\n");
        return 1;
    }

    std::printf("save with its refreshes (%d changed persons, the row re-read in 3 lists of %d rows, "
                "the 4 drop-down lists read again where a value they offer changed):\n"
                "  median %.1f ms, max %.1f ms; with painting: median %.1f ms, max %.1f ms\n"
                "  new person: %.1f ms, with painting %.1f ms\n",
                saves, countBefore, saveTimings.median(), saveTimings.max(), savePainted.median(),
                savePainted.max(), newSave, newPainted);

    const bool keysMet = painted.max() < KeystrokeBudgetMs;
    const bool savesMet = std::max(savePainted.max(), newPainted) < SaveBudgetMs;
    std::printf("budget: keystroke < %.0f ms: %s; save < %.0f ms: %s\n", KeystrokeBudgetMs,
                keysMet ? "met" : "MISSED", SaveBudgetMs, savesMet ? "met" : "MISSED");
    return 0;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [<folder with Lesarie_DB.mdb>] [--saves N] [--server]\n"
                 "  Measures search keystrokes and saves on the tab \"Personen\". Without a\n"
                 "  folder a library of the default size is generated first. --server: on\n"
                 "  the PostgreSQL server that the PG* variables name (this machine only).\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QString source;
    int saves = 5;
    bool server = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--server")) {
            server = true;
        } else if (a == QLatin1String("--saves") && i + 1 < argc) {
            bool ok = false;
            saves = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || saves < 1 || saves > 100)
                return usage(argv[0]);
        } else if (a.startsWith(QLatin1String("--")) || !source.isEmpty()) {
            return usage(argv[0]);
        } else {
            source = a;
        }
    }

    QTemporaryDir work, appData;
    if (!work.isValid() || !appData.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    // The INI file is looked for in a fresh application-data folder.
    qputenv("APPDATA", QFile::encodeName(appData.path()));
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(appData.path()));
    LesarieApplication app(argc, argv);

    const QString target = work.path() + QStringLiteral("/Lesarie_DB.mdb");
    if (source.isEmpty()) {
        const QString generator =
            QCoreApplication::applicationDirPath() + QStringLiteral("/lesarie-generate");
        std::printf("generating a library with %s ...\n", qPrintable(generator));
        std::fflush(stdout);
        QProcess gen;
        gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gen.start(generator, {target});
        if (!gen.waitForFinished(-1) || gen.exitStatus() != QProcess::NormalExit ||
            gen.exitCode() != 0) {
            std::fprintf(stderr, "%s: the generator failed (build lesarie-generate first)\n",
                         argv[0]);
            return 1;
        }
    } else {
        const QString file = QDir(source).absoluteFilePath(QStringLiteral("Lesarie_DB.mdb"));
        if (!copyLibrary(file, target)) {
            std::fprintf(stderr, "%s: cannot copy %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    BenchServerLibrary onServer;
    if (server && !onServer.create(target))
        return 1;
    return run(app, appData.path(), work.path() + QLatin1Char('/'), saves);
}

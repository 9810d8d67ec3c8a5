// lesarie-bench-borrowers: measures the tab "Personen" on a large library.
//
//   lesarie-bench-borrowers [<folder with Lesarie_DB.mdb>] [--saves N]
//
// Without a folder, a library of the default size (100,000 books, 10,000
// persons, 300,000 loans) is generated with lesarie-generate, which lies
// beside this tool. A given library is copied into a temporary folder first,
// so the saves never change it.
//
// The real main window is started offscreen with silent services and the
// persons tab; then
// - keystrokes in the surname and street search fields: the time from the
//   key until the grid is narrowed, and until it has also been painted;
// - saves: "Verändern", a changed remark, "Speichern", which posts the person
//   and reopens the person list (with its four drop-down lists) and the two
//   person lists of the desks; and one new person with "Freie Personen-Nr.".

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

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

struct Stats
{
    std::vector<double> values;
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    }
    double max() const
    {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    }
};

bool writeIniFile(const QString& appData, const QString& libraryFolder)
{
    const QString folder = appData + QStringLiteral("/DieLesarie");
    if (!QDir().mkpath(folder))
        return false;
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    IniDocument ini =
        IniDocument::load(QStringLiteral(LESARIE_DATA_DIR) + QStringLiteral("/Vorlage.ini"));
    ini.writeString(QLatin1String(IniKeys::DatenbankPfad.section),
                    QLatin1String(IniKeys::DatenbankPfad.key), libraryFolder);
    ini.writeInteger(QLatin1String(IniKeys::Buchungsmodus.section),
                     QLatin1String(IniKeys::Buchungsmodus.key), 1);
    return ini.save(folder + QLatin1Char('/') + name + QStringLiteral(".ini"));
}

template <typename T> T* find(TLesarieForm& form, const char* name)
{
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    if (!w) {
        std::fprintf(stderr, "no widget %s\n", name);
        std::exit(1);
    }
    return w;
}

void sendKey(QWidget* w, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

// Types `word` into the field one character at a time, then takes it back
// with Backspace; every keystroke is measured.
void measureTyping(QLineEdit* field, DataSet* list, const QString& word, Stats& narrowed,
                   Stats& painted, int& fewestRows)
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
    if (!writeIniFile(appData, libraryFolder)) {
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
    Stats narrowed, painted;
    int fewest = persons->recordCount();
    measureTyping(find<QLineEdit>(*form, "edtPersonSucheNachname"), persons, surname.left(5),
                  narrowed, painted, fewest);
    measureTyping(find<QLineEdit>(*form, "edtPersonSucheStrasse"), persons, street.left(6),
                  narrowed, painted, fewest);
    std::printf("keystroke in a search field (%zu keys, \"%s\" and \"%s\", down to %d rows):\n"
                "  grid narrowed: median %.2f ms, max %.2f ms; with painting: median %.2f ms, "
                "max %.2f ms\n",
                narrowed.values.size(), qPrintable(surname.left(5)), qPrintable(street.left(6)),
                fewest, narrowed.median(), narrowed.max(), painted.median(), painted.max());
    find<QPushButton>(*form, "btnPersonenSuchFelderleeren")->click();

    // Saves of changed persons.
    auto* edit = find<QPushButton>(*form, "btnPersonRecEdit");
    auto* post = find<QPushButton>(*form, "btnPersonRecPost");
    auto* remarks = find<QPlainTextEdit>(*form, "DBMemoPersonEdtBemerkungen");
    Stats saveStats, savePainted;
    const int before = messages.count();
    for (int i = 0; i < saves; ++i) {
        persons->setCurrentRow((i + 1) * persons->recordCount() / (saves + 1));
        edit->click();
        remarks->setPlainText(QStringLiteral("Messlauf %1").arg(i + 1));
        QElapsedTimer s;
        s.start();
        post->click();
        saveStats.values.push_back(ms(s.nsecsElapsed()));
        QCoreApplication::processEvents();
        savePainted.values.push_back(ms(s.nsecsElapsed()));
        if (persons->state() != DataSet::State::Browse) {
            std::fprintf(stderr, "save %d did not complete\n", i + 1);
            return 1;
        }
    }

    // A new person with the proposed number.
    find<QPushButton>(*form, "btnPersonRecInsert")->click();
    find<QPushButton>(*form, "btnPersonBearbeitenFreieNr")->click();
    find<QLineEdit>(*form, "edtPersonEdtVorname")->setText(QStringLiteral("Mara"));
    find<QLineEdit>(*form, "edtPersonEdtNachname")->setText(QStringLiteral("Messlauf"));
    find<QComboBox>(*form, "dbcbPersonEdtStrasse")->setEditText(QStringLiteral("Am Prüfstand"));
    find<QComboBox>(*form, "dbcbPersonEdtPlz")->setEditText(QStringLiteral("79100"));
    find<QComboBox>(*form, "dbcbPersonEdtOrt")->setEditText(QStringLiteral("Freiburg"));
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

    std::printf("save with its refreshes (%d changed persons, 3 lists of %d rows reopened, "
                "4 drop-down lists refilled):\n"
                "  median %.1f ms, max %.1f ms; with painting: median %.1f ms, max %.1f ms\n"
                "  new person: %.1f ms, with painting %.1f ms\n",
                saves, countBefore, saveStats.median(), saveStats.max(), savePainted.median(),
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
                 "usage: %s [<folder with Lesarie_DB.mdb>] [--saves N]\n"
                 "  Measures search keystrokes and saves on the tab \"Personen\". Without a\n"
                 "  folder a library of the default size is generated first.\n",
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
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--saves") && i + 1 < argc) {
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
        if (!QFile::copy(file, target)) {
            std::fprintf(stderr, "%s: cannot copy %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return run(app, appData.path(), work.path() + QLatin1Char('/'), saves);
}

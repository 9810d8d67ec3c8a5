// Another copy of the program for the tests: a process of its own that works
// on a library as the program does, so that a test can meet it from the
// first one, or run it as another user.
//
//   lesarie-probe hold <database folder>
//       opens the library as the program does and keeps it open; prints
//       "open" (or "failed: <reason>"). Each line "write" on standard input
//       changes the library and prints "ok" or "failed: <reason>"; the end
//       of standard input closes it.
//   lesarie-probe lock <database folder>
//       opens the library and holds it in an exclusive transaction, as
//       another program writing it would; prints "locked" (or "failed:
//       <reason>"). The end of standard input rolls back and closes it.
//   lesarie-probe ini-write <INI file> <section> <key> <value>
//       writes one setting as the program does; prints "written" or
//       "refused: <reason>".
//   lesarie-probe start
//       runs the program's start-up with the INI file in $APPDATA; prints
//       "message: <text>" for each message shown (carriage returns and line
//       feeds as \r and \n), then "startup: <1 when complete>" and
//       "modifiable: <1 when the book list may be changed>".

#include "DataSet.h"
#include "Database.h"
#include "FormRun.h"
#include "IniFile.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

int hold(const QString& folder)
{
    Database db(QStringLiteral("probe"));
    db.setConnectionString(Database::connectionString(folder));
    try {
        db.open();
    } catch (const DbError& e) {
        say(QStringLiteral("failed: ") + oneLine(e.message()));
        return 1;
    }
    say(QStringLiteral("open"));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "write")
            continue;
        try {
            db.exec(QStringLiteral("INSERT INTO Genre (GenreText) VALUES ('Probe');"));
            say(QStringLiteral("ok"));
        } catch (const DbError& e) {
            say(QStringLiteral("failed: ") + oneLine(e.message()));
        }
    }
    return 0;
}

int lock(const QString& folder)
{
    Database db(QStringLiteral("probe"));
    db.setConnectionString(Database::connectionString(folder));
    try {
        db.open();
        db.exec(QStringLiteral("BEGIN EXCLUSIVE;"));
        db.exec(QStringLiteral("UPDATE Genre SET GenreText = GenreText;"));
    } catch (const DbError& e) {
        say(QStringLiteral("failed: ") + oneLine(e.message()));
        return 1;
    }
    say(QStringLiteral("locked"));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    db.exec(QStringLiteral("ROLLBACK;"));
    return 0;
}

int iniWrite(const QStringList& a)
{
    QString error;
    if (IniFile(a.value(0))
            .update([&](IniDocument& d) { d.writeString(a.value(1), a.value(2), a.value(3)); },
                    &error))
        say(QStringLiteral("written"));
    else
        say(QStringLiteral("refused: ") + oneLine(error));
    return 0;
}

int start()
{
    FormRun run;
    const bool complete = run.start();
    for (const ScriptedMessages::Shown& s : run.messages.shown())
        say(QStringLiteral("message: ") + oneLine(s.text));
    say(QStringLiteral("startup: %1").arg(complete ? 1 : 0));
    say(QStringLiteral("modifiable: %1").arg(run.lists().ADODataSet_Objekte->canModify() ? 1 : 0));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("hold") && args.size() == 1)
        return hold(args.first());
    if (mode == QLatin1String("lock") && args.size() == 1)
        return lock(args.first());
    if (mode == QLatin1String("ini-write") && args.size() == 4)
        return iniWrite(args);
    if (mode == QLatin1String("start"))
        return start();
    say(QStringLiteral(
        "usage: lesarie-probe hold <folder> | lock <folder> | ini-write <file> <section> <key> "
        "<value> | start"));
    return 2;
}

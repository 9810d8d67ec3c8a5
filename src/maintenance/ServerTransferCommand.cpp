/*
 * Runs the move of a library to a PostgreSQL server as a console command, from the raw arguments
 * to an exit code. runInProgram() finds the settings file and hands over to run(), which parses
 * the options, lays them over the settings, settles on a source file, converts that file first if
 * it needs it, and then calls LibraryTransfer::moveToServer(). The settings file is rewritten
 * through useServerLibrary() only after a successful move, and only when the switch-over was asked
 * for. Text meant for message boxes reaches the console through StreamMessages and lines().
 */
#include "ServerTransferCommand.h"

#include "AppEnvironment.h"
#include "CommandLine.h"
#include "Database.h"
#include "ForeignLibrary.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "IniLocation.h"
#include "LibraryFolder.h"
#include "LibraryTransfer.h"
#include "Messages.h"

#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

namespace ServerTransferCommand {
namespace {

// Stored as UTF-8 bytes, so it has to be decoded with fromUtf8() as usage() does; reading it as
// Latin-1 would garble the umlauts. A new option in run() needs its line here too, because the
// parser's own descriptions are left empty.
constexpr char TextUsage[] =
    "Aufruf: Lesarie --auf-server [--datei <Datei>] [--server <Rechner>] [--port <Port>]\n"
    "                             [--name <Datenbank>] [--benutzer <Benutzer>]\n"
    "                             [--dienst <Dienst>] [--umstellen]\n"
    "\n"
    "Überträgt die Bibliothek aus ihrer Datei in eine leere Datenbank auf einem\n"
    "PostgreSQL-Server und prüft sie dort. Die Datei wird nicht verändert.\n"
    "\n"
    "  --datei      die Datei der Bibliothek (sonst Lesarie_DB.mdb im Ordner der\n"
    "               Bibliothek, wie die Lesarie ihn findet)\n"
    "  --server, --port, --name, --benutzer, --dienst\n"
    "               der Server und die Datenbank (sonst die Angaben im Abschnitt\n"
    "               [Datenbank] der INI-Datei); das Kennwort steht in der\n"
    "               Kennwortdatei von PostgreSQL (~/.pgpass) oder der Dienstdatei\n"
    "  --umstellen  danach in der INI-Datei die Bibliothek auf dem Server eintragen,\n"
    "               so dass die Lesarie beim nächsten Start dort arbeitet\n";

// Turns the line ends of message box texts into plain "\n". The pair has to be replaced before the
// single "\r": "a\r\nb" becomes "a\nb", while the other order would make it "a\n\nb", with an
// empty line in between.
QString lines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Messages of the library folder's search, on standard error; no questions
// can be answered there.
class StreamMessages : public Messages
{
public:
    // Keeps a reference only, so the stream must outlive this object.
    explicit StreamMessages(QTextStream& err) : m_err(err) {}
    void show(const QString& text) override { write(text); }
    void error(const QString& text, const QString& caption) override
    {
        write(caption + QStringLiteral(": ") + text);
    }
    void information(const QString& text, const QString& caption) override
    {
        write(caption + QStringLiteral(": ") + text);
    }
    // The question is still printed, so the reader sees what was declined; the answer is no, which
    // leaves undone whatever needed consent.
    bool confirm(const QString& text) override
    {
        write(text);
        return false;
    }
    bool askYesNo(const QString& text, const QString&) override
    {
        write(text);
        return false;
    }
    bool askYesNoCancel(const QString& text, const QString&) override
    {
        write(text);
        return false;
    }
    // No dialog can be shown here, so the three choosers return an empty path without printing
    // anything.
    QString openFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString folderName(const QString&, const QString&) override { return {}; }

private:
    // Qt::endl also flushes, so each message appears at once and not only when the stream is
    // destroyed.
    void write(const QString& text) { m_err << lines(text) << Qt::endl; }
    QTextStream& m_err;
};

} // namespace

bool requested(const QStringList& arguments)
{
    // Compares whole arguments, so "--auf-server=x" does not count. Option carries the two dashes,
    // while run() registers the same name without them; the two must be changed together.
    return arguments.contains(QLatin1String(Option));
}

QString usage()
{
    return QString::fromUtf8(TextUsage);
}

bool useServerLibrary(const QString& iniPath, const ServerSettings& server, QString* error)
{
    // All keys are set inside one update(), so the file is not written with the new kind of
    // database but the old server. Empty values are passed on as well: a service name left from an
    // earlier setup is replaced even when the new settings have none.
    return IniFile(iniPath).update(
        [&](IniDocument& doc) {
            auto put = [&](const IniKeys::TextKey& key, const QString& value) {
                doc.writeString(QLatin1String(key.section), QLatin1String(key.key), value);
            };
            put(IniKeys::DatenbankArt, QLatin1String(DatabaseServer::BackendPostgreSQL));
            put(IniKeys::DatenbankServer, server.host);
            // The port is a number in ServerSettings but text in the file. A port of 0 means none
            // was given and is written as empty text, not as "0".
            doc.writeString(QLatin1String(IniKeys::DatenbankPort.section),
                            QLatin1String(IniKeys::DatenbankPort.key),
                            server.port > 0 ? QString::number(server.port) : QString());
            put(IniKeys::DatenbankName, server.name);
            put(IniKeys::DatenbankBenutzer, server.user);
            put(IniKeys::DatenbankDienst, server.service);
        },
        error);
}

// Each stage returns as soon as it fails, so nothing is sent to the server before options,
// settings and source file are settled. Mistakes in the options give 2, later failures 1.
int run(const QStringList& arguments, const QString& iniPath, const QString& programVersionNumber,
        QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    // Its value is not asked for below, but it must be registered, or the parser would reject the
    // very option that started the command. The options with a value name as third argument expect
    // a value; the others are plain switches.
    const QCommandLineOption move(QStringLiteral("auf-server"));
    const QCommandLineOption file(QStringLiteral("datei"), {}, QStringLiteral("Datei"));
    const QCommandLineOption host(QStringLiteral("server"), {}, QStringLiteral("Rechner"));
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("Port"));
    const QCommandLineOption name(QStringLiteral("name"), {}, QStringLiteral("Datenbank"));
    const QCommandLineOption user(QStringLiteral("benutzer"), {}, QStringLiteral("Benutzer"));
    const QCommandLineOption service(QStringLiteral("dienst"), {}, QStringLiteral("Dienst"));
    const QCommandLineOption switchOver(QStringLiteral("umstellen"));
    const QCommandLineOption help(QStringLiteral("hilfe"));
    parser.addOptions({move, file, host, port, name, user, service, switchOver, help});
    // A negative code means carry on; zero or more is the exit code to end with.
    if (const int code = CommandLine::parse(parser, arguments, help, usage(), out, err); code >= 0)
        return code;
    // Catches a path with a space that was not quoted: "--datei Meine Bibliothek.mdb" leaves
    // "Bibliothek.mdb" over as a positional argument.
    if (!parser.positionalArguments().isEmpty()) {
        err << QStringLiteral("Unbekannte Angabe: %1")
                   .arg(parser.positionalArguments().join(QLatin1Char(' ')))
            << "\n\n"
            << usage();
        err.flush();
        return 2;
    }

    IniDocument ini;
    QString iniError;
    // An empty path is accepted, and the options then have to supply everything. A settings file
    // that is named but cannot be read ends the run, so the move does not go ahead with half the
    // details.
    if (!iniPath.isEmpty() && !IniDocument::read(iniPath, &ini, &iniError)) {
        err << iniError << Qt::endl;
        return 1;
    }
    // The settings come first and each option replaces just its own field, so "--name" alone still
    // uses the host and user from the file.
    ServerSettings server = DatabaseServer::serverSettings(ini);
    if (parser.isSet(host))
        server.host = parser.value(host).trimmed();
    // toInt() fails on "5432x", and the range test refuses 0 and 70000. The message quotes the
    // text as typed, not the number made from it.
    if (parser.isSet(port)) {
        bool ok = false;
        server.port = parser.value(port).trimmed().toInt(&ok);
        if (!ok || server.port <= 0 || server.port > 65535) {
            err << QStringLiteral("Der Port '%1' ist keine Portnummer.").arg(parser.value(port))
                << Qt::endl;
            return 2;
        }
    }
    if (parser.isSet(name))
        server.name = parser.value(name).trimmed();
    if (parser.isSet(user))
        server.user = parser.value(user).trimmed();
    if (parser.isSet(service))
        server.service = parser.value(service).trimmed();

    // An option that is absent and one given with an empty value look the same here; both lead to
    // the search for the library's folder.
    QString source = parser.value(file);
    if (source.isEmpty()) {
        StreamMessages messages(err);
        const QString folder =
            LibraryFolder::databaseFolder(ini, iniPath, AppEnvironment::programFolder(),
                                          AppEnvironment::userDataFolder(), messages);
        if (folder.isEmpty()) {
            err << QStringLiteral(
                       "Der Ordner der Bibliothek ist nicht bekannt; bitte die Datei mit "
                       "--datei angeben.")
                << Qt::endl;
            return 1;
        }
        // Joined without a separator, so this relies on the folder ending in one.
        source = folder + QLatin1String(Database::FileName);
    }

    // The Windows program's file is taken over into a library file of this
    // program first, in a folder of its own that goes with this run.
    QTemporaryDir work;
    if (ForeignLibrary::needsConversion(source)) {
        out << QStringLiteral("Übernehme zuerst die Bibliothek des Windows-Programms aus '%1' …")
                   .arg(QDir::toNativeSeparators(source))
            << Qt::endl;
        QString error;
        // Without a usable temporary folder the conversion is not tried and `error` stays empty;
        // the fallback text below covers that case.
        const QString converted =
            work.isValid() ? ForeignLibrary::convert(source, work.path(), &error) : QString();
        if (converted.isEmpty()) {
            err << lines(error.isEmpty() ? QStringLiteral("Kein Platz für die Übernahme.") : error)
                << Qt::endl;
            return 1;
        }
        // From here on the source lies inside `work`. That object is declared outside this block
        // because its destructor deletes the folder, which must not happen before moveToServer()
        // has read the file.
        source = converted;
    }

    out << QStringLiteral("Übertrage die Bibliothek aus '%1' in die %2 …")
               .arg(QDir::toNativeSeparators(source), server.describe())
        << Qt::endl;
    QString lastStep;
    // The callback may come many times within one step, so a line is printed only when the step's
    // name changes. It returns true each time: the command offers no way to cancel.
    const LibraryTransfer::Result result = LibraryTransfer::moveToServer(
        source, server, programVersionNumber, [&](const QString& step, qint64, qint64) {
            if (step != lastStep) {
                out << step << Qt::endl;
                lastStep = step;
            }
            return true;
        });
    if (!result.ok) {
        err << lines(result.message) << Qt::endl;
        return 1;
    }
    out << lines(result.message) << Qt::endl;

    // Reached only after a successful move, so a failed one leaves the settings file pointing at
    // the library used so far.
    if (parser.isSet(switchOver)) {
        QString error;
        if (iniPath.isEmpty() || !useServerLibrary(iniPath, server, &error)) {
            err << QStringLiteral("Die INI-Datei '%1' konnte nicht umgestellt werden: %2")
                       .arg(QDir::toNativeSeparators(iniPath), error)
                << Qt::endl;
            return 1;
        }
        out << QStringLiteral("Die INI-Datei '%1' ist umgestellt: die Lesarie arbeitet beim "
                              "nächsten Start mit der Bibliothek auf dem Server.")
                   .arg(QDir::toNativeSeparators(iniPath))
            << Qt::endl;
    } else {
        out << QStringLiteral("Damit die Lesarie dort arbeitet, tragen Sie im Abschnitt "
                              "[Datenbank] der INI-Datei „Art=PostgreSQL“ und die Angaben des "
                              "Servers ein (oder rufen Sie den Befehl mit --umstellen auf).")
            << Qt::endl;
    }
    return 0;
}

// `messages` and run() share the one `err` stream, which keeps their output in order. Unlike
// run(), this ends with 1 when there is no settings file path.
int runInProgram(const QStringList& arguments, const QString& programVersionNumber)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    StreamMessages messages(err);
    // The settings file the program itself would use.
    const QString iniPath =
        locateIniFile(AppEnvironment::programPath(), AppEnvironment::appDataFolder(), messages);
    if (iniPath.isEmpty())
        return 1;
    return run(arguments, iniPath, programVersionNumber, out, err);
}

} // namespace ServerTransferCommand

#include "JetStartup.h"

#include "CommandLine.h"
#include "Database.h"
#include "JetHeader.h"
#include "JetTakeover.h"
#include "Messages.h"
#include "SchemaVersion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTextStream>

#include <memory>

namespace JetStartup {
namespace {

constexpr char TextUsage[] =
    "Aufruf: Lesarie --uebernehmen <Jet-Datei> [--ziel <Ordner>]\n"
    "\n"
    "Übernimmt die Bibliothek der Lesarie für Windows (ihre Datei Lesarie_DB.mdb,\n"
    "eine Datenbank von Microsoft Access) in eine neue Bibliotheksdatei dieses\n"
    "Programms. Die Datei des Windows-Programms wird nicht verändert.\n"
    "\n"
    "  --ziel   der Ordner der neuen Bibliothek (sonst der Ordner der Jet-Datei);\n"
    "           dort wird sie zu Lesarie_DB.mdb. Ist die Jet-Datei selbst die\n"
    "           Lesarie_DB.mdb dieses Ordners, bleibt sie als\n"
    "           Lesarie_DB_Windows_<Datum>_<Uhrzeit>.mdb daneben liegen; sonst wird\n"
    "           sie unter diesem Namen dorthin kopiert.\n";

QString lines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

QString questionText(const QString& libraryFile, const QString& version, bool hasInfo)
{
    const QString ofVersion = hasInfo ? QStringLiteral("Datenbankversion %1").arg(version)
                                      : QStringLiteral("eine Datenbankversion vor 1600");
    return QStringLiteral("Die Bibliotheksdatei '%1' ist eine Datei der Lesarie für Windows "
                          "(%2, %3).\r\n"
                          "Diese Lesarie kann sie übernehmen: alle Bücher, Personen und "
                          "Ausleihen kommen in eine neue Bibliotheksdatei, die an ihre Stelle "
                          "tritt. Die Datei des Windows-Programms bleibt unverändert als "
                          "Lesarie_DB_Windows_<Datum>_<Uhrzeit>.mdb im selben Ordner.\r\n"
                          "Wollen Sie die Bibliothek übernehmen?")
        .arg(QDir::toNativeSeparators(libraryFile),
             JetHeader::describe(JetHeader::ofFile(libraryFile)), ofVersion);
}

ForeignLibrary::Outcome offerTakeover(const QString& libraryFile, const QString& programVersion,
                                      Messages& messages, QWidget* window,
                                      const std::function<void()>& beforeAsking)
{
    if (!JetHeader::isJetOrAce(libraryFile))
        return ForeignLibrary::Outcome::NotForeign;
    if (beforeAsking)
        beforeAsking();
    if (const QString why = JetTakeover::refusal(libraryFile); !why.isEmpty()) {
        messages.show(QStringLiteral("Datenbankfehler :\r\r") + why +
                      QStringLiteral(" Die Datei ist unverändert."));
        return ForeignLibrary::Outcome::StartupEnded;
    }
    const JetTakeover::StoredVersion stored = JetTakeover::storedVersion(libraryFile);
    if (stored.hasInfo && stored.version.isEmpty()) {
        messages.show(SchemaVersion::unknownVersionText());
        return ForeignLibrary::Outcome::EndProgram;
    }
    if (stored.hasInfo && SchemaVersion::compareVersions(stored.version, programVersion) > 0) {
        messages.show(SchemaVersion::newerVersionText());
        return ForeignLibrary::Outcome::EndProgram;
    }
    if (!messages.confirm(questionText(libraryFile, stored.version, stored.hasInfo)))
        return ForeignLibrary::Outcome::EndProgram;

    std::unique_ptr<QProgressDialog> bar;
    if (window) {
        bar = std::make_unique<QProgressDialog>(QStringLiteral("Die Bibliothek wird übernommen …"),
                                                QStringLiteral("Abbruch"), 0, 100, window);
        bar->setWindowTitle(QStringLiteral("Übernahme der Bibliothek"));
        bar->setWindowModality(Qt::WindowModal);
        bar->setMinimumDuration(300);
        bar->setAutoClose(false);
        bar->setAutoReset(false);
        bar->setAccessibleName(QStringLiteral("Übernahme der Bibliothek"));
    }
    const JetTakeover::Result r = JetTakeover::takeOverInto(
        libraryFile, QFileInfo(libraryFile).absolutePath(), QDateTime::currentDateTime(),
        [&](const QString& step, qint64 done, qint64 total) {
            if (!bar)
                return true;
            bar->setLabelText(step);
            bar->setMaximum(static_cast<int>(std::max<qint64>(total, 1)));
            bar->setValue(static_cast<int>(std::min(done, total)));
            QApplication::processEvents();
            return !bar->wasCanceled();
        });
    bar.reset();
    if (!r.ok) {
        messages.show(r.message);
        return r.cancelled ? ForeignLibrary::Outcome::EndProgram
                           : ForeignLibrary::Outcome::StartupEnded;
    }
    messages.information(r.message, QStringLiteral("Übernahme der Bibliothek"));
    return ForeignLibrary::Outcome::TakenOver;
}

bool requested(const QStringList& arguments)
{
    return arguments.contains(QLatin1String(Option));
}

QString usage()
{
    return QString::fromUtf8(TextUsage);
}

int run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    const QCommandLineOption take(QStringLiteral("uebernehmen"), {}, QStringLiteral("Jet-Datei"));
    const QCommandLineOption target(QStringLiteral("ziel"), {}, QStringLiteral("Ordner"));
    const QCommandLineOption help(QStringLiteral("hilfe"));
    parser.addOptions({take, target, help});
    if (const int code = CommandLine::parse(parser, arguments, help, usage(), out, err); code >= 0)
        return code;
    if (!parser.positionalArguments().isEmpty() || parser.value(take).isEmpty()) {
        err << (parser.positionalArguments().isEmpty()
                    ? QStringLiteral("Die Jet-Datei fehlt.")
                    : QStringLiteral("Unbekannte Angabe: %1")
                          .arg(parser.positionalArguments().join(QLatin1Char(' '))))
            << "\n\n"
            << usage();
        err.flush();
        return 2;
    }
    const QString jet = parser.value(take);
    const QString folder =
        parser.isSet(target) ? parser.value(target) : QFileInfo(jet).absolutePath();
    out << QStringLiteral("Übernehme die Bibliothek aus '%1' nach '%2' …")
               .arg(QDir::toNativeSeparators(jet), QDir::toNativeSeparators(folder))
        << Qt::endl;
    QString lastStep;
    const JetTakeover::Result r = JetTakeover::takeOverInto(
        jet, folder, QDateTime::currentDateTime(), [&](const QString& step, qint64, qint64) {
            if (step != lastStep) {
                out << step << Qt::endl;
                lastStep = step;
            }
            return true;
        });
    if (!r.ok) {
        err << lines(r.message) << Qt::endl;
        return 1;
    }
    out << lines(r.message) << Qt::endl;
    return 0;
}

QString convertForServer(const QString& jetFile, const QString& workFolder, QString* error)
{
    const QString target = QDir(workFolder).filePath(QLatin1String(Database::FileName));
    const JetTakeover::Result r = JetTakeover::convert(jetFile, target);
    if (!r.ok) {
        if (error)
            *error = r.message;
        return {};
    }
    QFile f(target);
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(QFileInfo(jetFile).lastModified(), QFileDevice::FileModificationTime);
    return target;
}

} // namespace JetStartup

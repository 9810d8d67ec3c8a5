// The Debian package of this build, as a library installs and starts it: made
// with cpack, unpacked with dpkg-deb into a temporary root whose program folder
// is read-only, and started from there through the "lesarie" command with a
// fresh home folder, as an unprivileged user (CI runs as root, which may write
// everywhere). A watcher module in the program (StartProbe.cpp) reports what
// the program shows.

#include "Database.h"
#include "DbError.h"
#include "IniFile.h"
#include "LoopbackHttpServer.h"
#include "ShippedDatabase.h"
#include "TestLibrary.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr uid_t Nobody = 65534;
// The argument that starts this program as the child of
// serverDriverIsRecommendedAndNamed().
constexpr char DriverlessChild[] = "--ohne-qt-plugins";

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

Result run(const QString& program, const QStringList& args, int timeoutMs = 120000,
           const QString& workingFolder = {})
{
    QProcess p;
    p.setWorkingDirectory(workingFolder);
    p.start(program, args);
    Result r;
    if (!p.waitForStarted()) {
        r.err = program + QStringLiteral(": ") + p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = program + QStringLiteral(": no end after %1 ms").arg(timeoutMs);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Every table of a database file with all its rows, as text.
QString dump(const QString& path)
{
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("(cannot open)");
    }
    QStringList tables;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1,
                       &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const QString& table : tables) {
        out += QStringLiteral("[%1]\n").arg(table);
        const QByteArray sql = "SELECT * FROM \"" + table.toUtf8() + "\" ORDER BY 1";
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                out +=
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))) +
                    QLatin1Char('|');
            out += QLatin1Char('\n');
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Names, kinds and contents of everything below a folder.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        QByteArray what;
        if (fi.isSymLink()) {
            what = "link " + QFile::encodeName(fi.symLinkTarget());
        } else if (fi.isFile()) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            what = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        }
        files.insert(path.mid(folder.size()), what);
    }
    return files;
}

// One line of `dpkg -S`: the packages that hold a path ("libc6:amd64:
// /usr/lib/...", "postgresql-common, libpq-dev: /usr/bin/pg_config"), with
// the architecture taken off. Lines about diversions ("diversion by libc6
// from: /lib64/ld-linux-x86-64.so.2", which a merged /usr brings) name no
// owner and give nothing.
struct DpkgOwners
{
    QString path;
    QStringList packages;
};
DpkgOwners ownersInDpkgLine(const QString& line)
{
    static const QRegularExpression form(QStringLiteral("^([^/]+): (/.*)$"));
    static const QRegularExpression name(QStringLiteral("^([a-z0-9][a-z0-9+.-]+)(:[a-z0-9-]+)?$"));
    const auto m = form.match(line.trimmed());
    if (!m.hasMatch())
        return {};
    DpkgOwners owners{m.captured(2), {}};
    for (const QString& part : m.captured(1).split(QStringLiteral(", "))) {
        const auto n = name.match(part);
        if (!n.hasMatch())
            return {};
        owners.packages << n.captured(1);
    }
    return owners;
}

// The package of each path; with the merged /usr the loader may name a
// library under /lib that dpkg knows under /usr/lib, or the other way round.
QSet<QString> packagesOf(const QSet<QString>& paths)
{
    QStringList query;
    for (const QString& p : paths)
        query << p << (p.startsWith("/usr/") ? p.mid(4) : "/usr" + p);
    const Result r = run("dpkg", QStringList{"-S"} << query);
    QMap<QString, QString> owner;
    for (const QString& l : r.out.split('\n', Qt::SkipEmptyParts)) {
        const DpkgOwners o = ownersInDpkgLine(l);
        if (!o.packages.isEmpty())
            owner.insert(o.path, o.packages.first());
    }
    QSet<QString> packages;
    for (const QString& p : paths) {
        const QString other = p.startsWith("/usr/") ? p.mid(4) : "/usr" + p;
        const QString pkg = owner.value(p, owner.value(other));
        if (pkg.isEmpty())
            qWarning("no package holds %s", qPrintable(p));
        packages.insert(pkg.isEmpty() ? QStringLiteral("(none: %1)").arg(p) : pkg);
    }
    return packages;
}

QSet<QString> packageNames(const QString& dependsField)
{
    QSet<QString> names;
    for (const QString& part : dependsField.split(QRegularExpression(QStringLiteral("[,|]")))) {
        const QString name = part.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}

} // namespace

class TstPackaging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void dpkgOwnerLines_data();
    void dpkgOwnerLines();
    void packageFields();
    void dependenciesCoverWhatTheProgramLoads();
    void contents();
    void templateIsANewLibrary();
    void desktopEntryAndAppStream();
    void serverDriverIsRecommendedAndNamed();
    void start_data();
    void start();
    void noUpdateHostAtStart_data();
    void noUpdateHostAtStart();

private:
    QString programFolder() const { return m_root + QStringLiteral("/usr/" PROGRAM_FOLDER "/"); }
    QString shared(const QString& path) const
    {
        return m_root + QStringLiteral("/usr/share/") + path;
    }
    // The packaged program through the "lesarie" command on the PATH, with a
    // clean environment: the home folder, the offscreen platform, the watcher.
    QJsonObject startProgram(const QString& command, const QString& home, bool asNobody,
                             const QStringList& extraEnv);

    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
    QString m_probe;
    bool m_isRoot = false;
    QString m_plainFolder; // a copy of the program folder without the installation's mark
    QMap<QString, QByteArray> m_programFolderBefore;
    QMap<QString, QByteArray> m_plainFolderBefore;
};

void TstPackaging::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_isRoot = geteuid() == 0;
    // The unprivileged user must reach the unpacked root and the watcher.
    QVERIFY(QFile::setPermissions(
        m_work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

    const QString out = m_work.filePath("out");
    const Result cpack =
        run(QStringLiteral(CPACK_COMMAND),
            {"-G", "DEB", "--config", QStringLiteral(CPACK_CONFIG), "-B", out}, 600000);
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.out + cpack.err));
    const QStringList debs = QDir(out).entryList({"lesarie_*.deb"}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = out + QLatin1Char('/') + debs.first();

    m_root = m_work.filePath("root");
    const Result unpack = run("dpkg-deb", {"-x", m_deb, m_root});
    QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.err));

    m_probe = m_work.filePath("lesarie_start_probe.so");
    QVERIFY(QFile::copy(QStringLiteral(PROBE_MODULE), m_probe));
    QVERIFY(QFile::setPermissions(m_probe, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther |
                                               QFile::ExeOwner | QFile::ExeGroup |
                                               QFile::ExeOther));

    // The same program folder copied by hand, without the installation's
    // mark: only its permissions keep the library out.
    m_plainFolder = m_work.filePath("plain/");
    QVERIFY(QDir().mkpath(m_plainFolder));
    for (const QFileInfo& fi : QDir(programFolder()).entryInfoList(QDir::Files)) {
        if (fi.fileName() != "Installation.txt")
            QVERIFY(QFile::copy(fi.filePath(), m_plainFolder + fi.fileName()));
    }

    // Program folders nobody but root could write.
    for (const QString& folder : {programFolder(), m_plainFolder})
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));
    m_programFolderBefore = snapshot(programFolder());
    m_plainFolderBefore = snapshot(m_plainFolder);
}

void TstPackaging::cleanupTestCase()
{
    for (const QString& folder : {programFolder(), m_plainFolder})
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TstPackaging::dpkgOwnerLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("packages"); // none: the line names no owner

    // Lines as dpkg -S prints them on Debian 12 and 13.
    QTest::newRow("library") << "libqt6core6:amd64: /usr/lib/x86_64-linux-gnu/libQt6Core.so.6"
                             << "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"
                             << QStringList{"libqt6core6"};
    QTest::newRow("loader, Debian 12") << "libc6:amd64: /lib64/ld-linux-x86-64.so.2"
                                       << "/lib64/ld-linux-x86-64.so.2" << QStringList{"libc6"};
    QTest::newRow("loader, Debian 13") << "libc6:amd64: /usr/lib64/ld-linux-x86-64.so.2"
                                       << "/usr/lib64/ld-linux-x86-64.so.2" << QStringList{"libc6"};
    QTest::newRow("diversion from, merged /usr")
        << "diversion by libc6 from: /lib64/ld-linux-x86-64.so.2"
        << "" << QStringList{};
    QTest::newRow("diversion to, merged /usr")
        << "diversion by libc6 to: /lib64/ld-linux-x86-64.so.2.usr-is-merged"
        << "" << QStringList{};
    QTest::newRow("local diversion") << "local diversion from: /usr/lib/ssl/openssl.cnf"
                                     << "" << QStringList{};
    QTest::newRow("two packages") << "postgresql-common, libpq-dev: /usr/bin/pg_config"
                                  << "/usr/bin/pg_config"
                                  << QStringList{"postgresql-common", "libpq-dev"};
    QTest::newRow("plugin, no architecture")
        << "libqt6sql6-psql: /usr/lib/x86_64-linux-gnu/qt6/plugins/sqldrivers/libqsqlpsql.so"
        << "/usr/lib/x86_64-linux-gnu/qt6/plugins/sqldrivers/libqsqlpsql.so"
        << QStringList{"libqt6sql6-psql"};
    QTest::newRow("not found") << "dpkg-query: no path found matching pattern /usr/lib64/x"
                               << "" << QStringList{};
}

void TstPackaging::dpkgOwnerLines()
{
    QFETCH(QString, line);
    QFETCH(QString, path);
    QFETCH(QStringList, packages);
    const DpkgOwners owners = ownersInDpkgLine(line);
    QCOMPARE(owners.packages, packages);
    if (!packages.isEmpty())
        QCOMPARE(owners.path, path);
}

void TstPackaging::packageFields()
{
    const Result fields = run("dpkg-deb", {"-f", m_deb, "Package", "Version", "Architecture"});
    QCOMPARE(fields.exitCode, 0);
    const Result arch = run("dpkg", {"--print-architecture"});
    QCOMPARE(fields.out, QStringLiteral("Package: lesarie\nVersion: %1\nArchitecture: %2")
                             .arg(QStringLiteral(FILE_VERSION), arch.out));
}

// The dependencies, checked against the system the program runs on here:
// every library a program file links directly comes from a package named in
// Depends, and so do the Qt plugins no file links (the SQLite driver, the
// platform plugin); every package named holds something the program loads.
void TstPackaging::dependenciesCoverWhatTheProgramLoads()
{
    const QSet<QString> depends = packageNames(run("dpkg-deb", {"-f", m_deb, "Depends"}).out);
    QVERIFY(!depends.isEmpty());

    QSet<QString> direct; // paths of the libraries the files name
    QSet<QString> loaded; // paths of everything the loader brings in
    for (const char* file :
         {"Lesarie", "libLesarieSplash.so", "Zurholer-Sichern", "Zurholer-Zurueck"}) {
        const QString path = programFolder() + file;
        const Result ldd = run("ldd", {path});
        QVERIFY2(ldd.exitCode == 0, qPrintable(path + ldd.err));
        QVERIFY2(!ldd.out.contains("not found"), qPrintable(ldd.out));
        QMap<QString, QString> bySoname;
        static const QRegularExpression line(QStringLiteral("^\\s*(\\S+) => (\\S+)"),
                                             QRegularExpression::MultilineOption);
        for (auto m = line.globalMatch(ldd.out); m.hasNext();) {
            const auto match = m.next();
            bySoname.insert(match.captured(1), match.captured(2));
            loaded.insert(match.captured(2));
        }
        // The dynamic loader itself is listed by its path alone.
        static const QRegularExpression loader(QStringLiteral("^\\s*(/\\S+) \\("),
                                               QRegularExpression::MultilineOption);
        for (auto m = loader.globalMatch(ldd.out); m.hasNext();) {
            const QString path = m.next().captured(1);
            bySoname.insert(QFileInfo(path).fileName(), path);
            loaded.insert(path);
        }
        const Result elf = run("readelf", {"-d", "-W", path});
        static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
        for (auto m = needed.globalMatch(elf.out); m.hasNext();) {
            const QString soname = m.next().captured(1);
            QVERIFY2(bySoname.contains(soname), qPrintable(soname));
            if (!bySoname.value(soname).startsWith(programFolder()))
                direct.insert(bySoname.value(soname));
        }
    }
    QVERIFY(!direct.isEmpty());
    loaded.removeIf([this](const QString& p) { return p.startsWith(programFolder()); });

    // This test links the same Qt as the program.
    const QString qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const QSet<QString> plugins =
        packagesOf({qtPlugins + "/sqldrivers/libqsqlite.so", qtPlugins + "/platforms/libqxcb.so"});

    const QSet<QString> needed = packagesOf(direct) | plugins;
    for (const QString& p : needed)
        QVERIFY2(depends.contains(p), qPrintable(p + " is not in Depends"));
    const QSet<QString> useful = packagesOf(loaded) | plugins;
    for (const QString& p : depends)
        QVERIFY2(useful.contains(p), qPrintable(p + " in Depends holds nothing the program loads"));
}

void TstPackaging::contents()
{
    const QString id = QStringLiteral(APP_ID);
    const QString prog = QStringLiteral("usr/" PROGRAM_FOLDER "/");
    QStringList expected{
        "usr/bin/lesarie",
        prog + "Installation.txt",
        prog + "Lesarie",
        prog + "Lesarie_DB.mdb",
        prog + "Vorlage.ini",
        prog + "Zurholer-Sichern",
        prog + "Zurholer-Zurueck",
        prog + "libLesarieSplash.so",
        "usr/share/applications/" + id + ".desktop",
        "usr/share/doc/lesarie/changelog.gz",
        "usr/share/doc/lesarie/copyright",
        "usr/share/man/man1/lesarie.1.gz",
        "usr/share/metainfo/" + id + ".metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/" + id + ".svg",
    };
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        expected << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(id);
    expected.sort();

    // What the package holds, with the modes and owners dpkg gives the files.
    const Result listing = run("dpkg-deb", {"-c", m_deb});
    QCOMPARE(listing.exitCode, 0);
    QStringList files;
    QString link;
    for (const QString& line : listing.out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        QVERIFY2(f.size() >= 6, qPrintable(line));
        const QString mode = f.at(0);
        const QString path = f.at(5).mid(2); // "./usr/..."
        QVERIFY2(f.at(1) == "root/root", qPrintable(line));
        if (mode.startsWith('d')) {
            QVERIFY2(mode == "drwxr-xr-x", qPrintable(line));
            continue;
        }
        files << path;
        if (mode.startsWith('l')) {
            QCOMPARE(path, QStringLiteral("usr/bin/lesarie"));
            link = f.value(7);
            continue;
        }
        const bool program = path.endsWith("/Lesarie") || path.contains("/Zurholer-");
        QVERIFY2(mode == (program ? "-rwxr-xr-x" : "-rw-r--r--"), qPrintable(line));
    }
    files.sort();
    QCOMPARE(files, expected);

    // Installing and removing the package touches nothing but its own files:
    // no conffiles and no maintainer scripts (the splash library lies in the
    // private program folder, so there is nothing for ldconfig to do).
    const QString control = m_work.filePath("control");
    QCOMPARE(run("dpkg-deb", {"-e", m_deb, control}).exitCode, 0);
    QStringList members = QDir(control).entryList(QDir::Files);
    members.sort();
    QCOMPARE(members, (QStringList{"control", "md5sums"}));

    // The command is a relative link that resolves to the program in the program folder.
    QCOMPARE(link, QStringLiteral("../" PROGRAM_FOLDER "/Lesarie"));
    QCOMPARE(QFileInfo(m_root + "/usr/bin/lesarie").canonicalFilePath(),
             QFileInfo(programFolder() + "Lesarie").canonicalFilePath());
}

// The template is a new library made from data/, not a library of the build
// folder that someone may have worked with.
void TstPackaging::templateIsANewLibrary()
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath("Lesarie_DB.mdb");
    QString error;
    QVERIFY2(createLibraryDatabase(fresh, QStringLiteral(LESARIE_DATA_DIR), &error),
             qPrintable(error));
    const QString shipped = dump(programFolder() + "Lesarie_DB.mdb");
    QVERIFY(shipped.contains("[Objekte]"));
    QCOMPARE(shipped, dump(fresh));
}

void TstPackaging::desktopEntryAndAppStream()
{
    const QString id = QStringLiteral(APP_ID);
    const QString desktop = shared("applications/" + id + ".desktop");
    const Result entry = run("desktop-file-validate", {desktop});
    const QString said = entry.out + entry.err;
    QVERIFY2(entry.exitCode == 0, qPrintable(said));
    QVERIFY2(!said.contains(QRegularExpression(": (error|warning|hint):")), qPrintable(said));

    const QString metainfo = shared("metainfo/" + id + ".metainfo.xml");
    const Result appstream = run("appstreamcli", {"validate", "--no-net", "--no-color", metainfo});
    QVERIFY2(appstream.exitCode == 0, qPrintable(appstream.out + appstream.err));

    // The pieces name each other: the entry starts the packaged command and
    // shows the packaged icon; the AppStream data launches the entry.
    QFile f(desktop);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    auto value = [&](const QString& key) {
        const auto m = QRegularExpression("^" + key + "=(.*)$", QRegularExpression::MultilineOption)
                           .match(text);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    QCOMPARE(value("Name"), QStringLiteral("Die Lesarie"));
    QCOMPARE(value("Categories"), QStringLiteral("Office;"));
    QVERIFY(QFileInfo::exists(m_root + "/usr/bin/" + value("Exec").section(' ', 0, 0)));
    QCOMPARE(value("Icon"), id);
    QVERIFY(QFileInfo::exists(shared("icons/hicolor/scalable/apps/" + id + ".svg")));
    QVERIFY(QFileInfo::exists(shared("icons/hicolor/48x48/apps/" + id + ".png")));
    QFile m(metainfo);
    QVERIFY(m.open(QIODevice::ReadOnly));
    const QString meta = QString::fromUtf8(m.readAll());
    QVERIFY(meta.contains("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"));
    QVERIFY(meta.contains("<release version=\"" FILE_VERSION "\""));
}

// A library on a server needs Qt's PostgreSQL driver, which no binary links:
// the package recommends the package that holds it, and without it the
// program names that package.
void TstPackaging::serverDriverIsRecommendedAndNamed()
{
    const QString qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const QSet<QString> driver = packagesOf({qtPlugins + "/sqldrivers/libqsqlpsql.so"});
    QCOMPARE(driver.size(), 1);
    const QString package = *driver.begin();
    const QSet<QString> recommends = packageNames(run("dpkg-deb", {"-f", m_deb, "Recommends"}).out);
    QVERIFY2(recommends.contains(package), qPrintable(package + " is not in Recommends"));

    // This program without Qt's plugins (driverlessChild() below).
    const Result child =
        run(QCoreApplication::applicationFilePath(), {QString::fromLatin1(DriverlessChild)});
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(child.out, QStringLiteral("Der PostgreSQL-Treiber von Qt (QPSQL) ist nicht "
                                       "installiert. Unter Debian und Ubuntu bringt ihn das "
                                       "Paket %1 mit.")
                            .arg(package));
}

void TstPackaging::start_data()
{
    QTest::addColumn<bool>("installed"); // the packaged folder, or the copy without its mark
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("dataHome"); // XDG_DATA_HOME below the home folder, or none

    QTest::newRow("user, read-only program folder") << true << true << "";
    QTest::newRow("user with XDG_DATA_HOME") << true << true << "eigene-daten";
    QTest::newRow("root, who could write the program folder") << true << false << "";
    QTest::newRow("user, copied folder without the mark") << false << true << "";
}

void TstPackaging::start()
{
    QFETCH(bool, installed);
    QFETCH(bool, unprivileged);
    QFETCH(QString, dataHome);
    // Without root the test runs as the one user it has; the program folder
    // is read-only for that user too, and the root row says nothing new.
    if (!m_isRoot && !unprivileged)
        QSKIP("needs root");
    const bool switchUser = m_isRoot && unprivileged;
    const uid_t uid = switchUser ? Nobody : geteuid();
    // The installed program is started by its command on the PATH, the copy directly.
    const QString folder = installed ? programFolder() : m_plainFolder;
    const QString command = installed ? QStringLiteral("lesarie") : m_plainFolder + "Lesarie";
    const QMap<QString, QByteArray> before =
        installed ? m_programFolderBefore : m_plainFolderBefore;

    const QString home = m_work.filePath(QStringLiteral("home-%1").arg(QTest::currentDataTag()))
                             .replace(' ', '-')
                             .replace(',', "");
    // A brand-new home: neither ~/.config nor ~/.local/share exists yet.
    QVERIFY(QDir().mkpath(home));
    QVERIFY(::chown(QFile::encodeName(home).constData(), uid, switchUser ? Nobody : getegid()) ==
            0);
    QStringList env;
    QString library = home + "/.local/share/DieLesarie/";
    if (!dataHome.isEmpty()) {
        env << "XDG_DATA_HOME=" + home + "/" + dataHome;
        library = home + "/" + dataHome + "/DieLesarie/";
    }
    if (unprivileged) {
        const QStringList as = switchUser
                                   ? QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"}
                                   : QStringList{};
        const Result write =
            run(switchUser ? "setpriv" : "env", as + QStringList{"test", "-w", folder});
        QVERIFY2(write.exitCode == 1, "the user could write the program folder");
    }

    // First start: the library appears in the data folder and the lists open.
    QJsonObject report = startProgram(command, home, switchUser, env);
    QVERIFY2(report.value("outcome").toString() == "started", QJsonDocument(report).toJson());
    QCOMPARE(report.value("messages").toArray(),
             QJsonArray{QString("Die Bibliothek liegt nicht im Programmordner. Sie wurde in "
                                "Ihrem Datenordner angelegt:\n" +
                                library)});
    const QJsonObject grids = report.value("grids").toObject();
    for (const char* grid : {"DBGridBuecher", "DbGridPersonen", "dbgridBetriebPersonen",
                             "dbgridBetriebAusleihen", "dbGridAutoPersonen"}) {
        QVERIFY2(grids.value(grid).toObject().value("columns").toInt() > 0, grid);
        QCOMPARE(grids.value(grid).toObject().value("rows").toInt(), 0);
    }
    QCOMPARE(report.value("page").toString(), QStringLiteral("TabSheetAusleihen2"));
    QCOMPARE(report.value("splashVersion").toString(), QStringLiteral(FILE_VERSION));

    const QFileInfo db(library + "Lesarie_DB.mdb");
    QVERIFY(db.isFile());
    QCOMPARE(db.ownerId(), uid);
    QCOMPARE(dump(db.filePath()), dump(folder + "Lesarie_DB.mdb"));
    const QString ini = home + "/.config/DieLesarie/Lesarie.ini";
    QVERIFY(QFileInfo(ini).isFile());
    QCOMPARE(QFileInfo(ini).ownerId(), uid);
    QCOMPARE(IniFile(ini).readString("Datenbank", "Pfad"), library);
    QCOMPARE(snapshot(folder), before);

    // The librarian records a book; the next start says nothing and shows it.
    QVERIFY(writeDatabase(db.filePath(),
                          "INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, "
                          "Ausleihstatus) VALUES ('000001', 'Die Vermessung der Welt', "
                          "'Kehlmann, Daniel', 1, 1, 0);"));
    report = startProgram(command, home, switchUser, env);
    QVERIFY2(report.value("outcome").toString() == "started", QJsonDocument(report).toJson());
    QCOMPARE(report.value("messages").toArray(), QJsonArray{});
    const QJsonArray title{"Die Vermessung der Welt"};
    const QJsonObject shown = report.value("grids").toObject();
    QCOMPARE(shown["DBGridBuecher"].toObject().value("titles").toArray(), title);
    QCOMPARE(shown["dbgridBetriebAusleihen"].toObject().value("titles").toArray(), title);
    QCOMPARE(snapshot(folder), before);
}

void TstPackaging::noUpdateHostAtStart_data()
{
    QTest::addColumn<bool>("installed");    // the packaged folder, or the copy without its mark
    QTest::addColumn<bool>("fromTemplate"); // the package's settings template, or no such key
    QTest::addColumn<bool>("contacted");

    QTest::newRow("package, settings from its template") << true << true << false;
    QTest::newRow("package, settings without the key") << true << false << false;
    // A program folder that is not an installed one keeps the check at
    // start, switched on by default.
    QTest::newRow("copied folder, settings without the key") << false << false << true;
}

// The package is updated through the package manager: its program does not
// contact the update host at start, and its settings say why.
void TstPackaging::noUpdateHostAtStart()
{
    QFETCH(bool, installed);
    QFETCH(bool, fromTemplate);
    QFETCH(bool, contacted);

    LoopbackHttpServer updateHost;
    QVERIFY(updateHost.isListening());
    const QString home =
        m_work.filePath(QStringLiteral("update-home-%1").arg(QTest::currentDataTag()))
            .replace(' ', '-')
            .replace(',', "");
    const QString ini = home + "/.config/DieLesarie/Lesarie.ini";
    QVERIFY(QDir().mkpath(QFileInfo(ini).path()));
    QFile vorlage(programFolder() + "Vorlage.ini");
    QVERIFY(vorlage.open(QIODevice::ReadOnly));
    const QByteArray packaged = vorlage.readAll();
    // The template's words, and the switch it sets.
    QVERIFY(packaged.contains("[Update]\n; Updates der Lesarie kommen über die Paketverwaltung "
                              "(apt). Die automatische\n; Updateprüfung ist deshalb "
                              "ausgeschaltet.\nAutomatischepruefung=0\n"));
    QByteArray settings = fromTemplate ? packaged : QByteArray("[Update]\n");
    const QByteArray addresses =
        "[Update]\nSteuerdatei=" + updateHost.url("/lesarie-update.ini").toEncoded() +
        "\nServer=127.0.0.1:" + QByteArray::number(updateHost.port()) + "\n";
    settings.replace("[Update]\n", addresses);
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(settings) == settings.size());
    f.close();

    const QString command = installed ? QStringLiteral("lesarie") : m_plainFolder + "Lesarie";
    const QJsonObject report = startProgram(command, home, false, {});
    QVERIFY2(report.value("outcome").toString() == "started", QJsonDocument(report).toJson());
    QCOMPARE(report.value("automaticUpdateCheck").toBool(), contacted);
    if (contacted)
        QTRY_VERIFY_WITH_TIMEOUT(updateHost.connections() > 0, 10000);
    else
        QCOMPARE(updateHost.connections(), 0);
    QVERIFY(updateHost.requests().isEmpty());
    if (fromTemplate)
        QVERIFY(IniFile(ini).read().toBytes().contains(
            "; Updates der Lesarie kommen über die Paketverwaltung"));
}

QJsonObject TstPackaging::startProgram(const QString& command, const QString& home, bool asNobody,
                                       const QStringList& extraEnv)
{
    const QString reportPath = home + "/start-report.json";
    QFile::remove(reportPath);
    QStringList args;
    if (asNobody)
        args << "--reuid=65534"
             << "--regid=65534"
             << "--clear-groups"
             << "env";
    args << "-i"
         << "HOME=" + home << "PATH=" + m_root + "/usr/bin:/usr/bin:/bin"
         << "LC_ALL=C.UTF-8"
         << "QT_QPA_PLATFORM=offscreen"
         << "LD_PRELOAD=" + m_probe << "LESARIE_PROBE_REPORT=" + reportPath << extraEnv;
    // A sanitized build keeps its settings (the run allows the preloaded
    // module ahead of the sanitizer's runtime).
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(name))
            args << QString::fromLatin1(name) + "=" + qEnvironmentVariable(name);
    args << command;
    // In the home folder: the user may not reach the build folder.
    const Result r = run(asNobody ? "setpriv" : "env", args, 120000, home);
    QFile f(reportPath);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning("no report; exit code %d\n%s", r.exitCode, qPrintable(r.out + r.err));
        return {};
    }
    const QJsonObject report = QJsonDocument::fromJson(f.readAll()).object();
    if (r.exitCode != 0)
        qWarning("exit code %d\n%s", r.exitCode, qPrintable(r.out + r.err));
    return report;
}

// The child of serverDriverIsRecommendedAndNamed(): opens a library on a
// server (127.0.0.1, where nothing need listen) without any of Qt's plugins,
// and prints the message.
int driverlessChild(int argc, char** argv)
{
    QCoreApplication::setLibraryPaths({});
    QCoreApplication app(argc, argv);
    Database db;
    ServerSettings server;
    server.host = QStringLiteral("127.0.0.1");
    server.port = LoopbackHttpServer::closedPort();
    server.name = QStringLiteral("lesarie");
    db.setServer(server);
    try {
        db.open();
    } catch (const DbError& e) {
        std::fputs(e.message().toUtf8().constData(), stdout);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], DriverlessChild) == 0)
        return driverlessChild(argc, argv);
    QCoreApplication app(argc, argv);
    TstPackaging test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_packaging.moc"

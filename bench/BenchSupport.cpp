#include "BenchSupport.h"

#include "Database.h"
#include "IniFile.h"
#include "IniKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sqlite3.h>

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double maximum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

bool writeBenchIni(const QString& appData, const QString& libraryFolder, int bookingMode)
{
    const QString folder = appData + QStringLiteral("/DieLesarie");
    if (!QDir().mkpath(folder))
        return false;
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    IniDocument ini =
        IniDocument::load(QStringLiteral(LESARIE_DATA_DIR) + QStringLiteral("/Vorlage.ini"));
    writeKey(ini, IniKeys::DatenbankPfad, libraryFolder);
    writeKey(ini, IniKeys::Buchungsmodus, bookingMode);
    return ini.save(folder + QLatin1Char('/') + name + QStringLiteral(".ini"));
}

bool copyLibrary(const QString& from, const QString& to)
{
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(from).constData(), &src, SQLITE_OPEN_READONLY,
                              nullptr) == SQLITE_OK &&
              sqlite3_open_v2(QFile::encodeName(to).constData(), &dst,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
    }
    sqlite3_close(src);
    sqlite3_close(dst);
    return ok;
}

int prepareLibraryCopy(int argc, char** argv, int defaultRuns, int maxRuns, const char* usage,
                       LibraryCopy& copy)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto wrongArguments = [&] {
        std::fprintf(stderr, "usage: %s <folder with Lesarie_DB.mdb> [--runs N]\n%s", argv[0],
                     usage);
        return 2;
    };
    QString source;
    copy.runs = defaultRuns;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--runs") && i + 1 < argc) {
            copy.runs = QString::fromLocal8Bit(argv[++i]).toInt();
            if (copy.runs < 1 || copy.runs > maxRuns)
                return wrongArguments();
        } else if (a.startsWith(QLatin1String("--")) || !source.isEmpty()) {
            return wrongArguments();
        } else {
            source = a;
        }
    }
    if (source.isEmpty())
        return wrongArguments();
    copy.sourceFile = QDir(source).filePath(QLatin1String(Database::FileName));
    if (!QFileInfo(copy.sourceFile).isFile()) {
        std::fprintf(stderr, "%s: there is no %s in %s\n", argv[0], Database::FileName,
                     qPrintable(source));
        return 1;
    }
    if (!copy.work.isValid())
        return 1;
    copy.folder = copy.work.path() + QLatin1Char('/');
    if (!copyLibrary(copy.sourceFile, copy.folder + QLatin1String(Database::FileName))) {
        std::fprintf(stderr, "cannot copy the library into %s\n", qPrintable(copy.folder));
        return 1;
    }
    qputenv("APPDATA", QFile::encodeName(copy.work.path()));
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(copy.work.path()));
    return 0;
}

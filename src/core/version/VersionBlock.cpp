#include "VersionBlock.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Longest span from the first entry to the end marker's NUL; a marker followed
// by more than this without an end is taken for stray bytes, not a block.
constexpr qsizetype MaxBlockSpan = 4096;

// The markers are assembled from pieces at run time. Every binary that reads
// a block also contains this code; were the marker a literal here, the reader
// would carry the search text itself and a program without a block would
// "find" one in its own reading code.
QByteArray marker(const char* suffix)
{
    QByteArray text("LESARIE_VERSION");
    text.append("_BLOCK_");
    text.append(suffix);
    return text;
}

// Parses the entries that follow a begin marker. `pos` is the first byte after
// the marker. Returns false, leaving `info` untouched, unless the entries are
// well formed and closed by the end marker within MaxBlockSpan.
bool parseBlock(QByteArrayView data, qsizetype pos, const QByteArray& endMarker, VersionInfo& info)
{
    if (pos >= data.size() || data.at(pos) != '\0')
        return false;
    ++pos;
    const qsizetype limit = qMin(data.size(), pos + MaxBlockSpan);
    VersionInfo result;
    while (pos < limit) {
        const char* start = data.data() + pos;
        const auto* nul = static_cast<const char*>(std::memchr(start, '\0', size_t(limit - pos)));
        if (!nul)
            return false;
        const QByteArrayView entry(start, nul - start);
        if (entry == QByteArrayView(endMarker)) {
            result.found = true;
            info = result;
            return true;
        }
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0)
            return false;
        const QByteArrayView key = entry.first(equals);
        const QString value = QString::fromUtf8(entry.sliced(equals + 1));
        if (key == "FileVersion")
            result.fileVersion = value;
        else if (key == "Datum")
            result.datum = value;
        else if (key == "Arbeitsfassung")
            result.arbeitsfassung = value;
        pos += entry.size() + 1;
    }
    return false;
}

VersionInfo findBlock(QByteArrayView data)
{
    VersionInfo info;
    const QByteArray begin = versionBlockBeginMarker();
    const QByteArray end = versionBlockEndMarker();
    for (qsizetype at = data.indexOf(begin); at >= 0; at = data.indexOf(begin, at + 1)) {
        if (parseBlock(data, at + begin.size(), end, info))
            break;
    }
    return info;
}

} // namespace

QByteArray versionBlockBeginMarker()
{
    return marker("V1");
}

QByteArray versionBlockEndMarker()
{
    return marker("END");
}

QByteArray versionBlockBytes(const VersionInfo& info)
{
    QByteArray bytes;
    const auto appendEntry = [&bytes](const QByteArray& entry) {
        bytes.append(entry);
        bytes.append('\0');
    };
    appendEntry(versionBlockBeginMarker());
    appendEntry("FileVersion=" + info.fileVersion.toUtf8());
    appendEntry("Datum=" + info.datum.toUtf8());
    appendEntry("Arbeitsfassung=" + info.arbeitsfassung.toUtf8());
    appendEntry(versionBlockEndMarker());
    return bytes;
}

VersionInfo readVersionBlock(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return {};
    QFile file(executablePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An executable is several megabytes: map it and search it once rather than
    // reading it in pieces. Files that cannot be mapped are read in one go.
    const qint64 size = file.size();
    if (size > 0) {
        if (const uchar* mapped = file.map(0, size))
            return findBlock(QByteArrayView(mapped, size));
    }
    const QByteArray contents = file.readAll();
    return findBlock(contents);
}

VersionInfo runningProgramVersion()
{
    // /proc/self/exe is the file the process was started from, even if it has
    // since been renamed; the application path is the fallback where /proc is
    // not mounted.
    const QString procExe = QStringLiteral("/proc/self/exe");
    if (QFileInfo::exists(procExe))
        return readVersionBlock(procExe);
    if (QCoreApplication::instance())
        return readVersionBlock(QCoreApplication::applicationFilePath());
    return {};
}

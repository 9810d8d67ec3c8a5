#pragma once

// The update control file: a small INI-style text on the maker's web server
// that announces the newest version of the program, e.g.
//
//     ; Lesarie update
//     [Lesarie]
//     Version=1.6.4.0
//     Datum=15.03.2013
//     url=Lesarie-1.6.4.0.zip
//     SHA256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//
// - Names compare without regard to case; the first line with a name counts,
//   whatever section it stands in. Lines beginning with ";" or "#" are
//   comments. Text is UTF-8 (a byte-order mark is skipped).
// - "url" names the archive: an address of its own, or a path relative to
//   the control file's address; backslashes count as "/". The archive's file
//   name is the last part of that path and must be a plain name ending in
//   ".zip", since it is written onto the librarian's desktop.
// - "Version" (numbers joined by ".") announces the update by version;
//   without it, "Datum" (dd.mm.yyyy) announces it by date. One of the two
//   must be there.
// - "SHA256" must be there: 64 hexadecimal digits of the archive's SHA-256.
//   A control file without it is refused, and an archive that does not
//   match is deleted, never offered.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QUrl>

namespace UpdateControl {

struct ControlFile
{
    QString version;   // empty when announced by date
    QDate date;        // invalid when absent
    QString url;       // the "url" value as written
    QByteArray sha256; // 32 bytes
    QString error;     // why the file is unusable; empty when it is good
    bool isValid() const { return error.isEmpty(); }
};

// A control file larger than this is no control file.
inline constexpr qint64 MaxControlFileBytes = 64 * 1024;

ControlFile parse(const QByteArray& bytes);

// The value of the first line "url=..." (name without regard to case) of a
// text, or an empty text.
QString firstUrlValue(const QByteArray& bytes);

// The archive's file name in `url` (the part after the last "/" or "\"), or
// an empty text when that is not a safe plain ".zip" name.
QString archiveName(const QString& url);

// Compares dotted version numbers number by number ("1.6.10" > "1.6.9");
// missing numbers count as 0. Negative, 0 or positive like strcmp.
int compareVersions(const QString& a, const QString& b);

// A version made only of numbers and dots ("1.6.4.0").
bool isVersion(const QString& v);

// Whether the control file offers something newer than the running program
// (version `runningVersion`, build date `runningDate`). By version when the
// file has one, else by date.
bool offersNewer(const ControlFile& control, const QString& runningVersion,
                 const QDate& runningDate);

// What the update reports with its "new version found" status: the new
// version, or its date when the update is announced by date.
QString offeredText(const ControlFile& control);

// The archive's address: `url` resolved against the control file's address.
// Empty when the result is no http(s) address, or when it would fetch the
// archive over plain HTTP although the control file came over HTTPS.
QUrl archiveUrl(const QUrl& controlUrl, const QString& url);

} // namespace UpdateControl

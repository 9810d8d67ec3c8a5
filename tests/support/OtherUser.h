#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program of the tests run as another, unprivileged user.
//
// The tests run as root in CI, and root passes every permission check, so a
// file a librarian may not read or write is only such a file for someone
// else: the program then runs as "nobody" (uid and gid 65534, through
// setpriv). Its executable is first copied into `folder`, and with it the
// library's SQL scripts (for a TestLibrary of the child, see
// TestLibrary::dataDir()), since the checkout and its build folder may lie
// where that user cannot reach them (/root, a home of mode 0700).
namespace OtherUser {

constexpr int Uid = 65534;
constexpr int Gid = 65534;

// Whether the tests may start programs as another user (they run as root
// and setpriv is at hand); a test without it is skipped.
bool available();

struct Result
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `program` as Uid:Gid, with `arguments` and `environment`, from a copy
// in `folder` (created; it and its parents are made enterable for everyone),
// the SQL scripts in `folder`/data.
Result run(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment, const QString& folder);

// Makes `path` and the folders above it up to the root of the temporary
// folder enterable (and `path` readable) for everyone.
void openUpTo(const QString& path);

} // namespace OtherUser

#pragma once

#include <QStringList>

class QCommandLineOption;
class QCommandLineParser;
class QString;
class QTextStream;

// The program's command-line tools (the move to a server, the takeover of
// the Windows program's file) read their options alike: options spelt
// with one dash or two, an unknown or incomplete one named in German above
// the usage, "--hilfe" printing the usage.
namespace CommandLine {

// Parses `arguments` into `parser` (whose options are added already).
// Answers -1 when the tool is to go on; otherwise the exit code after the
// text: 2 for wrong options (on `err`), 0 after the usage asked for with
// `help` (on `out`).
int parse(QCommandLineParser& parser, const QStringList& arguments, const QCommandLineOption& help,
          const QString& usage, QTextStream& out, QTextStream& err);

} // namespace CommandLine

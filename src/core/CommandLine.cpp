/*
 * Parses a tool's options and reports the outcome as a number, leaving the exit itself to the
 * caller.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace CommandLine {

int parse(QCommandLineParser& parser, const QStringList& arguments, const QCommandLineOption& help,
          const QString& usage, QTextStream& out, QTextStream& err)
{
    // Must come before parse(): by default Qt reads -hilfe as the short options h, i, l, f, e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(arguments)) {
        // Empty when parsing failed for another reason, such as an option without its value.
        const QStringList unknown = parser.unknownOptionNames();
        err << (unknown.isEmpty()
                    ? QStringLiteral("Die Angaben sind unvollständig (%1).").arg(parser.errorText())
                    : QStringLiteral("Unbekannte Angabe: %1")
                          .arg(unknown.join(QStringLiteral(", "))))
            << "\n\n"
            << usage;
        err.flush();
        return 2;
    }
    // Tested after the errors, so --hilfe beside an unknown option still returns 2.
    if (parser.isSet(help)) {
        out << usage;
        out.flush();
        return 0;
    }
    return -1;
}

} // namespace CommandLine

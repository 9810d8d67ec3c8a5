#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// Ends a fuzz run on a broken invariant. The input is printed readable
// (percent-encoded beyond plain punctuation) so the finding can be turned
// into a test case; the abort makes libFuzzer keep it as a crash file.
[[noreturn]] inline void broken(const char* what, const QByteArray& input,
                                const QString& detail = {})
{
    std::fprintf(stderr, "invariant broken: %s\n%s\ninput (%lld bytes): %s\n", what,
                 qPrintable(detail), qlonglong(input.size()),
                 input.left(2000).toPercentEncoding(" <>/=\"'!?#:;,.()[]{}-_+*&|").constData());
    std::abort();
}

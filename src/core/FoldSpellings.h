#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class Database;

// The spellings of a text that the program's compare takes for the same
// text (TextCompare::fold alike): each letter in every form that folds to
// its own. A column's ordinary index finds them all with `IN (...)`, where
// an index under the program's collation is not there (a library file).
namespace FoldSpellings {

// Every spelling of `text`, `text` among them, or nothing when there are
// more than `max`.
QStringList of(const QString& text, int max = 64);

// `column IN (?, ?, ...)` with a mark for each spelling of `text` appended
// to `binds`, or empty text when there are too many spellings. `column` is
// the program's own text, never input.
QString inCondition(const QString& column, const QString& text, QVariantList& binds, int max = 64);

// `column` equal to `text` as the program compares text, in a form the
// column's index serves: on a file by every spelling (no index of a file
// orders by the program's collation), on a server, and for a text of too
// many spellings, under the collation. Its values are appended to `binds`.
QString equalCondition(const Database& db, const QString& column, const QString& text,
                       QVariantList& binds);

} // namespace FoldSpellings

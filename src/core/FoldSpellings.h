#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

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

} // namespace FoldSpellings

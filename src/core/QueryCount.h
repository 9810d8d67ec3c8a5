#pragma once

#include <QString>
#include <QVariant>

class Database;
class Messages;

// Runs one counting statement whose first column is named "Ergebnis" and
// returns its value from the first row. Null, a value that is not an integer,
// or another column name give 0; a failing statement shows its error and
// gives 0. `binds` are the values of the statement's `?`.
int QueryCount(Database& db, Messages& messages, const QString& sql,
               const QVariantList& binds = {});

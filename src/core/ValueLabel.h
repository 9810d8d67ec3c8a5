#pragma once

#include <QString>

class QLabel;

// Labels that show a value (a counter, a status, a book's field at a desk).
//
// A screen reader reads a label by its accessible name. A value label marked
// here is read as "<caption>: <value>", with the value as the label shows it
// at that moment, so the name can never go stale, whoever sets the text.
// The caption is what the label beside it says ("Anzahl Bücher"); with an
// empty caption the value alone is read.
namespace ValueLabel {

// Marks `label` as a value label with its caption. Call once, when the label
// is built.
void mark(QLabel* label, const QString& caption);
// Sets the shown value and tells assistive technology that the name changed.
void setValue(QLabel* label, const QString& value);
// The name a screen reader reads for the label (for tests and the trace).
QString accessibleText(QLabel* label);

} // namespace ValueLabel

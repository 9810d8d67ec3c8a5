#pragma once

#include <QString>

class QFont;
class QPaintDevice;

// The texts on a label, and the order of book numbers.
namespace LabelText {

// `text` as it fits into `width` device pixels of `device` in `font`: whole,
// or cut and ended with an ellipsis ("…").
QString fitted(const QString& text, const QFont& font, QPaintDevice* device, double width);

// The first letters of the author's surname for a spine label, in capitals:
// "Müller, Anna" and "Anna Müller" both give "MÜL". The surname is the part
// before a comma, else the last word.
QString spineLetters(const QString& author, int letters = 3);

// Book numbers in the order a librarian reads them: runs of digits compare
// as numbers ("9" before "10", "10500" before "10500a"), the other
// characters without regard to case. Answers <0, 0 or >0.
int compareBookNumbers(const QString& a, const QString& b);

// Whether `number` lies from `first` to `last`, both included.
bool inNumberRange(const QString& number, const QString& first, const QString& last);

} // namespace LabelText

#pragma once

#include <QString>
#include <QStringView>

// Text comparison as the librarians expect it: without regard to case, umlauts
// included ("müller" equals "MÜLLER"), and in German dictionary order ("Äpfel"
// sorts beside "Apfel", before "Birne").
//
// Two strings are equal exactly when their case-folded forms are equal; the
// order looks at the letters without their accents first, then at the folded
// letters, so "Muller" < "Müller" < "Mullers".
//
// The database connection registers this as the collation `CollationName`;
// statements that compare or sort text name it. The filter on loaded rows
// uses fold(), so both agree on what matches.
namespace TextCompare {

inline constexpr char CollationName[] = "NOCASE_DE";

int compare(QStringView a, QStringView b);
int compareUtf8(const char* a, qsizetype na, const char* b, qsizetype nb);
bool equal(QStringView a, QStringView b);

// Case-folded form: equal(a, b) == (fold(a) == fold(b)).
QString fold(QStringView s);

// A hash of UTF-8 text that is the same for texts equal() finds equal.
quint64 foldedHashUtf8(const char* s, qsizetype n);

// Appends the sort key of UTF-8 text: keys compare bytewise (memcmp, the
// shorter first where one begins the other) as compareUtf8() compares the
// texts, and are equal exactly when the texts are equal().
void appendSortKeyUtf8(QByteArray& out, const char* s, qsizetype n);

} // namespace TextCompare

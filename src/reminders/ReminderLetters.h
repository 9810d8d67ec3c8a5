#pragma once

// The reminder letters: one letter per borrower on A4, laid out for a
// window envelope after DIN 5008, form B (DL or C6/5 envelopes with the
// window on the left):
//
// - the address field 45 mm from the top edge and 20 mm from the left,
//   85 mm wide and 45 mm high: 5 mm for the return line (the library's
//   address in small type, above a hair line), 12.7 mm for notes, and the
//   borrower's address in the lowest 27.3 mm;
// - the information block (date, person number, level) 125 mm from the
//   left, 50 mm from the top;
// - the text from 25 mm to 20 mm before the right edge, the subject at
//   98.46 mm;
// - fold marks at 105 mm and 210 mm, the punch mark at 148.5 mm.
//
// The library's name and address stand in the head above the field. A
// letter whose books do not fit on one page goes on over the next, each
// further page headed with the borrower's name.

#include "ReminderRules.h"
#include "ReminderTemplates.h"

#include <QDate>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

class QPagedPaintDevice;

namespace ReminderLetters {

// Millimetres of the layout, from the paper's top left corner.
inline constexpr double AddressFieldTop = 45.0;
inline constexpr double AddressFieldLeft = 20.0;
inline constexpr double AddressFieldWidth = 85.0;
inline constexpr double AddressFieldHeight = 45.0;
inline constexpr double ReturnZoneHeight = 5.0;
inline constexpr double NoteZoneHeight = 12.7;
inline constexpr double InfoBlockLeft = 125.0;
inline constexpr double InfoBlockTop = 50.0;
inline constexpr double TextLeft = 25.0;
inline constexpr double TextRight = 20.0;
inline constexpr double SubjectTop = 98.46;
inline constexpr double TextBottom = 277.0;

struct Letter
{
    ReminderRules::Borrower borrower;
    QString subject; // filled in
    QString body;    // filled in
};

// The letter of `b` with the text of its level.
Letter compose(const ReminderRules::Borrower& b, const QString& textTemplate,
               const QString& subjectTemplate, const ReminderTemplates::Library& library,
               const QDate& today);

// Told after each letter; false cancels.
using Progress = std::function<bool(int done, int total)>;

// Paints the letters onto `device` (A4 without margins). Answers an empty
// text, or why the letters were not all painted.
QString paint(QPagedPaintDevice& device, const QList<Letter>& letters,
              const ReminderTemplates::Library& library, const QDate& today,
              const Progress& progress = {});

// The first page of `letter` as an image at `dpi`, for a preview.
QImage renderFirstPage(const Letter& letter, const ReminderTemplates::Library& library,
                       const QDate& today, double dpi);

} // namespace ReminderLetters

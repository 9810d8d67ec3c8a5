#pragma once

// The texts of the reminders: one template per level, worded by the
// library, with placeholders in braces ("{Name}") that each reminder fills
// in. A placeholder the program does not know (a typing error such as
// "{Nmae}", or a brace left open) is named before anything goes out, so no
// borrower gets a letter with a hole or a stray brace in it.

#include "ReminderRules.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace ReminderTemplates {

// The library's details, from the settings.
struct Library
{
    QString name;
    QString address;   // several lines
    QString signature; // several lines, below the text
};

// The placeholders, without braces, with what they stand for (German, for
// the dialog's hint).
struct Placeholder
{
    const char* name;
    const char* meaning;
};
extern const Placeholder Placeholders[11];

// The program's own texts, used until the library words its own.
QString defaultText(int level);
QString defaultSubject();

// The placeholders of `text` that are not known, each as written (with its
// braces: "{Nmae}"); a brace without its partner counts as "{" or "}".
QStringList unknownPlaceholders(const QString& text);

// "1. Mahnung"
QString levelName(int level);

// The book list of a reminder: one entry per loan, e.g.
// "Buch-Nr. 0815: Die Blechtrommel (Günter Grass), ausgeliehen am
// 01.12.2026, 12 Tage überfällig".
QStringList bookLines(const ReminderRules::Borrower& b);

// `text` with every known placeholder replaced.
QString fill(const QString& text, const ReminderRules::Borrower& b, const Library& library,
             const QDate& today);

} // namespace ReminderTemplates

#pragma once

#include <QtGlobal>

#include <functional>

class QAction;
class QObject;
class QDate;
class TLesarieForm;

// The entry points of the reminders: "Mahnungen erstellen …" on the overdue
// list of the reports tab, and on the person-first desk for the person
// shown. Each is an action that opens the dialog for its borrowers.
namespace ReminderCommands {

// For the overdue list: `overdueDay` is the day it counts from (null: no
// list shown), `days` its number of days.
QAction* forOverdueList(TLesarieForm& form, std::function<QDate()> overdueDay,
                        std::function<int()> days, QObject* parent);

// For one person (`person` answers its key, 0 without one); the loan
// period is the setting "MaxAusleihtage".
QAction* forPerson(TLesarieForm& form, std::function<qint64()> person, QObject* parent);

} // namespace ReminderCommands

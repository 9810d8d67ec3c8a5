/*
 * Builds the two menu actions that open the reminder dialog, one for a list of overdue books and
 * one for a single person. Both ask their callbacks only when triggered, turn the answers into a
 * request and pass it to run(), which shows the dialog modally. Without a valid day or person
 * nothing opens.
 */
#include "ReminderCommands.h"

#include "AppState.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "Messages.h"
#include "TLesarieForm.h"
#include "TdlgMahnungen.h"

#include <QAction>
#include <QDate>

namespace ReminderCommands {
namespace {

constexpr char Caption[] = "Mahnungen erstellen …";

void run(TLesarieForm& form, const TdlgMahnungen::Request& request)
{
    TdlgMahnungen dialog(form.database(), form.services().messages, AppState::iniFilePath(),
                         request, &form);
    // The dialog is not shown at all when load() answers false.
    if (!dialog.load())
        return;
    dialog.exec();
}

} // namespace

QAction* forOverdueList(TLesarieForm& form, std::function<QDate()> overdueDay,
                        std::function<int()> days, QObject* parent)
{
    auto* action = new QAction(QString::fromUtf8(Caption), parent);
    action->setObjectName(QStringLiteral("actMahnungenErstellen"));
    // The callbacks are copied into the connection, but the form is held by reference and must
    // outlive it. The connection ends with `parent`, its context object.
    QObject::connect(action, &QAction::triggered, parent, [&form, overdueDay, days] {
        const QDate day = overdueDay();
        if (!day.isValid())
            return;
        TdlgMahnungen::Request r;
        r.today = day;
        r.allowedDays = days();
        r.title = QStringLiteral("Überfällige Bücher (Grenze: %1 Tage am %2)")
                      .arg(r.allowedDays)
                      .arg(day.toString(QStringLiteral("dd.MM.yyyy")));
        run(form, r);
    });
    return action;
}

QAction* forPerson(TLesarieForm& form, std::function<qint64()> person, QObject* parent)
{
    auto* action = new QAction(QString::fromUtf8(Caption), parent);
    action->setObjectName(QStringLiteral("actPersonMahnungenErstellen"));
    QObject::connect(action, &QAction::triggered, parent, [&form, person] {
        const qint64 key = person();
        if (key <= 0)
            return;
        TdlgMahnungen::Request r;
        r.today = QDate::currentDate();
        // Read at each trigger, so a changed loan period counts without a restart.
        r.allowedDays = readKey(IniFile(AppState::iniFilePath()), IniKeys::MaxAusleihtage);
        r.personId = key;
        r.title = QStringLiteral("Überfällige Bücher der Person (Leihfrist: %1 Tage am %2)")
                      .arg(r.allowedDays)
                      .arg(r.today.toString(QStringLiteral("dd.MM.yyyy")));
        run(form, r);
    });
    return action;
}

} // namespace ReminderCommands

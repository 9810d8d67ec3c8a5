/*
 * Builds the maintenance windows of the main form and ties them to its signals. Each function
 * creates one window with the form as parent, connects it and returns it, so later requests reuse
 * that same window. Restoring a backup and moving to the server end alike: the restart flag is
 * set, then the form is closed.
 */
#include "MaintenanceWindows.h"

#include "AppEnvironment.h"
#include "AppState.h"
#include "BackupRestore.h"
#include "BackupSettingsGroup.h"
#include "Messages.h"
#include "SchemaVersion.h"
#include "SettingsTab.h"
#include "TLesarieDatensicherungDlg.h"
#include "TLesarieForm.h"
#include "TdlgAufServer.h"
#include "TfrmLesarieUpdate.h"
#include "TfrmLesarieVersionsinfo.h"

#include <QVBoxLayout>

namespace MaintenanceWindows {

TLesarieDatensicherungDlg* createBackupDialog(TLesarieForm& form)
{
    auto* dialog = new TLesarieDatensicherungDlg(form.services(), form.database(), &form);
    // The form's signal and the button in the settings group both open this one dialog.
    QObject::connect(&form, &TLesarieForm::backupRequested, dialog, &QDialog::exec);

    auto* group = new BackupSettingsGroup(form.settingsTab());
    form.settingsTab()->groupsLayout()->addWidget(group);
    QObject::connect(group, &BackupSettingsGroup::backupClicked, dialog, &QDialog::exec);
    // With the form as context object, Qt drops the connection when the form is destroyed, so the
    // captured reference is not used afterwards.
    QObject::connect(group, &BackupSettingsGroup::restoreClicked, &form, [&form] {
        if (!BackupRestore::run(form.services().messages, form.database(), AppState::iniFilePath()))
            return;
        // The lists still hold the replaced data: the program starts anew on
        // the restored database, as after a change of the genre list.
        AppState::setRestartRequested(true);
        // Closing comes after the flag is set, so code that runs during the close already sees the
        // restart request.
        form.close();
    });
    return dialog;
}

TfrmLesarieVersionsinfo* createVersionWindow(TLesarieForm& form)
{
    auto* window = new TfrmLesarieVersionsinfo(&form);
    QObject::connect(&form, &TLesarieForm::versionWindowRequested, window, &QDialog::exec);
    return window;
}

TfrmLesarieUpdate* createUpdateWindow(TLesarieForm& form)
{
    auto* window =
        new TfrmLesarieUpdate(form.services(), form.actDoUpdate(), form.actDoUpdateJetzt(), &form);
    // A signal emitted before this connection exists is lost, so this function has to run before
    // the form emits settingsRead.
    QObject::connect(&form, &TLesarieForm::settingsRead, window,
                     &TfrmLesarieUpdate::applyStartupSettings);
    return window;
}

TdlgAufServer* createServerTransferDialog(TLesarieForm& form)
{
    auto* dialog = new TdlgAufServer(
        form.services().messages,
        SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion()), &form);
    QObject::connect(&form, &TLesarieForm::serverTransferRequested, dialog, [&form, dialog] {
        Database& db = form.database();
        const QString caption = QString::fromUtf8(TdlgAufServer::Caption);
        // Both checks run at each request, not at creation, because the open library can differ by
        // then.
        if (db.onServer()) {
            form.services().messages.information(
                QStringLiteral("Die Bibliothek liegt schon auf dem Server (%1).")
                    .arg(db.server().describe()),
                caption);
            return;
        }
        if (db.filePath().isEmpty()) {
            form.services().messages.error(
                QStringLiteral("Die Datei der Bibliothek ist nicht bekannt; die Lesarie hat "
                               "keine Bibliothek geöffnet."),
                caption);
            return;
        }
        // The paths must be handed over first, since exec() blocks until the dialog is closed.
        dialog->prepare(db.filePath(), AppState::iniFilePath());
        dialog->exec();
        // The dialog's own flag decides, not the result of exec(); if no switch took place, the
        // program carries on with the file.
        if (dialog->switchedToServer()) {
            // The lists hold the file's rows: the program starts anew on the
            // server library, as after a restore.
            AppState::setRestartRequested(true);
            form.close();
        }
    });
    return dialog;
}

} // namespace MaintenanceWindows

/*
 * Shows the backup dialog and carries out the backup of the library and its settings file into a
 * chosen folder. Each showing loads the folder last stored; okClicked() then calls runBackup(),
 * which stores the folder, makes it, writes the database copy and then the settings copy, and logs
 * each outcome. Both halves are tried even if the first fails, and their failures are gathered in
 * one Outcome that decides whether the dialog closes. The work runs on the window's own thread, so
 * the progress callback has to keep the display alive.
 */
#include "TLesarieDatensicherungDlg.h"

#include "AppState.h"
#include "Database.h"
#include "IniKeys.h"
#include "LibraryBackup.h"
#include "LibraryTransfer.h"
#include "Messages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr char Caption[] = "Datensicherung";
constexpr char LabelFolder[] = "Zielpfad  ";
constexpr char GroupLog[] = "Informationen zum Kopiervorgang";
constexpr char CaptionCopy[] = "Kopieren";
constexpr char CaptionCancel[] = "Abbrechen";
constexpr char TitleFolderDialog[] = "Bitte Pfad für Datensicherung auswählen";
constexpr char LogBegin[] = "Datensicherung beginnt";
constexpr char LogCopy[] = "Kopiere ";
constexpr char LogArrow[] = " ==> ";
constexpr char LogSuccess[] = "==> Erfolgreich";
constexpr char LogFailure[] = "==> F e h l e r";
constexpr char LogReason[] = "    Grund: ";
constexpr char TextDone[] = "Kopiervorgang beendet - Meldungen kontrollieren";
constexpr char CaptionFailed[] = "Datensicherung fehlgeschlagen";
constexpr char TextFailed[] = "Die Datensicherung ist fehlgeschlagen:\r\n\r\n";
constexpr char TextFailedHint[] =
    "\r\n\r\nDie Meldungen stehen im Fenster der Datensicherung. Wählen Sie einen anderen "
    "Zielpfad und kopieren Sie noch einmal, oder schließen Sie mit \"Abbrechen\".";
constexpr char ReasonNotOpen[] = "Die Datenbank ist nicht geöffnet";
constexpr char ReasonSameFile[] =
    "Das Ziel ist die Datenbank selbst; bitte einen anderen Ordner wählen";
constexpr char ReasonOwnFolder[] =
    "Das Ziel ist der Ordner der Datenbank selbst; bitte einen anderen Ordner wählen";
constexpr int DialogHeight = 250;

// A backup in the folder the library itself lives in is no backup: the
// medium that loses the library loses the copy too, and the copy of the
// database would be the database. The settings file is not put there either.
bool isFolderOf(const QString& folder, const QString& file)
{
    // Without a database file there is no folder to compare with, so no target is refused on this
    // ground.
    if (file.isEmpty())
        return false;
    // Canonical paths resolve symbolic links and "..", so the same folder is recognised under
    // another spelling. They are empty for a path that does not exist: the folder must therefore
    // be made before this is called, and the test for empty keeps two missing folders from
    // counting as equal.
    const QString target = QFileInfo(folder).canonicalFilePath();
    return !target.isEmpty() &&
           target == QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();
}

} // namespace

// The dialog keeps a reference to the database, which must outlive it. Nothing is read from the
// settings here; that waits for showEvent().
TLesarieDatensicherungDlg::TLesarieDatensicherungDlg(Services services, Database& database,
                                                     QWidget* parent)
    : QDialog(parent), m_services(services), m_db(database)
{
    setObjectName(QStringLiteral("TLesarieDatensicherungDlg"));
    setWindowTitle(QString::fromUtf8(Caption));
    setModal(true);
    setFixedHeight(DialogHeight);
    setMinimumWidth(560);

    auto* v = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString::fromUtf8(LabelFolder), this);
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QStringLiteral("btnEdtDatensicherungsPfad"));
    m_folder->setAccessibleName(QString::fromUtf8(LabelFolder).trimmed());
    label->setBuddy(m_folder);
    m_folderButton = new QToolButton(this);
    m_folderButton->setObjectName(QStringLiteral("btnEdtDatensicherungsPfadOrdner"));
    m_folderButton->setText(QStringLiteral("…"));
    m_folderButton->setToolTip(QString::fromUtf8(TitleFolderDialog));
    m_folderButton->setAccessibleName(QStringLiteral("Ordner wählen"));
    m_folderButton->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(label);
    row->addWidget(m_folder, 1);
    row->addWidget(m_folderButton);
    v->addLayout(row);

    auto* group = new QGroupBox(QString::fromUtf8(GroupLog), this);
    group->setObjectName(QStringLiteral("gbInformationen"));
    group->setAccessibleName(group->title());
    auto* gl = new QVBoxLayout(group);
    m_log = new QPlainTextEdit(group);
    m_log->setObjectName(QStringLiteral("memoDatensicherung"));
    m_log->setAccessibleName(group->title());
    m_log->setReadOnly(true);
    // Has to follow setReadOnly(), which sets the interaction flags itself and would overwrite
    // these. Keyboard selection lets the log be read and copied without a mouse.
    m_log->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_log->setTabChangesFocus(true);
    gl->addWidget(m_log);
    v->addWidget(group, 1);

    auto* buttons = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbDatensicherung"));
    m_progress->setAccessibleName(QStringLiteral("Fortschritt der Datensicherung"));
    m_progress->setMaximumHeight(16);
    m_progress->hide();
    m_okBtn = new QPushButton(QString::fromUtf8(CaptionCopy), this);
    m_okBtn->setObjectName(QStringLiteral("OKBtn"));
    m_okBtn->setDefault(true);
    // Stays disabled until the folder field holds some text, which the textChanged connection
    // below watches.
    m_okBtn->setEnabled(false);
    m_cancelBtn = new QPushButton(QString::fromUtf8(CaptionCancel), this);
    m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addWidget(m_progress, 1);
    buttons->addStretch();
    buttons->addWidget(m_okBtn);
    buttons->addWidget(m_cancelBtn);
    v->addLayout(buttons);

    connect(m_folder, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_okBtn->setEnabled(!t.isEmpty()); });
    connect(m_folderButton, &QToolButton::clicked, this, &TLesarieDatensicherungDlg::chooseFolder);
    connect(m_okBtn, &QPushButton::clicked, this, &TLesarieDatensicherungDlg::okClicked);
    connect(m_cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TLesarieDatensicherungDlg::showEvent(QShowEvent* e)
{
    // Each showing reads the stored folder again; a damaged INI file reads as
    // an empty folder.
    const QString ini = AppState::iniFilePath();
    m_initialFolder = ini.isEmpty() ? QString() : readKey(IniFile(ini), IniKeys::SicherungPfad);
    // textChanged is emitted only when the text differs from what the field already holds, so the
    // state of the copy button is also set directly below.
    m_folder->setText(m_initialFolder);
    m_okBtn->setText(QString::fromUtf8(CaptionCopy));
    m_okBtn->setEnabled(!m_folder->text().isEmpty());
    // rect() starts at 0,0, so its centre is half the dialog's size. On a free area of 1920 x 1080
    // at 0,0, a dialog of 560 x 250 goes to (959 - 279, 539 - 124) = (680, 415).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(e);
    m_folder->setFocus();
}

void TLesarieDatensicherungDlg::chooseFolder()
{
    // The search starts at the folder stored when the dialog was shown; text typed since then is
    // used only if none was stored. An empty answer means nothing was chosen and leaves the field
    // as it is.
    const QString chosen = m_services.messages.folderName(
        QString::fromUtf8(TitleFolderDialog),
        m_initialFolder.isEmpty() ? m_folder->text() : m_initialFolder);
    if (!chosen.isEmpty())
        m_folder->setText(chosen);
}

void TLesarieDatensicherungDlg::log(const QString& line)
{
    m_log->appendPlainText(line);
    // Moves to the end after each line, so the newest message is in view even if the reader had
    // scrolled up.
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

// Writes the outcome below the "Kopiere" line that runBackup() logged just before; the two calls
// belong together for each file.
void TLesarieDatensicherungDlg::logResult(bool ok, const QString& reason)
{
    if (ok) {
        log(QString::fromUtf8(LogSuccess));
        return;
    }
    log(QString::fromUtf8(LogFailure));
    if (!reason.isEmpty())
        log(QString::fromUtf8(LogReason) + reason);
}

// Returns the failures of both copies, each starting with its file name; it shows no box itself,
// which is left to okClicked(). The log is not emptied first, so a second try is added below the
// first.
TLesarieDatensicherungDlg::Outcome TLesarieDatensicherungDlg::runBackup()
{
    Outcome outcome;
    log(QString::fromUtf8(LogBegin));
    QString target = m_folder->text();
    // File names are appended directly further down, so "/media/stick" has to become
    // "/media/stick/".
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    const QString ini = AppState::iniFilePath();
    // Stored before anything is copied, so the folder is offered again even after a failed backup,
    // and the settings file copied further down already contains it.
    if (!ini.isEmpty())
        writeKey(IniFile(ini), IniKeys::SicherungPfad, target);

    // Blocks a second run and closing by button while the copy is under way, since the progress
    // callback lets events be handled in between. All three buttons are enabled again at the end.
    m_okBtn->setEnabled(false);
    m_cancelBtn->setEnabled(false);
    m_folderButton->setEnabled(false);

    // The database in use, wherever "Datenbank"/"Pfad" keeps it.
    const QString dbTarget = target + QLatin1String(Database::FileName);
    log(QString::fromUtf8(LogCopy) + QLatin1String(Database::FileName) +
        QString::fromUtf8(LogArrow) + dbTarget);
    // Comes before the checks below, because they compare canonical paths, which exist only for a
    // folder that is there.
    LibraryBackup::Result r = LibraryBackup::makeFolder(target);
    const QString live = m_db.filePath();
    // Kept in a variable of its own because `r` is reused: the settings file further down is
    // refused for the same reason.
    const bool ownFolder = r.ok && isFolderOf(target, live);
    // The second check catches what the folder test cannot: a target in another folder whose file
    // is a symbolic link to the live database. Writing there would hit the library itself.
    if (ownFolder)
        r = LibraryBackup::Result::failure(QString::fromUtf8(ReasonOwnFolder));
    else if (r.ok && !live.isEmpty() && QFileInfo(dbTarget).exists() &&
             QFileInfo(dbTarget).canonicalFilePath() == QFileInfo(live).canonicalFilePath())
        r = LibraryBackup::Result::failure(QString::fromUtf8(ReasonSameFile));
    if (r.ok) {
        // A range of 0 to 0 makes the bar show plain activity until the first call of the callback
        // brings a total.
        m_progress->setRange(0, 0);
        m_progress->show();
        auto progress = [this](int done, int total) {
            // 0 of 0 while the copy is checked: the bar shows it is busy.
            m_progress->setRange(0, total);
            m_progress->setValue(done);
            // The copy occupies this thread, so without this call the bar would not be repainted.
            // User input is held back, so no click or key press can act on the dialog in the
            // middle of the copy.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        // The order of the cases matters: a server library is asked for first, then an open
        // database is copied through its connection, and a closed one straight from its file if
        // the path is known. With neither, the backup fails with a reason.
        if (m_db.onServer()) {
            // A library on a server has no file to copy: its backup is a
            // snapshot of the server's tables as one moment saw them, in a
            // library file of the program's own format, which the restore
            // reads back.
            const LibraryTransfer::Result saved = LibraryTransfer::backupServerToFile(
                m_db.server(), dbTarget, [&progress](const QString&, qint64 done, qint64 total) {
                    // The progress bar counts in int, while rows are counted in 64 bits. Up to
                    // 1000000000 rows the scale is 1; 2500000000 rows give 2 + 1 = 3, so the bar
                    // runs to 833333333. Both values are divided by the same scale, which keeps
                    // the proportion.
                    const qint64 scale = total > 1000000000 ? total / 1000000000 + 1 : 1;
                    progress(int(done / scale), int(total / scale));
                    return true;
                });
            r = saved.ok ? LibraryBackup::Result::success()
                         : LibraryBackup::Result::failure(saved.reason);
        } else if (m_db.isOpen())
            r = LibraryBackup::snapshotDatabase(m_db, dbTarget, progress);
        else if (!live.isEmpty())
            r = LibraryBackup::snapshotFile(live, dbTarget, progress);
        else
            r = LibraryBackup::Result::failure(QString::fromUtf8(ReasonNotOpen));
        m_progress->hide();
    }
    logResult(r.ok, r.reason);
    if (!r.ok)
        outcome.failures << QLatin1String(Database::FileName) + QStringLiteral(": ") + r.reason;

    const QString iniName = QFileInfo(ini).fileName();
    log(QString::fromUtf8(LogCopy) + ini + QString::fromUtf8(LogArrow) + target + iniName);
    // The settings file is tried whatever became of the database. Making the folder again gives
    // this half a result of its own, so a folder that cannot be made is reported for both files.
    r = ownFolder ? LibraryBackup::Result::failure(QString::fromUtf8(ReasonOwnFolder))
                  : LibraryBackup::makeFolder(target);
    if (r.ok)
        r = LibraryBackup::copyFileSafely(ini, target + iniName);
    logResult(r.ok, r.reason);
    if (!r.ok)
        outcome.failures << iniName + QStringLiteral(": ") + r.reason;

    // Follows the text in the field rather than simply switching on, by the same rule as in the
    // textChanged connection.
    m_okBtn->setEnabled(!m_folder->text().isEmpty());
    m_cancelBtn->setEnabled(true);
    m_folderButton->setEnabled(true);
    return outcome;
}

void TLesarieDatensicherungDlg::okClicked()
{
    const Outcome outcome = runBackup();
    // Only a run in which both files were copied closes the dialog as accepted; one failure is
    // enough to keep it open.
    if (outcome.ok()) {
        m_services.messages.show(QString::fromUtf8(TextDone));
        accept();
        return;
    }
    // A failed backup says so in a box of its own and keeps the dialog with
    // its log open: the librarian reads why, and picks another medium or
    // gives up with "Abbrechen".
    m_services.messages.error(QString::fromUtf8(TextFailed) +
                                  outcome.failures.join(QStringLiteral("\r\n")) +
                                  QString::fromUtf8(TextFailedHint),
                              QString::fromUtf8(CaptionFailed));
    // Puts the focus on the copy button, so that Enter starts another try once the message box is
    // closed.
    m_okBtn->setFocus();
}

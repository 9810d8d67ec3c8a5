/*
 * Lets the user move the library file to a PostgreSQL server and, if wanted, switch the settings
 * to it. prepare() has to run before each showing: it sets the source file and INI path that the
 * transfer later uses, and fills the fields from the settings. start() then works on one snapshot
 * of the fields, and its progress callback handles events so that the window stays alive during
 * the transfer. Two flags link the nested calls: m_running turns closing into cancelling, and
 * m_cancel carries that wish to the callback. After success m_switched records whether the
 * settings now point at the server.
 */
#include "TdlgAufServer.h"

#include "IniFile.h"
#include "LibraryTransfer.h"
#include "Messages.h"
#include "ServerTransferCommand.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The labels of the fields end in a colon, which the constructor chops off for the accessible
// names: "Port:" is announced as "Port". A label without the colon would lose its last letter.
constexpr char LabelFile[] = "Datei der Bibliothek:";
constexpr char GroupServer[] = "PostgreSQL-Server";
constexpr char LabelHost[] = "Server (Rechner):";
constexpr char LabelPort[] = "Port:";
constexpr char LabelName[] = "Datenbank:";
constexpr char LabelUser[] = "Benutzer:";
constexpr char LabelService[] = "Dienst (pg_service.conf):";
constexpr char PortDefault[] = "Standard";
constexpr char TextHint[] =
    "Die Datenbank auf dem Server muss leer sein. Das Kennwort steht in der Kennwortdatei "
    "von PostgreSQL (~/.pgpass) oder in der Dienstdatei. Die Datei der Bibliothek wird nicht "
    "verändert.";
constexpr char TextSwitch[] = "Danach mit der Bibliothek auf dem Server arbeiten (Neustart)";
constexpr char TextStart[] = "&Übertragen";
constexpr char TextClose[] = "&Schließen";
constexpr char TextCancel[] = "&Abbrechen";
constexpr char TextReady[] = "Bereit";
constexpr char TextNoName[] = "Bitte den Namen der Datenbank auf dem Server angeben.";
// Filled with the reason from useServerLibrary(). The transfer has succeeded by then, so the text
// speaks of the INI file alone.
constexpr char TextSwitchFailed[] = "Die INI-Datei konnte nicht umgestellt werden; die Lesarie "
                                    "arbeitet weiter mit der Datei.\r\r%1";
constexpr char TextRestart[] =
    "\r\rDie Lesarie startet jetzt neu und arbeitet dann mit der Bibliothek auf dem Server.";
constexpr char StepAccessible[] = "Fortschritt: %1";

} // namespace

// Messages is held by reference and must outlive the dialog. The constructor leaves the file and
// server fields empty; prepare() fills them.
TdlgAufServer::TdlgAufServer(Messages& messages, const QString& programVersionNumber,
                             QWidget* parent)
    : QDialog(parent), m_messages(messages), m_programVersion(programVersionNumber)
{
    setObjectName(QStringLiteral("TdlgAufServer"));
    setWindowTitle(QString::fromUtf8(Caption));
    setModal(true);
    setMinimumWidth(520);

    auto* v = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    auto* fileLabel = new QLabel(QString::fromUtf8(LabelFile), this);
    m_file = new QLineEdit(this);
    m_file->setObjectName(QStringLiteral("edtAufServerDatei"));
    m_file->setReadOnly(true);
    m_file->setAccessibleName(QString::fromUtf8(LabelFile).chopped(1));
    fileLabel->setBuddy(m_file);
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(m_file, 1);
    v->addLayout(fileRow);

    auto* group = new QGroupBox(QString::fromUtf8(GroupServer), this);
    group->setObjectName(QStringLiteral("gbAufServer"));
    group->setAccessibleName(group->title());
    auto* form = new QFormLayout(group);
    // Builds one text row of the server group. The rows appear in the order of the calls, which is
    // why the port row is built between two of them.
    auto field = [&](const char* label, const char* name) {
        auto* e = new QLineEdit(group);
        e->setObjectName(QString::fromLatin1(name));
        e->setAccessibleName(QString::fromUtf8(label).chopped(1));
        form->addRow(QString::fromUtf8(label), e);
        return e;
    };
    m_host = field(LabelHost, "edtAufServerServer");
    m_port = new QSpinBox(group);
    m_port->setObjectName(QStringLiteral("edtAufServerPort"));
    m_port->setRange(0, 65535);
    // Shown in place of the lowest value, so 0 reads "Standard". settings() passes it on as 0, and
    // useServerLibrary() stores that as an empty port.
    m_port->setSpecialValueText(QString::fromUtf8(PortDefault));
    m_port->setAccessibleName(QString::fromUtf8(LabelPort).chopped(1));
    form->addRow(QString::fromUtf8(LabelPort), m_port);
    m_name = field(LabelName, "edtAufServerName");
    m_user = field(LabelUser, "edtAufServerBenutzer");
    m_service = field(LabelService, "edtAufServerDienst");
    v->addWidget(group);

    auto* hint = new QLabel(QString::fromUtf8(TextHint), this);
    hint->setObjectName(QStringLiteral("lblAufServerHinweis"));
    hint->setWordWrap(true);
    hint->setAccessibleName(hint->text());
    v->addWidget(hint);

    m_switch = new QCheckBox(QString::fromUtf8(TextSwitch), this);
    m_switch->setObjectName(QStringLiteral("cbAufServerUmstellen"));
    m_switch->setAccessibleName(m_switch->text());
    m_switch->setChecked(true);
    v->addWidget(m_switch);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbAufServer"));
    m_progress->setAccessibleName(QStringLiteral("Fortschritt der Übertragung"));
    // A range of 0 to 1 shows an empty bar; 0 to 0 would show a busy one although nothing is
    // running.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    v->addWidget(m_progress);
    m_step = new QLabel(QString::fromUtf8(TextReady), this);
    m_step->setObjectName(QStringLiteral("lblAufServerSchritt"));
    m_step->setAccessibleName(QString::fromUtf8(StepAccessible).arg(m_step->text()));
    v->addWidget(m_step);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_startBtn = new QPushButton(QString::fromUtf8(TextStart), this);
    m_startBtn->setObjectName(QStringLiteral("btnAufServerStart"));
    m_startBtn->setAccessibleName(QStringLiteral("Übertragen"));
    m_startBtn->setDefault(true);
    m_closeBtn = new QPushButton(QString::fromUtf8(TextClose), this);
    m_closeBtn->setObjectName(QStringLiteral("btnAufServerSchliessen"));
    m_closeBtn->setAccessibleName(QStringLiteral("Schließen"));
    buttons->addWidget(m_startBtn);
    buttons->addWidget(m_closeBtn);
    v->addLayout(buttons);

    connect(m_startBtn, &QPushButton::clicked, this, &TdlgAufServer::start);
    connect(m_closeBtn, &QPushButton::clicked, this, &TdlgAufServer::reject);
}

// Escape and the window's close button arrive here as well as "Schließen". During a transfer the
// dialog must stay, because start() is still on the call stack and uses its widgets; the wish is
// noted and picked up at the next progress report.
void TdlgAufServer::reject()
{
    if (m_running)
        m_cancel = true;
    else
        QDialog::reject();
}

void TdlgAufServer::prepare(const QString& sourceFile, const QString& iniPath)
{
    m_iniPath = iniPath;
    // The dialog can be shown more than once, so the result of an earlier move is cleared.
    m_switched = false;
    // Shown with the platform's separators; start() converts the text back before using it as a
    // path.
    m_file->setText(QDir::toNativeSeparators(sourceFile));
    // Without an INI path an empty document is read, so the fields show what serverSettings()
    // makes of no entries.
    const ServerSettings s = DatabaseServer::serverSettings(
        iniPath.isEmpty() ? IniDocument() : IniDocument::load(iniPath));
    m_host->setText(s.host);
    m_port->setValue(s.port);
    m_name->setText(s.name);
    m_user->setText(s.user);
    m_service->setText(s.service);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    showStep(QString::fromUtf8(TextReady), 0, 1);
}

// Trims the texts, since a space pasted along with a host or database name would become part of
// it.
ServerSettings TdlgAufServer::settings() const
{
    ServerSettings s;
    s.host = m_host->text().trimmed();
    s.port = m_port->value();
    s.name = m_name->text().trimmed();
    s.user = m_user->text().trimmed();
    s.service = m_service->text().trimmed();
    return s;
}

void TdlgAufServer::showStep(const QString& step, qint64 done, qint64 total)
{
    m_step->setText(step);
    m_step->setAccessibleName(QString::fromUtf8(StepAccessible).arg(step));
    // The bar counts rows; its range is an int.
    const int scale = total > 1000000000 ? int(total / 1000000000 + 1) : 1;
    // Dividing both values by the same scale keeps their ratio. A total of 4000000000 gives scale
    // 5 and a range of 800000000, which fits an int. A total of 0 makes the bar show that it is
    // busy.
    m_progress->setRange(0, int(total / scale));
    m_progress->setValue(int(done / scale));
}

// Called in pairs around the transfer. The close button is left out of the disabled widgets
// because it serves as "Abbrechen" meanwhile.
void TdlgAufServer::setRunning(bool running)
{
    m_running = running;
    // Cleared on both calls: a wish left over from an earlier run must not stop the next one at
    // its first report. After the transfer its result, not this flag, tells how it ended.
    m_cancel = false;
    for (QWidget* w : std::initializer_list<QWidget*>{m_host, m_port, m_name, m_user, m_service,
                                                      m_switch, m_startBtn})
        w->setEnabled(!running);
    m_closeBtn->setText(QString::fromUtf8(running ? TextCancel : TextClose));
    m_closeBtn->setAccessibleName(running ? QStringLiteral("Abbrechen")
                                          : QStringLiteral("Schließen"));
}

void TdlgAufServer::start()
{
    const QString caption = QString::fromUtf8(Caption);
    // Read once, so the server written to the INI file is the one the library was moved to.
    const ServerSettings s = settings();
    // One of the two is enough, as a service entry can name the database itself.
    if (s.name.isEmpty() && s.service.isEmpty()) {
        m_messages.error(QString::fromUtf8(TextNoName), caption);
        m_name->setFocus();
        return;
    }
    // Has to come before the transfer: its callback handles clicks, and a second click on the
    // start button would otherwise begin another transfer inside the first.
    setRunning(true);
    const LibraryTransfer::Result result = LibraryTransfer::moveToServer(
        QDir::fromNativeSeparators(m_file->text()), s, m_programVersion,
        [this](const QString& step, qint64 done, qint64 total) {
            showStep(step, done, total);
            // Lets the window draw, and "Abbrechen" be clicked.
            QCoreApplication::processEvents();
            // False hands the wish to cancel to the transfer. It is read after the events, so a
            // click handled just now already counts.
            return !m_cancel;
        });
    // Ends the running state before a message is shown or the dialog closed, so that reject()
    // closes the window again.
    setRunning(false);
    showStep(result.ok ? QStringLiteral("Übertragen und geprüft")
                       : QStringLiteral("Nicht übertragen"),
             result.ok ? 1 : 0, 1);
    // The dialog stays open with its entries, so they can be corrected and the move tried again.
    if (!result.ok) {
        m_messages.error(result.message, caption);
        return;
    }
    if (!m_switch->isChecked()) {
        m_messages.information(result.message, caption);
        accept();
        return;
    }
    QString error;
    // The move itself stands, so its message comes first and the failed switch second. m_switched
    // stays false, and the program goes on with the file.
    if (!ServerTransferCommand::useServerLibrary(m_iniPath, s, &error)) {
        m_messages.information(result.message, caption);
        m_messages.error(QString::fromUtf8(TextSwitchFailed).arg(error), caption);
        accept();
        return;
    }
    // Set before accept(), so that code reacting to the closing dialog already finds it. The
    // restart is announced here but not carried out by the dialog.
    m_switched = true;
    m_messages.information(result.message + QString::fromUtf8(TextRestart), caption);
    accept();
}

/*
 * Runs the program's check for a new version and tells the user the result in message boxes.
 * Start-up, the automatic item and the manual item all lead to one single-shot timer; its timeout
 * reads the control file address anew from the INI file and starts `m_update`, whose signals come
 * back to the handlers below. `m_manualRequested` marks a check still waiting, and the timeout
 * moves it into `m_manualCheck`, which decides whether an unreachable server or an unchanged
 * version is reported. `m_downloadedFileUrl` carries the archive's name from the control file to
 * the success handler, so it has to be cleared before each new check.
 */
#include "TfrmLesarieUpdate.h"

#include "AppEnvironment.h"
#include "AppState.h"
#include "IniKeys.h"
#include "LibraryBackup.h"
#include "LibraryFolder.h"
#include "Messages.h"
#include "Reachability.h"
#include "UpdateControl.h"
#include "VersionBlock.h"
#include "WebUpdate.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

constexpr char Caption[] = "Auf neue Version prüfen";
// Milliseconds. A manual request leaves the shorter interval in the timer, so every place that
// starts an automatic wait after start-up settings or a toggle sets this one again first.
constexpr int CheckAfterStartMs = 20000;
constexpr int CheckOnRequestMs = 2000;

constexpr char CaptionInformation[] = "Informationen";
constexpr char TextNewVersion[] = "ACHTUNG: Es liegt eine neue Programmversion vor:  ";
constexpr char TextNewVersionHow[] =
    "\r\rSie können den ZIP-File gleich herunterladen. Er wird auf ihrem Desktop abgelegt!"
    "\rDen ZIP-File entpacken und die Setup-Datei starten.";
constexpr char TextDeclined[] = "Neue Version wurde vom Benutzer abgelehnt. ";
constexpr char TextDone[] = "Die Updateprüfung ist abgeschlossen!";
constexpr char TextUpToDate[] = "Es liegt keine neue Programmversion vor.\r\r"
                                "Installiert: %1\rAuf dem Update-Server: %2";
constexpr char TextNotOnDesktop[] =
    "Die neue Version konnte nicht auf dem Desktop abgelegt werden:\r%1\r\r%2";

// The temporary folder: the first of $temp, $TEMP and $TMPDIR that is set, else /tmp.
QString temporaryFolder()
{
    // A variable set to an empty text is passed over like one that is not set.
    for (const char* name : {"temp", "TEMP", "TMPDIR"}) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty())
            return v;
    }
    return QStringLiteral("/tmp");
}

// Lets a file name be appended directly. An empty folder stays empty; with a slash added it would
// turn into the root folder.
QString withSlash(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

// Reads the file at each call, so a changed address counts from the next check without a restart.
// Without an INI path the document is empty and controlFileUrl works with its default.
IniDocument currentIni()
{
    const QString path = AppState::iniFilePath();
    return path.isEmpty() ? IniDocument() : IniFile(path).read();
}

} // namespace

TfrmLesarieUpdate::TfrmLesarieUpdate(Services services, QAction* actDoUpdate,
                                     QAction* actDoUpdateJetzt, QWidget* parent)
    : QWidget(parent, Qt::Window), m_services(services), m_actDoUpdate(actDoUpdate),
      m_actDoUpdateJetzt(actDoUpdateJetzt)
{
    setObjectName(QStringLiteral("TfrmLesarieUpdate"));
    setWindowTitle(QString::fromUtf8(Caption));
    setAttribute(Qt::WA_DontShowOnScreen);

    // One timer serves both kinds of check. Starting a running QTimer begins its count again, so
    // several requests before the timeout merge into one check.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("tmrUpdatepruefung"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(CheckAfterStartMs);
    connect(m_timer, &QTimer::timeout, this, &TfrmLesarieUpdate::tmrUpdatepruefungTimer);

    m_ping = new ReachabilityTest(this);
    m_ping->setObjectName(QStringLiteral("Ping1"));
    connect(m_ping, &ReachabilityTest::echoReply, this, &TfrmLesarieUpdate::Ping1EchoReply);

    m_update = new WebUpdate(services.messages, this);
    m_update->setObjectName(QStringLiteral("WebUpdate1"));
    m_update->setTempFolder(temporaryFolder());
    connect(m_update, &WebUpdate::fileDownloaded, this,
            &TfrmLesarieUpdate::WebUpdate1FileDownloaded);
    connect(m_update, &WebUpdate::status, this, &TfrmLesarieUpdate::WebUpdate1Status);
    connect(m_update, &WebUpdate::success, this, &TfrmLesarieUpdate::WebUpdate1Success);
    connect(m_update, &WebUpdate::failed, this, &TfrmLesarieUpdate::WebUpdate1Failed);
    connect(m_update, &WebUpdate::upToDate, this, &TfrmLesarieUpdate::WebUpdate1UpToDate);
    connect(m_update, &WebUpdate::finished, this, &TfrmLesarieUpdate::checkFinished);

    connect(m_actDoUpdate, &QAction::triggered, this, &TfrmLesarieUpdate::actDoUpdateExecute);
    connect(m_actDoUpdateJetzt, &QAction::triggered, this,
            &TfrmLesarieUpdate::actDoUpdateJetztExecute);

    // Looked up once here; applyStartupSettings depends on it.
    m_installed = QFileInfo::exists(withSlash(AppEnvironment::programFolder()) +
                                    QLatin1String(LibraryFolder::InstalledMarker));

    // The timer counts from creation until start-up sets it from the INI file.
    if (m_actDoUpdate->isChecked())
        m_timer->start();
    // "Holen" may be used from the start; the reachability test only adds to it.
    QMetaObject::invokeMethod(this, &TfrmLesarieUpdate::holenEnableRequested, Qt::QueuedConnection);
}

// The timer, the reachability test and the update component were given this widget as parent and
// are deleted with it; the two actions are only borrowed.
TfrmLesarieUpdate::~TfrmLesarieUpdate() = default;

QUrl TfrmLesarieUpdate::controlFileUrl(const IniDocument& ini)
{
    return QUrl(readKey(ini, IniKeys::UpdateSteuerdatei,
                        QString::fromLatin1(IniKeys::UpdateSteuerdateiDefault))
                    .trimmed());
}

// The host for the reachability test. A configured server is taken as it stands; otherwise host
// and port come from the control file address: host "abc" with https and no port gives "abc:443",
// with port 8080 "abc:8080". Empty if that address has no host.
QString TfrmLesarieUpdate::updateHost(const IniDocument& ini)
{
    const QString host = readKey(ini, IniKeys::UpdateServer).trimmed();
    if (!host.isEmpty())
        return host;
    const QUrl control = controlFileUrl(ini);
    const int defaultPort =
        control.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443;
    if (control.host().isEmpty())
        return {};
    // QUrl::host() gives an IPv6 host without its brackets. They are put back, or the colon before
    // the port could not be told from those inside the host.
    const QString name = control.host().contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + control.host() + QLatin1Char(']')
                             : control.host();
    return name + QLatin1Char(':') + QString::number(control.port(defaultPort));
}

// To be called once the INI file has been read. Unticking the action by setChecked emits toggled
// but not triggered, so actDoUpdateExecute does not run and the INI file keeps no entry the
// librarian did not choose.
void TfrmLesarieUpdate::applyStartupSettings(const IniDocument& ini)
{
    // Set before the ping, so that its later answer leaves the timer as it is set here.
    m_timerSetByStartup = true;
    // An installed program is updated by the package manager (its settings
    // template says so): the automatic check is off unless the librarian
    // switched it on, and then the update host is not contacted at start.
    // The manual check stays at hand; it reports an unreachable host itself.
    if (m_installed && !ini.hasKey(QLatin1String(IniKeys::Automatischepruefung.section),
                                   QLatin1String(IniKeys::Automatischepruefung.key)))
        m_actDoUpdate->setChecked(false);
    m_timer->setInterval(CheckAfterStartMs);
    if (m_actDoUpdate->isChecked())
        m_timer->start();
    else
        m_timer->stop();
    // A program that is not installed goes on to the test even with the automatic check off, as
    // the answer also enables or disables the manual item.
    if (m_installed && !m_actDoUpdate->isChecked())
        return;
    m_ping->setHost(updateHost(ini));
    m_ping->ping();
}

void TfrmLesarieUpdate::Ping1EchoReply(int replies)
{
    if (replies > 0) {
        Q_EMIT holenEnableRequested();
        m_actDoUpdateJetzt->setEnabled(true);
        // The test answers in the background, usually after start-up has set
        // the timer from the INI file; that setting stands.
        if (!m_timerSetByStartup)
            m_timer->start();
    } else {
        m_actDoUpdateJetzt->setEnabled(false);
    }
    // Comes last, so a receiver finds the actions and the timer already in their new state.
    Q_EMIT reachabilityTested(replies);
}

void TfrmLesarieUpdate::tmrUpdatepruefungTimer()
{
    // Needed when the method is called directly: a timeout still pending would start a second
    // check.
    m_timer->stop();
    // Taken over and cleared at once, or the next automatic check would count as manual too.
    const bool manual = m_manualRequested;
    m_manualRequested = false;
    // The flags are joined with "or": a manual request makes a running automatic check report its
    // result, while an automatic timeout does not silence a running manual one.
    if (m_update->isRunning()) {
        // One check at a time; the running one answers the request.
        m_manualCheck = m_manualCheck || manual;
        return;
    }
    m_manualCheck = manual;
    // Must be empty before DoUpdate, as WebUpdate1FileDownloaded ignores downloads while a value
    // is held.
    m_downloadedFileUrl.clear();
    if (m_update->runningVersion().isEmpty()) {
        // Read from the program file when first needed, not at start-up.
        const VersionInfo version = runningProgramVersion();
        m_update->setRunningVersion(AppEnvironment::programFileVersion(),
                                    QDate::fromString(version.datum, QStringLiteral("dd.MM.yyyy")));
    }
    m_update->setControlUrl(controlFileUrl(currentIni()));
    m_update->DoUpdate();
}

// Keeps the "url" value of the first download that yields one; the archive, which comes later, is
// then not opened. The read is limited to the size allowed for a control file.
void TfrmLesarieUpdate::WebUpdate1FileDownloaded(const QString& localFile)
{
    if (!m_downloadedFileUrl.isEmpty())
        return;
    QFile f(localFile);
    if (f.open(QIODevice::ReadOnly))
        m_downloadedFileUrl =
            UpdateControl::firstUrlValue(f.read(UpdateControl::MaxControlFileBytes));
}

void TfrmLesarieUpdate::WebUpdate1Status(const QString& text, int statusCode, int)
{
    if (statusCode != WebUpdate::StatusNewVersion)
        return;
    // Takes what follows the first colon: "Version: 7.1" gives " 7.1". Without a colon indexOf
    // returns -1, the cut starts at 0 and the whole text is shown.
    const QString rest = text.mid(text.indexOf(QLatin1Char(':')) + 1);
    m_services.messages.information(QString::fromUtf8(TextNewVersion) + rest +
                                        QString::fromUtf8(TextNewVersionHow),
                                    QString::fromUtf8(CaptionInformation));
}

// Whether the user accepted the download is seen from the archive itself: if it is not in the
// download folder, or the control file gave no usable name, the version counts as declined. The
// closing message follows in each case, after a failed copy too.
void TfrmLesarieUpdate::WebUpdate1Success()
{
    const QString name = UpdateControl::archiveName(m_downloadedFileUrl);
    // No separator is added, so downloadFolder() has to end with one.
    const QString source = m_update->downloadFolder() + name;
    const QString desktop = withSlash(m_services.shell.desktopFolder());
    const QString target = desktop + name;
    if (!name.isEmpty() && QFileInfo(source).isFile()) {
        // The copy is tried only if the folder is there; `r` therefore holds the reason of the
        // step that failed first.
        LibraryBackup::Result r = LibraryBackup::makeFolder(desktop);
        if (r.ok)
            r = LibraryBackup::copyFileSafely(source, target);
        // Removed whatever the copy came to. An archive left behind would make a later declined
        // update look accepted.
        QFile::remove(source);
        if (!r.ok)
            m_services.messages.error(QString::fromUtf8(TextNotOnDesktop).arg(target, r.reason),
                                      QString::fromUtf8(Caption));
    } else {
        m_services.messages.show(QString::fromUtf8(TextDeclined));
    }
    m_services.messages.show(QString::fromUtf8(TextDone));
}

void TfrmLesarieUpdate::WebUpdate1Failed(const QString& reason, bool unreachable)
{
    // A desk without a network would otherwise get this box at every start,
    // in the middle of its work; a check the librarian asked for always answers.
    if (unreachable && !m_manualCheck)
        return;
    // Failures other than an unreachable server are shown for automatic checks as well.
    m_services.messages.error(reason, QString::fromUtf8(Caption));
}

void TfrmLesarieUpdate::WebUpdate1UpToDate(const QString& offered)
{
    if (!m_manualCheck)
        return;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the first value would
    // stay untouched.
    m_services.messages.information(
        QString::fromUtf8(TextUpToDate).arg(m_update->runningVersion(), offered),
        QString::fromUtf8(CaptionInformation));
}

void TfrmLesarieUpdate::actDoUpdateExecute()
{
    // The action toggled its check mark before it was triggered.
    const bool on = m_actDoUpdate->isChecked();
    // A manual request still waiting is given up, since the timer is set anew or stopped below;
    // left set, the flag would make the later automatic check count as manual.
    m_manualRequested = false;
    const QString path = AppState::iniFilePath();
    // "Off" is written too: applyStartupSettings looks for the key's presence and overrides the
    // tick of an installed program only where it is absent. Without an INI path the choice lasts
    // for this run.
    if (!path.isEmpty())
        writeKey(IniFile(path), IniKeys::Automatischepruefung, on);
    m_timer->setInterval(CheckAfterStartMs);
    if (on)
        m_timer->start();
    else
        m_timer->stop();
}

// Also takes over an automatic check still waiting: a click 15 seconds into the 20 leads to one
// check at 17 seconds and none at 20. The automatic setting is left as it is.
void TfrmLesarieUpdate::actDoUpdateJetztExecute()
{
    m_manualRequested = true;
    m_timer->setInterval(CheckOnRequestMs);
    m_timer->start();
}

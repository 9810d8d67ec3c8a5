#pragma once

#include "Shell.h"

#include <QString>
#include <QUrl>
#include <QWidget>

class IniDocument;
class QAction;
class QTimer;
class ReachabilityTest;
class WebUpdate;

// The hidden update window ("Auf neue Version prüfen", never shown): it owns
// the update check's timer, the reachability test of the update host and the
// update component, and handles the two update items of the "Info" menu.
//
// Start-up never waits for the network: the reachability test starts when
// start-up has read the settings (the update host is one of them) and
// reports in the background. Each start, each switching-on of the automatic
// check and each manual request leads to exactly one check.
class TfrmLesarieUpdate : public QWidget
{
    Q_OBJECT
public:
    // `actDoUpdate` is the check item "&Updateprüfung automatisch",
    // `actDoUpdateJetzt` the item "&Neue Version manuell prüfen".
    TfrmLesarieUpdate(Services services, QAction* actDoUpdate, QAction* actDoUpdateJetzt,
                      QWidget* parent = nullptr);
    ~TfrmLesarieUpdate() override;

    // The settings of the update check, from start-up's settings block:
    // the timer gets 20000 ms and runs exactly when the automatic check is
    // ticked; the reachability test of the update host starts. An installed
    // program (updated by the package manager) keeps the automatic check off
    // when the settings do not name it, and tests no host while it is off.
    void applyStartupSettings(const IniDocument& ini);

    // The addresses from the INI file (defaults: the maker's server, HTTPS).
    static QUrl controlFileUrl(const IniDocument& ini);
    static QString updateHost(const IniDocument& ini);

    QTimer* tmrUpdatepruefung() const { return m_timer; }
    ReachabilityTest* Ping1() const { return m_ping; }
    WebUpdate* WebUpdate1() const { return m_update; }
    // The "url" value of the first file of the running check.
    const QString& downloadedFileUrl() const { return m_downloadedFileUrl; }

    // The timer's work: one check. Public so that tests need not wait for it.
    void tmrUpdatepruefungTimer();

Q_SIGNALS:
    // "Holen" of the books tab may be enabled: once shortly after creation
    // (queued, so a connection made right after construction receives it)
    // and again when the update host answered.
    void holenEnableRequested();
    // The reachability test has answered (1 reply or none).
    void reachabilityTested(int replies);
    // A check has ended, whatever its outcome, and its messages were shown.
    void checkFinished();

private:
    void Ping1EchoReply(int replies);
    void WebUpdate1FileDownloaded(const QString& localFile);
    void WebUpdate1Status(const QString& text, int statusCode, int errorCode);
    void WebUpdate1Success();
    void WebUpdate1Failed(const QString& reason, bool unreachable);
    void WebUpdate1UpToDate(const QString& offered);
    void actDoUpdateExecute();
    void actDoUpdateJetztExecute();

    Services m_services;
    QAction* m_actDoUpdate;
    QAction* m_actDoUpdateJetzt;
    QTimer* m_timer = nullptr;
    ReachabilityTest* m_ping = nullptr;
    WebUpdate* m_update = nullptr;
    QString m_downloadedFileUrl;
    bool m_manualRequested = false;
    bool m_manualCheck = false;
    bool m_timerSetByStartup = false;
    // The program folder is an installed one (LibraryFolder::InstalledMarker).
    bool m_installed = false;
};

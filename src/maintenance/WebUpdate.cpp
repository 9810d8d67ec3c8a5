/*
 * Runs an update check as a chain of event-loop callbacks: DoUpdate() prepares a temporary folder
 * and requests the control file, controlArrived() judges it and asks the librarian, and
 * archiveData() and archiveArrived() store and verify the archive. The same m_reply serves both
 * transfers in turn, and a handler that finds it null takes its transfer as already dropped.
 * m_running spans the whole chain. A check closes through end(), directly or by way of fail(),
 * which releases the files and emits finished().
 */
#include "WebUpdate.h"

#include "AppEnvironment.h"
#include "Messages.h"
#include "UpdateControl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

namespace {

constexpr char CaptionUpdate[] = "Auf neue Version prüfen";
constexpr char QuestionDownload[] = "Soll die neue Version jetzt heruntergeladen werden?";
constexpr char StatusNewVersionText[] = "Neue Version gefunden: ";
constexpr char ControlFileName[] = "Steuerdatei.ini";

// Errors where the server was never reached: the network is down, the name
// unknown, the connection refused, or nothing came back in time.
bool isUnreachable(QNetworkReply::NetworkError e)
{
    // OperationCanceledError belongs here because an expired transfer timeout aborts the reply,
    // which then reports this code.
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

QString networkReason(const QNetworkReply* reply)
{
    // Errors with a text of their own come first. The rest fall through to the HTTP status: a 404,
    // for instance, has no case here and is reported with its number and address.
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Der Update-Server nimmt keine Verbindung an.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Der Update-Server %1 wurde nicht gefunden.")
            .arg(reply->url().host());
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Der Update-Server antwortet nicht.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Die Verbindung zum Update-Server wurde unterbrochen.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Die sichere Verbindung (HTTPS) zum Update-Server kam nicht "
                              "zustande.");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Der Update-Server leitet auf eine unzulässige Adresse um.");
    default:
        break;
    }
    // Without an HTTP answer the attribute is invalid and toInt() gives 0, so the general text
    // below is used.
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (http >= 400)
        return QStringLiteral("Der Update-Server meldet den Fehler %1 für %2.")
            .arg(http)
            .arg(reply->url().toDisplayString());
    return QStringLiteral("Netzwerkfehler: %1").arg(reply->errorString());
}

} // namespace

WebUpdate::WebUpdate(Messages& messages, QObject* parent) : QObject(parent), m_messages(messages) {}

WebUpdate::~WebUpdate()
{
    // Ends a running transfer while the members its handlers use still exist; the reply itself is
    // deleted with m_net, a child of this object.
    if (m_reply)
        m_reply->abort();
}

void WebUpdate::setRunningVersion(const QString& version, const QDate& buildDate)
{
    m_runningVersion = version;
    m_runningDate = buildDate;
}

QString WebUpdate::downloadFolder() const
{
    // Empty while no check is running, because end() drops m_dir. The closing slash lets callers
    // append a file name directly.
    return m_dir ? m_dir->path() + QLatin1Char('/') : QString();
}

QNetworkReply* WebUpdate::get(const QUrl& url)
{
    // Created with the first request and kept for later checks.
    if (!m_net)
        m_net = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    // Never follow a redirect from HTTPS to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // A cached control file could hide a newly announced version.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString(QStringLiteral("Lesarie/") + m_runningVersion));
    return m_net->get(request);
}

bool WebUpdate::DoUpdate()
{
    // A second check would overwrite the reply, folder and hash of the first.
    if (m_running)
        return false;
    // Must be set before anything can go wrong, since fail() ignores calls while no check is
    // running.
    m_running = true;
    m_controlBytes.clear();
    m_expectedSha256.clear();
    m_archivePath.clear();

    const QString base = m_tempFolder.isEmpty() ? QDir::tempPath() : m_tempFolder;
    // QTemporaryDir replaces the X's with random characters, so each check gets a new folder;
    // destroying the object deletes the folder with its contents.
    m_dir = std::make_unique<QTemporaryDir>(
        QDir(base).filePath(QStringLiteral("lesarie-update-XXXXXX")));
    if (!m_dir->isValid()) {
        // Reported from the event loop, as every other outcome.
        QMetaObject::invokeMethod(
            this,
            [this, base] {
                fail(QStringLiteral("Im temporären Ordner %1 kann nichts abgelegt werden.")
                         .arg(base));
            },
            Qt::QueuedConnection);
        // True although the check cannot succeed: it counts as started, and the queued call
        // delivers failed() and finished() after the caller has returned.
        return true;
    }
    const QString scheme = m_controlUrl.scheme().toLower();
    if (!m_controlUrl.isValid() || m_controlUrl.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                fail(QStringLiteral("Die Adresse der Steuerdatei ist ungültig: %1")
                         .arg(m_controlUrl.toDisplayString()));
            },
            Qt::QueuedConnection);
        return true;
    }
    m_reply = get(m_controlUrl);
    // Collecting the bytes as they arrive lets an oversized file be stopped early: 65536 bytes are
    // still accepted, 65537 are not.
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        m_controlBytes += m_reply->readAll();
        if (m_controlBytes.size() > UpdateControl::MaxControlFileBytes) {
            QNetworkReply* r = m_reply;
            // Cleared before abort(), which emits finished() at once; controlArrived() then finds
            // no reply and returns, so only the size is reported as the reason.
            m_reply = nullptr;
            r->abort();
            r->deleteLater();
            fail(QStringLiteral(
                "Die Steuerdatei der Updateprüfung ist fehlerhaft: Sie ist zu groß."));
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &WebUpdate::controlArrived);
    return true;
}

void WebUpdate::controlArrived()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    // The reply is still emitting its signal, so it may not be deleted directly; it stays readable
    // until control returns to the event loop.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fail(networkReason(reply), isUnreachable(reply->error()));
        return;
    }
    // Picks up what no readyRead has fetched yet.
    m_controlBytes += reply->readAll();

    // The control file is a downloaded file like the archive.
    const QString controlPath = downloadFolder() + QLatin1String(ControlFileName);
    QFile f(controlPath);
    // Writing is buffered, so flush() is needed to notice a full disk here.
    if (!f.open(QIODevice::WriteOnly) || f.write(m_controlBytes) != m_controlBytes.size() ||
        !f.flush()) {
        fail(QStringLiteral("Im temporären Ordner %1 kann nichts abgelegt werden.")
                 .arg(downloadFolder()));
        return;
    }
    // Closed before the signal, so that receivers find a complete file that is no longer open.
    f.close();
    Q_EMIT fileDownloaded(controlPath);

    const UpdateControl::ControlFile control = UpdateControl::parse(m_controlBytes);
    if (!control.isValid()) {
        fail(QStringLiteral("Die Steuerdatei der Updateprüfung ist fehlerhaft: ") + control.error);
        return;
    }
    if (!UpdateControl::offersNewer(control, m_runningVersion, m_runningDate)) {
        Q_EMIT upToDate(UpdateControl::offeredText(control));
        end();
        return;
    }
    Q_EMIT status(QLatin1String(StatusNewVersionText) + UpdateControl::offeredText(control),
                  StatusNewVersion, 0);
    // Directly connected slots of status() have run by now. If the check ended meanwhile, its
    // folder is gone and nothing more may be asked or stored.
    if (!m_running)
        return;

    // Settled before the question, so the librarian is not asked about a download that cannot
    // start.
    const QUrl archive = UpdateControl::archiveUrl(m_controlUrl, control.url);
    if (archive.isEmpty()) {
        fail(QStringLiteral("Die Steuerdatei nennt keine sichere Adresse für die neue Version: %1")
                 .arg(control.url));
        return;
    }
    if (!m_messages.askYesNo(QString::fromUtf8(QuestionDownload),
                             QString::fromUtf8(CaptionUpdate))) {
        // Declined: the check ends well, without an archive.
        Q_EMIT success();
        end();
        return;
    }

    // `control` is gone once this method returns, while archiveArrived() needs the checksum and
    // path later.
    m_expectedSha256 = control.sha256;
    m_archivePath = downloadFolder() + UpdateControl::archiveName(control.url);
    m_archive = std::make_unique<QFile>(m_archivePath);
    if (!m_archive->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("Im temporären Ordner %1 kann nichts abgelegt werden.")
                 .arg(downloadFolder()));
        return;
    }
    // Fed chunk by chunk in archiveData(), so the archive need not be held in memory or read
    // again.
    m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    m_received = 0;
    m_writeFailed = false;
    m_reply = get(archive);
    connect(m_reply, &QNetworkReply::readyRead, this, &WebUpdate::archiveData);
    connect(m_reply, &QNetworkReply::finished, this, &WebUpdate::archiveArrived);
}

void WebUpdate::archiveData()
{
    if (!m_reply || !m_archive)
        return;
    const QByteArray chunk = m_reply->readAll();
    m_received += chunk.size();
    // Count and hash cover what was received, even after a failed write. The failure is only noted
    // here; archiveArrived() reports it when the transfer is over.
    m_hash->addData(chunk);
    if (!m_writeFailed && m_archive->write(chunk) != chunk.size())
        m_writeFailed = true;
}

void WebUpdate::archiveArrived()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // Fetches the last bytes, and must come before m_reply is cleared because archiveData() reads
    // through it.
    archiveData();
    m_reply = nullptr;
    reply->deleteLater();
    // The result is kept because the end of the archive may reach the disk only now, and close()
    // returns nothing.
    const bool flushed = m_archive->flush();
    m_archive->close();

    const QString name = QFileInfo(m_archivePath).fileName();
    auto discard = [this] {
        m_archive.reset();
        QFile::remove(m_archivePath);
    };
    // The checks below run from the most specific reason to the most general. A download that was
    // cut off also has a wrong checksum, but should be reported as cut off and not as falsified.
    if (reply->error() != QNetworkReply::NoError) {
        discard();
        fail(QStringLiteral("Der Download der neuen Version (%1) ist fehlgeschlagen: %2")
                 .arg(name, networkReason(reply)));
        return;
    }
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // A server may leave the length out; then the checksum alone decides. With 5000 bytes
    // announced and 4200 received, the message reads "4200 von 5000 Bytes".
    if (announced.isValid() && announced.toLongLong() != m_received) {
        discard();
        fail(QStringLiteral("Der Download der neuen Version (%1) ist unvollständig: %2 von %3 "
                            "Bytes.")
                 .arg(name)
                 .arg(m_received)
                 .arg(announced.toLongLong()));
        return;
    }
    if (m_writeFailed || !flushed) {
        // Taken before discard() destroys the file object that holds the text.
        const QString why = m_archive->errorString();
        discard();
        fail(QStringLiteral("Die neue Version (%1) kann im temporären Ordner nicht gespeichert "
                            "werden: %2")
                 .arg(name, why));
        return;
    }
    if (m_hash->result() != m_expectedSha256) {
        discard();
        fail(QStringLiteral("Die heruntergeladene Datei %1 ist beschädigt oder verfälscht: Ihre "
                            "Prüfsumme (SHA-256) stimmt nicht mit der Steuerdatei überein. Die "
                            "Datei wurde gelöscht.")
                 .arg(name));
        return;
    }
    // The file object is released first, so that a receiver can move the archive away. end()
    // deletes the folder right after success(), so whatever is still in it by then is lost.
    m_archive.reset();
    Q_EMIT fileDownloaded(m_archivePath);
    Q_EMIT success();
    end();
}

void WebUpdate::fail(const QString& reason, bool unreachable)
{
    // Keeps a check that has already ended from reporting a second outcome.
    if (!m_running)
        return;
    Q_EMIT failed(reason, unreachable);
    end();
}

void WebUpdate::end()
{
    if (m_reply) {
        QNetworkReply* r = m_reply;
        // Cleared before abort() for the same reason as in DoUpdate(): the handlers must not take
        // the cancelled transfer for a result.
        m_reply = nullptr;
        r->abort();
        r->deleteLater();
    }
    // The archive is closed before its folder is removed, since Windows does not delete open
    // files.
    m_archive.reset();
    m_hash.reset();
    m_dir.reset();
    // Reset before finished(), so that a slot of that signal can start the next check at once.
    m_running = false;
    Q_EMIT finished();
}

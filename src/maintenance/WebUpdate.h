#pragma once

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class Messages;
class QCryptographicHash;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryDir;

// The program's update component: one complete check against the control
// file on the update server (format in UpdateControl.h).
//
// A check fetches the control file, compares its version with the running
// program's and, when it offers a newer one, reports it (status 5), asks the
// librarian once whether to download it, and downloads the archive into a
// folder of its own under the temporary folder. The archive is checked
// against the announced length and the SHA-256 the control file names; a
// download that is cut off or does not match is deleted and never
// reported as downloaded. Nothing downloaded is ever started or unpacked.
//
// Everything runs on the user-interface thread without blocking it: DoUpdate()
// returns at once, and the signals follow from the event loop. The files of a
// check live until finished(); whoever handles success() takes the archive
// out of downloadFolder() before that.
class WebUpdate : public QObject
{
    Q_OBJECT
public:
    // The status code that reports a newer version, text "Neue Version gefunden: <version>".
    static constexpr int StatusNewVersion = 5;
    static constexpr int DefaultTransferTimeoutMs = 30000;

    WebUpdate(Messages& messages, QObject* parent = nullptr);
    ~WebUpdate() override;

    void setControlUrl(const QUrl& url) { m_controlUrl = url; }
    QUrl controlUrl() const { return m_controlUrl; }
    void setTempFolder(const QString& folder) { m_tempFolder = folder; }
    void setRunningVersion(const QString& version, const QDate& buildDate);
    const QString& runningVersion() const { return m_runningVersion; }
    // A transfer that receives nothing for this long is given up.
    void setTransferTimeout(int ms) { m_timeoutMs = ms; }

    // Starts a complete check. False when a check is running already.
    bool DoUpdate();
    bool isRunning() const { return m_running; }
    // The folder that holds the files of the running check.
    QString downloadFolder() const;

Q_SIGNALS:
    void status(const QString& text, int statusCode, int errorCode);
    // A file was fetched: the control file first, then the archive.
    void fileDownloaded(const QString& localFile);
    // The check found a newer version and ended with all files fetched, or
    // with none when the librarian declined the download.
    void success();
    // The server offers nothing newer than the running program.
    void upToDate(const QString& offered);
    // The check could not be completed. `unreachable`: the server could not
    // be reached at all (no network, refused, no answer).
    void failed(const QString& reason, bool unreachable);
    // Every check ends with this, after one of the signals above.
    void finished();

private:
    QNetworkReply* get(const QUrl& url);
    void controlArrived();
    void archiveData();
    void archiveArrived();
    void fail(const QString& reason, bool unreachable = false);
    void end();

    Messages& m_messages;
    QUrl m_controlUrl;
    QString m_tempFolder;
    QString m_runningVersion;
    QDate m_runningDate;
    int m_timeoutMs = DefaultTransferTimeoutMs;

    bool m_running = false;
    QNetworkAccessManager* m_net = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_controlBytes;
    QByteArray m_expectedSha256;
    QString m_archivePath;
    std::unique_ptr<QFile> m_archive;
    std::unique_ptr<QCryptographicHash> m_hash;
    qint64 m_received = 0;
    bool m_writeFailed = false;
};

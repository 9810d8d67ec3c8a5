#pragma once

#include "IsbnAnswers.h"
#include "Shell.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;

// The hidden lookup window: it asks one book service at a time and reads its
// answer into a record. It is created at start-up, made ready once without
// appearing on screen and then used invisibly by "Holen"; Shift+Ctrl+T on
// "Holen" shows it, with the last answer as text (`WebBrowser1`, `myMemo`),
// its line count (`Edit1`) and "Go", a test query of the ISBNdb service.
//
// One query runs at a time; each StartLookup() abandons the one before, so
// a late answer never lands in the next query's record. Answers larger than
// MaxAnswerBytes are cut off and count as no answer.
class TfrmLesarieISBN : public QWidget
{
    Q_OBJECT
public:
    static constexpr int WaitStepMs = 100;
    static constexpr int WaitSteps = 41; // about 4 seconds for a service to answer
    static constexpr qint64 MaxAnswerBytes = 2 * 1024 * 1024;

    TfrmLesarieISBN(Services services, QWidget* parent = nullptr);
    ~TfrmLesarieISBN() override;

    // Creates the window's native resources once, out of sight.
    void prepareOffScreen();

    void SetSearchmode(const QString& mode);
    const QString& searchmode() const { return m_mode; }
    // Open Library answers under the key it was asked for.
    void setOpenLibraryKey(const QString& key) { m_openLibraryKey = key; }

    // Abandons the current query, clears the done and busy flags and the four
    // text fields of the record, and asks `address`. An address that is not
    // a web address ends the query at once without an answer.
    void StartLookup(const QUrl& address);
    void GetISBNRecord(IsbnRecord& out) const { out = m_record; }

    // Waits for the answer of the current query in steps of WaitStepMs with
    // window messages running, at most waitSteps() steps; stops early when
    // the answer is read or the query has failed. Answers whether an answer
    // was read; otherwise the query is abandoned.
    bool waitForAnswer();
    // For tests of services slower than the limit: fewer steps.
    void setWaitSteps(int steps) { m_waitSteps = steps; }
    int waitSteps() const { return m_waitSteps; }

    bool isDone() const { return m_done; }
    // Why the last query ended without an answer, in a librarian's words
    // ("Serverfehler (HTTP 500)", "nicht erreichbar"); empty when it ran out
    // of time or its answer was too short to be read (which the lookup
    // treats as running out of time).
    const QString& failureReason() const { return m_failure; }
    // Of an answer of the SRU interface or Open Library that was read.
    IsbnAnswers::Outcome outcome() const { return m_outcome; }
    // Milliseconds since the current query was started.
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // The text of the last answer read.
    const QString& answerText() const { return m_answerText; }

    // Abandons the current query; one that was still waiting ends without
    // an answer.
    void stopLookup();

Q_SIGNALS:
    // The current query is over: its answer was read, or it failed.
    void lookupEnded();

private:
    void abortReply();
    void replyFinished(QNetworkReply* reply);
    void fail(const QString& why = QString());
    // WebBrowser1DownloadComplete: reads one downloaded answer.
    void downloadComplete(const QByteArray& body);
    void testIsbndb();

    Services m_services;
    QNetworkAccessManager* m_net = nullptr;
    QPointer<QNetworkReply> m_reply;

    QPlainTextEdit* m_browser = nullptr;
    QPlainTextEdit* m_memo = nullptr;
    QLineEdit* m_lines = nullptr;
    QPushButton* m_go = nullptr;

    QString m_mode;
    QString m_openLibraryKey;
    bool m_done = false;
    bool m_busy = false;
    bool m_failed = false;
    QString m_failure;
    IsbnRecord m_record;
    IsbnAnswers::Outcome m_outcome = IsbnAnswers::Outcome::NotFound;
    QString m_answerText;
    QElapsedTimer m_clock;
    int m_waitSteps = WaitSteps;
};

/*
 * Asks a book service for an ISBN over HTTP and turns its answer into title, subtitle, author and
 * publisher. SetSearchmode names the service and has to come before StartLookup, since the mode
 * decides how the answer is read. The reply then passes through replyFinished to downloadComplete,
 * which fills m_record, sets m_done or m_failed and emits lookupEnded. waitForAnswer lets a caller
 * wait for that end without freezing the program. m_reply marks the one reply that counts; signals
 * of an earlier one are ignored.
 */
#include "TfrmLesarieISBN.h"

#include "AppState.h"
#include "IniFile.h"
#include "IsbnSources.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr char Caption[] = "Lesarie ISBN Abfrage - unsichtbar -";
// The ISBN of the "Go" test query.
constexpr char TestIsbn[] = "9783442411580";
constexpr char ReasonHttp[] = "Serverfehler (HTTP %1)";
constexpr char ReasonUnreachable[] = "nicht erreichbar";
constexpr char ReasonUnreadable[] = "Antwort nicht lesbar";
constexpr char ReasonTooLarge[] = "Antwort zu groß";
constexpr char ReasonNoAddress[] = "keine gültige Adresse eingestellt";
constexpr char TextIsbndbOff[] =
    "ISBNdb ist abgeschaltet: in der INI-Datei ist keine Adresse eingetragen.";

// The answers of these modes are parsed from the rendered text by ParseResponse; those of the
// other modes are parsed from the raw body.
bool isLegacyMode(const QString& mode)
{
    return mode == QLatin1String(IsbnAnswers::ModeIsbnDb) ||
           mode == QLatin1String(IsbnAnswers::ModeGoogle1) ||
           mode == QLatin1String(IsbnAnswers::ModeGoogle2);
}

// The least number of lines of a real answer of the service in `mode`; a
// shorter one is an error page or an empty list.
int minimumLines(const QString& mode)
{
    // An answer of 6 lines counts as failed in this mode, one of 7 lines is parsed.
    if (mode == QLatin1String(IsbnAnswers::ModeIsbnDb))
        return 7;
    if (mode == QLatin1String(IsbnAnswers::ModeGoogle1) ||
        mode == QLatin1String(IsbnAnswers::ModeGoogle2))
        return 50;
    return 0;
}

} // namespace

// Qt::Window makes this a window of its own in spite of the parent, which still deletes it.
TfrmLesarieISBN::TfrmLesarieISBN(Services services, QWidget* parent)
    : QWidget(parent, Qt::Window), m_services(services),
      m_mode(QString::fromLatin1(IsbnAnswers::ModeIsbnDb))
{
    setObjectName(QStringLiteral("TfrmLesarieISBN"));
    setWindowTitle(QString::fromUtf8(Caption));
    resize(640, 520);
    m_net = new QNetworkAccessManager(this);
    // Follows redirects from http to https but not from https back to http.
    m_net->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    auto* column = new QVBoxLayout(this);
    m_browser = new QPlainTextEdit(this);
    m_browser->setObjectName(QStringLiteral("WebBrowser1"));
    m_browser->setReadOnly(true);
    m_browser->setAccessibleName(QStringLiteral("Antwort des Dienstes"));
    column->addWidget(m_browser, 2);

    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(QStringLiteral("myMemo"));
    m_memo->setReadOnly(true);
    m_memo->setAccessibleName(QStringLiteral("Antworttext"));
    column->addWidget(m_memo, 1);

    auto* row = new QHBoxLayout;
    auto* linesLabel = new QLabel(QStringLiteral("Zeilen:"), this);
    m_lines = new QLineEdit(this);
    m_lines->setObjectName(QStringLiteral("Edit1"));
    m_lines->setReadOnly(true);
    linesLabel->setBuddy(m_lines);
    m_lines->setAccessibleName(linesLabel->text());
    m_go = new QPushButton(QStringLiteral("Go"), this);
    m_go->setObjectName(QStringLiteral("btnGo"));
    m_go->setAccessibleName(m_go->text());
    connect(m_go, &QPushButton::clicked, this, &TfrmLesarieISBN::testIsbndb);
    row->addWidget(linesLabel);
    row->addWidget(m_lines);
    row->addStretch();
    row->addWidget(m_go);
    column->addLayout(row);
}

TfrmLesarieISBN::~TfrmLesarieISBN()
{
    abortReply();
}

// Showing the window once with this attribute sets it up without anything appearing on the screen.
// The attribute is taken back at the end, as a later show() would otherwise stay invisible.
void TfrmLesarieISBN::prepareOffScreen()
{
    setAttribute(Qt::WA_DontShowOnScreen, true);
    show();
    hide();
    setAttribute(Qt::WA_DontShowOnScreen, false);
}

void TfrmLesarieISBN::SetSearchmode(const QString& mode)
{
    m_mode = mode;
}

// Ends a running query as failed without a reason, which also wakes a waitForAnswer(); a query
// that is already over keeps its result.
void TfrmLesarieISBN::stopLookup()
{
    abortReply();
    if (!m_done && !m_failed)
        fail();
}

// The order matters: abort() emits finished at once, so the reply is first forgotten and
// disconnected to keep replyFinished out. It is deleted later because this can run inside one of
// the reply's own signals.
void TfrmLesarieISBN::abortReply()
{
    if (m_reply) {
        QNetworkReply* r = m_reply;
        m_reply = nullptr;
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
}

void TfrmLesarieISBN::StartLookup(const QUrl& address)
{
    abortReply();
    m_done = false;
    m_busy = false;
    m_failed = false;
    m_failure.clear();
    m_outcome = IsbnAnswers::Outcome::NotFound;
    // Cleared at the start, so a failed query cannot show the data of the book before.
    m_record.isbnTitel.clear();
    m_record.isbnUntertitel.clear();
    m_record.isbnAutor.clear();
    m_record.isbnVerlag.clear();
    m_clock.start();

    // An address without a scheme has no host either and ends here. No request is sent and no
    // signal emitted; the caller learns of the failure from m_failed alone.
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        m_failed = true;
        m_failure = QString::fromUtf8(ReasonNoAddress);
        return;
    }
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Lesarie"));
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = m_net->get(request);
    m_reply = reply;
    // Stops an oversized answer during the download. The total is -1 if the server does not
    // announce a length, so the received bytes are checked as well.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64 total) {
                if (reply == m_reply && (received > MaxAnswerBytes || total > MaxAnswerBytes)) {
                    abortReply();
                    fail(QString::fromUtf8(ReasonTooLarge));
                }
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
}

void TfrmLesarieISBN::fail(const QString& why)
{
    // The state is set before the signal, as its receivers look at it at once.
    m_failed = true;
    m_failure = why;
    Q_EMIT lookupEnded();
}

void TfrmLesarieISBN::replyFinished(QNetworkReply* reply)
{
    // Stands before the check, so that a reply which no longer counts is freed too.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        // A status exists only if a server has answered: a 404 gives "Serverfehler (HTTP 404)", a
        // failed connection gives "nicht erreichbar".
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        fail(status.isValid() ? QString::fromUtf8(ReasonHttp).arg(status.toInt())
                              : QString::fromUtf8(ReasonUnreachable));
        return;
    }
    // Reads one byte more than allowed, so that downloadComplete can tell an answer that is too
    // long from one that just fits.
    downloadComplete(reply->read(MaxAnswerBytes + 1));
}

void TfrmLesarieISBN::downloadComplete(const QByteArray& body)
{
    if (m_busy)
        return;
    m_busy = true;
    m_answerText.clear();
    if (body.size() > MaxAnswerBytes) {
        fail(QString::fromUtf8(ReasonTooLarge));
        return;
    }

    // The answer as text, as the window shows it.
    const bool json = m_mode == QLatin1String(IsbnAnswers::ModeOpenLibrary);
    bool readable = true;
    QString text;
    if (json) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        // A body that is no JSON is shown as it came; the parser below decides whether it is
        // usable.
        text = doc.isNull() ? QString::fromUtf8(body)
                            : QString::fromUtf8(doc.toJson(QJsonDocument::Indented)).trimmed();
    } else {
        text = IsbnAnswers::renderXmlAsText(body, &readable);
    }
    // If the XML cannot be rendered, the window shows the first 65536 bytes of the raw answer
    // instead.
    m_browser->setPlainText(readable ? text : QString::fromUtf8(body.left(64 * 1024)));
    m_memo->setPlainText(text);
    const int lines = IsbnAnswers::lineCount(text);
    m_lines->setText(QString::number(lines));
    if (!readable) {
        // No document: the query ends without an answer.
        m_busy = false;
        fail(QString::fromUtf8(ReasonUnreadable));
        return;
    }
    if (isLegacyMode(m_mode)) {
        if (lines < minimumLines(m_mode)) {
            // Too short for a real answer. The busy flag stays set until the
            // next query; no further download of this one can come, so the
            // wait need not run out.
            fail();
            return;
        }
        m_answerText = text;
        IsbnAnswers::ParseResponse(m_mode, text, m_record);
    } else {
        m_answerText = text;
        // Parsed into a record of its own, so an unusable answer leaves m_record untouched; below,
        // only these four fields are taken over.
        IsbnRecord found;
        m_outcome = json ? IsbnAnswers::parseOpenLibraryAnswer(body, m_openLibraryKey, found)
                         : IsbnAnswers::parseDnbAnswer(body, found);
        if (m_outcome == IsbnAnswers::Outcome::Unusable) {
            m_busy = false;
            fail(QString::fromUtf8(ReasonUnreadable));
            return;
        }
        m_record.isbnTitel = found.isbnTitel;
        m_record.isbnUntertitel = found.isbnUntertitel;
        m_record.isbnAutor = found.isbnAutor;
        m_record.isbnVerlag = found.isbnVerlag;
    }
    // Done means that the service gave a usable answer; in the modes that set m_outcome, that
    // field tells whether the book was found.
    m_done = true;
    m_busy = false;
    Q_EMIT lookupEnded();
}

// Waits for at most about m_waitSteps times WaitStepMs and returns whether an answer was read.
bool TfrmLesarieISBN::waitForAnswer()
{
    for (int step = 0; step < m_waitSteps && !m_done && !m_failed; ++step) {
        QElapsedTimer clock;
        clock.start();
        m_services.shell.pumpFor(WaitStepMs);
        // A shell that lets the messages run without sleeping (the tests'
        // shell) still gives the service the step's time: the rest of the
        // step is waited for here, ending as soon as the query is over.
        const qint64 rest = WaitStepMs - clock.elapsed();
        // The query may have ended during the pump; its signal would then be missed and the loop
        // would wait out the full rest.
        if (rest > 0 && !m_done && !m_failed) {
            QEventLoop loop;
            QTimer::singleShot(rest, &loop, &QEventLoop::quit);
            connect(this, &TfrmLesarieISBN::lookupEnded, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    // When the time has run out, the reply is dropped without fail(), so no signal is emitted and
    // only the result false tells of it.
    if (!m_done)
        abortReply();
    return m_done;
}

void TfrmLesarieISBN::testIsbndb()
{
    // Read from the INI file at each click, so a changed address counts without a restart.
    const IsbnSources sources = IsbnSources::read(IniFile(AppState::iniFilePath()).read());
    if (!sources.isbndb.usable()) {
        m_browser->setPlainText(QString::fromUtf8(TextIsbndbOff));
        return;
    }
    SetSearchmode(QString::fromLatin1(IsbnAnswers::ModeIsbnDb));
    // Returns without waiting; the answer appears in the window when it arrives.
    StartLookup(IsbnSources::isbndbQuery(sources.isbndb.base, sources.isbndbKey,
                                         QString::fromLatin1(TestIsbn)));
}

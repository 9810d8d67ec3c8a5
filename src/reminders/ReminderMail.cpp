/*
 * Turns a message into mail text and hands it to an SMTP server through libcurl, telling for each
 * message whether the server took it. Session owns one curl handle; send() builds the whole text
 * with compose(), lets readMessage() feed it to libcurl and watch() collect the server's replies,
 * then joins these with curl's result into an Outcome. The options are set afresh for each
 * message, while the handle lives as long as the Session, so that libcurl can go on using an open
 * connection.
 */
#include "ReminderMail.h"

#include <QLocale>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ReminderMail {
namespace {

// A header value in RFC 2047's encoded words where it is not plain ASCII;
// line breaks never reach a header.
QByteArray headerText(const QString& text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    bool ascii = true;
    // Control characters such as a tab fail this test too, so a text with one goes out encoded.
    for (const QChar c : flat)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii)
        return flat.toLatin1();
    // Encoded words of at most 75 characters, not splitting a character.
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        // A header goes on in the next line only if that line starts with a blank; decoders drop
        // the gap between two encoded words.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < flat.size(); ++i) {
        QString one(flat.at(i));
        // A character beyond the first 65536 takes two QChars; converted one at a time, neither
        // half would give valid UTF-8.
        if (flat.at(i).isHighSurrogate() && i + 1 < flat.size())
            one += flat.at(++i);
        const QByteArray bytes = one.toUtf8();
        // Base64 turns 39 bytes into 52 characters; with the 12 of "=?UTF-8?B?" and "?=" a word
        // has at most 64. Flushing before adding keeps a character's bytes together: with 38 bytes
        // collected, a two-byte "ü" opens the next word.
        if (chunk.size() + bytes.size() > 39)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray mailbox(const QString& name, const QString& address)
{
    if (name.trimmed().isEmpty())
        return '<' + address.toUtf8() + '>';
    QString n = name.trimmed();
    bool plain = true;
    for (const QChar c : n)
        plain = plain && (c.isLetterOrNumber() || c == QLatin1Char(' ')) && c.unicode() < 0x7f;
    const QByteArray shown = plain ? n.toLatin1() : headerText(n);
    return shown + " <" + address.toUtf8() + '>';
}

void initCurl()
{
    // The global set-up has to come before the first handle; call_once keeps it to one run even
    // when several threads create a Session at the same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload
{
    QByteArray data;
    qsizetype at = 0;
};

// libcurl calls this until it returns 0, which ends the message. Each call copies what fits and
// moves `at` on: 20000 bytes with room for 16384 give 16384, 3616 and then 0.
size_t readMessage(char* buffer, size_t size, size_t count, void* user)
{
    auto* u = static_cast<Upload*>(user);
    const qsizetype room = qsizetype(size * count);
    const qsizetype n = std::min(room, u->data.size() - u->at);
    memcpy(buffer, u->data.constData() + u->at, size_t(n));
    u->at += n;
    return size_t(n);
}

struct Answers
{
    QString last;    // the server's last line
    QString refusal; // its first line with a 4xx or 5xx code
};

// Keeps the server's answers; what the client sends (the login among it) is
// never looked at.
int watch(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type == CURLINFO_HEADER_IN) {
        auto* answers = static_cast<Answers*>(user);
        const QString line = QString::fromUtf8(data, qsizetype(size)).trimmed();
        answers->last = line;
        // The first refusal stays, whatever follows it: a later reply in the same exchange may be
        // a success again and would hide the reason.
        if (answers->refusal.isEmpty() && line.size() >= 3 &&
            (line.at(0) == QLatin1Char('4') || line.at(0) == QLatin1Char('5')) &&
            line.at(1).isDigit() && line.at(2).isDigit())
            answers->refusal = line;
    }
    return 0;
}

} // namespace

QByteArray compose(const Message& m, const QDateTime& date)
{
    QByteArray out;
    const QString domain = m.fromAddress.section(QLatin1Char('@'), 1);
    // Minutes east of UTC. The sign is written apart from the digits: -210 gives "-" and 100 * 3 +
    // 30 = 330, padded to "0330".
    const int offset = date.offsetFromUtc() / 60;
    out += "Date: " +
           QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
           (offset < 0 ? "-" : "+") +
           QByteArray::number(100 * (std::abs(offset) / 60) + std::abs(offset) % 60)
               .rightJustified(4, '0');
    out += "\r\n";
    out += "From: " + mailbox(m.fromName, m.fromAddress) + "\r\n";
    out += "To: " + mailbox(m.toName, m.toAddress) + "\r\n";
    out += "Subject: " + headerText(m.subject) + "\r\n";
    out += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' +
           (domain.isEmpty() ? QByteArray("lesarie.invalid") : domain.toUtf8()) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "\r\n";
    QString body = m.body;
    // Everything goes to "\n" first; otherwise a "\r\n" already in the body would become "\r\r\n"
    // in the next step.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray encoded = body.toUtf8().toBase64();
    // MIME allows base64 lines of at most 76 characters; a full one carries 57 bytes of the body.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

struct Session::Private
{
    Server server;
    CURL* curl = nullptr;
};

Session::Session(Server server) : d(std::make_unique<Private>())
{
    initCurl();
    d->server = std::move(server);
    d->curl = curl_easy_init();
}

// Defined here because unique_ptr can delete Private only where the type is complete. The handle
// is null when curl_easy_init() failed.
Session::~Session()
{
    if (d->curl)
        curl_easy_cleanup(d->curl);
}

Outcome Session::send(const Message& m, const QDateTime& date)
{
    Outcome o;
    CURL* c = d->curl;
    if (!c) {
        o.error = QStringLiteral("Der E-Mail-Versand konnte nicht vorbereitet werden.");
        return o;
    }
    const Server& s = d->server;
    QUrl url;
    url.setScheme(s.security == Security::Tls ? QStringLiteral("smtps") : QStringLiteral("smtp"));
    url.setHost(s.host);
    url.setPort(s.port);
    // The domain the client greets with (EHLO).
    url.setPath(QStringLiteral("/lesarie.localdomain"));
    if (!url.isValid() || s.host.trimmed().isEmpty()) {
        o.error = QStringLiteral("Der Mailserver „%1“ ist keine gültige Angabe.").arg(s.host);
        return o;
    }

    // Checked before curl gets the credentials. Without a user name an unencrypted server can
    // still be used.
    if (s.security == Security::None && !s.user.isEmpty()) {
        o.error = QStringLiteral("Ohne Verschlüsselung wird kein Kennwort an den Mailserver "
                                 "gesendet; bitte STARTTLS oder TLS wählen.");
        return o;
    }

    Upload upload{compose(m, date), 0};
    Answers answers;
    const QByteArray urlText = url.toString(QUrl::FullyEncoded).toUtf8();
    const QByteArray from = '<' + m.fromAddress.toUtf8() + '>';
    const QByteArray to = '<' + m.toAddress.toUtf8() + '>';
    const QByteArray user = s.user.toUtf8();
    QByteArray password = s.password.toUtf8();
    curl_slist* recipients = curl_slist_append(nullptr, to.constData());

    // Drops the options of the message before, its recipient among them, but keeps open
    // connections, which the next transfer may use again.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, urlText.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // CURLUSESSL_ALL makes the transfer fail when the server offers no STARTTLS, instead of going
    // on unencrypted. With Security::Tls the smtps scheme encrypts from the start, so nothing is
    // set here.
    if (s.security == Security::StartTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // Limits the whole transfer, connecting included. libcurl takes 0 as "no limit", so anything
    // below 5 is raised to 5 seconds.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(std::max(5, s.timeoutSeconds)));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl calls the debug function only in verbose mode; with watch() set, the trace goes
    // there and not to stderr.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watch);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &answers);
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // libcurl keeps a pointer to this list, not a copy, so it may be freed only once the transfer
    // is over.
    curl_slist_free_all(recipients);
    // libcurl made its own copy of the password, so the local bytes and the option are cleared
    // separately. d->server still holds it for the next message.
    password.fill('\0');
    curl_easy_setopt(c, CURLOPT_PASSWORD, "");

    const QString lastAnswer = answers.refusal.isEmpty() ? answers.last : answers.refusal;
    o.serverAnswer = lastAnswer;
    // libcurl ends a message with success only after the server's 250 to
    // the end of its data.
    if (rc == CURLE_OK && code == 250) {
        o.accepted = true;
        return o;
    }
    // The buffer can stay empty although the transfer failed; the general text for the code is
    // used then.
    const QString why = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(rc));
    o.error = lastAnswer.isEmpty()
                  ? why
                  : QStringLiteral("%1 (Antwort des Servers: „%2“)").arg(why, lastAnswer);
    return o;
}

} // namespace ReminderMail

#pragma once

// The reminders by e-mail: a plain-text message in UTF-8, handed to the
// library's mail server by libcurl's SMTP client (one connection per run,
// one message per borrower). A message counts as sent only when the server
// accepted it (its answer 250 after the end of the data); a refused
// recipient, a broken connection or a time-out is reported with the
// server's last answer, and the run goes on with the next borrower.

#include <QDateTime>
#include <QString>

#include <memory>

namespace ReminderMail {

enum class Security { StartTls, Tls, None };

struct Server
{
    QString host;
    int port = 587;
    Security security = Security::StartTls;
    QString user;     // empty: the server takes mail without a login
    QString password; // held only for the run, never stored
    int timeoutSeconds = 60;
};

struct Message
{
    QString fromAddress, fromName;
    QString toAddress, toName;
    QString subject;
    QString body; // lines separated by "\n"
};

// The message as it goes over the wire: headers (names and subject encoded
// after RFC 2047), a blank line, the body in base64 with CR LF line ends.
QByteArray compose(const Message& m, const QDateTime& date);

struct Outcome
{
    bool accepted = false;
    QString error;        // German, for the librarian; empty when accepted
    QString serverAnswer; // the server's last line, e.g. "550 5.1.1 unknown user"
};

// One connection to the server, kept open between the messages of a run.
class Session
{
public:
    explicit Session(Server server);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Outcome send(const Message& m, const QDateTime& date = QDateTime::currentDateTime());

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ReminderMail

/*
 * Answers SMTP clients on the loopback address from a thread of its own and keeps the mails it
 * accepts. The constructor returns once the port is set; after that, run() gives every incoming
 * socket an SmtpConnection, which cuts commands and mail bodies out of a byte buffer and appends
 * finished mails to the server's list. That list and the connection count are guarded by m_lock,
 * because the thread writes them while callers read copies.
 */
#include "LoopbackSmtpServer.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

// One client's dialogue. The socket is its parent, so the deleteLater on disconnect frees both.
class SmtpConnection : public QObject
{
public:
    SmtpConnection(QTcpSocket* socket, LoopbackSmtpServer& server)
        : QObject(socket), m_socket(socket), m_server(server)
    {
        connect(socket, &QTcpSocket::readyRead, this, &SmtpConnection::read);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        say("220 127.0.0.1 Testserver ESMTP");
    }

private:
    void say(const QByteArray& line)
    {
        m_socket->write(line + "\r\n");
        m_socket->flush();
    }
    static QByteArray address(const QByteArray& arg)
    {
        const qsizetype a = arg.indexOf('<'), b = arg.indexOf('>');
        return a >= 0 && b > a ? arg.mid(a + 1, b - a - 1) : arg.trimmed();
    }
    void read()
    {
        m_buffer += m_socket->readAll();
        // One read may bring half a line or several commands, so the loop runs until the buffer
        // holds no complete unit; the rest waits for the next readyRead.
        while (true) {
            if (m_inData) {
                const qsizetype end = m_buffer.indexOf("\r\n.\r\n");
                if (end < 0)
                    return;
                // The body keeps its last line break but not the dot: "Hi\r\n.\r\n" gives end 2,
                // stores 4 bytes and removes 7.
                m_current.data = m_buffer.left(end + 2);
                m_buffer.remove(0, end + 5);
                m_inData = false;
                // The connection is cut before the mail is stored or acknowledged, so the client
                // gets no reply to its data.
                if (m_server.m_drop.contains(m_current.to)) {
                    m_socket->abort();
                    return;
                }
                {
                    QMutexLocker l(&m_server.m_lock);
                    m_server.m_received.append(m_current);
                }
                say("250 2.0.0 Ok: angenommen");
                continue;
            }
            const qsizetype nl = m_buffer.indexOf("\r\n");
            if (nl < 0)
                return;
            const QByteArray line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 2);
            const QByteArray verb = line.left(4).toUpper();
            if (verb == "EHLO" || verb == "HELO") {
                say("250-127.0.0.1\r\n250-8BITMIME\r\n250 SIZE 10000000");
            } else if (verb == "MAIL") {
                m_current = {};
                // "MAIL FROM:" is 10 bytes long, "RCPT TO:" below is 8.
                m_current.from = address(line.mid(10));
                say("250 2.1.0 Ok");
            } else if (verb == "RCPT") {
                const QByteArray to = address(line.mid(8));
                if (m_server.m_refuse.contains(to)) {
                    say("550 5.1.1 <" + to + ">: Recipient address rejected: User unknown");
                } else {
                    m_current.to = to;
                    say("250 2.1.5 Ok");
                }
            } else if (verb == "DATA") {
                m_inData = true;
                say("354 End data with <CR><LF>.<CR><LF>");
            } else if (verb == "RSET" || verb == "NOOP") {
                say("250 2.0.0 Ok");
            } else if (verb == "QUIT") {
                say("221 2.0.0 Bye");
                m_socket->disconnectFromHost();
                return;
            } else {
                say("502 5.5.2 Error: command not recognized");
            }
        }
    }

    QTcpSocket* m_socket;
    LoopbackSmtpServer& m_server;
    QByteArray m_buffer;
    bool m_inData = false;
    LoopbackSmtpServer::Received m_current;
};

namespace {
QSemaphore* g_ready = nullptr;
}

LoopbackSmtpServer::LoopbackSmtpServer(QSet<QByteArray> refuse, QSet<QByteArray> dropAfterData)
    : m_refuse(std::move(refuse)), m_drop(std::move(dropAfterData))
{
    QSemaphore ready;
    g_ready = &ready;
    start();
    // Blocks until run() has set m_port.
    ready.acquire();
    g_ready = nullptr;
}

LoopbackSmtpServer::~LoopbackSmtpServer()
{
    quit();
    // The thread uses this object's members, so it must end before they are destroyed.
    wait();
}

void LoopbackSmtpServer::run()
{
    QTcpServer server;
    // Port 0 lets the system pick a free one.
    server.listen(QHostAddress::LocalHost, 0);
    m_port = server.serverPort();
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            {
                QMutexLocker l(&m_lock);
                ++m_connections;
            }
            new SmtpConnection(s, *this);
        }
    });
    g_ready->release();
    exec();
}

QList<LoopbackSmtpServer::Received> LoopbackSmtpServer::received() const
{
    QMutexLocker l(&m_lock);
    return m_received;
}

int LoopbackSmtpServer::connections() const
{
    QMutexLocker l(&m_lock);
    return m_connections;
}

/*
 * Answers HTTP requests from a table of routes, in a thread of its own. The test's thread fills
 * the table and reads the log through LoopbackHttpServer, while LoopbackHttpWorker owns the
 * sockets and looks up a route for each complete request. Routes, requests and the connection
 * count are shared by both threads under m_mutex. Start and stop are blocking calls into the
 * worker's thread, so the port is known once the constructor returns.
 */
#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {

// A code outside the list still gives a complete status line: 418 becomes "HTTP/1.1 418 Status".
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Lives in the server's thread: accepts connections, reads one request from
// each and answers it from the route table.
class LoopbackHttpWorker : public QObject
{
public:
    explicit LoopbackHttpWorker(LoopbackHttpServer& owner) : m_owner(owner) {}

    // Must run in the worker's thread, since the server and its sockets belong to the thread that
    // creates them. Port 0 lets the system pick a free one; a result of 0 means listening failed.
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server->nextPendingConnection()) {
                m_owner.countConnection();
                serve(s);
            }
        });
        return m_server->serverPort();
    }

    void stop()
    {
        // The sockets are children of the server. Aborting them also ends requests left hanging or
        // waiting for their delay.
        for (QTcpSocket* s : m_server->findChildren<QTcpSocket*>())
            s->abort();
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }

private:
    void serve(QTcpSocket* s)
    {
        struct Pending
        {
            QByteArray bytes;
            bool answered = false;
        };
        // Lives as long as the socket, because one request may arrive over several readyRead
        // signals and its bytes have to add up between them.
        auto* pending = new Pending;
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QObject::destroyed, this, [pending] { delete pending; });
        connect(s, &QTcpSocket::readyRead, this, [this, s, pending] {
            QByteArray* buffer = &pending->bytes;
            buffer->append(s->readAll());
            if (pending->answered)
                return;
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            LoopbackHttpServer::Request r;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            // trimmed() drops the \r that splitting at \n leaves. "GET /books?isbn=123 HTTP/1.1"
            // gives the method GET and the target /books?isbn=123.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.target = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                r.headers.insert(name, lines[i].mid(colon + 1).trimmed());
                if (name == "content-length")
                    length = lines[i].mid(colon + 1).trimmed().toLongLong();
            }
            // The 4 is the length of \r\n\r\n. With end at 60 and a body of 10 bytes the request
            // is complete at 74; until then nothing is recorded.
            if (buffer->size() < end + 4 + length)
                return; // body not complete yet
            r.body = buffer->mid(end + 4, length);
            pending->answered = true;
            // Recorded before the answer goes out, so a test that has its answer also finds the
            // request in requests().
            m_owner.record(r);

            const QByteArray path = r.target.left(r.target.indexOf('?') < 0
                                                      ? r.target.size()
                                                      : r.target.indexOf('?'));
            LoopbackHttpServer::Response resp;
            if (!m_owner.routeFor(path, &resp)) {
                resp.status = 404;
                resp.body = "not found";
            }
            if (resp.hang)
                return;
            // The client may be gone and the socket deleted before a delayed answer is due. The
            // lambda holds its own copy of resp, so a later setRoute() does not change it.
            QPointer<QTcpSocket> guard(s);
            auto answer = [guard, resp] {
                if (!guard)
                    return;
                QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' +
                                 reasonFor(resp.status) + "\r\n";
                out += "Content-Type: " + resp.contentType + "\r\n";
                out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
                for (const auto& h : resp.headers)
                    out += h.first + ": " + h.second + "\r\n";
                out += "Connection: close\r\n\r\n";
                // The Content-Length above names the full size: of a truncated 10-byte body 5
                // bytes are sent, then the connection closes.
                out += resp.truncate ? resp.body.left(resp.body.size() / 2) : resp.body;
                guard->write(out);
                guard->disconnectFromHost();
            };
            if (resp.delayMs > 0)
                QTimer::singleShot(resp.delayMs, guard, answer);
            else
                answer();
        });
    }

    LoopbackHttpServer& m_owner;
    QTcpServer* m_server = nullptr;
};

LoopbackHttpServer::LoopbackHttpServer()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("LoopbackHttpServer"));
    m_worker = new LoopbackHttpWorker(*this);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    quint16 port = 0;
    // Blocks until the worker's thread has run listen(), which is why the lambda may write to the
    // local variable port.
    QMetaObject::invokeMethod(
        m_worker, [this, &port] { port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
    m_port = port;
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The sockets are closed first, while the worker their signals call still exists. The worker
    // is then deleted in its own thread, and the thread must have ended before its object is
    // deleted.
    QMetaObject::invokeMethod(m_worker, [this] { m_worker->stop(); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void LoopbackHttpServer::setRoute(const QString& path, const Response& response)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, response);
}

void LoopbackHttpServer::clearRoutes()
{
    QMutexLocker lock(&m_mutex);
    m_routes.clear();
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void LoopbackHttpServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

bool LoopbackHttpServer::routeFor(const QByteArray& path, Response* out) const
{
    QMutexLocker lock(&m_mutex);
    // Routes are keyed by the decoded path: a request for /a%20b finds the route "/a b". The match
    // is exact, with no prefixes or wildcards.
    const auto it = m_routes.constFind(QString::fromUtf8(QByteArray::fromPercentEncoding(path)));
    if (it == m_routes.constEnd())
        return false;
    *out = *it;
    return true;
}

void LoopbackHttpServer::countConnection()
{
    QMutexLocker lock(&m_mutex);
    ++m_connections;
}

int LoopbackHttpServer::connections() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

void LoopbackHttpServer::record(const Request& r)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(r);
}

quint16 LoopbackHttpServer::closedPort()
{
    QTcpServer probe;
    // The system hands out a free port, which is closed again so that a connection to it is
    // refused.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

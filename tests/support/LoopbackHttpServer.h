#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <memory>

class QThread;
class LoopbackHttpWorker;

// A small HTTP/1.1 server of the tests on 127.0.0.1 that serves recorded
// answers. It runs in a thread of its own, so it answers while the code under
// test waits on the user-interface thread in any way it likes (event loop,
// short sleeps, a blocking wait). Nothing the tests do ever leaves the machine.
//
//   LoopbackHttpServer server;
//   server.setRoute("/sru", {200, "application/xml", recordedAnswer});
//   settings point the service's base address at server.url("/sru")
//
// A request whose path has no route gets "404 Not Found".
class LoopbackHttpServer
{
public:
    struct Response
    {
        int status = 200;
        QByteArray contentType = "text/plain; charset=utf-8";
        QByteArray body;
        // Milliseconds to wait before the answer starts.
        int delayMs = 0;
        // Accept the connection, read the request and never answer (a host
        // behind a firewall that swallows the answer).
        bool hang = false;
        // Announce the whole body, send only its first half and close the
        // connection (a download cut off midway).
        bool truncate = false;
        // Further header lines, e.g. {"Location", "/elsewhere"}.
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent, e.g. "/books?isbn=123"
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QUrl url() const
        {
            return QUrl::fromEncoded(QByteArray(target).prepend("http://127.0.0.1"));
        }
    };

    // Listens on a free port of 127.0.0.1 straight away.
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port><path>"
    QUrl url(const QString& path = QStringLiteral("/")) const;

    // The answer for requests whose path (without the query) is `path`.
    void setRoute(const QString& path, const Response& response);
    void clearRoutes();

    // Requests received so far, in order.
    QList<Request> requests() const;
    void clearRequests();

    // Connections accepted so far, also those that sent no request (a
    // reachability test only connects).
    int connections() const;

    // A port of 127.0.0.1 on which nothing listens (for "server absent").
    static quint16 closedPort();

private:
    friend class LoopbackHttpWorker;
    bool routeFor(const QByteArray& path, Response* out) const;
    void record(const Request& r);
    void countConnection();

    mutable QMutex m_mutex;
    QMap<QString, Response> m_routes;
    QList<Request> m_requests;
    int m_connections = 0;
    quint16 m_port = 0;
    QThread* m_thread = nullptr;
    LoopbackHttpWorker* m_worker = nullptr;
};

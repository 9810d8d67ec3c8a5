#pragma once

#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// Whether the update host can be reached: a TCP connection to it, given up
// after the time-out (4 s). It stands in for a ping, which needs privileges
// an ordinary program does not have; a connection that is accepted counts
// as one reply.
//
// The test runs in the background: ping() returns at once, and echoReply()
// comes when the connection is made, refused, or timed out. Nothing is sent
// over the connection; it is closed as soon as it stands.
class ReachabilityTest : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 4000;
    static constexpr quint16 DefaultPort = 443;

    explicit ReachabilityTest(QObject* parent = nullptr);

    // "host" or "host:port" (port 443 when none is given; "[::1]:80" for an
    // IPv6 address).
    void setHost(const QString& hostAndPort);
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    void setTimeout(int ms) { m_timeoutMs = ms; }

    // Starts one test; a test still running is given up first.
    void ping();
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    // 1 when the host answered, 0 when it did not (refused, unknown, time-out).
    void echoReply(int replies);

private:
    void finish(int replies);

    QString m_host;
    quint16 m_port = DefaultPort;
    int m_timeoutMs = DefaultTimeoutMs;
    bool m_running = false;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_timer = nullptr;
};

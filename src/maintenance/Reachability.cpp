#include "Reachability.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

ReachabilityTest::ReachabilityTest(QObject* parent) : QObject(parent)
{
    m_socket = new QTcpSocket(this);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_socket, &QTcpSocket::connected, this, [this] { finish(1); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { finish(0); });
    connect(m_timer, &QTimer::timeout, this, [this] { finish(0); });
}

void ReachabilityTest::setHost(const QString& hostAndPort)
{
    // Parsed as the authority of an address, so "host:port" and "[v6]:port"
    // both work and nothing else slips into the host name.
    const QUrl url(QStringLiteral("tcp://") + hostAndPort.trimmed());
    m_host = url.isValid() ? url.host() : QString();
    m_port = quint16(url.port(DefaultPort));
}

void ReachabilityTest::ping()
{
    if (m_running) {
        m_running = false;
        m_timer->stop();
        m_socket->abort();
    }
    m_running = true;
    if (m_host.isEmpty()) {
        // Reported from the event loop, like every other answer.
        QTimer::singleShot(0, this, [this] { finish(0); });
        return;
    }
    m_timer->start(m_timeoutMs);
    m_socket->connectToHost(m_host, m_port);
}

void ReachabilityTest::finish(int replies)
{
    if (!m_running)
        return;
    m_running = false;
    m_timer->stop();
    m_socket->abort();
    Q_EMIT echoReply(replies);
}
